#pragma once

// The model: coefficients -> real cells -> each group's natural arrays ->
// the library, defined once. Built once per fit from the designs R makes
// (R/model.R, .model_object), it gives the log-likelihood and its gradient,
// the reals and their Jacobian, each group's arrays and posteriors, and the
// Hessian. The evaluation below touches no R object but the vectors checked
// when the model was made, so that it may run on worker threads.

#include <atomic>
#include <cstddef>
#include <vector>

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

// The name of the entry parameter, as R calls it, under each parameterisation.
inline const char* entryParameterName(int recruitment) {
  return recruitment == kPerCapita  ? "f"
         : recruitment == kGrowth   ? "lambda"
         : recruitment == kSeniority ? "gamma"
                                     : "pent";
}

// A share of one group's rows, evaluated by a library call of its own so
// that the shares of a large group can run on several threads: the kinds of
// the share (the first carries kinds 2 to 5 whole, the others ordinary rows
// only) and its number of animals seen.
struct RowShare {
  Kinds kinds;
  double seen;
};

struct Model {
  int nOcc = 0;
  int nClass = 0;
  int nGroup = 0;
  int npar = 0;
  int recruitment = kEntryShares;
  // The likelihood conditional on the animals seen (Pradel 1996), in place
  // of the full one; the animals each group's library call counts as seen.
  bool conditional = false;
  std::vector<double> groupSeen;
  ParamView par[kParamCount]{};
  const double* interval = nullptr;  // per Phi cell: length of its interval
  // Per group of the data: the offset of its N link, log(N - seen): R, the
  // animals seen, or for an N shared by groups the largest of their R.
  const double* seen = nullptr;
  std::vector<GroupView> groups;
  std::vector<int> setStart[kParamCount];
  std::vector<int> setCells[kParamCount];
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
  mutable WorkerPool pool;
};

// The working memory of one evaluation, sized for its model once.
struct Workspace {
  explicit Workspace(const Model& m);
  std::vector<double> eta, work, deta;
  std::vector<double> reals[kParamCount];
  std::vector<double> dcell[kParamCount];
  std::vector<double> surv;  // survival over each Phi cell's interval
  std::vector<double> entry, classes, survival, capture;
  std::vector<double> dEntry, dClass, dSurvival, dCapture;
  // With f or lambda: the group's f, Phi and intervals, d pent / d f,
  // d pent / d Phi (nOcc x (nOcc - 1)) and d pent / d N, and d logL / d Phi
  // through the entries, per Phi cell (added after the chain through Phi^interval).
  std::vector<double> rate, growth, phiT, intervalT, dPentdF, dPentdPhi, dPentdN, dPhiEntry;
  // The conditional likelihood: d log P0 / d (entry, class, survival, capture).
  std::vector<double> dEntry0, dClass0, dSurvival0, dCapture0;
  double N = 0.0;
  double dN = 0.0;
  // Per share of rows: its log-likelihood, status and derivatives
  // (entry, class, survival, capture, one block per share).
  std::vector<double> shareValue;
  std::vector<int> shareStatus;
  std::vector<double> shareDerivatives;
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

// Fills ws.reals (every cell of every parameter) and ws.surv at beta.
void computeReals(const Model& m, const double* beta, Workspace& ws);

// Whether every group's N is finite at the reals of ws.
bool sizesFinite(const Model& m, const Workspace& ws);

// Fills the arrays of group g (ws.N, ws.entry, ...) from the reals of ws.
// With f or lambda the entries come through the recruitment map; where it
// has no population behind it (some f < 0, lambda below survival) the
// entries are NaN and false is returned.
bool fillArrays(const Model& m, int g, Workspace& ws);

// The library call of group g on the arrays of ws.
cohmix::CallDescription groupCall(const Model& m, int g, const Workspace& ws);

// The arrays of this evaluation at N = 1: a call on them gives log P(h) and
// log P0 with no log N term (the conditional likelihood, the exhaustive
// summary).
NaturalArrays unitArrays(const Workspace& ws);

// Outcome of an evaluation: the library's status (0 when it ran).
struct Evaluation {
  int status = 0;
  double value = 0.0;
};

// logL at beta, and with `gradient` (npar values) d logL / d beta; with
// m.conditional the log-likelihood conditional on the animals seen; with
// `groupValue` (nGroup values) each group's part and with `groupGradient`
// (npar x nGroup) the gradient of each group's part. -Inf, and NaN
// derivatives, where an N is not finite (a step that overflows exp(eta)) or
// where f or lambda give no population (some f < 0): outside the model.
// With rowThreads, the shares of a group's rows run on the model's pool;
// the call must then not itself run on the pool.
Evaluation evaluate(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue = nullptr,
                    double* groupGradient = nullptr, bool rowThreads = false);

// The posterior kernel's results for group g at the arrays of ws, rows in
// the order of the whole group's call. A group in shares is evaluated share
// by share (on the model's pool with rowThreads): each share's rows as its
// own call gives them, the unseen animal's posteriors from a call on no
// rows, and the entry x exit table as (sum_c R_c table_c + (N - R) table_0) / N.
// Returns the library's status; may throw std::bad_alloc.
int posterior(const Model& m, int g, Workspace& ws, const cohmix::PosteriorOut& out, bool rowThreads);

// The library's derivatives of group g (in ws.dN, ws.dEntry, ...) added to
// the cells they come from (ws.dcell); clearCells zeroes ws.dcell; and
// chainToBeta turns ws.dcell (consumed) into d / d beta (npar values) at the
// reals of ws.
void addToCells(const Model& m, int g, Workspace& ws);
void clearCells(const Model& m, Workspace& ws);
void chainToBeta(const Model& m, Workspace& ws, double* grad);

// The exhaustive summary at beta: for each
// group, log(N P(h)) of each of its observed distinct histories (the rows
// of its padded kinds but the zero-frequency twins, in kind order), then
// log(N (1 - P0)); summaryLength values into value. With jacobian
// (summaryLength x npar, column-major) also its derivatives with respect to
// beta, analytic: the gradient kernel on each history alone, the histories
// on the model's pool (the call must not itself run on the pool). Returns
// the library's first status that is not 0, else 0; may throw
// std::bad_alloc.
int summaryLength(const Model& m);
int exhaustiveSummary(const Model& m, const double* beta, double* value, double* jacobian);

// d (cell value) / d beta of every cell of parameter i at the reals of ws:
// nCell x npar, column-major, into out.
void realJacobian(const Model& m, int i, const Workspace& ws, double* out);

// logL at each of nPoint points (the columns of points, npar x nPoint), into
// out; the points run on the model's pool, each alone, so the values do not
// depend on the number of threads. Returns the first status that was not 0.
int values(const Model& m, const double* points, int nPoint, double* out);

// Hessian of -logL at beta by central differences of the analytic gradient,
// step rel * max(1, |beta_j|) in coordinate j, symmetrised; npar x npar into
// out. With groupWeights (nGroup values) that of -sum_g w_g logL_g, the
// weights held fixed. The columns run on the model's pool; each is computed
// alone, so the result is the same for every number of threads. Returns the
// first status that was not 0, else 0.
int hessian(const Model& m, const double* beta, double rel, const double* groupWeights, double* out);

}  // namespace cohmix::model
