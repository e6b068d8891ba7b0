#pragma once

#include <vector>

#include "model/model.h"

namespace cohmix::model {

// The fit's gradient by the span route written out from the order that
// gradient/span_paths.h states, each term formed afresh: the factors from
// the group's arrays (the cubes' entry row 0), and per history its span and
// its arrival alpha(p) and tail U(l) from their recursions, its backward
// products, P(h) and its terms into the sums of its block; the blocks added
// in order; the never-seen animal's terms and the reverse passes, with
// alpha and U formed again where they are read; the chain to the
// coefficients. Into gradient (npar) and, with groupGradient, each group's
// (npar x nGroup); false where the arrays have no population.
bool spanGradientByHand(const Model& m, const std::vector<double>& beta, double* gradient, double* groupGradient);

}  // namespace cohmix::model
