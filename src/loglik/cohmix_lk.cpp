// The cohmixLk export: log-likelihood of the superpopulation model with a
// finite mixture of classes, over five kinds of histories.
//
//   logLik = log N! - log (N-R)! - sum log m(h)! + sum m(h) log P(h)
//            + (N-R) log P0
//
// The call runs in fixed phases: take the scratch, copy the participating
// histories and re-lay survival and capture, mark status 9, write the
// constant term, add the row terms of kinds 1 to 5 in order, then the unseen
// term (status 0 just before its final update).
//
// Each P(h) and P0 enters only through the logarithm of its double, so each
// comes from the bounded fast sum whenever that proves which double the sum
// of its terms rounds to (common/fast_path_sum.cpp), and from its terms
// formed one by one otherwise: the same bits either way, at a fraction of
// the cost.
#include <array>
#include <cmath>
#include <limits>

#include "cohmix.h"
#include "common/call_arrays.h"
#include "common/call_description.h"
#include "common/history_kind.h"
#include "common/history_paths.h"
#include "common/model_view.h"
#include "common/path_sum.h"
#include "common/scratch.h"
#include "loglik/cohmix_lk.h"
#include "loglik/constant_term.h"
#include "loglik/kind_terms.h"
#include "loglik/unseen.h"

namespace cohmix {
namespace {

void reject(double* logLik, int* status, int why) {
  *logLik = std::numeric_limits<double>::quiet_NaN();
  *status = why;
}

void evaluate(HistoryKind* kinds, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival,
              const double* capture, double* logLikOut, int* status, FastPathStats* stats) {
  if (!countsAdmissible(kinds, kKindCount, nOcc, nClass)) return reject(logLikOut, status, COHMIX_STATUS_BAD_COUNTS);
  ScratchPlan plan;
  const CallArraysPlan where = planCallArrays(plan, kinds, kKindCount, nOcc, nClass);
  const ScratchBlock block = takeScratch(plan);
  if (!block) return reject(logLikOut, status, COHMIX_STATUS_NO_SCRATCH);
  const CallArrays call =
      fillCallArrays(block, where, kinds, kKindCount, nOcc, nClass, classProb, entryProb, survival, capture);
  *status = COHMIX_STATUS_EVALUATING;

  const ModelView& m = call.model;
  // Every probability of the call is needed as a double only (its logarithm
  // is taken), so each may come from the bounded fast sum.
  const PathKit kit{call.factors, stats};
  const std::int64_t seen = seenCount(kinds);
  double logLik = constantTerm(popSize, seen, kinds);
  logLik = addKindTerms(logLik, m, kinds[0], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, freeEntryPaths(nOcc, span));
  });
  logLik = addKindTerms(logLik, m, kinds[1], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, removedAtLastCapturePaths(nOcc, span));
  });
  logLik = addKindTerms(logLik, m, kinds[2], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, leftAfterLastCapturePaths(nOcc, span));
  });
  logLik = addKindTerms(logLik, m, kinds[3], [&](const int* row, CaptureSpan span, int h) {
    return sumPathsRounded(kit, row, givenEntryPaths(nOcc, span, entryOcc4[h]));
  });
  logLik = addKindTerms(logLik, m, kinds[4], [&](const int* row, CaptureSpan span, int) {
    return sumPathsRounded(kit, row, fixedEntryPaths(nOcc, span));
  });
  const Extended unseen = sumPathsRounded(kit, nullptr, unseenPaths(nOcc));
  *status = COHMIX_STATUS_DONE;
  *logLikOut = addUnseenTerm(logLik, popSize, seen, unseen);
}

}  // namespace

void cohmixLkCounted(const CallDescription& call, double* logLik, int* status, FastPathStats* stats) {
  try {
    std::array<HistoryKind, kKindCount> kinds = hostKinds(call);
    evaluate(kinds.data(), call.nOcc, call.nClass, call.entryOcc4, call.popSize, call.entryProb, call.classProb,
             call.survival, call.capture, logLik, status, stats);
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
  const cohmix::CallDescription call{{*nHist1, *nHist2, *nHist3, *nHist4, *nHist5},
                                     {freq1, freq2, freq3, freq4, freq5},
                                     {hist1, hist2, hist3, hist4, hist5},
                                     entryOcc4,
                                     *nOcc,
                                     *nClass,
                                     *popSize,
                                     entryProb,
                                     classProb,
                                     survival,
                                     capture};
  cohmix::cohmixLkCounted(call, logLik, status, nullptr);
}
