// The cohmixLk export: log-likelihood of the superpopulation model with a
// finite mixture of classes, over five groups of histories.
//
//   logLik = log N! - log (N-R)! - sum log m(h)! + sum m(h) log P(h)
//            + (N-R) log P0
//
// The call runs in fixed phases: take the scratch, copy the participating
// histories and re-lay survival and capture, mark status 9, write the
// constant term, add the row terms of groups 1 to 5 in order, then the unseen
// term (status 0 just before its final update).
//
// Each P(h) and P0 enters only through the logarithm of its double, so each
// comes from the bounded fast sum whenever that proves which double the sum
// of its terms rounds to (common/fast_path_sum.cpp), and from its terms
// formed one by one otherwise: the same bits either way, at a fraction of
// the cost.
#include <cmath>
#include <limits>

#include "cohmix.h"
#include "common/factor_table.h"
#include "common/history_group.h"
#include "common/history_paths.h"
#include "common/model_view.h"
#include "common/path_sum.h"
#include "common/scratch.h"
#include "common/working_arrays.h"
#include "loglik/cohmix_lk.h"
#include "loglik/constant_term.h"
#include "loglik/group_terms.h"
#include "loglik/unseen.h"

namespace cohmix {
namespace {

struct LikArrays {
  ScratchBlock block;
  double* survWork = nullptr;
  double* capWork = nullptr;
  FactorTablePlan factors{};
};

// Plans and takes the working copies; histWork pointers go into the groups.
// Groups that do not take part get no copy.
bool takeWorkingArrays(HistoryGroup* groups, int nOcc, int nClass, LikArrays& arrays) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  ScratchPlan plan;
  std::size_t histOffset[kGroupCount] = {};
  for (int g = 0; g < kGroupCount; ++g)
    if (participates(groups[g]))
      histOffset[g] = reserveArray(plan, sizeof(int), static_cast<std::size_t>(groups[g].nHist), occ);
  const std::size_t survOffset = reserveArray(plan, sizeof(double), occ - 1, occ - 1, classes);
  const std::size_t capOffset = reserveArray(plan, sizeof(double), occ, occ, classes);
  arrays.factors = planFactorTable(plan, nOcc, nClass);
  arrays.block = takeScratch(plan);
  if (!arrays.block) return false;
  for (int g = 0; g < kGroupCount; ++g)
    groups[g].histWork = participates(groups[g]) ? scratchArray<int>(arrays.block, histOffset[g]) : nullptr;
  arrays.survWork = scratchArray<double>(arrays.block, survOffset);
  arrays.capWork = scratchArray<double>(arrays.block, capOffset);
  return true;
}

void reject(double* logLik, int* status, int why) {
  *logLik = std::numeric_limits<double>::quiet_NaN();
  *status = why;
}

void evaluate(HistoryGroup* groups, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival,
              const double* capture, double* logLikOut, int* status, FastPathStats* stats) {
  if (nOcc < 1 || nClass < 0) return reject(logLikOut, status, COHMIX_STATUS_BAD_COUNTS);
  for (int g = 0; g < kGroupCount; ++g)
    if (groups[g].nHist < 0) return reject(logLikOut, status, COHMIX_STATUS_BAD_COUNTS);

  LikArrays arrays;
  if (!takeWorkingArrays(groups, nOcc, nClass, arrays)) return reject(logLikOut, status, COHMIX_STATUS_NO_SCRATCH);
  for (int g = 0; g < kGroupCount; ++g)
    if (participates(groups[g])) copyHistories(groups[g].hist, groups[g].nHist, nOcc, groups[g].histWork);
  relayCube(survival, nOcc - 1, nClass, arrays.survWork);
  relayCube(capture, nOcc, nClass, arrays.capWork);
  *status = COHMIX_STATUS_EVALUATING;

  const ModelView m{nOcc, nClass, classProb, entryProb, arrays.survWork, arrays.capWork};
  // Every probability of the call is needed as a double only (its logarithm
  // is taken), so each may come from the bounded fast sum.
  const PathKit kit{fillFactorTable(m, arrays.block, arrays.factors), stats};
  const std::int64_t seen = seenCount(groups);
  double logLik = constantTerm(popSize, seen, groups);
  logLik = addGroupTerms(logLik, m, groups[0], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, freeEntryPaths(nOcc, span));
  });
  logLik = addGroupTerms(logLik, m, groups[1], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, removedAtLastCapturePaths(nOcc, span));
  });
  logLik = addGroupTerms(logLik, m, groups[2], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, leftAfterLastCapturePaths(nOcc, span));
  });
  logLik = addGroupTerms(logLik, m, groups[3], [&](const int* row, CaptureSpan span, int h) {
    return sumPathsRounded(kit, row, givenEntryPaths(nOcc, span, entryOcc4[h]));
  });
  logLik = addGroupTerms(logLik, m, groups[4], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, fixedEntryPaths(nOcc, span));
  });
  const Extended unseen = sumPathsRounded(kit, nullptr, unseenPaths(nOcc));
  *status = COHMIX_STATUS_DONE;
  *logLikOut = addUnseenTerm(logLik, popSize, seen, unseen);
}

}  // namespace

void cohmixLkCounted(const int* nHist1, const int* freq1, const int* nHist2, const int* freq2, const int* nHist3,
                     const int* freq3, const int* nHist4, const int* freq4, const int* nHist5, const int* freq5,
                     const int* nOcc, const int* nClass, const int* entryOcc4, const int* hist1, const int* hist2,
                     const int* hist3, const int* hist4, const int* hist5, const double* popSize,
                     const double* entryProb, const double* classProb, const double* survival,
                     const double* capture, double* logLik, int* status, FastPathStats* stats) {
  try {
    HistoryGroup groups[kGroupCount] = {{1, *nHist1, freq1, hist1, nullptr},
                                        {2, *nHist2, freq2, hist2, nullptr},
                                        {3, *nHist3, freq3, hist3, nullptr},
                                        {4, *nHist4, freq4, hist4, nullptr},
                                        {5, *nHist5, freq5, hist5, nullptr}};
    evaluate(groups, *nOcc, *nClass, entryOcc4, *popSize, entryProb, classProb, survival, capture, logLik, status,
             stats);
  } catch (...) {
    // Nothing in the evaluation throws; this only keeps the host safe.
    reject(logLik, status, COHMIX_STATUS_NO_SCRATCH);
  }
}

}  // namespace cohmix

extern "C" COHMIX_EXPORT void cohmixLk(const int* nHist1, const int* freq1, const int* nHist2, const int* freq2,
                                       const int* nHist3, const int* freq3, const int* nHist4, const int* freq4,
                                       const int* nHist5, const int* freq5, const int* nOcc, const int* nClass,
                                       const int* entryOcc4, const int* hist1, const int* hist2, const int* hist3,
                                       const int* hist4, const int* hist5, const double* popSize,
                                       const double* entryProb, const double* classProb, const double* survival,
                                       const double* capture, double* logLik, int* status) {
  cohmix::cohmixLkCounted(nHist1, freq1, nHist2, freq2, nHist3, freq3, nHist4, freq4, nHist5, freq5, nOcc, nClass,
                          entryOcc4, hist1, hist2, hist3, hist4, hist5, popSize, entryProb, classProb, survival,
                          capture, logLik, status, nullptr);
}
