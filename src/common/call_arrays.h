#pragma once

#include <cstddef>

#include "common/factor_table.h"
#include "common/history_kind.h"
#include "common/model_view.h"
#include "common/scratch.h"

// The working copies of one call, shared by every routine over histories:
// histWork for each participating kind, survWork and capWork re-laid with
// the class index fastest, and the factor table made from them. They are
// planned in the call's one scratch plan, beside whatever else the routine
// reserves there, so that the call still takes a single block.
namespace cohmix {

// The counts a call must reject before it plans or reads anything: nOcc >= 1,
// nClass >= 0 and every row count >= 0. The planning below assumes them.
inline bool countsAdmissible(const HistoryKind* kinds, int kindCount, int nOcc, int nClass) {
  if (nOcc < 1 || nClass < 0) return false;
  for (int j = 0; j < kindCount; ++j)
    if (kinds[j].nHist < 0) return false;
  return true;
}

// Offsets of the working copies inside the call's block.
struct CallArraysPlan {
  std::size_t hist[kKindCount];
  std::size_t surv;
  std::size_t cap;
  FactorTablePlan factors;
};

// What the call reads once the copies are made: its model over the working
// copies (class weights and entry probabilities stay where the host keeps
// them) and the factor table filled from it.
struct CallArrays {
  ModelView model;
  FactorTable factors;
};

// Reserves the copies of `kinds` (kindCount <= kKindCount; a kind that
// does not take part gets none) for nOcc occasions and nClass classes.
CallArraysPlan planCallArrays(ScratchPlan& plan, const HistoryKind* kinds, int kindCount, int nOcc, int nClass);

// In the taken block: points each participating kind's histWork at its copy
// (null for the others), copies the histories, re-lays survival and capture
// from the host layout and fills the factor table. Afterwards nothing reads
// the host's hist, survival or capture arrays again.
CallArrays fillCallArrays(const ScratchBlock& block, const CallArraysPlan& where, HistoryKind* kinds, int kindCount,
                          int nOcc, int nClass, const double* classProb, const double* entryProb,
                          const double* survival, const double* capture, FactorUse use = FactorUse::FastSum);

}  // namespace cohmix
