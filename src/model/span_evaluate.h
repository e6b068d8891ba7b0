#pragma once

// The model's log-likelihood by the span route (gradient/span_paths.h),
// where no cell of any group depends on the entry occasion (m.spanRoute):
// the shared parts of each group formed once per evaluation, each history
// walking only its own span.

#include "model/evaluate.h"

namespace cohmix::model {

// As evaluate (without row threads): the same value to the bit. With
// `gradient`, d logL / d beta by the span route's reverse passes, and with
// `groupGradient` (npar x nGroup) each group's: equal to evaluate's up to
// the roundings of their different sums, for inference after the optimum
// (the Hessian's differences), not for the fit.
Evaluation evaluateBySpans(const Model& m, const double* beta, Workspace& ws, double* gradient,
                           double* groupGradient = nullptr);

}  // namespace cohmix::model
