#pragma once

#include "common/call_description.h"
#include "common/fast_path_stats.h"

namespace cohmix {

// The cohmixLk export with a counter of how its probabilities were obtained
// (see common/fast_path_stats.h); `stats` may be null. The export reads its
// 25 arguments into a CallDescription and is this function with no counter.
void cohmixLkCounted(const CallDescription& call, double* logLik, int* status, FastPathStats* stats);

}  // namespace cohmix
