#pragma once

// The model's log-likelihood by the span route (gradient/span_paths.h),
// where no cell of any group depends on the entry occasion (m.spanRoute):
// the shared parts of each group formed once per evaluation, each history
// walking only its own span.

#include "model/evaluate.h"

namespace cohmix::model {

// As evaluateByKernel, by the span route: the same value to the bit (and
// each group's, into groupValue), and with `gradient` or `groupGradient`
// the derivatives by the span route's passes in the order
// gradient/span_paths.h states, chained to the coefficients group by group
// in group order (model/arrays.h, model/reals.h). With rowThreads the blocks
// of each group's rows run on the model's pool; the blocks are fixed by the
// data, so the results are the same to the bit for every number of threads.
// The workspace needs no cubes (evaluationCubes).
Evaluation evaluateBySpans(const Model& m, const double* beta, Workspace& ws, double* gradient,
                           double* groupValue = nullptr, double* groupGradient = nullptr, bool rowThreads = false);

}  // namespace cohmix::model
