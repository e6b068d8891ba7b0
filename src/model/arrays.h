#pragma once

// Each group's natural arrays (N, entry and class probabilities, survival
// and capture, in the library's layouts) from the reals, each element one
// cell's value; and the way back, the library's derivatives with respect to
// the arrays added to the cells they come from.

#include "model/library_gateway.h"
#include "model/model.h"
#include "model/workspace.h"

namespace cohmix::model {

// Fills the arrays of group g (ws.N, ws.entry, ...) from the reals of ws.
// With f, lambda or gamma the entries come through the recruitment map;
// where it has no population behind it (some f < 0, lambda below survival)
// the entries are NaN and false is returned.
bool fillArrays(const Model& m, int g, Workspace& ws);

// N, the class and the entry probabilities of group g (with f, lambda or
// gamma through the recruitment map, and the map's Jacobian), as fillArrays
// fills them, without the survival and capture arrays.
bool fillSizeClassesEntries(const Model& m, int g, Workspace& ws);

// As fillArrays for the span route (m.spanRoute), without the cubes: N, the
// entry and class probabilities, and S(t, k), C(t, k) by occasion in
// ws.spanS and ws.spanC (k*nOcc + t; S 0 at the last occasion), the values
// the cubes hold at entry row 0.
bool fillOccasionArrays(const Model& m, int g, Workspace& ws);

// The library call of group g on the arrays of ws.
cohmix::CallDescription groupCall(const Model& m, int g, const Workspace& ws);

// The arrays of this evaluation at N = 1: a call on them gives log P(h) and
// log P0 with no log N term (the conditional likelihood, the exhaustive
// summary).
NaturalArrays unitArrays(const Workspace& ws);

// The entry probabilities of group g at the reals of ws (with f, lambda or
// gamma through the recruitment map) and their derivatives with respect to
// the coefficients, with N's: row r of the nRows x npar column-major
// `jacobian` receives d pent_s / d beta for s = rows[r] (0-based occasions),
// or d N / d beta for s = nOcc. Each row is the chain of addToCells and
// chainToBeta from a unit derivative at its array element, the survival
// and capture arrays left out (they hold no derivative of it), so that ws
// need not hold them. False where the map has no population. May throw
// std::bad_alloc.
bool entriesJacobian(const Model& m, int g, Workspace& ws, const int* rows, int nRows, double* jacobian);

// The library's derivatives of group g (in ws.dN, ws.dEntry, ...) added to
// the cells they come from (ws.dcell); clearCells zeroes ws.dcell.
void addToCells(const Model& m, int g, Workspace& ws);
void clearCells(const Model& m, Workspace& ws);

// Whether every survival and capture element of group g takes the cell of
// entry row 0 at its occasion and class: a design in which no cell depends
// on the entry occasion (by occasion, by class, constant), whose factors
// then never depend on it either.
bool cellsFreeOfEntry(const Model& m, int g);

// As addToCells for such a group, with the survival and capture derivatives
// summed over the entries: dSurv[k*nOcc + t] of S(t, k), dCap[k*nOcc + t]
// of C(t, k) (gradient/occasion_paths.h); ws.dN, ws.dEntry and ws.dClass
// as addToCells reads them.
void addOccasionsToCells(const Model& m, int g, Workspace& ws, const double* dSurv, const double* dCap);

}  // namespace cohmix::model
