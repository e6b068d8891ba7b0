#pragma once

// The derivatives of the realised numbers present with respect to the
// coefficients, for their delta-method SEs (R/derived.R): per group and
// occasion t,
//   N_t = sum_h m(h) q_h(t) + (N - R) q0(t),   q_h(t) = P(b <= t <= d | h),
// over the animals of the superpopulation, and the same sum over the
// animals of given entry apart. Analytic, from the presence of each history
// and its derivatives by occasion (gradient/occasion_paths.h); for designs
// in which no cell depends on the entry occasion.

#include "model/model.h"

namespace cohmix::model {

// Whether realisedJacobian serves the model: no cell of any group depends
// on the entry occasion.
bool realisedJacobianAvailable(const Model& m);

// d N_t / d beta into seen (nGroup nOcc x npar, column-major; row g nOcc + t),
// and the same for the animals of given entry into known. Rows are summed
// in chunks of histories fixed by the data, the chunks on the model's pool
// and added in their order, so that the result does not depend on the
// number of threads. Returns the first status that is not 0 (kNoPopulation
// where f, lambda or gamma give no population); may throw std::bad_alloc.
constexpr int kNoPopulation = -4;
int realisedJacobian(const Model& m, const double* beta, double* seen, double* known);

}  // namespace cohmix::model
