// The .Call glue of the library's gradient and posterior kernels at arrays
// given directly (cohmix_gradient(), and the tests of the kernels' glue),
// over the same arguments as cohmixLk. The R side
// (R/library-calls.R) has validated every value and R/model-object.R's .kind_arrays has
// padded lone rows; this file only makes sure that no array is shorter than
// the library will read, and stops with an R error before the library is
// called when one is. The call goes through the package's one gateway
// (library_gateway.h).
//
//   cohmix_gradient_call(hists, freqs, entryOcc4, nOcc, nClass, N, entryProb, classProb, survival, capture)
//   cohmix_posterior_call(the same arguments)
//
// hists: list of 5 integer matrices (rows x nOcc), freqs: list of 5 integer
// vectors (one per row), entryOcc4: integer, 0-based, one per row of
// hists[[4]]; nOcc, nClass: integer scalars; N: double scalar; entryProb
// (nOcc), classProb (nClass), survival ((nOcc-1) x (nOcc-1) x nClass) and
// capture (nOcc x nOcc x nClass): doubles in cohmixLk's layouts.

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstdint>
#include <initializer_list>

#include "model/library_gateway.h"

namespace {

using cohmix::model::kKinds;

// The checked arguments, pointing into the R objects. Plain data only: R's
// error() unwinds with longjmp, past any destructor.
struct CallArgs {
  cohmix::model::Kinds kinds;
  int nOcc;
  int nClass;
  cohmix::model::NaturalArrays arrays;
};

int intScalar(SEXP x, const char* name) {
  if ((TYPEOF(x) != INTSXP && TYPEOF(x) != REALSXP) || XLENGTH(x) != 1)
    Rf_error("'%s' must be a single integer", name);
  const int v = Rf_asInteger(x);
  if (v == NA_INTEGER) Rf_error("'%s' must be a single integer, not NA", name);
  return v;
}

// A double vector of exactly `length` values (integers are converted; the
// converted copy is protected by the caller's count).
const double* doubles(SEXP x, R_xlen_t length, const char* name, int* nProtected) {
  if (TYPEOF(x) == INTSXP || TYPEOF(x) == LGLSXP) {
    x = PROTECT(Rf_coerceVector(x, REALSXP));
    ++*nProtected;
  }
  if (TYPEOF(x) != REALSXP) Rf_error("'%s' must be a double vector", name);
  if (XLENGTH(x) != length)
    Rf_error("'%s' must have %lld values; got %lld", name, static_cast<long long>(length),
             static_cast<long long>(XLENGTH(x)));
  return REAL(x);
}

// Checks every argument against nOcc, nClass and the row counts; stops with
// an R error on the first mismatch.
CallArgs checkArgs(SEXP hists, SEXP freqs, SEXP entryOcc4, SEXP nOcc, SEXP nClass, SEXP popSize, SEXP entryProb,
                   SEXP classProb, SEXP survival, SEXP capture, int* nProtected) {
  CallArgs a{};
  a.nOcc = intScalar(nOcc, "nOcc");
  a.nClass = intScalar(nClass, "nClass");
  if (a.nOcc < 1) Rf_error("'nOcc' must be at least 1; got %d", a.nOcc);
  if (a.nClass < 0) Rf_error("'nClass' must be at least 0; got %d", a.nClass);
  if (TYPEOF(hists) != VECSXP || XLENGTH(hists) != kKinds) Rf_error("'hists' must be a list of 5 integer matrices");
  if (TYPEOF(freqs) != VECSXP || XLENGTH(freqs) != kKinds) Rf_error("'freqs' must be a list of 5 integer vectors");
  for (int j = 0; j < kKinds; ++j) {
    SEXP h = VECTOR_ELT(hists, j);
    if (TYPEOF(h) != INTSXP) Rf_error("'hists[[%d]]' must be an integer matrix", j + 1);
    int rows = 0;
    if (XLENGTH(h) > 0) {
      SEXP dim = Rf_getAttrib(h, R_DimSymbol);
      if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) Rf_error("'hists[[%d]]' must be a matrix", j + 1);
      if (INTEGER(dim)[1] != a.nOcc)
        Rf_error("'hists[[%d]]' must have %d columns, one per occasion; got %d", j + 1, a.nOcc, INTEGER(dim)[1]);
      rows = INTEGER(dim)[0];
    }
    SEXP f = VECTOR_ELT(freqs, j);
    if (TYPEOF(f) != INTSXP) Rf_error("'freqs[[%d]]' must be an integer vector", j + 1);
    if (XLENGTH(f) != rows)
      Rf_error("'freqs[[%d]]' must have %d values, one per row of hists[[%d]]; got %lld", j + 1, rows, j + 1,
               static_cast<long long>(XLENGTH(f)));
    a.kinds.nHist[j] = rows;
    a.kinds.hist[j] = rows > 0 ? INTEGER(h) : nullptr;
    a.kinds.freq[j] = rows > 0 ? INTEGER(f) : nullptr;
  }
  if (TYPEOF(entryOcc4) != INTSXP) Rf_error("'entryOcc4' must be an integer vector");
  if (XLENGTH(entryOcc4) != a.kinds.nHist[3])
    Rf_error("'entryOcc4' must have %d values, one per row of hists[[4]]; got %lld", a.kinds.nHist[3],
             static_cast<long long>(XLENGTH(entryOcc4)));
  a.kinds.entryOcc4 = a.kinds.nHist[3] > 0 ? INTEGER(entryOcc4) : nullptr;
  if ((TYPEOF(popSize) != REALSXP && TYPEOF(popSize) != INTSXP) || XLENGTH(popSize) != 1)
    Rf_error("'N' must be a single number");
  a.arrays.N = Rf_asReal(popSize);
  const R_xlen_t occ = a.nOcc, classes = a.nClass;
  a.arrays.entryProb = doubles(entryProb, occ, "entryProb", nProtected);
  a.arrays.classProb = doubles(classProb, classes, "classProb", nProtected);
  a.arrays.survival = doubles(survival, (occ - 1) * (occ - 1) * classes, "survival", nProtected);
  a.arrays.capture = doubles(capture, occ * occ * classes, "capture", nProtected);
  return a;
}

// A double array shaped as `like` when it has dimensions, else as `dims`.
SEXP arrayLike(SEXP like, R_xlen_t length, int d1, int d2, int d3, int* nProtected) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, length));
  ++*nProtected;
  SEXP dim = Rf_getAttrib(like, R_DimSymbol);
  if (dim == R_NilValue) {
    dim = PROTECT(Rf_allocVector(INTSXP, 3));
    ++*nProtected;
    INTEGER(dim)[0] = d1;
    INTEGER(dim)[1] = d2;
    INTEGER(dim)[2] = d3;
  }
  Rf_setAttrib(out, R_DimSymbol, dim);
  return out;
}

SEXP matrixOf(R_xlen_t rows, int cols, int* nProtected) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(rows), cols));
  ++*nProtected;
  return out;
}

SEXP namedList(const char* const* names, const SEXP* values, int n, int* nProtected) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  *nProtected += 2;
  for (int i = 0; i < n; ++i) {
    SET_VECTOR_ELT(out, i, values[i]);
    SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  return out;
}

}  // namespace

extern "C" SEXP cohmix_gradient_call(SEXP hists, SEXP freqs, SEXP entryOcc4, SEXP nOcc, SEXP nClass, SEXP popSize,
                                     SEXP entryProb, SEXP classProb, SEXP survival, SEXP capture) {
  int np = 0;
  const CallArgs a =
      checkArgs(hists, freqs, entryOcc4, nOcc, nClass, popSize, entryProb, classProb, survival, capture, &np);
  const R_xlen_t occ = a.nOcc, classes = a.nClass;
  SEXP logLik = PROTECT(Rf_allocVector(REALSXP, 1));
  SEXP status = PROTECT(Rf_allocVector(INTSXP, 1));
  SEXP dN = PROTECT(Rf_allocVector(REALSXP, 1));
  SEXP dEntry = PROTECT(Rf_allocVector(REALSXP, occ));
  SEXP dClass = PROTECT(Rf_allocVector(REALSXP, classes));
  np += 5;
  SEXP dSurv = arrayLike(survival, (occ - 1) * (occ - 1) * classes, a.nOcc - 1, a.nOcc - 1, a.nClass, &np);
  SEXP dCap = arrayLike(capture, occ * occ * classes, a.nOcc, a.nOcc, a.nClass, &np);
  // A rejected call writes only logLik and status: the rest reads NaN then.
  for (SEXP x : {dN, dEntry, dClass, dSurv, dCap})
    for (R_xlen_t i = 0; i < XLENGTH(x); ++i) REAL(x)[i] = R_NaN;
  const cohmix::CallDescription call = cohmix::model::describe(a.kinds, a.nOcc, a.nClass, a.arrays);
  INTEGER(status)[0] = cohmix::model::callGradient(call, REAL(logLik), REAL(dN), REAL(dEntry), REAL(dClass), REAL(dSurv),
                                              REAL(dCap));
  const char* names[] = {"logLik", "status", "N", "entryProb", "classProb", "survival", "capture"};
  const SEXP values[] = {logLik, status, dN, dEntry, dClass, dSurv, dCap};
  SEXP result = namedList(names, values, 7, &np);
  UNPROTECT(np);
  return result;
}

extern "C" SEXP cohmix_posterior_call(SEXP hists, SEXP freqs, SEXP entryOcc4, SEXP nOcc, SEXP nClass,
                                      SEXP popSize, SEXP entryProb, SEXP classProb, SEXP survival, SEXP capture) {
  int np = 0;
  const CallArgs a =
      checkArgs(hists, freqs, entryOcc4, nOcc, nClass, popSize, entryProb, classProb, survival, capture, &np);
  const int* n = a.kinds.nHist;
  const std::int64_t rows = cohmix::posteriorRowCount(n[0], n[1], n[2], n[3], n[4]);
  if (rows > INT_MAX) Rf_error("cohmix: %lld history rows are more than an R matrix can hold", static_cast<long long>(rows));
  SEXP rowClass = matrixOf(rows, a.nClass, &np);
  SEXP entry = matrixOf(rows, a.nOcc, &np);
  SEXP exit = matrixOf(rows, a.nOcc, &np);
  SEXP unseenClass = PROTECT(Rf_allocVector(REALSXP, a.nClass));
  SEXP unseenEntry = PROTECT(Rf_allocVector(REALSXP, a.nOcc));
  SEXP unseenExit = PROTECT(Rf_allocVector(REALSXP, a.nOcc));
  np += 3;
  SEXP entryExit = matrixOf(a.nOcc, a.nOcc, &np);
  int status = -1;
  const cohmix::PosteriorOut out{REAL(rowClass),    REAL(entry),      REAL(exit),      REAL(unseenClass),
                                 REAL(unseenEntry), REAL(unseenExit), REAL(entryExit), &status};
  const cohmix::CallDescription call = cohmix::model::describe(a.kinds, a.nOcc, a.nClass, a.arrays);
  cohmix::model::callPosterior(call, out);
  if (status != 0) {
    UNPROTECT(np);
    Rf_error("cohmix: the posterior routine could not run (status %d: %s)", status,
             status == 1 ? "bad counts" : "no working memory");
  }
  const char* names[] = {"rowClass", "entry", "exit", "unseenClass", "unseenEntry", "unseenExit", "entryExit"};
  const SEXP values[] = {rowClass, entry, exit, unseenClass, unseenEntry, unseenExit, entryExit};
  SEXP result = namedList(names, values, 7, &np);
  UNPROTECT(np);
  return result;
}
