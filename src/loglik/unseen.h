#pragma once

#include <cstdint>

#include "common/extended.h"

namespace cohmix {

// The unseen term (N - R) x log P0 added to logLik, N - R and P0 rounded to
// double first. Returns the final logLik. P0 sums common/history_paths.h's
// unseenPaths.
double addUnseenTerm(double logLik, double popSize, std::int64_t seen, Extended unseen);

}  // namespace cohmix
