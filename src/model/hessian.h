#pragma once

// The Hessian of minus the log-likelihood, by central differences of the
// analytic gradient, its columns on the model's threads.

#include "model/model.h"

namespace cohmix::model {

// Hessian of -logL at beta by central differences of the analytic gradient,
// step rel * max(1, |beta_j|) in coordinate j, symmetrised; npar x npar into
// out. With groupWeights (nGroup values) that of -sum_g w_g logL_g, the
// weights held fixed. The columns run on the model's pool; each is computed
// alone, so the result is the same for every number of threads. Returns the
// first status that was not 0, else 0.
int hessian(const Model& m, const double* beta, double rel, const double* groupWeights, double* out);

}  // namespace cohmix::model
