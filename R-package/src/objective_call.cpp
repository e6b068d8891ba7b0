// The optimiser's objective in one call: coefficients -> real cells ->
// each group's natural arrays -> the library, summed over the groups, and,
// when asked, the gradient chained back from the arrays to the coefficients.
// It computes what R/engine.R's .real_cells, .group_arrays, .loglik_beta_r and
// .loglik_gradient_beta_r compute, with the same operations in the same order
// (R's logistic and power, sums of sets in extended precision), so that an
// evaluation costs little more than the library's own call.
//
//   cohmix_objective_setup(state)      -> the engine: an external pointer
//   cohmix_objective_call(state, beta, wantGradient)
//
// state: the list that .engine_state() (R/engine.R) builds once per fit, all
// indices 0-based; its last field, engine, is what the setup returned for the
// other fields. The setup checks every type, every length and every index
// against the array it picks from, once; each call then reads only what was
// checked (the engine keeps the checked vectors alive, and R code changes a
// vector that is referenced twice only on a copy). beta: the coefficients;
// wantGradient: TRUE or FALSE.
// Returns logL, or list(value = logL, gradient = d logL / d beta); -Inf (and
// an NA gradient) where N is not finite, as when a step of the optimiser
// overflows exp(eta). An engine does not survive saving and loading: it is
// rebuilt, never restored.

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cohmix.h"
#include "gradient/gradient.h"

// R's power, the one its ^ operator uses (declared here rather than through
// Rmath.h, whose unprefixed macros would rename identifiers such as beta).
extern "C" double R_pow(double x, double y);

namespace {

// Real parameters in the state's order, and the link codes of .engine_state().
constexpr int kParamCount = 5;
enum Param { kPhi, kCapture, kEntry, kSize, kClass };
const char* const kParamNames[kParamCount] = {"Phi", "p", "pent", "N", "pi"};
enum Link { kLogit = 0, kMlogit = 1, kLogNR = 2 };

constexpr int kKinds = 5;
constexpr int kStateFields = 8;  // nOcc nClass npar params interval R groups engine

// Views into the state's vectors. Plain data only: R's error() unwinds with
// longjmp, past any destructor.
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
  // mlogit only, made by the setup: the cells of set s, in increasing order,
  // are setCells[setStart[s] .. setStart[s+1]).
  int nSet;
  const int* setStart;
  const int* setCells;
};

struct Kinds {
  int nHist[kKinds];
  const int* freq[kKinds];
  const int* hist[kKinds];
  const int* entryOcc4;
};

struct GroupView {
  const int* survival;  // (nOcc-1)^2 x nClass: Phi cell of every survival element
  const int* capture;   // nOcc^2 x nClass: p cell of every capture element
  const int* entry;     // nOcc: pent cells
  const int* classes;   // nClass: pi cells
  int size;             // the N cell
  Kinds kinds;
};

struct EngineView {
  int nOcc;
  int nClass;
  int nGroup;              // groups evaluated (the entries of `group`)
  int nSeen;               // groups of the data: a cell's group indexes `seen`
  int npar;
  ParamView par[kParamCount];
  const double* interval;  // per Phi cell: length of its interval
  const double* seen;      // per group of the data: R, the animals seen
  const GroupView* group;
};

// The checked state and what the setup derived from it; owned by the
// external pointer, whose protected value keeps the state list it points
// into alive, and the names of a gradient call's result, made once.
struct Engine {
  EngineView view{};
  SEXP resultNames = nullptr;
  std::vector<GroupView> groups;
  std::vector<int> setStart[kParamCount];
  std::vector<int> setCells[kParamCount];
  int maxCell = 0;               // cells of the largest parameter
  int maxEst = 0;                // estimated cells of the largest parameter
  R_xlen_t scratchValue = 0;     // doubles one value call works in
  R_xlen_t scratchGradient = 0;  // doubles one gradient call works in
};

// --- Reading and checking the state (setup only) ------------------------

// Element i of a list, which must carry the name `name` there.
SEXP field(SEXP list, int i, const char* name, const char* where) {
  if (TYPEOF(list) != VECSXP || XLENGTH(list) <= i) Rf_error("engine state: %s is not a list of its fields", where);
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP || std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0)
    Rf_error("engine state: field %d of %s must be '%s'", i + 1, where, name);
  return VECTOR_ELT(list, i);
}

// An integer (or logical) vector of `length` values; nullptr when empty
// (the library reads nothing of an empty row set).
const int* ints(SEXP x, R_xlen_t length, const char* where, const char* name) {
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) Rf_error("engine state: %s$%s must be integer", where, name);
  if (XLENGTH(x) != length)
    Rf_error("engine state: %s$%s must have %lld values; got %lld", where, name, static_cast<long long>(length),
             static_cast<long long>(XLENGTH(x)));
  return XLENGTH(x) > 0 ? INTEGER(x) : nullptr;
}

const double* doubles(SEXP x, R_xlen_t length, const char* where, const char* name) {
  if (TYPEOF(x) != REALSXP) Rf_error("engine state: %s$%s must be double", where, name);
  if (XLENGTH(x) != length)
    Rf_error("engine state: %s$%s must have %lld values; got %lld", where, name, static_cast<long long>(length),
             static_cast<long long>(XLENGTH(x)));
  return XLENGTH(x) > 0 ? REAL(x) : nullptr;
}

int count(SEXP x, int atLeast, const char* where, const char* name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER || INTEGER(x)[0] < atLeast)
    Rf_error("engine state: %s$%s must be one integer >= %d", where, name, atLeast);
  return INTEGER(x)[0];
}

// Every index in 0 .. bound-1.
void checkIndices(const int* v, R_xlen_t n, int bound, const char* where, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (v[i] < 0 || v[i] >= bound)
      Rf_error("engine state: %s$%s[%lld] = %d lies outside 0 .. %d", where, name, static_cast<long long>(i + 1),
               v[i], bound - 1);
}

ParamView readParam(SEXP p, const char* name, int npar, int nGroup) {
  ParamView v{};
  v.nCell = count(field(p, 2, "nCell", name), 1, name, "nCell");
  v.link = count(field(p, 3, "link", name), 0, name, "link");
  if (v.link > kLogNR) Rf_error("engine state: %s$link must be 0 (logit), 1 (mlogit) or 2 (logNR)", name);
  SEXP X = field(p, 0, "X", name);
  SEXP dim = Rf_getAttrib(X, R_DimSymbol);
  if (TYPEOF(X) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("engine state: %s$X must be a double matrix", name);
  v.nEst = INTEGER(dim)[0];
  v.nBeta = INTEGER(dim)[1];
  v.X = XLENGTH(X) > 0 ? REAL(X) : nullptr;
  v.cells = ints(field(p, 1, "cells", name), v.nEst, name, "cells");
  checkIndices(v.cells, v.nEst, v.nCell, name, "cells");
  v.fixed = doubles(field(p, 4, "fixed", name), v.nCell, name, "fixed");
  v.structural = ints(field(p, 5, "structural", name), v.nCell, name, "structural");
  SEXP set = field(p, 6, "set", name);
  if (v.link == kMlogit) {
    v.set = ints(set, v.nCell, name, "set");
    checkIndices(v.set, v.nCell, v.nCell, name, "set");
  }
  v.group = ints(field(p, 7, "group", name), v.nCell, name, "group");
  checkIndices(v.group, v.nCell, nGroup, name, "group");
  v.beta = ints(field(p, 8, "beta", name), v.nBeta, name, "beta");
  checkIndices(v.beta, v.nBeta, npar, name, "beta");
  return v;
}

Kinds readKinds(SEXP g, int nOcc, const char* where) {
  Kinds k{};
  SEXP hists = field(g, 5, "hists", where);
  SEXP freqs = field(g, 6, "freqs", where);
  if (TYPEOF(hists) != VECSXP || XLENGTH(hists) != kKinds || TYPEOF(freqs) != VECSXP || XLENGTH(freqs) != kKinds)
    Rf_error("engine state: %s$hists and $freqs must be lists of 5 history kinds", where);
  for (int j = 0; j < kKinds; ++j) {
    SEXP f = VECTOR_ELT(freqs, j);
    if (TYPEOF(f) != INTSXP) Rf_error("engine state: %s$freqs[[%d]] must be integer", where, j + 1);
    const R_xlen_t rows = XLENGTH(f);
    if (rows > INT_MAX) Rf_error("engine state: %s$freqs[[%d]] has too many rows", where, j + 1);
    k.nHist[j] = static_cast<int>(rows);
    k.freq[j] = rows > 0 ? INTEGER(f) : nullptr;
    SEXP h = VECTOR_ELT(hists, j);
    if (TYPEOF(h) != INTSXP || XLENGTH(h) != rows * nOcc)
      Rf_error("engine state: %s$hists[[%d]] must be an integer matrix of %lld rows and %d columns", where, j + 1,
               static_cast<long long>(rows), nOcc);
    k.hist[j] = rows > 0 ? INTEGER(h) : nullptr;
  }
  k.entryOcc4 = ints(field(g, 7, "entry", where), k.nHist[3], where, "entry");
  return k;
}

// The whole state checked; every pointer of the view may then be read within
// the lengths it was checked against. The group views are transient (R_alloc).
EngineView readState(SEXP state) {
  EngineView e{};
  const char* top = "state";
  e.nOcc = count(field(state, 0, "nOcc", top), 1, top, "nOcc");
  e.nClass = count(field(state, 1, "nClass", top), 1, top, "nClass");
  e.npar = count(field(state, 2, "npar", top), 0, top, "npar");
  SEXP params = field(state, 3, "params", top);
  SEXP groups = field(state, 6, "groups", top);
  if (TYPEOF(groups) != VECSXP || XLENGTH(groups) < 1 || XLENGTH(groups) > INT_MAX)
    Rf_error("engine state: groups must be a non-empty list");
  e.nGroup = static_cast<int>(XLENGTH(groups));
  // The model may be evaluated for some of its groups only (one group alone,
  // say): cells keep the group they have in the data, whose R they read.
  SEXP seen = field(state, 5, "R", top);
  if (TYPEOF(seen) != REALSXP || XLENGTH(seen) < e.nGroup || XLENGTH(seen) > INT_MAX)
    Rf_error("engine state: state$R must be double, one value per group of the data");
  e.nSeen = static_cast<int>(XLENGTH(seen));
  e.seen = REAL(seen);
  for (int i = 0; i < kParamCount; ++i)
    e.par[i] = readParam(field(params, i, kParamNames[i], "params"), kParamNames[i], e.npar, e.nSeen);
  e.interval = doubles(field(state, 4, "interval", top), e.par[kPhi].nCell, top, "interval");

  const R_xlen_t occ = e.nOcc, classes = e.nClass;
  const R_xlen_t nSurv = (occ - 1) * (occ - 1) * classes, nCap = occ * occ * classes;
  GroupView* out = reinterpret_cast<GroupView*>(R_alloc(static_cast<size_t>(e.nGroup), sizeof(GroupView)));
  for (int g = 0; g < e.nGroup; ++g) {
    SEXP gs = VECTOR_ELT(groups, g);
    char where[40];
    std::snprintf(where, sizeof where, "groups[[%d]]", g + 1);
    GroupView& v = out[g];
    v.survival = ints(field(gs, 0, "survival", where), nSurv, where, "survival");
    checkIndices(v.survival, nSurv, e.par[kPhi].nCell, where, "survival");
    v.capture = ints(field(gs, 1, "capture", where), nCap, where, "capture");
    checkIndices(v.capture, nCap, e.par[kCapture].nCell, where, "capture");
    v.entry = ints(field(gs, 2, "pent", where), occ, where, "pent");
    checkIndices(v.entry, occ, e.par[kEntry].nCell, where, "pent");
    v.classes = ints(field(gs, 3, "pi", where), classes, where, "pi");
    checkIndices(v.classes, classes, e.par[kClass].nCell, where, "pi");
    const int* size = ints(field(gs, 4, "N", where), 1, where, "N");
    checkIndices(size, 1, e.par[kSize].nCell, where, "N");
    v.size = *size;
    v.kinds = readKinds(gs, e.nOcc, where);
  }
  e.group = out;
  return e;
}

// Builds the engine from a checked view: copies the group views, lists the
// cells of every multinomial set and sizes the scratch. Only std::bad_alloc
// can leave it, before anything is handed out.
void buildEngine(const EngineView& checked, Engine& engine) {
  EngineView& e = engine.view;
  e = checked;
  engine.groups.assign(checked.group, checked.group + checked.nGroup);
  e.group = engine.groups.data();
  R_xlen_t cells = 0;
  for (int i = 0; i < kParamCount; ++i) {
    ParamView& p = e.par[i];
    cells += p.nCell;
    if (p.nCell > engine.maxCell) engine.maxCell = p.nCell;
    if (p.nEst > engine.maxEst) engine.maxEst = p.nEst;
    if (p.link != kMlogit) continue;
    std::vector<int>& start = engine.setStart[i];
    std::vector<int>& members = engine.setCells[i];
    start.assign(static_cast<size_t>(p.nCell) + 1, 0);
    for (int c = 0; c < p.nCell; ++c) ++start[p.set[c] + 1];
    for (int s = 0; s < p.nCell; ++s) start[s + 1] += start[s];
    members.assign(static_cast<size_t>(p.nCell), 0);
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int c = 0; c < p.nCell; ++c) members[next[p.set[c]]++] = c;
    p.nSet = p.nCell;  // ids lie in 0 .. nCell-1; an unused id is an empty set
    p.setStart = start.data();
    p.setCells = members.data();
  }
  const R_xlen_t occ = e.nOcc, classes = e.nClass;
  const R_xlen_t perGroup = occ + classes + (occ - 1) * (occ - 1) * classes + occ * occ * classes;
  // eta, one parameter's per-cell work, the reals, survival per Phi cell,
  // one group's arrays; with the gradient also d/d cell, d/d eta, one
  // group's derivatives and the gradient.
  engine.scratchValue = engine.maxEst + engine.maxCell + cells + e.par[kPhi].nCell + perGroup;
  engine.scratchGradient = engine.scratchValue + cells + engine.maxEst + perGroup + e.npar;
}

void finalizeEngine(SEXP ptr) {
  delete static_cast<Engine*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

SEXP engineTag() { return Rf_install("cohmix_engine"); }

// The engine of a state, as the setup made it.
const Engine& engineOf(SEXP state) {
  if (TYPEOF(state) != VECSXP || XLENGTH(state) != kStateFields)
    Rf_error("'state' must be the list of .engine_state()");
  SEXP ptr = field(state, kStateFields - 1, "engine", "state");
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != engineTag())
    Rf_error("'state$engine' must be the engine made by .engine_state()");
  const Engine* engine = static_cast<const Engine*>(R_ExternalPtrAddr(ptr));
  if (!engine) Rf_error("'state$engine' is empty (an engine does not survive saving): rebuild it with .engine_state()");
  return *engine;
}

// --- Coefficients to reals ----------------------------------------------

// Working memory of one call, carved from one block sized by the setup: on
// the stack when it fits (any model of a few dozen occasions), else from
// R_alloc, which R releases when the call ends, error or not.
constexpr R_xlen_t kStackScratch = 2048;

struct Carver {
  double* next;
  double* take(R_xlen_t n) {
    double* p = next;
    next += n;
    return p;
  }
};

// eta of the estimated cells: X beta, summed column by column as BLAS does.
void linearPredictor(const ParamView& p, const double* beta, double* eta) {
  for (int i = 0; i < p.nEst; ++i) eta[i] = 0.0;
  for (int j = 0; j < p.nBeta; ++j) {
    const double b = beta[p.beta[j]];
    const double* col = p.X + static_cast<R_xlen_t>(j) * p.nEst;
    for (int i = 0; i < p.nEst; ++i) eta[i] += col[i] * b;
  }
}

// Multinomial logit of every set: fixed cells keep their values; the free
// cells share the rest of the unit sum, 1 - (sum of the fixed), in
// proportion to exp(eta), the reference cell (free, not estimated) at
// eta = 0. The largest eta of the set is subtracted before exp so that no
// share overflows. Sums in extended precision, in cell order, as R's sum()
// takes them. `w` holds nCell doubles.
void mlogitValues(const ParamView& p, const double* eta, double* w, double* out) {
  for (int c = 0; c < p.nCell; ++c) {
    w[c] = 0.0;
    out[c] = p.fixed[c];
  }
  for (int i = 0; i < p.nEst; ++i) w[p.cells[i]] = eta[i];
  for (int s = 0; s < p.nSet; ++s) {
    const int* member = p.setCells + p.setStart[s];
    const int n = p.setStart[s + 1] - p.setStart[s];
    long double fixedSum = 0.0L;
    double top = R_NegInf;
    bool free = false;
    for (int m = 0; m < n; ++m) {
      const int c = member[m];
      if (!std::isnan(p.fixed[c])) {
        fixedSum += p.fixed[c];
      } else {
        free = true;
        if (std::isnan(w[c]) || w[c] > top) top = w[c];  // a NaN, once in, stays
      }
    }
    if (!free) continue;
    long double zSum = 0.0L;
    for (int m = 0; m < n; ++m) {
      const int c = member[m];
      if (!std::isnan(p.fixed[c])) continue;
      out[c] = std::exp(w[c] - top);
      zSum += out[c];
    }
    const double rest = 1.0 - static_cast<double>(fixedSum);
    const double total = static_cast<double>(zSum);
    for (int m = 0; m < n; ++m) {
      const int c = member[m];
      if (std::isnan(p.fixed[c])) out[c] = rest * out[c] / total;
    }
  }
}

// The logistic function as R's plogis() evaluates it: 1 / (1 + exp(-eta)),
// 0 and 1 at the infinities.
inline double logistic(double eta) { return 1 / (1 + std::exp(-eta)); }

// The real value of every cell of one parameter; `work` holds nCell doubles.
void realValues(const ParamView& p, const double* eta, const double* seen, double* work, double* out) {
  switch (p.link) {
    case kLogit:
      for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
      for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = logistic(eta[i]);
      for (int c = 0; c < p.nCell; ++c)
        if (p.structural[c]) out[c] = R_NaN;
      break;
    case kMlogit:
      mlogitValues(p, eta, work, out);
      break;
    case kLogNR:
      // N = R + exp(eta): at least the animals seen in the cell's group.
      for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
      for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = seen[p.group[p.cells[i]]] + std::exp(eta[i]);
      break;
  }
}

// Survival over an interval is Phi^interval, in R's own power as in the R
// engine; 1 over a zero-length interval, whatever Phi. An interval of 1
// (the usual case) needs no power: pow(x, 1) is x.
inline double survivalOver(double phi, double interval) { return interval == 1.0 ? phi : R_pow(phi, interval); }

// --- Derivatives back to the coefficients ---------------------------------

// d logL / d eta of the estimated cells from d logL / d (real cell), dv.
// `work` holds nCell doubles.
void etaDerivatives(const ParamView& p, const double* v, const double* dv, const double* seen, double* work,
                    double* deta) {
  switch (p.link) {
    case kLogit:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = dv[c] * v[c] * (1 - v[c]);
      }
      break;
    case kLogNR:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = dv[c] * (v[c] - seen[p.group[c]]);
      }
      break;
    case kMlogit: {
      // Free shares s_f = rest w_f / sum(w): d s_f / d eta_j = s_j (delta_fj - s_f / rest),
      // so d logL / d eta_j = s_j (g_j - sum_f g_f s_f / rest) over the free cells f of j's set.
      for (int c = 0; c < p.nCell; ++c) work[c] = 0.0;
      for (int s = 0; s < p.nSet; ++s) {
        const int* member = p.setCells + p.setStart[s];
        const int n = p.setStart[s + 1] - p.setStart[s];
        long double rest = 0.0L, weighted = 0.0L;
        for (int m = 0; m < n; ++m) {
          const int c = member[m];
          if (!std::isnan(p.fixed[c])) continue;
          rest += v[c];
          weighted += dv[c] * v[c];
        }
        const double r = static_cast<double>(rest), gs = static_cast<double>(weighted);
        if (r <= 0) continue;  // no share left to the free cells: nothing moves
        for (int m = 0; m < n; ++m) {
          const int c = member[m];
          if (std::isnan(p.fixed[c])) work[c] = v[c] * (dv[c] - gs / r);
        }
      }
      for (int i = 0; i < p.nEst; ++i) deta[i] = work[p.cells[i]];
      break;
    }
  }
}

// --- One group --------------------------------------------------------------

struct GroupArrays {
  double N;
  double* entryProb;
  double* classProb;
  double* survival;
  double* capture;
};

GroupArrays carveArrays(Carver& scratch, const EngineView& e) {
  const R_xlen_t occ = e.nOcc, classes = e.nClass;
  GroupArrays a{0.0, nullptr, nullptr, nullptr, nullptr};
  a.entryProb = scratch.take(occ);
  a.classProb = scratch.take(classes);
  a.survival = scratch.take((occ - 1) * (occ - 1) * classes);
  a.capture = scratch.take(occ * occ * classes);
  return a;
}

void fillArrays(const EngineView& e, const GroupView& g, double* const* reals, const double* surv,
                GroupArrays& a) {
  const R_xlen_t occ = e.nOcc, classes = e.nClass;
  const R_xlen_t nSurv = (occ - 1) * (occ - 1) * classes, nCap = occ * occ * classes;
  a.N = reals[kSize][g.size];
  for (int t = 0; t < e.nOcc; ++t) a.entryProb[t] = reals[kEntry][g.entry[t]];
  for (int k = 0; k < e.nClass; ++k) a.classProb[k] = reals[kClass][g.classes[k]];
  for (R_xlen_t i = 0; i < nSurv; ++i) a.survival[i] = surv[g.survival[i]];
  const double* p = reals[kCapture];
  for (R_xlen_t i = 0; i < nCap; ++i) a.capture[i] = p[g.capture[i]];
}

[[noreturn]] void rejected(int status) {
  Rf_error("the library rejected the call (status %d: %s)", status,
           status == COHMIX_STATUS_BAD_COUNTS ? "bad counts" : "no scratch memory");
}

double groupLogLik(const EngineView& e, const GroupView& g, const GroupArrays& a) {
  const Kinds& k = g.kinds;
  double logLik = R_NaN;
  int status = -1;
  cohmixLk(&k.nHist[0], k.freq[0], &k.nHist[1], k.freq[1], &k.nHist[2], k.freq[2], &k.nHist[3], k.freq[3],
           &k.nHist[4], k.freq[4], &e.nOcc, &e.nClass, k.entryOcc4, k.hist[0], k.hist[1], k.hist[2], k.hist[3],
           k.hist[4], &a.N, a.entryProb, a.classProb, a.survival, a.capture, &logLik, &status);
  if (status != COHMIX_STATUS_DONE) rejected(status);
  return logLik;
}

// The library's derivatives of one group go to d (d.N: d logL / dN).
double groupGradient(const EngineView& e, const GroupView& g, const GroupArrays& a, GroupArrays& d) {
  const Kinds& k = g.kinds;
  double logLik = R_NaN;
  int status = -1;
  const cohmix::GradientOut out{&logLik, &status, &d.N, d.entryProb, d.classProb, d.survival, d.capture};
  cohmix::cohmixGradient(&k.nHist[0], k.freq[0], &k.nHist[1], k.freq[1], &k.nHist[2], k.freq[2], &k.nHist[3],
                         k.freq[3], &k.nHist[4], k.freq[4], &e.nOcc, &e.nClass, k.entryOcc4, k.hist[0], k.hist[1],
                         k.hist[2], k.hist[3], k.hist[4], &a.N, a.entryProb, a.classProb, a.survival, a.capture,
                         out);
  if (status != COHMIX_STATUS_DONE) rejected(status);
  return logLik;
}

// logL alone, or list(value = logL, gradient); an NA gradient when there is none.
SEXP result(double value, const double* gradient, const Engine& engine, bool wantGradient) {
  if (!wantGradient) return Rf_ScalarReal(value);
  const int npar = engine.view.npar;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP grad = Rf_allocVector(REALSXP, npar);
  SET_VECTOR_ELT(out, 1, grad);
  for (int j = 0; j < npar; ++j) REAL(grad)[j] = gradient ? gradient[j] : NA_REAL;
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(value));
  Rf_setAttrib(out, R_NamesSymbol, engine.resultNames);
  UNPROTECT(1);
  return out;
}

}  // namespace

extern "C" SEXP cohmix_objective_setup(SEXP state) {
  // The state without its engine field, which is what the engine is made for.
  if (TYPEOF(state) != VECSXP || XLENGTH(state) != kStateFields - 1)
    Rf_error("'state' must be the list of .engine_state() before its engine is added (%d fields)", kStateFields - 1);
  const EngineView checked = readState(state);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("value"));
  SET_STRING_ELT(names, 1, Rf_mkChar("gradient"));
  MARK_NOT_MUTABLE(names);  // shared by every result: changed only on a copy
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(keep, 0, state);
  SET_VECTOR_ELT(keep, 1, names);
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, engineTag(), keep));
  R_RegisterCFinalizerEx(ptr, finalizeEngine, TRUE);
  Engine* engine = new (std::nothrow) Engine;
  bool built = engine != nullptr;
  if (built) {
    try {
      buildEngine(checked, *engine);
    } catch (...) {
      built = false;
    }
  }
  if (!built) {
    delete engine;
    Rf_error("cohmix: no memory for the engine");
  }
  engine->resultNames = names;
  R_SetExternalPtrAddr(ptr, engine);
  UNPROTECT(3);
  return ptr;
}

extern "C" SEXP cohmix_objective_call(SEXP state, SEXP betaIn, SEXP wantGradientIn) {
  const Engine& engine = engineOf(state);
  const EngineView& e = engine.view;
  if (TYPEOF(wantGradientIn) != LGLSXP || XLENGTH(wantGradientIn) != 1 || LOGICAL(wantGradientIn)[0] == NA_LOGICAL)
    Rf_error("'wantGradient' must be TRUE or FALSE");
  const bool wantGradient = LOGICAL(wantGradientIn)[0] != 0;
  if (TYPEOF(betaIn) != REALSXP || XLENGTH(betaIn) != e.npar)
    Rf_error("'beta' must be a double vector of %d coefficients; got %lld values", e.npar,
             static_cast<long long>(XLENGTH(betaIn)));
  const double* beta = REAL(betaIn);

  const R_xlen_t size = wantGradient ? engine.scratchGradient : engine.scratchValue;
  double local[kStackScratch];
  Carver scratch{size <= kStackScratch ? local
                                       : reinterpret_cast<double*>(R_alloc(static_cast<size_t>(size), sizeof(double)))};
  double* eta = scratch.take(engine.maxEst);
  double* work = scratch.take(engine.maxCell);
  double* reals[kParamCount];
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = e.par[i];
    reals[i] = scratch.take(p.nCell);
    linearPredictor(p, beta, eta);
    realValues(p, eta, e.seen, work, reals[i]);
  }

  // A step that overflows N leaves the feasible region.
  for (int g = 0; g < e.nGroup; ++g)
    if (!std::isfinite(reals[kSize][e.group[g].size])) return result(R_NegInf, nullptr, engine, wantGradient);

  const ParamView& phi = e.par[kPhi];
  double* surv = scratch.take(phi.nCell);
  for (int c = 0; c < phi.nCell; ++c) surv[c] = phi.structural[c] ? 1.0 : survivalOver(reals[kPhi][c], e.interval[c]);

  GroupArrays a = carveArrays(scratch, e);
  double logLik = 0.0;
  if (!wantGradient) {
    for (int g = 0; g < e.nGroup; ++g) {
      fillArrays(e, e.group[g], reals, surv, a);
      logLik += groupLogLik(e, e.group[g], a);
    }
    return result(logLik, nullptr, engine, false);
  }

  double* dcell[kParamCount];
  for (int i = 0; i < kParamCount; ++i) {
    dcell[i] = scratch.take(e.par[i].nCell);
    for (int c = 0; c < e.par[i].nCell; ++c) dcell[i][c] = 0.0;
  }
  GroupArrays d = carveArrays(scratch, e);
  const R_xlen_t occ = e.nOcc, classes = e.nClass;
  const R_xlen_t nSurv = (occ - 1) * (occ - 1) * classes, nCap = occ * occ * classes;
  for (int g = 0; g < e.nGroup; ++g) {
    const GroupView& gv = e.group[g];
    fillArrays(e, gv, reals, surv, a);
    logLik += groupGradient(e, gv, a, d);
    // Each array element is one cell's value: its derivative adds to that cell.
    for (R_xlen_t i = 0; i < nSurv; ++i) dcell[kPhi][gv.survival[i]] += d.survival[i];
    for (R_xlen_t i = 0; i < nCap; ++i) dcell[kCapture][gv.capture[i]] += d.capture[i];
    for (int t = 0; t < e.nOcc; ++t) dcell[kEntry][gv.entry[t]] += d.entryProb[t];
    for (int k = 0; k < e.nClass; ++k) dcell[kClass][gv.classes[k]] += d.classProb[k];
    dcell[kSize][gv.size] += d.N;
  }
  // d/dPhi of Phi^interval is interval Phi^(interval-1); nothing from a zero-length interval.
  for (int c = 0; c < phi.nCell; ++c) {
    const double iv = e.interval[c];
    dcell[kPhi][c] *= phi.structural[c] ? 0.0 : (iv == 1.0 ? 1.0 : iv * R_pow(reals[kPhi][c], iv - 1));
  }
  double* deta = scratch.take(engine.maxEst);
  double* grad = scratch.take(e.npar);
  for (int j = 0; j < e.npar; ++j) grad[j] = 0.0;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = e.par[i];
    if (p.nBeta == 0) continue;
    etaDerivatives(p, reals[i], dcell[i], e.seen, work, deta);
    // X' deta.
    for (int j = 0; j < p.nBeta; ++j) {
      const double* col = p.X + static_cast<R_xlen_t>(j) * p.nEst;
      double s = 0.0;
      for (int r = 0; r < p.nEst; ++r) s += col[r] * deta[r];
      grad[p.beta[j]] = s;
    }
  }
  return result(logLik, grad, engine, true);
}
