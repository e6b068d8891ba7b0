#pragma once

// The model: coefficients -> real cells -> each group's natural arrays ->
// the library, defined once. Built once per fit from the designs R makes
// (R/model-object.R, .model_object), it gives the log-likelihood and its
// gradient (evaluate.h), the reals and their Jacobian (reals.h), each
// group's arrays (arrays.h) and posteriors (posterior.h), the exhaustive
// summary (summary.h) and the Hessian (hessian.h). Nothing here touches R:
// the model reads only the vectors checked when it was made, so that it may
// run on worker threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "gradient/span_paths.h"
#include "model/library_gateway.h"
#include "model/worker_pool.h"

namespace cohmix::model {

// Real parameters in the state's order.
constexpr int kParamCount = 5;
enum Param { kPhi, kCapture, kEntry, kSize, kClass };

// One real parameter: its cells, model matrix and link.
struct ParamView {
  int nCell;
  int nEst;
  int nBeta;
  int link;
  const double* X;        // nEst x nBeta, column-major: the rows of the estimated cells
  const int* cells;       // nEst: the estimated cells
  const int* beta;        // nBeta: positions in the coefficient vector
  const double* fixed;    // nCell: fixed value, NaN for a free cell
  const int* structural;  // nCell: Phi cell of a zero-length interval
  const int* set;         // nCell: multinomial set (mlogit only)
  const int* group;       // nCell: group of the cell
  // mlogit only: the cells of set s, in increasing order, are
  // setCells[setStart[s] .. setStart[s+1]).
  int nSet;
  const int* setStart;
  const int* setCells;
  // The non-zero rows of each column of X: column j's are
  // nonZeroRows[nonZeroStart[j] .. nonZeroStart[j+1]). Filled when the model
  // is made (null in a view made by hand: every row is then visited). A
  // design by occasion has one non-zero per row, so that X beta and X' g
  // cost O(nEst) instead of O(nEst x nBeta).
  const int* nonZeroStart = nullptr;
  const int* nonZeroRows = nullptr;
};

// Where each element of one group's arrays comes from, and its histories.
struct GroupView {
  const int* survival;  // (nOcc-1)^2 x nClass: Phi cell of every survival element
  const int* capture;   // nOcc^2 x nClass: p cell of every capture element
  const int* entry;     // nOcc pent cells; with f, lambda or gamma, nOcc - 1 cells of theirs
  const int* classes;   // nClass: pi cells
  int size;             // the N cell
  // With f or lambda: the Phi cell of each interval (the group's one
  // survival there) and the animals lost on capture at each occasion.
  const int* phi;        // nOcc - 1
  const double* losses;  // nOcc
  Kinds kinds;
};

// How the entries are parameterised: the entry probabilities themselves, or
// per-capita recruitment f, or the growth rate lambda = S + f, or the
// seniority gamma = S / (S + f), each of the last three mapped to pent
// through the group's survival and N (recruitment_map.h).
enum Recruitment { kEntryShares = 0, kPerCapita = 1, kGrowth = 2, kSeniority = 3 };

// The name of real parameter i as R calls it: the entry parameter's under
// the model's parameterisation of the entries.
inline const char* parameterName(int i, int recruitment) {
  if (i != kEntry) return i == kPhi ? "Phi" : i == kCapture ? "p" : i == kSize ? "N" : "pi";
  return recruitment == kPerCapita  ? "f"
         : recruitment == kGrowth   ? "lambda"
         : recruitment == kSeniority ? "gamma"
                                     : "pent";
}

// The likelihood a model gives: the full one (the superpopulation's), the
// one conditional on the animals seen (Pradel 1996), or the Poisson form of
// the full one, in which the number seen is Poisson with mean N (1 - P0)
// rather than binomial from N: the likelihood of the exhaustive summary
// (summary.h), a function of it alone, flat along every direction that
// leaves it unchanged (R/estimability-boundary.R asks it where a confounded
// set may be pinned by the boundary).
enum LikelihoodForm { kFullLikelihood = 0, kConditionalLikelihood = 1, kPoissonLikelihood = 2 };

// A value the model does not have: a structural cell's, or the entries
// where f, lambda or gamma give no population.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A share of one group's rows, evaluated by a library call of its own so
// that the shares of a large group can run on several threads: the kinds of
// the share (the first carries kinds 2 to 5 whole, the others ordinary rows
// only) and its number of animals seen.
struct RowShare {
  Kinds kinds;
  double seen;
};

// One library call's rows (a group's, or one share's), scanned once when
// the model is made, for the span route (gradient/span_paths.h): each row's
// kind, values, first and last capture, entry and frequency, in the call's
// order, R of the call and log m! of the rows it counts.
struct SpanCall {
  std::vector<int> values;  // rows x nOcc, row-major
  std::vector<cohmix::SpanRow> rows;
  std::int64_t seen = 0;
  std::vector<double> logFactorials;
};

struct Model {
  int nOcc = 0;
  int nClass = 0;
  int nGroup = 0;
  int npar = 0;
  int recruitment = kEntryShares;
  // The likelihood conditional on the animals seen (Pradel 1996), in place
  // of the full one, or (poisson) the Poisson form of the full one, built on
  // the conditional; the animals each group's library call counts as seen.
  bool conditional = false;
  bool poisson = false;
  std::vector<double> groupSeen;
  ParamView par[kParamCount]{};
  const double* interval = nullptr;  // per Phi cell: length of its interval
  // Per group of the data: the offset of its N link, log(N - seen): R, the
  // animals seen, or for an N shared by groups the largest of their R.
  const double* seen = nullptr;
  std::vector<GroupView> groups;
  std::vector<int> setStart[kParamCount];
  std::vector<int> setCells[kParamCount];
  std::vector<int> nonZeroStart[kParamCount];
  std::vector<int> nonZeroRows[kParamCount];
  std::size_t nSurv = 0;  // elements of one group's survival array
  std::size_t nCap = 0;   // and of its capture array
  // Each group's shares of rows (none: the group is one library call), the
  // histories they own, and the kinds of no row at all. The shares depend on
  // the data alone, never on the number of threads.
  std::vector<std::vector<RowShare>> shares;
  std::vector<std::vector<int>> shareHist;
  Kinds noRows{};
  std::size_t maxShares = 0;
  // Evaluations of the log-likelihood (with its gradient) made so far, on
  // any thread: what a fit reports as its engine calls.
  mutable std::atomic<long> evaluations{0};
  // The span route: every group's cells are free of the entry occasion, and
  // its calls (the group whole, or each share) are scanned in spanCalls[g].
  bool spanRoute = false;
  std::vector<std::vector<SpanCall>> spanCalls;
  mutable WorkerPool pool;
};

// Rows of the ordinary kind per share: at least 512, and 32 per occasion, for
// each share costs one more pass over the paths of the never-seen animal
// (of the order of nOcc^2) besides its rows (of the order of nOcc each);
// and the most shares of one group.
inline int shareRows(int nOcc) { return nOcc * 32 > 512 ? nOcc * 32 : 512; }
constexpr int kMaxShares = 64;

// Splits the ordinary rows of every group with at least twice shareRows of
// them into shares of about shareRows (copying their histories), once, when
// the model is made. May throw std::bad_alloc.
void makeRowShares(Model& m);

// Scans the calls of every group for the span route where every group's
// cells are free of the entry occasion (spanRoute), once, after
// makeRowShares. May throw std::bad_alloc.
void prepareSpanCalls(Model& m);

// What a model is made from: the views of its checked arrays, every index
// checked against the array it picks from (R-package/src/model_state.cpp
// makes it from the state list of .model_object()). Plain data.
struct ModelInput {
  int nOcc, nClass, nGroup, npar, recruitment;
  int likelihood;  // LikelihoodForm
  ParamView par[kParamCount];
  const double* interval;
  const double* seen;
  const GroupView* groups;  // nGroup
};

// The model of `in`: copies the group views, lists the cells of every
// multinomial set, splits the rows of large groups into shares and counts
// the animals each group's call counts as seen. May throw std::bad_alloc.
void buildModel(const ModelInput& in, Model& m);

}  // namespace cohmix::model
