#pragma once

// The likelihood conditional on the animals seen (Pradel 1996), from the
// full one of a group.

#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// Turns group g's full log-likelihood (*logLik) and its derivatives with
// respect to the arrays (ws.d*, at the N of ws) into the conditional ones;
// returns the library's status.
int conditionOnSeen(const Model& m, int g, Workspace& ws, double* logLik);

}  // namespace cohmix::model
