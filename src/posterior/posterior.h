#pragma once

#include <cstdint>

#include "common/call_description.h"

// Per-class probabilities and posterior entry and exit occasions of every
// history row under the mixture model, and the mixture's entry x exit table:
// the quantities derived from a fit (abundance per occasion, starting values,
// the entry-exit plot) from the same path terms as the log-likelihood. Not
// exported from the shared library; the R package reaches it through its
// own .Call glue.
namespace cohmix {

// The rows reported: those of kind 1 and of the kinds 2 to 5 that take part
// (two rows or more), in kind order, then row order. -1 for a negative count.
std::int64_t posteriorRowCount(int nHist1, int nHist2, int nHist3, int nHist4, int nHist5);

// Where the results go, n = posteriorRowCount(...) rows, all column-major.
// With T_k(h, b, d) the path terms of row h in class k (class weight
// included), P_k(h) their sum and P(h) = sum_k P_k(h):
//   rowClass     n x nClass   P_k(h)
//   entry        n x nOcc     sum_{k,d} T_k(h,b,d) / P(h): posterior of the entry occasion b
//                             (kind 4: 1 at its given entry, 0 elsewhere)
//   exit         n x nOcc     sum_{k,b} T_k(h,b,d) / P(h): posterior of the exit occasion d
//   unseenClass  nClass       P0_k
//   unseenEntry  nOcc         posterior of b for a never-seen animal
//   unseenExit   nOcc         posterior of d for a never-seen animal
//   entryExit    nOcc x nOcc  (b, d) at b + nOcc*d:
//                ( sum over rows of kinds 1, 2, 3, 5 of m(h) sum_k T_k(h,b,d) / P(h)
//                  + (N - R) sum_k T0_k(b,d) / P0 ) / N,
//                exactly 0 below the diagonal. With one class of weight 1
//                and ordinary rows only, bit for bit psibd's table.
//   status       cohmixLk's values; a rejected call (BAD_COUNTS, NO_SCRATCH)
//                reads no array and writes only status.
// A kind-4 row with its entry outside 0 .. first capture has NaN in its
// rowClass, entry and exit values. P(h) = 0, P0 = 0 or N = 0 give
// non-finite values as IEEE arithmetic makes them.
struct PosteriorOut {
  double* rowClass;
  double* entry;
  double* exit;
  double* unseenClass;
  double* unseenEntry;
  double* unseenExit;
  double* entryExit;
  int* status;
};

// `call` holds cohmixLk's inputs, with the same meaning, participation rule
// and layouts (common/call_description.h).
void cohmixPosterior(const CallDescription& call, const PosteriorOut& out);

}  // namespace cohmix
