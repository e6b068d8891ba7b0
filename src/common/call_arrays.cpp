#include "common/call_arrays.h"

#include "common/working_arrays.h"

namespace cohmix {

CallArraysPlan planCallArrays(ScratchPlan& plan, const HistoryKind* kinds, int kindCount, int nOcc, int nClass) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  CallArraysPlan where{};
  for (int j = 0; j < kindCount; ++j)
    if (participates(kinds[j]))
      where.hist[j] = reserveArray(plan, sizeof(int), static_cast<std::size_t>(kinds[j].nHist), occ);
  where.surv = reserveArray(plan, sizeof(double), occ - 1, occ - 1, classes);
  where.cap = reserveArray(plan, sizeof(double), occ, occ, classes);
  where.factors = planFactorTable(plan, nOcc, nClass);
  return where;
}

CallArrays fillCallArrays(const ScratchBlock& block, const CallArraysPlan& where, HistoryKind* kinds, int kindCount,
                          int nOcc, int nClass, const double* classProb, const double* entryProb,
                          const double* survival, const double* capture, FactorUse use) {
  for (int j = 0; j < kindCount; ++j) {
    HistoryKind& kind = kinds[j];
    kind.histWork = participates(kind) ? scratchArray<int>(block, where.hist[j]) : nullptr;
    if (participates(kind)) copyHistories(kind.hist, kind.nHist, nOcc, kind.histWork);
  }
  double* survWork = scratchArray<double>(block, where.surv);
  double* capWork = scratchArray<double>(block, where.cap);
  relayCube(survival, nOcc - 1, nClass, survWork);
  relayCube(capture, nOcc, nClass, capWork);
  const ModelView m{nOcc, nClass, classProb, entryProb, survWork, capWork};
  return CallArrays{m, fillFactorTable(m, block, where.factors, use)};
}

}  // namespace cohmix
