#pragma once

// The real parameters from the coefficients: each cell's linear predictor
// through its link (links.h), fixed cells at their values; and the way back,
// derivatives with respect to the cells chained to the coefficients.

#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// Fills ws.reals (every cell of every parameter) and ws.surv at beta.
void computeReals(const Model& m, const double* beta, Workspace& ws);

// Whether every group's N is finite at the reals of ws.
bool sizesFinite(const Model& m, const Workspace& ws);

// d (cell value) / d beta of every cell of parameter i at the reals of ws:
// nCell x npar, column-major, into out.
void realJacobian(const Model& m, int i, const Workspace& ws, double* out);

// ws.dcell (consumed), derivatives with respect to the cells, turned into
// d / d beta (npar values) at the reals of ws.
void chainToBeta(const Model& m, Workspace& ws, double* grad);

}  // namespace cohmix::model
