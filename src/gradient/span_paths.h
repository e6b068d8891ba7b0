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
// call. They serve the Hessian's differences, not the fit, whose gradient
// is path_gradient.h's to the bit.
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
// row that counts toward R, in row order (the constant term's terms).
double spanLogLik(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                  std::int64_t seen, const double* logFactorials, double N, Extended* classProb);

// The derivatives of sum_rows coef(row) P(row) + coef0 P0, coef(row) =
// m / P(row), into the collapsed layout of occasion_paths.h (dEntry nOcc,
// dClass nClass, dSurv and dCap nClass x nOcc, all added to). Scratch:
// spanGradientExtended(nOcc, nClass) Extended values of the caller.
std::size_t spanGradientExtended(int nOcc, int nClass);
void addSpanDerivatives(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                        Extended coef0, Extended* scratch, double* dEntry, double* dClass, double* dSurv,
                        double* dCap);

}  // namespace cohmix
