#pragma once

#include "common/extended.h"
#include "common/factor_table.h"

namespace cohmix {

// Whether a path ends with the departure factor X(b, d, k) = 1 - S(b, d, k)
// (the animal does not survive from d to d+1). At d = nOcc-1 the animal is
// still present at the end and X = 1 either way.
enum class Departure { Leaves, NotModelled };

// The capture factor c(b, t, k) of every occasion t = b .. tLast for the
// history `row` (nullptr: never captured): C(b, t, k) where the row shows a
// capture, 1 - C(b, t, k) elsewhere. Written to factor[t].
void prepareCaptureFactors(const FactorTable& f, int k, int b, const int* row, int tLast, Extended* factor);

// The path terms of class k and entry b for the exits d = dFrom .. dTo
// (b <= dFrom), written to out[d - dFrom]:
//   T(k,b,d) = start x prod_{t=b}^{d-1} S(b,t,k) x X(b,d,k) x prod_{t=b}^{d} c(b,t,k)
// with the factors multiplied in exactly that order in extended precision
// (the order fixes every term to the last bit). The survival prefix
// start x S(b,b) x ... x S(b,d-1) is the same sequence of multiplications for
// every d, so it is carried from one exit to the next rather than formed
// again; each capture product starts from its own prefix x X and is formed
// afresh. Consecutive exits are formed side by side: their capture products
// are independent chains, which the processor overlaps.
void entryTerms(const FactorTable& f, int k, int b, Extended start, const Extended* captureFactor, int dFrom,
                int dTo, Departure departure, Extended* out);

}  // namespace cohmix
