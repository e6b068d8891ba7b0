#pragma once

// The likelihood conditional on the animals seen (Pradel 1996), from the
// full one of a group.

#include <cmath>

#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// log(1 - P0), the log-probability of being seen at least once, from log P0:
// log(-expm1(log P0)), exact where P0 is near 0 or 1.
inline double logSeenProbability(double logP0) { return std::log(-std::expm1(logP0)); }

// Turns group g's full log-likelihood (*logLik) and its derivatives with
// respect to the arrays (ws.d*, at the N of ws) into the conditional ones,
// or with m.poisson into those of the Poisson form; returns the library's
// status.
int conditionOnSeen(const Model& m, int g, Workspace& ws, double* logLik);

}  // namespace cohmix::model
