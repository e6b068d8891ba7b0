#pragma once

#include <cstddef>

#include "common/extended.h"
#include "common/factor_table.h"
#include "common/path_set.h"
#include "common/scratch.h"

// Derivatives of a sum of path terms with respect to its factors, by a
// backward and a forward pass over the path structure.
//
// For entry b the terms of a set are T(b,d) = start(b) x Fw-chain x exit
// chain. Writing, on the factors of entry row b,
//   Bk(t) = sum over exits d >= max(t, dFirst) of
//           prod_{u=t}^{d-1} S(u) x X(d) x prod_{u=t+1}^{d} c(u)
// (present at t with its capture factor applied, on to any exit of the set),
// so that Bk(t) = [t >= dFirst] X(t) + S(t) c(t+1) Bk(t+1), and
//   Pre(b,t) = start(b) x prod_{u=b}^{t-1} S(u) c(u)
// (everything before the capture factor of t), the probability is
//   P = sum_b start(b) c(b) Bk(b)
// and every derivative is a product of a forward and a backward part:
//   dP/dC(b,t)     = +-Pre(b,t) Bk(t)             (+ for a capture at t)
//   dP/dS(b,t)     = Pre(b,t) c(t) D(t),  D(t) = c(t+1) Bk(t+1) - [X(t) = 1 - S(t) ends a path]
//   dP/dstart(b)   = c(b) Bk(b).
// Per entry row this is O(nOcc); over all entries O(nOcc^2) per row and class.
//
// Entry-free designs (no factor depends on the entry occasion), for the sets
// with every entry b = 0 .. p, p = bLast, no exit before p and no capture
// before p (ordinary, removed and left histories, p = firstCap): before p
// every path runs through the same non-capture factors, so the row enters
// the derivatives before p only through
//   q(p) = coef x c(p) Bk(p)
// and after p only through its own chain from p. Both are gathered over the
// rows (q per pivot, W(p, t) per pivot and occasion) and spread over the
// entries once per call by recursions over b (foldEntryFreeSums):
//   O(nOcc - firstCap) per row and class, O(nOcc^2) per class once.
namespace cohmix {

// The derivatives being gathered, each of coef x P summed over the rows
// given to addRowGradient.
//
// Precision. P(h) is carried in extended precision from end to end (it
// gives logLik). What is stored per occasion, the backward sums Bk(t) that
// the derivatives read and the per-cell sums, is stored as doubles, each
// contribution formed in extended precision and added with one rounding: as
// accurate as derivatives of double inputs can be used, and a double is
// stored and loaded several times faster than an x87 extended value, which
// is what the loops over every (b, t) of every row wait on.
struct GradientSums {
  Extended* start = nullptr;    // d/d start(k, b), start = classProb[k] x entryProb[b]: at k*nOcc + b
  Extended* weight = nullptr;   // d/d classProb[k] from sets whose start is the weight alone (given entry)
  double* surv = nullptr;       // d/d S(b, t, k) at FactorTable::entryRow(k, b) + t, t <= nOcc-2
  double* cap = nullptr;        // d/d C(b, t, k) at entryRow(k, b) + t
  // Entry-free sums, spread over the entries by foldEntryFreeSums.
  Extended* pivot = nullptr;     // q(p) at k*nOcc + p
  double* fromSurv = nullptr;    // W_S(p, t) at entryRow(k, p) + t
  double* fromCap = nullptr;     // W_C(p, t) at entryRow(k, p) + t
};

struct PathGradientPlan {
  std::size_t start, weight, surv, cap, pivot, fromSurv, fromCap, back, classProb, carry, arrival, backExact,
      routeBack, tailExact, tail;
};

PathGradientPlan planPathGradient(ScratchPlan& plan, int nOcc, int nClass);

// What one call's rows are differentiated with: the factor table, the sums,
// and per-row scratch.
struct PathGradient {
  const FactorTable* f = nullptr;
  bool entryFree = false;       // the entry-free route may serve the sets it covers
  GradientSums sums;
  double* back = nullptr;       // Bk of the current row at entryRow(k, b) + t
  Extended* classProb = nullptr;  // P_k of the current row, k < nClass
  Extended* carry = nullptr;    // 2 x nOcc, for foldEntryFreeSums
  Extended* arrival = nullptr;  // alpha(k, p) at k*nOcc + p: sum over b <= p of start(b) x non-capture chain to p
  Extended* backExact = nullptr;  // nOcc: Bk of one pass in extended precision, for the entries it serves
  double* routeBack = nullptr;    // Bk of the current row on the entry-free route, class k at k*nOcc + t
  // U(k, t) at k*nOcc + t: the backward sums after a last capture, shared by
  // the rows of the entry-free route whose exits run to the last occasion;
  // extended and rounded to double, as each row would store them.
  Extended* tailExact = nullptr;
  double* tail = nullptr;
  // Whether rows use the parts formed once per call (tail, one backward
  // pass for every entry of a set that goes entry by entry); false forms
  // them row by row (GradientRoute::RowByRow), to the same bits.
  bool shareParts = true;
};

// Whether the entry-free route serves `paths` (g.entryFree, every entry 0 ..
// p = bLast with its entry probability, no exit before p). Such a row's
// derivatives go to the sums of its pivot p alone (q(p), W(p, t)), so that
// rows of different pivots may be differentiated at the same time, each
// with its own routeBack and classProb.
bool entryFreeRoute(const PathGradient& g, const PathSet& p);

// Takes the arrays, zeroes the sums, and, when `entryFree`, prepares the
// arrival sums of the entry-free route.
PathGradient preparePathGradient(const FactorTable& f, bool entryFree, const ScratchBlock& block,
                                 const PathGradientPlan& where);

// Whether S(b,t,k) and C(b,t,k) hold the same bits for every entry b <= t
// (survWork and capWork in the working layout).
bool factorsFreeOfEntry(int nOcc, int nClass, const double* survWork, const double* capWork);

// First pass over a row (nullptr: never captured): its probability P (the
// classes' P_k, left in g.classProb, summed in class order), keeping the
// backward sums for the second pass. NaN for an undefined set.
Extended rowProbability(PathGradient& g, const int* row, const PathSet& paths);

// Second pass, on the same row and set right after rowProbability: adds
// coef x dP/d(every factor) to the sums.
void addRowGradient(PathGradient& g, const int* row, const PathSet& paths, Extended coef);

// Spreads the entry-free sums over the entries (no-op unless entryFree);
// once, after the last row.
void foldEntryFreeSums(PathGradient& g);

}  // namespace cohmix
