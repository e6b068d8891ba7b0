#pragma once

// The exhaustive summary of the model (Catchpole and Morgan 1997) and its
// analytic Jacobian, whose rank is the number of estimable directions.

#include "model/model.h"

namespace cohmix::model {

// The exhaustive summary at beta: for each
// group, log(N P(h)) of each of its observed distinct histories (the rows
// of its padded kinds but the zero-frequency twins, in kind order), then
// log(N (1 - P0)); summaryLength values into value. With jacobian
// (summaryLength x npar, column-major) also its derivatives with respect to
// beta, analytic, the histories on the model's pool (the call must not itself run on the pool). Returns
// the library's first status that is not 0, else 0; may throw
// std::bad_alloc.
//
// Route: Auto takes the occasion passes (gradient/occasion_paths.h) for
// every group whose cells do not depend on the entry occasion, the gradient
// kernel on each history alone for the others; OneHistoryCalls always the
// latter, for tests. Both give the same values to the bit, and the same
// Jacobian up to the order of its sums.
enum class SummaryRoute { Auto, OneHistoryCalls };
int summaryLength(const Model& m);
int exhaustiveSummary(const Model& m, const double* beta, double* value, double* jacobian,
                      SummaryRoute route = SummaryRoute::Auto);

}  // namespace cohmix::model
