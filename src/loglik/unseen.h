#pragma once

#include <cstdint>

#include "common/extended.h"
#include "common/model_view.h"
#include "common/path_set.h"

namespace cohmix {

// P0 = sum_k sum_b sum_{d>=b} pi_k p_b prod_{t=b}^{d-1} S(b,t,k) X(b,d,k)
//      prod_{t=b}^{d} (1 - C(b,t,k)):
// the probability that an animal of the superpopulation, whatever its class,
// entry and exit, is never captured while present. 0 when nClass = 0.
PathSet unseenPaths(int nOcc);
Extended unseenProbability(const ModelView& m);

// The unseen term (N - R) x log P0 added to logLik, N - R and P0 rounded to
// double first. Returns the final logLik.
double addUnseenTerm(double logLik, double popSize, std::int64_t seen, Extended unseen);

}  // namespace cohmix
