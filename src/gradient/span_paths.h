#pragma once

#include <cstddef>
#include <cstdint>

#include "common/extended.h"
#include "common/path_set.h"
#include "gradient/occasion_paths.h"

// The log-likelihood of a call whose factors do not depend on the entry
// occasion, each history walking only its own span: what comes before its
// first capture (the arrival of every entry at it, alpha(p)) and after its
// last capture (the sum over the exits of an animal never caught again,
// U(l)) is the same for every history with that first or that last capture,
// and is formed once per call; a history multiplies its own factors from p
// to l only. O(nOcc nClass) per call and O((l - p + 1) nClass) per history.
//
// Values. Every P(h) and P0 is formed with the operations, in the order, of
// the gradient kernel's first pass (path_gradient.cpp): alpha(p) as its
// arrival sums, U(l) as its backward sums run over the occasions after the
// last capture (the same for every history), then the row's own factors
// down to its entry, P_k = alpha(p) c(p) Bk(p) (per entry for the kinds of
// given and fixed entry, and P0). So P(h), P0 and the log-likelihood built
// from them (spanLogLik) have the kernel's bits.
//
// Derivatives (collapsed over the entries, as occasion_paths.h lays them
// out) by reverse passes: a history adds its span's derivatives and two
// weights, one on alpha(p) and one on U(l); the recursions of alpha and U
// then carry the weights of all histories back to their factors once per
// call. This is the gradient the fit's optimiser follows where the span
// route serves (model/span_evaluate.h), and its bits are defined by this
// order:
//   1. The rows are taken in blocks of consecutive rows fixed by the data
//      (the caller's, never by the number of threads). Within a block, row
//      by row in order, each row's terms go to the block's sums (SpanSums):
//      its span's d/dS and d/dC, each term formed in extended precision and
//      added to a double with one rounding, and its weights on alpha(p),
//      U(l), a fixed entry's start or a given entry's class weight, added
//      in extended precision. A row's P(h) comes from the same backward
//      products as its terms (the kernel's bits), its coefficient is m / P,
//      and a row whose coefficient is 0 adds nothing.
//   2. The blocks' sums are added, element by element, to those of block 0
//      in block order (addSpanSums).
//   3. finishSpanDerivatives adds, class by class, the never-seen animal's
//      terms (coef0 = (N - R) / P0), then carries the weights back through
//      alpha (p from the last occasion down) and U (t from the first up),
//      and last turns the start weights into d/d entryProb and d/d classProb.
namespace cohmix {

// One history as the span route reads it: its kind (1 .. 5), values (one
// per occasion), first and last capture, the entry of a kind-4 row, and its
// frequency. Scanned once, when the caller prepares its rows.
struct SpanRow {
  int kind;
  const int* values;
  int firstCap;
  int lastCap;
  int entryOcc;
  int freq;
};

// The shared parts of one call: alpha(k, p) and U(k, t) at k*nOcc + t,
// formed by spanShared from the factors. 2 nOcc nClass Extended values of
// the caller.
struct SpanShared {
  const Extended* arrival = nullptr;
  const Extended* tail = nullptr;
};
std::size_t spanSharedExtended(int nOcc, int nClass);
SpanShared spanShared(const OccasionFactors& f, Extended* memory);

// P(h) of one row (the kernel's bits), or NaN for a kind-4 row whose entry
// lies outside 0 .. its first capture. classProb: nClass values of the
// caller, P_k.
Extended spanRowProbability(const OccasionFactors& f, const SpanShared& s, const SpanRow& row, Extended* classProb);

// P0, the never-seen animal's probability (the kernel's bits).
Extended spanUnseenProbability(const OccasionFactors& f, const SpanShared& s);

// The log-likelihood of the call on `rows` (in the call's order) with
// superpopulation size N: the constant term, each row's m log P(h), the
// unseen term, in the order and with the roundings of cohmixGradient's
// logLik. seen: R of the call (seenCount); logFactorials: log m! of every
// row (read for the rows that count toward R, the constant term's terms).
// spanLogLik forms each P(h) itself; spanLogLikOf takes them from
// `probability` (spanRowPasses) and P0 from the caller.
double spanLogLik(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                  std::int64_t seen, const double* logFactorials, double N, Extended* classProb);
double spanLogLikOf(const SpanRow* rows, std::size_t nRows, std::int64_t seen, const double* logFactorials, double N,
                    const Extended* probability, Extended P0);

// The sums of one block of rows (step 1 above), each nClass x nOcc at
// k*nOcc + t but onWeight (nClass).
struct SpanSums {
  Extended* onArrival = nullptr;  // weight on alpha(k, p)
  Extended* onTail = nullptr;     // weight on U(k, l)
  Extended* onStart = nullptr;    // d / d start(k, b), from the rows of fixed entry
  Extended* onWeight = nullptr;   // d / d classProb[k], from the rows of given entry
  double* dSurv = nullptr;        // d / d S(t, k) of the rows' spans
  double* dCap = nullptr;         // d / d C(t, k)
};
std::size_t spanSumsExtended(int nOcc, int nClass);
std::size_t spanSumsDoubles(int nOcc, int nClass);
// The sums laid out on the caller's memory, zeroed.
SpanSums spanSums(int nOcc, int nClass, Extended* ext, double* dbl);
// from added to into, element by element (step 2).
void addSpanSums(int nOcc, int nClass, const SpanSums& from, SpanSums& into);

// Each row's P(h) into probability[h] (NaN for a kind-4 row whose entry lies
// outside 0 .. its first capture), and with `sums` its terms added to them
// (step 1). back: nClass x nOcc Extended values of the caller.
void spanRowPasses(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                   Extended* back, Extended* probability, SpanSums* sums);

// Step 3 on the sums of all the rows: the never-seen animal's terms with
// coefficient coef0, the weights carried back to the factors; sums.dSurv and
// sums.dCap become d/dS(t, k) and d/dC(t, k), and d/d entryProb (nOcc) and
// d/d classProb (nClass) are added to dEntry and dClass.
void finishSpanDerivatives(const OccasionFactors& f, const SpanShared& s, Extended coef0, SpanSums& sums,
                           double* dEntry, double* dClass);

}  // namespace cohmix
