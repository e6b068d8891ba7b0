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

// The conditional log-likelihood of a group from its full one, logLik, at
// N with R animals seen and log P0 (the library's call on no rows at N = 1);
// *w receives the weight of d log P0 in its derivatives, which are those of
// the full one less w d log P0, with d/dN = 0.
double conditionalFromFull(double logLik, double N, double R, double logP0, double* w);

// The Poisson form of a group's likelihood from its conditional one,
// logLikConditional, at N with R animals seen and log P0: *w receives the
// weight of d log P0 in its derivatives (in place of the conditional's:
// those of the full one less w d log P0) and *dN its derivative in N.
double poissonFromConditional(double logLikConditional, double N, double R, double logP0, double* w, double* dN);

// Turns group g's full log-likelihood (*logLik) and its derivatives with
// respect to the arrays (ws.d*, at the N of ws) into the conditional ones,
// or with m.poisson into those of the Poisson form; returns the library's
// status.
int conditionOnSeen(const Model& m, int g, Workspace& ws, double* logLik);

}  // namespace cohmix::model
