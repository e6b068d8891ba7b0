#pragma once

// The log-likelihood of the model and its gradient at the coefficients: the
// reals, each group's arrays, the library on each group (its rows in shares
// on the model's threads where they are many), the derivatives chained back
// to the coefficients.

#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// Outcome of an evaluation: the library's status (0 when it ran).
struct Evaluation {
  int status = 0;
  double value = 0.0;
};

// The model's log-likelihood at beta as the fit maximises it: by the span
// route where every cell is free of the entry occasion (m.spanRoute, unless
// m.kernelRoute asks for the kernel), else by the gradient kernel; the value
// is the same to the bit either way (span_evaluate.h).
Evaluation evaluate(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue = nullptr,
                    double* groupGradient = nullptr, bool rowThreads = false);

// By the gradient kernel: logL at beta, and with `gradient` (npar values) d logL / d beta; with
// m.conditional the log-likelihood conditional on the animals seen, with
// m.poisson its Poisson form (conditional.h); with
// `groupValue` (nGroup values) each group's part and with `groupGradient`
// (npar x nGroup) the gradient of each group's part. -Inf, and NaN
// derivatives, where an N is not finite (a step that overflows exp(eta)) or
// where f or lambda give no population (some f < 0): outside the model.
// With rowThreads, a group's rows run on the model's pool, in shares or by
// pivots within its one call, with the bits of one thread; the call must
// then not itself run on the pool.
Evaluation evaluateByKernel(const Model& m, const double* beta, Workspace& ws, double* gradient,
                            double* groupValue = nullptr, double* groupGradient = nullptr, bool rowThreads = false);

// An evaluation outside the model (an N not finite, f or lambda with no
// population): -Inf, each group's too, and NaN derivatives in those asked for.
Evaluation outsideModel(const Model& m, double* gradient, double* groupValue, double* groupGradient);

// The start of every evaluation, by either route: counts it and computes the
// reals at beta into ws; false where a size N is not finite there (the point
// is outside the model).
bool startEvaluation(const Model& m, const double* beta, Workspace& ws);

// The log-likelihood of group g from its shares' calls, as groupByShares
// sums them: each share's value (its call at N = R_c) less log R_c!, then
// log N! - log (N - R)! and the call on no rows at N - R (restValue).
double combineShares(const Model& m, int g, const double* shareValues, double restValue, double N);

// logL at each of nPoint points (the columns of points, npar x nPoint), into
// out; the points run on the model's pool, each alone, so the values do not
// depend on the number of threads. Returns the first status that was not 0.
int values(const Model& m, const double* points, int nPoint, double* out);

}  // namespace cohmix::model
