#pragma once

#include <cstdint>

#include "common/history_kind.h"

namespace cohmix {

// The multinomial constant log N! - log (N-R)! - sum of log m(h)! over the
// counted rows (kinds 1, 2, 3, 5 in this order), with the lgamma arguments
// rounded to double. Its first value overwrites logLik.
double constantTerm(double popSize, std::int64_t seen, const HistoryKind* kinds);

}  // namespace cohmix
