// The model (src/model/) made from the state that R/model-object.R's
// .model_object() builds once per fit: every type, every length and every
// index is checked against the array it picks from, once, into the views of
// a ModelInput, from which buildModel() makes the model; the evaluation then
// reads only what was checked (the model keeps the checked vectors alive
// through its external pointer, and R changes a vector referenced twice only
// on a copy).
//
// state: list(nOcc, nClass, npar, params, interval, R, groups, recruitment,
// likelihood, rows, engine), likelihood 0 for the full likelihood, 1 for the
// one conditional on the animals seen, 3 for the Poisson form of the full one
// (LikelihoodForm, model.h; CJS is a likelihood of rows only); all indices
// 0-based; params holds Phi, p, the entry parameter
// (pent, f, lambda or gamma, as recruitment says: 0, 1, 2, 3), N, pi, each list(X,
// cells, nCell, link, fixed, structural, set, group, beta); groups holds per
// group list(survival, capture, pent, pi, N, hists, freqs, entry, phi,
// losses), rows NULL or the rows of a model evaluated animal by animal
// (readRows below), pent holding the group's nOcc entry cells or, with f, lambda or gamma,
// its nOcc - 1 cells of those, phi the Phi cell of each interval and losses
// the animals lost on capture at each occasion (used with f or lambda). The last field,
// engine, is what cohmix_model_setup() returned for the others. A model does
// not survive saving and loading: it is rebuilt, never restored.

#include "model_state.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "model/links.h"
#include "model/rows.h"

namespace cohmix_r {

using namespace cohmix::model;

namespace {

constexpr int kStateFields = 11;  // nOcc nClass npar params interval R groups recruitment likelihood rows engine

// Element i of a list, which must carry the name `name` there.
SEXP field(SEXP list, int i, const char* name, const char* where) {
  if (TYPEOF(list) != VECSXP || XLENGTH(list) <= i) Rf_error("model state: %s is not a list of its fields", where);
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP || std::strcmp(CHAR(STRING_ELT(names, i)), name) != 0)
    Rf_error("model state: field %d of %s must be '%s'", i + 1, where, name);
  return VECTOR_ELT(list, i);
}

// An integer (or logical) vector of `length` values; nullptr when empty
// (the library reads nothing of an empty row set).
const int* ints(SEXP x, R_xlen_t length, const char* where, const char* name) {
  if (TYPEOF(x) != INTSXP && TYPEOF(x) != LGLSXP) Rf_error("model state: %s$%s must be integer", where, name);
  if (XLENGTH(x) != length)
    Rf_error("model state: %s$%s must have %lld values; got %lld", where, name, static_cast<long long>(length),
             static_cast<long long>(XLENGTH(x)));
  return XLENGTH(x) > 0 ? INTEGER(x) : nullptr;
}

const double* doubles(SEXP x, R_xlen_t length, const char* where, const char* name) {
  if (TYPEOF(x) != REALSXP) Rf_error("model state: %s$%s must be double", where, name);
  if (XLENGTH(x) != length)
    Rf_error("model state: %s$%s must have %lld values; got %lld", where, name, static_cast<long long>(length),
             static_cast<long long>(XLENGTH(x)));
  return XLENGTH(x) > 0 ? REAL(x) : nullptr;
}

int count(SEXP x, int atLeast, const char* where, const char* name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] == NA_INTEGER || INTEGER(x)[0] < atLeast)
    Rf_error("model state: %s$%s must be one integer >= %d", where, name, atLeast);
  return INTEGER(x)[0];
}

// Every index in 0 .. bound-1.
void checkIndices(const int* v, R_xlen_t n, int bound, const char* where, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (v[i] < 0 || v[i] >= bound)
      Rf_error("model state: %s$%s[%lld] = %d lies outside 0 .. %d", where, name, static_cast<long long>(i + 1),
               v[i], bound - 1);
}

ParamView readParam(SEXP p, const char* name, int npar, int nGroup) {
  ParamView v{};
  v.nCell = count(field(p, 2, "nCell", name), 1, name, "nCell");
  v.link = count(field(p, 3, "link", name), 0, name, "link");
  if (v.link > kLog) Rf_error("model state: %s$link must be 0 (logit), 1 (mlogit), 2 (logNR) or 3 (log)", name);
  SEXP X = field(p, 0, "X", name);
  SEXP dim = Rf_getAttrib(X, R_DimSymbol);
  if (TYPEOF(X) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("model state: %s$X must be a double matrix", name);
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
    Rf_error("model state: %s$hists and $freqs must be lists of 5 history kinds", where);
  for (int j = 0; j < kKinds; ++j) {
    SEXP f = VECTOR_ELT(freqs, j);
    if (TYPEOF(f) != INTSXP) Rf_error("model state: %s$freqs[[%d]] must be integer", where, j + 1);
    const R_xlen_t rows = XLENGTH(f);
    if (rows > INT_MAX) Rf_error("model state: %s$freqs[[%d]] has too many rows", where, j + 1);
    k.nHist[j] = static_cast<int>(rows);
    k.freq[j] = rows > 0 ? INTEGER(f) : nullptr;
    SEXP h = VECTOR_ELT(hists, j);
    if (TYPEOF(h) != INTSXP || XLENGTH(h) != rows * nOcc)
      Rf_error("model state: %s$hists[[%d]] must be an integer matrix of %lld rows and %d columns", where, j + 1,
               static_cast<long long>(rows), nOcc);
    k.hist[j] = rows > 0 ? INTEGER(h) : nullptr;
  }
  k.entryOcc4 = ints(field(g, 7, "entry", where), k.nHist[3], where, "entry");
  return k;
}

// Every value of v (n of them) in lo .. hi.
void checkRange(const int* v, R_xlen_t n, int lo, int hi, const char* name) {
  for (R_xlen_t i = 0; i < n; ++i)
    if (v[i] < lo || v[i] > hi)
      Rf_error("model state: rows$%s[%lld] = %d lies outside %d .. %d", name, static_cast<long long>(i + 1), v[i],
               lo, hi);
}

// The rows of a model evaluated animal by animal: list(likelihood, group,
// kind, freq, first, last, entry, hist, phiCell, pCell, p0Cell, phi, p,
// interval, histFreq, histGroup), all 0-based; hist, phiCell, pCell and
// p0Cell matrices with one column per row; a cell -1 where the likelihood
// reads none; phi and p the rows' cells as params are.
RowInput* readRows(SEXP rows, int nOcc, int npar, int nGroup) {
  if (Rf_isNull(rows)) return nullptr;
  const char* where = "rows";
  RowInput* in = reinterpret_cast<RowInput*>(R_alloc(1, sizeof(RowInput)));
  *in = RowInput{};
  in->likelihood = count(field(rows, 0, "likelihood", where), 0, where, "likelihood");
  if (in->likelihood > kCjsLikelihood) Rf_error("model state: rows$likelihood must be 0 (full), 1 (conditional) or 2 (CJS)");
  if (nOcc < 2) Rf_error("model state: rows need at least 2 occasions");
  SEXP group = field(rows, 1, "group", where);
  const R_xlen_t n = XLENGTH(group);
  if (n < 1 || n > INT_MAX / nOcc) Rf_error("model state: rows$group must hold between 1 and %d rows", INT_MAX / nOcc);
  in->nRow = static_cast<int>(n);
  const int last = nOcc - 1;
  in->group = ints(group, n, where, "group");
  checkRange(in->group, n, 0, nGroup - 1, "group");
  for (R_xlen_t r = 1; r < n; ++r)
    if (in->group[r] < in->group[r - 1]) Rf_error("model state: rows must be sorted by group");
  for (int g = 0; g < nGroup; ++g) {
    bool any = false;
    for (R_xlen_t r = 0; r < n && !any; ++r) any = in->group[r] == g;
    if (!any) Rf_error("model state: group %d has no row", g + 1);
  }
  in->kind = ints(field(rows, 2, "kind", where), n, where, "kind");
  checkRange(in->kind, n, 0, kFixedEntryRow, "kind");
  in->freq = ints(field(rows, 3, "freq", where), n, where, "freq");
  checkRange(in->freq, n, 1, INT_MAX, "freq");
  in->first = ints(field(rows, 4, "first", where), n, where, "first");
  checkRange(in->first, n, 0, last, "first");
  in->last = ints(field(rows, 5, "last", where), n, where, "last");
  checkRange(in->last, n, 0, last, "last");
  in->entry = ints(field(rows, 6, "entry", where), n, where, "entry");
  for (R_xlen_t r = 0; r < n; ++r) {
    if (in->first[r] > in->last[r]) Rf_error("model state: rows$first[%lld] is after rows$last", static_cast<long long>(r + 1));
    const bool known = in->kind[r] == kKnownEntryRow;
    if (known ? (in->entry[r] < 0 || in->entry[r] > in->first[r]) : in->entry[r] != -1)
      Rf_error("model state: rows$entry[%lld] must be -1, or the known entry at or before the first capture",
               static_cast<long long>(r + 1));
  }
  const R_xlen_t occ = nOcc;
  in->hist = ints(field(rows, 7, "hist", where), occ * n, where, "hist");
  checkRange(in->hist, occ * n, 0, 1, "hist");
  SEXP phi = field(rows, 11, "phi", where), cap = field(rows, 12, "p", where);
  in->phi = readParam(phi, "rows$phi", npar, nGroup);
  in->cap = readParam(cap, "rows$p", npar, nGroup);
  if (in->phi.link != kLogit || in->cap.link != kLogit) Rf_error("model state: the rows' Phi and p have the logit link");
  in->phiCell = ints(field(rows, 8, "phiCell", where), (occ - 1) * n, where, "phiCell");
  checkRange(in->phiCell, (occ - 1) * n, -1, in->phi.nCell - 1, "phiCell");
  in->pCell = ints(field(rows, 9, "pCell", where), occ * n, where, "pCell");
  checkRange(in->pCell, occ * n, -1, in->cap.nCell - 1, "pCell");
  in->p0Cell = ints(field(rows, 10, "p0Cell", where), occ * n, where, "p0Cell");
  checkRange(in->p0Cell, occ * n, -1, in->cap.nCell - 1, "p0Cell");
  in->interval = doubles(field(rows, 13, "interval", where), in->phi.nCell, where, "interval");
  SEXP histFreq = field(rows, 14, "histFreq", where);
  in->nHistFreq = static_cast<int>(XLENGTH(histFreq) > INT_MAX ? INT_MAX : XLENGTH(histFreq));
  in->histFreq = ints(histFreq, in->nHistFreq, where, "histFreq");
  checkRange(in->histFreq, in->nHistFreq, 0, INT_MAX, "histFreq");
  in->histGroup = ints(field(rows, 15, "histGroup", where), in->nHistFreq, where, "histGroup");
  checkRange(in->histGroup, in->nHistFreq, 0, nGroup - 1, "histGroup");
  return in;
}

// The checked state, plain data: R's error() unwinds with longjmp, past any
// destructor. The group views are transient (R_alloc).
ModelInput readState(SEXP state) {
  ModelInput e{};
  const char* top = "state";
  e.nOcc = count(field(state, 0, "nOcc", top), 1, top, "nOcc");
  e.nClass = count(field(state, 1, "nClass", top), 1, top, "nClass");
  e.npar = count(field(state, 2, "npar", top), 0, top, "npar");
  SEXP params = field(state, 3, "params", top);
  SEXP groups = field(state, 6, "groups", top);
  if (TYPEOF(groups) != VECSXP || XLENGTH(groups) < 1 || XLENGTH(groups) > INT_MAX)
    Rf_error("model state: groups must be a non-empty list");
  e.nGroup = static_cast<int>(XLENGTH(groups));
  // The model may be evaluated for some of its groups only: cells keep the
  // group they have in the data, whose R they read.
  SEXP seen = field(state, 5, "R", top);
  if (TYPEOF(seen) != REALSXP || XLENGTH(seen) < e.nGroup || XLENGTH(seen) > INT_MAX)
    Rf_error("model state: state$R must be double, one value per group of the data");
  const int nSeen = static_cast<int>(XLENGTH(seen));
  e.seen = REAL(seen);
  e.recruitment = count(field(state, 7, "recruitment", top), 0, top, "recruitment");
  if (e.recruitment > kSeniority)
    Rf_error("model state: state$recruitment must be 0 (pent), 1 (f), 2 (lambda) or 3 (gamma)");
  e.likelihood = count(field(state, 8, "likelihood", top), 0, top, "likelihood");
  if (e.likelihood != kFullLikelihood && e.likelihood != kConditionalLikelihood && e.likelihood != kPoissonLikelihood)
    Rf_error("model state: state$likelihood must be 0 (full), 1 (conditional) or 3 (Poisson form)");
  for (int i = 0; i < kParamCount; ++i) {
    const char* name = parameterName(i, e.recruitment);
    e.par[i] = readParam(field(params, i, name, "params"), name, e.npar, nSeen);
  }
  const int entryLink = e.recruitment == kEntryShares ? kMlogit : e.recruitment == kSeniority ? kLogit : kLog;
  if (e.par[kEntry].link != entryLink)
    Rf_error("model state: params$%s must have link %d", parameterName(kEntry, e.recruitment), entryLink);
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
    const R_xlen_t nEntry = e.recruitment == kEntryShares ? occ : occ - 1;
    v.entry = ints(field(gs, 2, "pent", where), nEntry, where, "pent");
    checkIndices(v.entry, nEntry, e.par[kEntry].nCell, where, "pent");
    v.classes = ints(field(gs, 3, "pi", where), classes, where, "pi");
    checkIndices(v.classes, classes, e.par[kClass].nCell, where, "pi");
    const int* size = ints(field(gs, 4, "N", where), 1, where, "N");
    checkIndices(size, 1, e.par[kSize].nCell, where, "N");
    v.size = *size;
    v.kinds = readKinds(gs, e.nOcc, where);
    v.phi = ints(field(gs, 8, "phi", where), occ - 1, where, "phi");
    checkIndices(v.phi, occ - 1, e.par[kPhi].nCell, where, "phi");
    v.losses = doubles(field(gs, 9, "losses", where), occ, where, "losses");
    for (R_xlen_t t = 0; t < occ; ++t)
      if (!(v.losses[t] >= 0) || !std::isfinite(v.losses[t]))
        Rf_error("model state: %s$losses must be finite and >= 0", where);
  }
  e.groups = out;
  e.rows = readRows(field(state, 9, "rows", top), e.nOcc, e.npar, e.nGroup);
  // The rows give their own likelihood; the Poisson form is the groups'.
  if (e.rows && e.likelihood == kPoissonLikelihood) Rf_error("model state: a model of rows has no Poisson form");
  return e;
}

void finalizeModel(SEXP ptr) {
  delete static_cast<Model*>(R_ExternalPtrAddr(ptr));
  R_ClearExternalPtr(ptr);
}

SEXP modelTag() { return Rf_install("cohmix_model"); }

}  // namespace

SEXP makeModel(SEXP state) {
  // The state without its engine field, which is what the model is made for.
  if (TYPEOF(state) != VECSXP || XLENGTH(state) != kStateFields - 1)
    Rf_error("'state' must be the list of .model_object() before its engine is added (%d fields)", kStateFields - 1);
  const ModelInput checked = readState(state);
  SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, modelTag(), state));
  R_RegisterCFinalizerEx(ptr, finalizeModel, TRUE);
  Model* model = new (std::nothrow) Model;
  bool built = model != nullptr;
  if (built) {
    try {
      buildModel(checked, *model);
    } catch (...) {
      built = false;
    }
  }
  if (!built) {
    delete model;
    Rf_error("cohmix: no memory for the model");
  }
  R_SetExternalPtrAddr(ptr, model);
  UNPROTECT(1);
  return ptr;
}

const Model& modelOf(SEXP state) {
  if (TYPEOF(state) != VECSXP || XLENGTH(state) != kStateFields)
    Rf_error("'model' must be the list of .model_object()");
  SEXP ptr = field(state, kStateFields - 1, "engine", "state");
  if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != modelTag())
    Rf_error("'model$engine' must be the engine made by .model_object()");
  const Model* model = static_cast<const Model*>(R_ExternalPtrAddr(ptr));
  if (!model) Rf_error("'model$engine' is empty (a model does not survive saving): rebuild it with .model_object()");
  return *model;
}

}  // namespace cohmix_r
