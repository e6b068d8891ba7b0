// The model's .Call interface: every consumer in R (the fit, SEs, derived
// quantities, posteriors, the bootstrap's statistics, profiles) asks the
// model through these calls, on the state list of .model_object().
//
//   cohmix_model_setup(state)                  the engine field of the state
//   cohmix_model_value(model, beta, gradient)  logL, or list(value, gradient)
//   cohmix_model_groups(model, beta)           list(value = per group, gradient = npar x nGroup)
//   cohmix_model_reals(model, beta)            list(Phi, p, pent (or f, lambda, gamma), N, pi): every cell's value
//   cohmix_model_jacobian(model, beta)         list of nCell x npar matrices: d cell / d beta
//   cohmix_model_arrays(model, beta, g)        list(N, entryProb, classProb, survival, capture)
//   cohmix_model_entries(model, beta, g, rows)  list(N, entryProb, jacobian): group g's entries and
//                                              N, with the rows `rows` (1 .. nOcc for pent_s, nOcc + 1
//                                              for N) of d (pent_1 .. pent_nOcc, N) / d beta (NaN where
//                                              f, lambda or gamma give no population)
//   cohmix_model_posterior(model, beta, g)     the posterior kernel's results for group g
//   cohmix_model_values(model, points)         logL at each column of points, on the model's threads
//   cohmix_model_summary(model, beta, jacobian)  list(value, jacobian): the exhaustive summary
//                                              and, with jacobian, its analytic Jacobian
//   cohmix_model_realised(model, beta)         list(seen, known): d (realised N_t) / d beta, nGroup nOcc x npar
//                                              each, or NULL where a cell depends on the entry occasion
//   cohmix_model_hessian(model, beta, rel, weights)  Hessian of -logL (or of -sum_g w_g logL_g),
//                                              columns on the model's threads
//   cohmix_model_threads(model, threads)       sets the threads; returns the number before
//   cohmix_model_evaluations(model)            log-likelihood evaluations made so far
//   cohmix_model_kernel_route(model, kernel)   with TRUE the value and gradient by the kernel even
//                                              where the span route serves; returns the setting before
//   cohmix_model_row_reals(model, beta)       list(Phi, S, p): the reals of a model's rows' cells
//   cohmix_model_superpopulation(model, beta)  list(N, gradient = npar x nGroup, sampling): the
//                                              Horvitz-Thompson N of a model of rows
//   cohmix_model_presence(model, beta, sampling)  list(value = 2 nOcc x nGroup, sampling = 2 nOcc x
//                                              2 nOcc x nGroup or NULL): the Horvitz-Thompson N,
//                                              N_t and B_t of a conditional model of rows
//
// g is 1-based, as R counts. Each call computes in C++ scratch that is gone
// before any R error is raised (R's error() unwinds with longjmp).

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "cohmix.h"
#include "model/arrays.h"
#include "model/evaluate.h"
#include "model/hessian.h"
#include "model/posterior.h"
#include "model/realised.h"
#include "model/reals.h"
#include "model/rows.h"
#include "model/summary.h"
#include "model_state.h"

using cohmix::model::Model;
using cohmix::model::Workspace;

namespace {

const double* betaOf(const Model& m, SEXP beta) {
  if (TYPEOF(beta) != REALSXP || XLENGTH(beta) != m.npar)
    Rf_error("'beta' must be a double vector of %d coefficients; got %lld values", m.npar,
             static_cast<long long>(XLENGTH(beta)));
  return m.npar > 0 ? REAL(beta) : nullptr;
}

bool flag(SEXP x, const char* name) {
  if (TYPEOF(x) != LGLSXP || XLENGTH(x) != 1 || LOGICAL(x)[0] == NA_LOGICAL)
    Rf_error("'%s' must be TRUE or FALSE", name);
  return LOGICAL(x)[0] != 0;
}

int groupOf(const Model& m, SEXP g) {
  if ((TYPEOF(g) != INTSXP && TYPEOF(g) != REALSXP) || XLENGTH(g) != 1) Rf_error("'g' must be one group number");
  const int v = Rf_asInteger(g);
  if (v == NA_INTEGER || v < 1 || v > m.nGroup) Rf_error("'g' must be a group number in 1 .. %d", m.nGroup);
  return v - 1;
}

// f or lambda with no population behind them (some f < 0).
using cohmix::model::kNoPopulation;

[[noreturn]] void failed(int status) {
  if (status == kNoPopulation) Rf_error("cohmix: f, lambda or gamma give no population here (some f < 0, lambda < Phi, gamma = 0)");
  if (status == -2) Rf_error("cohmix: no memory for the model's working arrays");
  if (status == -3) Rf_error("cohmix: the model's threads could not be started");
  Rf_error("the library rejected the call (status %d: %s)", status,
           status == COHMIX_STATUS_BAD_COUNTS ? "bad counts" : "no scratch memory");
}

SEXP named(SEXP list, const char* const* names, int n) {
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  UNPROTECT(1);
  return list;
}

// list(first, second) under two names, both protected by the caller.
SEXP namedPair(SEXP first, SEXP second, const char* firstName, const char* secondName) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, first);
  SET_VECTOR_ELT(out, 1, second);
  const char* names[] = {firstName, secondName};
  named(out, names, 2);
  UNPROTECT(1);
  return out;
}

SEXP valueAndGradient(SEXP value, SEXP grad) { return namedPair(value, grad, "value", "gradient"); }

// list(items...) under their names, every item protected by the caller.
SEXP namedList(std::initializer_list<SEXP> items, const char* const* names) {
  const int n = static_cast<int>(items.size());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  int i = 0;
  for (SEXP item : items) SET_VECTOR_ELT(out, i++, item);
  named(out, names, n);
  UNPROTECT(1);
  return out;
}

// Runs `work` (which may throw std::bad_alloc) and returns its status, -2
// for no memory.
template <typename Work>
int guarded(Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (...) {
    return -3;
  }
}

}  // namespace

extern "C" SEXP cohmix_model_setup(SEXP state) { return cohmix_r::makeModel(state); }

extern "C" SEXP cohmix_model_value(SEXP model, SEXP betaIn, SEXP gradientIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const bool wantGradient = flag(gradientIn, "gradient");
  SEXP grad = PROTECT(Rf_allocVector(REALSXP, wantGradient ? m.npar : 0));
  double value = 0.0;
  const int status = guarded([&] {
    // A model of rows keeps its large working memory between calls.
    std::shared_ptr<Workspace> own;
    if (m.rows && !m.spare) m.spare = std::make_shared<Workspace>(m);
    if (!m.rows) own = std::make_shared<Workspace>(m, cohmix::model::evaluationCubes(m));
    Workspace& ws = m.rows ? *m.spare : *own;
    const cohmix::model::Evaluation e = cohmix::model::evaluate(m, beta, ws, wantGradient ? REAL(grad) : nullptr, nullptr,
                                                      nullptr, true);
    value = e.value;
    return e.status;
  });
  if (status != 0) failed(status);
  SEXP v = PROTECT(Rf_ScalarReal(value));
  SEXP out = wantGradient ? valueAndGradient(v, grad) : v;
  UNPROTECT(2);
  return out;
}

extern "C" SEXP cohmix_model_groups(SEXP model, SEXP betaIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  SEXP value = PROTECT(Rf_allocVector(REALSXP, m.nGroup));
  SEXP grad = PROTECT(Rf_allocMatrix(REALSXP, m.npar, m.nGroup));
  SEXP total = PROTECT(Rf_allocVector(REALSXP, m.npar));
  const int status = guarded([&] {
    Workspace ws(m, cohmix::model::evaluationCubes(m));
    return cohmix::model::evaluate(m, beta, ws, REAL(total), REAL(value), REAL(grad), true).status;
  });
  if (status != 0) failed(status);
  SEXP out = valueAndGradient(value, grad);
  UNPROTECT(3);
  return out;
}

// One result per parameter at the reals of beta: list(Phi, p, pent, N, pi)
// of nCell x columns doubles, each filled by fill(i, ws, values).
template <typename Fill>
SEXP perParameter(SEXP model, SEXP betaIn, bool matrix, Fill fill) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, cohmix::model::kParamCount));
  for (int i = 0; i < cohmix::model::kParamCount; ++i)
    SET_VECTOR_ELT(out, i, matrix ? Rf_allocMatrix(REALSXP, m.par[i].nCell, m.npar)
                                  : Rf_allocVector(REALSXP, m.par[i].nCell));
  const char* names[cohmix::model::kParamCount];
  for (int i = 0; i < cohmix::model::kParamCount; ++i) names[i] = cohmix::model::parameterName(i, m.recruitment);
  named(out, names, cohmix::model::kParamCount);
  const int status = guarded([&] {
    Workspace ws(m);
    cohmix::model::computeReals(m, beta, ws);
    for (int i = 0; i < cohmix::model::kParamCount; ++i) fill(m, i, ws, REAL(VECTOR_ELT(out, i)));
    return 0;
  });
  if (status != 0) failed(status);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP cohmix_model_reals(SEXP model, SEXP betaIn) {
  return perParameter(model, betaIn, false, [](const Model& m, int i, const Workspace& ws, double* v) {
    for (int c = 0; c < m.par[i].nCell; ++c) v[c] = ws.reals[i][c];
  });
}

extern "C" SEXP cohmix_model_jacobian(SEXP model, SEXP betaIn) {
  return perParameter(model, betaIn, true, [](const Model& m, int i, const Workspace& ws, double* v) {
    cohmix::model::realJacobian(m, i, ws, v);
  });
}

extern "C" SEXP cohmix_model_arrays(SEXP model, SEXP betaIn, SEXP gIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const int g = groupOf(m, gIn);
  SEXP entry = PROTECT(Rf_allocVector(REALSXP, m.nOcc));
  SEXP classes = PROTECT(Rf_allocVector(REALSXP, m.nClass));
  SEXP survival = PROTECT(Rf_alloc3DArray(REALSXP, m.nOcc - 1, m.nOcc - 1, m.nClass));
  SEXP capture = PROTECT(Rf_alloc3DArray(REALSXP, m.nOcc, m.nOcc, m.nClass));
  double N = 0.0;
  const int status = guarded([&] {
    Workspace ws(m);
    cohmix::model::computeReals(m, beta, ws);
    cohmix::model::fillArrays(m, g, ws);  // NaN entries where f or lambda give no population
    N = ws.N;
    for (int t = 0; t < m.nOcc; ++t) REAL(entry)[t] = ws.entry[t];
    for (int k = 0; k < m.nClass; ++k) REAL(classes)[k] = ws.classes[k];
    for (std::size_t i = 0; i < m.nSurv; ++i) REAL(survival)[i] = ws.survival[i];
    for (std::size_t i = 0; i < m.nCap; ++i) REAL(capture)[i] = ws.capture[i];
    return 0;
  });
  if (status != 0) failed(status);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(N));
  SET_VECTOR_ELT(out, 1, entry);
  SET_VECTOR_ELT(out, 2, classes);
  SET_VECTOR_ELT(out, 3, survival);
  SET_VECTOR_ELT(out, 4, capture);
  const char* names[] = {"N", "entryProb", "classProb", "survival", "capture"};
  named(out, names, 5);
  UNPROTECT(5);
  return out;
}

extern "C" SEXP cohmix_model_entries(SEXP model, SEXP betaIn, SEXP gIn, SEXP rowsIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const int g = groupOf(m, gIn);
  if (TYPEOF(rowsIn) != INTSXP) Rf_error("'rows' must be an integer vector");
  const int nRows = static_cast<int>(XLENGTH(rowsIn));
  std::vector<int> rows(static_cast<std::size_t>(nRows));
  for (int r = 0; r < nRows; ++r) {
    const int v = INTEGER(rowsIn)[r];
    if (v == NA_INTEGER || v < 1 || v > m.nOcc + 1) Rf_error("'rows' must lie in 1 .. %d", m.nOcc + 1);
    rows[static_cast<std::size_t>(r)] = v - 1;
  }
  SEXP entry = PROTECT(Rf_allocVector(REALSXP, m.nOcc));
  SEXP jac = PROTECT(Rf_allocMatrix(REALSXP, nRows, m.npar));
  double N = 0.0;
  const int status = guarded([&] {
    Workspace ws(m, false);
    cohmix::model::computeReals(m, beta, ws);
    const bool population = cohmix::model::entriesJacobian(m, g, ws, rows.data(), nRows, REAL(jac));
    N = ws.N;
    // NaN where f, lambda or gamma give no population, as the arrays are.
    if (!population) {
      for (R_xlen_t i = 0; i < XLENGTH(jac); ++i) REAL(jac)[i] = cohmix::model::kNaN;
      for (int t = 0; t < m.nOcc; ++t) REAL(entry)[t] = cohmix::model::kNaN;
      return 0;
    }
    for (int t = 0; t < m.nOcc; ++t) REAL(entry)[t] = ws.entry[t];
    return 0;
  });
  if (status != 0) failed(status);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, Rf_ScalarReal(N));
  SET_VECTOR_ELT(out, 1, entry);
  SET_VECTOR_ELT(out, 2, jac);
  const char* names[] = {"N", "entryProb", "jacobian"};
  named(out, names, 3);
  UNPROTECT(3);
  return out;
}

extern "C" SEXP cohmix_model_posterior(SEXP model, SEXP betaIn, SEXP gIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const int g = groupOf(m, gIn);
  const cohmix::model::Kinds& k = m.groups[g].kinds;
  const std::int64_t rows = cohmix::posteriorRowCount(k.nHist[0], k.nHist[1], k.nHist[2], k.nHist[3], k.nHist[4]);
  if (rows > INT_MAX) Rf_error("cohmix: %lld history rows are more than an R matrix can hold", static_cast<long long>(rows));
  const int n = static_cast<int>(rows);
  SEXP values[7] = {
      PROTECT(Rf_allocMatrix(REALSXP, n, m.nClass)), PROTECT(Rf_allocMatrix(REALSXP, n, m.nOcc)),
      PROTECT(Rf_allocMatrix(REALSXP, n, m.nOcc)),   PROTECT(Rf_allocVector(REALSXP, m.nClass)),
      PROTECT(Rf_allocVector(REALSXP, m.nOcc)),      PROTECT(Rf_allocVector(REALSXP, m.nOcc)),
      PROTECT(Rf_allocMatrix(REALSXP, m.nOcc, m.nOcc))};
  int status = 0;
  const int guard = guarded([&] {
    Workspace ws(m);
    cohmix::model::computeReals(m, beta, ws);
    if (!cohmix::model::fillArrays(m, g, ws)) return kNoPopulation;
    const cohmix::PosteriorOut out{REAL(values[0]), REAL(values[1]), REAL(values[2]), REAL(values[3]),
                                   REAL(values[4]), REAL(values[5]), REAL(values[6]), &status};
    return cohmix::model::posterior(m, g, ws, out, true);
  });
  if (guard != 0) failed(guard);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 7));
  for (int i = 0; i < 7; ++i) SET_VECTOR_ELT(out, i, values[i]);
  const char* names[] = {"rowClass", "entry", "exit", "unseenClass", "unseenEntry", "unseenExit", "entryExit"};
  named(out, names, 7);
  UNPROTECT(8);
  return out;
}

extern "C" SEXP cohmix_model_values(SEXP model, SEXP pointsIn) {
  const Model& m = cohmix_r::modelOf(model);
  if (TYPEOF(pointsIn) != REALSXP || XLENGTH(pointsIn) % (m.npar > 0 ? m.npar : 1) != 0)
    Rf_error("'points' must be a double matrix of %d rows, one column per point", m.npar);
  const int n = m.npar > 0 ? static_cast<int>(XLENGTH(pointsIn) / m.npar) : 0;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  const int status = guarded([&] { return cohmix::model::values(m, REAL(pointsIn), n, REAL(out)); });
  if (status != 0) failed(status);
  UNPROTECT(1);
  return out;
}

extern "C" SEXP cohmix_model_summary(SEXP model, SEXP betaIn, SEXP jacobianIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const bool wantJacobian = flag(jacobianIn, "jacobian");
  const int n = cohmix::model::summaryLength(m);
  SEXP value = PROTECT(Rf_allocVector(REALSXP, n));
  SEXP jac = PROTECT(wantJacobian ? Rf_allocMatrix(REALSXP, n, m.npar) : Rf_allocMatrix(REALSXP, 0, 0));
  const int status = guarded([&] {
    return cohmix::model::exhaustiveSummary(m, beta, REAL(value), wantJacobian ? REAL(jac) : nullptr);
  });
  if (status != 0) failed(status);
  SEXP out = namedPair(value, jac, "value", "jacobian");
  UNPROTECT(2);
  return out;
}

extern "C" SEXP cohmix_model_realised(SEXP model, SEXP betaIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  if (!cohmix::model::realisedJacobianAvailable(m)) return R_NilValue;
  const int rows = m.nGroup * m.nOcc;
  SEXP seen = PROTECT(Rf_allocMatrix(REALSXP, rows, m.npar));
  SEXP known = PROTECT(Rf_allocMatrix(REALSXP, rows, m.npar));
  const int status = guarded([&] { return cohmix::model::realisedJacobian(m, beta, REAL(seen), REAL(known)); });
  if (status != 0) failed(status);
  SEXP out = namedPair(seen, known, "seen", "known");
  UNPROTECT(2);
  return out;
}

extern "C" SEXP cohmix_model_hessian(SEXP model, SEXP betaIn, SEXP relIn, SEXP weightsIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  if (TYPEOF(relIn) != REALSXP || XLENGTH(relIn) != 1 || !(REAL(relIn)[0] > 0)) Rf_error("'rel' must be one positive number");
  const double rel = REAL(relIn)[0];
  const double* weights = nullptr;
  if (weightsIn != R_NilValue) {
    if (TYPEOF(weightsIn) != REALSXP || XLENGTH(weightsIn) != m.nGroup)
      Rf_error("'weights' must be NULL or %d doubles, one per group", m.nGroup);
    weights = REAL(weightsIn);
  }
  SEXP H = PROTECT(Rf_allocMatrix(REALSXP, m.npar, m.npar));
  const int status = guarded([&] { return cohmix::model::hessian(m, beta, rel, weights, REAL(H)); });
  if (status != 0) failed(status);
  UNPROTECT(1);
  return H;
}

extern "C" SEXP cohmix_model_threads(SEXP model, SEXP threadsIn) {
  const Model& m = cohmix_r::modelOf(model);
  const int threads = Rf_asInteger(threadsIn);
  if (threads == NA_INTEGER || threads < 1) Rf_error("'threads' must be a whole number >= 1");
  const int before = m.pool.size();
  const int status = guarded([&] {
    m.pool.resize(threads);
    return 0;
  });
  if (status != 0) failed(status);
  return Rf_ScalarInteger(before);
}

extern "C" SEXP cohmix_model_evaluations(SEXP model) {
  const Model& m = cohmix_r::modelOf(model);
  return Rf_ScalarReal(static_cast<double>(m.evaluations.load()));
}

extern "C" SEXP cohmix_model_kernel_route(SEXP model, SEXP kernelIn) {
  const Model& m = cohmix_r::modelOf(model);
  const bool kernel = flag(kernelIn, "kernel");
  const bool before = m.kernelRoute;
  m.kernelRoute = kernel;
  return Rf_ScalarLogical(before ? 1 : 0);
}

extern "C" SEXP cohmix_model_superpopulation(SEXP model, SEXP betaIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  if (!m.rows || m.rows->in.likelihood != cohmix::model::kConditionalLikelihood)
    Rf_error("the Horvitz-Thompson N needs a conditional model of rows");
  SEXP N = PROTECT(Rf_allocVector(REALSXP, m.nGroup));
  SEXP grad = PROTECT(Rf_allocMatrix(REALSXP, m.npar, m.nGroup));
  SEXP sampling = PROTECT(Rf_allocVector(REALSXP, m.nGroup));
  const int status = guarded([&] {
    cohmix::model::rowSuperpopulation(m, beta, REAL(N), REAL(grad), REAL(sampling));
    return 0;
  });
  if (status != 0) failed(status);
  const char* names[] = {"N", "gradient", "sampling"};
  SEXP out = namedList({N, grad, sampling}, names);
  UNPROTECT(3);
  return out;
}

extern "C" SEXP cohmix_model_presence(SEXP model, SEXP betaIn, SEXP samplingIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  const bool withSampling = flag(samplingIn, "sampling");
  if (!m.rows || m.rows->in.likelihood != cohmix::model::kConditionalLikelihood)
    Rf_error("the Horvitz-Thompson N_t needs a conditional model of rows");
  const int D = 2 * m.nOcc;
  SEXP value = PROTECT(Rf_allocMatrix(REALSXP, D, m.nGroup));
  SEXP sampling = R_NilValue;
  if (withSampling) {
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 3));
    INTEGER(dim)[0] = D;
    INTEGER(dim)[1] = D;
    INTEGER(dim)[2] = m.nGroup;
    sampling = Rf_allocArray(REALSXP, dim);
    UNPROTECT(1);
  }
  PROTECT(sampling);
  const int status = guarded([&] {
    cohmix::model::rowPresence(m, beta, REAL(value), withSampling ? REAL(sampling) : nullptr);
    return 0;
  });
  if (status != 0) failed(status);
  const char* names[] = {"value", "sampling"};
  SEXP out = namedList({value, sampling}, names);
  UNPROTECT(2);
  return out;
}

extern "C" SEXP cohmix_model_row_reals(SEXP model, SEXP betaIn) {
  const Model& m = cohmix_r::modelOf(model);
  const double* beta = betaOf(m, betaIn);
  if (!m.rows) Rf_error("the model has no rows");
  const cohmix::model::RowInput& in = m.rows->in;
  SEXP phi = PROTECT(Rf_allocVector(REALSXP, in.phi.nCell));
  SEXP S = PROTECT(Rf_allocVector(REALSXP, in.phi.nCell));
  SEXP p = PROTECT(Rf_allocVector(REALSXP, in.cap.nCell));
  const int status = guarded([&] {
    Workspace ws(m);
    cohmix::model::computeRowReals(m, beta, ws);
    for (int c = 0; c < in.phi.nCell; ++c) {
      REAL(phi)[c] = ws.rowSpace.phi[c];
      REAL(S)[c] = ws.rowSpace.S[c];
    }
    for (int c = 0; c < in.cap.nCell; ++c) REAL(p)[c] = ws.rowSpace.p[c];
    return 0;
  });
  if (status != 0) failed(status);
  const char* names[] = {"Phi", "S", "p"};
  SEXP out = namedList({phi, S, p}, names);
  UNPROTECT(3);
  return out;
}
