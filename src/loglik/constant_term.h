#pragma once

#include <cstdint>

#include "loglik/history_group.h"

namespace cohmix {

// R, the number of animals seen that belong to the superpopulation count: the
// frequencies of group 1 and of participating groups 2, 3 and 5. Summed in 64
// bits, so that it equals the 32-bit sum whenever that fits and never
// overflows.
std::int64_t seenCount(const HistoryGroup* groups);

// The multinomial constant log N! - log (N-R)! - sum of log m(h)! over the
// counted rows (groups 1, 2, 3, 5 in this order), with the lgamma arguments
// rounded to double. Its first value overwrites logLik.
double constantTerm(double popSize, std::int64_t seen, const HistoryGroup* groups);

}  // namespace cohmix
