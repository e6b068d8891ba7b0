#pragma once

// Calls of the gradient and posterior routines with arrays of exactly their
// extents, on the same LikCall as callLik.
#include <vector>

#include "gradient/gradient.h"
#include "support/calls.h"

namespace cohmix::testing {

struct GradientResult {
  double logLik;
  int status;
  double popSize;
  std::vector<double> entryProb, classProb, survival, capture;  // host layouts, as the model's arrays
};

GradientResult callGradient(const LikCall& call, GradientRoute route = GradientRoute::Auto);

}  // namespace cohmix::testing
