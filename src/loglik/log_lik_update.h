#pragma once

#include "common/extended.h"

namespace cohmix {

// logLik is the running accumulator: each update is formed in extended
// precision from its current double value and stored back rounded to double.
inline double updateLogLik(double logLik, Extended change) { return static_cast<double>(logLik + change); }

// Row term: logLik + m x log P, with P rounded to double before its
// logarithm, m x log P formed first, then added. A frequency of 0 still adds
// 0 x log P, which is NaN when P = 0.
double addRowTerm(double logLik, int freq, Extended probability);

}  // namespace cohmix
