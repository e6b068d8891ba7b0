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
// beta, analytic: the gradient kernel on each history alone, the histories
// on the model's pool (the call must not itself run on the pool). Returns
// the library's first status that is not 0, else 0; may throw
// std::bad_alloc.
int summaryLength(const Model& m);
int exhaustiveSummary(const Model& m, const double* beta, double* value, double* jacobian);

}  // namespace cohmix::model
