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
#include <memory>
#include <vector>

#include "gradient/span_paths.h"
#include "model/library_gateway.h"
#include "model/worker_pool.h"

namespace cohmix::model {

// The model evaluated animal by animal (rows.h), where it is.
struct Rows;
struct RowInput;
struct Workspace;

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
// one conditional on the animals seen (Pradel 1996), the CJS one (a model of
// rows only, rows.h: each animal given its first capture), or the Poisson form of
// the full one, in which the number seen is Poisson with mean N (1 - P0)
// rather than binomial from N: the likelihood of the exhaustive summary
// (summary.h), a function of it alone, flat along every direction that
// leaves it unchanged (R/estimability-boundary.R asks it where a confounded
// set may be pinned by the boundary).
enum LikelihoodForm { kFullLikelihood = 0, kConditionalLikelihood = 1, kCjsLikelihood = 2, kPoissonLikelihood = 3 };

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

// One group's rows as the span route reads them (gradient/span_paths.h),
// scanned once when the model is made: the rows of its library calls (the
// group whole, or each share) one call after another, each call's rows as
// the library takes them, with their values, kind, first and last capture,
// entry, frequency and log m!; where each call starts, its R, and the
// blocks of consecutive rows in which the gradient gathers its sums (fixed
// by the data: spanBlockWork).
struct SpanGroup {
  std::vector<int> values;  // rows x nOcc, row-major
  std::vector<cohmix::SpanRow> rows;
  std::vector<double> logFactorials;  // per row
  std::vector<std::size_t> callStart;  // calls + 1
  std::vector<std::int64_t> callSeen;
  std::vector<std::size_t> blockStart;  // blocks + 1
  // The cells of S(t, k) and C(t, k), at k*nOcc + t (S: t <= nOcc-2).
  std::vector<int> survivalCell, captureCell;
};

// The work of a block of rows: at least this much (each row counting one
// more than its occasions from entry to last capture, times the classes),
// so that a block's sums, zeroed and added once per evaluation (six arrays
// of nOcc x nClass), and the hand-over of a block to a thread cost little
// beside its rows. Measured on studies of 100 and 200 occasions and 2000
// animals (about 1200 histories): blocks of 4096 take a gradient from 120
// to 80 microseconds on 4 to 8 threads and cost nothing on one; blocks of
// 512 cost a third more on one thread and gain less on eight.
inline double spanBlockWork(int nOcc, int nClass) {
  const double perClass = 16.0 * nOcc;
  return (perClass > 4096.0 ? perClass : 4096.0) * nClass;
}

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
  // its rows are scanned in spanGroups[g]; the fit's value and gradient take
  // it (evaluate.h) unless kernelRoute is set (to compare the two routes).
  bool spanRoute = false;
  std::vector<SpanGroup> spanGroups;
  std::size_t maxSpanRows = 0, maxSpanBlocks = 0;
  mutable bool kernelRoute = false;
  mutable WorkerPool pool;
  // Rows of their own for each animal (individual covariates, trap
  // dependence, the CJS likelihood), in place of the groups' library calls;
  // null where the groups' histories share their arrays.
  std::shared_ptr<Rows> rows;
  // The working memory of the calls made one at a time on the model's own
  // thread (the value and gradient of the optimiser), kept between calls
  // where it is large: a model of rows has arrays of the order of its rows
  // times the occasions. Every evaluation writes what it reads.
  mutable std::shared_ptr<Workspace> spare;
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
// makeRowShares, in blocks of at least blockWork (0: spanBlockWork; tests
// ask for small blocks). May throw std::bad_alloc.
void prepareSpanCalls(Model& m, double blockWork = 0.0);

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
  const RowInput* rows;     // nullptr: none
};

// The model of `in`: copies the group views, lists the cells of every
// multinomial set, splits the rows of large groups into shares and counts
// the animals each group's call counts as seen. May throw std::bad_alloc.
void buildModel(const ModelInput& in, Model& m);

}  // namespace cohmix::model
