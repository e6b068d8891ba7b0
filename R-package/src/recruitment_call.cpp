// The .Call glue of the recruitment map (recruitment_map.h): entry
// probabilities and their Jacobian from per-capita recruitment, survival,
// the intervals, the losses on capture and the superpopulation of one group.
//
//   cohmix_recruitment_call(f, phi, interval, losses, N)
//
// f, phi, interval: doubles, nOcc - 1 each; losses: doubles, nOcc; N: a
// double scalar. Returns list(status, pent, dPentdF, dPentdPhi, dPentdN):
// status the RecruitmentStatus code (-1 when memory ran out); pent (nOcc), dPentdF and dPentdPhi
// (nOcc x (nOcc - 1) matrices) and dPentdN (nOcc), all NA unless status is 0.
// Registered in init.cpp.

#include <R.h>
#include <Rinternals.h>

#include <new>

#include "model/recruitment_map.h"

namespace {

// A double vector of `length` values, or an R error before any C++ object
// exists (Rf_error unwinds with longjmp, past destructors).
const double* doubleVector(SEXP x, R_xlen_t length, const char* name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != length)
    Rf_error("'%s' must be a double vector of length %lld", name, static_cast<long long>(length));
  return REAL(x);
}

void fillNA(SEXP x) {
  double* p = REAL(x);
  for (R_xlen_t i = 0; i < XLENGTH(x); ++i) p[i] = NA_REAL;
}

}  // namespace

extern "C" SEXP cohmix_recruitment_call(SEXP f, SEXP phi, SEXP interval, SEXP losses, SEXP N) {
  if (TYPEOF(losses) != REALSXP || XLENGTH(losses) < 2 || XLENGTH(losses) > 1000000)
    Rf_error("'losses' must be a double vector, one value per occasion (at least 2)");
  const int nOcc = static_cast<int>(XLENGTH(losses));
  const double* fp = doubleVector(f, nOcc - 1, "f");
  const double* phip = doubleVector(phi, nOcc - 1, "phi");
  const double* ip = doubleVector(interval, nOcc - 1, "interval");
  const double* lp = REAL(losses);
  const double popSize = doubleVector(N, 1, "N")[0];

  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP status = PROTECT(Rf_allocVector(INTSXP, 1));
  SEXP pent = PROTECT(Rf_allocVector(REALSXP, nOcc));
  SEXP dF = PROTECT(Rf_allocMatrix(REALSXP, nOcc, nOcc - 1));
  SEXP dPhi = PROTECT(Rf_allocMatrix(REALSXP, nOcc, nOcc - 1));
  SEXP dN = PROTECT(Rf_allocVector(REALSXP, nOcc));
  int code = cohmix::model::kBadArgument;
  try {
    code = cohmix::model::entriesFromRecruitment(nOcc, fp, phip, ip, lp, popSize, REAL(pent), REAL(dF), REAL(dPhi),
                                            REAL(dN));
  } catch (const std::bad_alloc&) {
    code = -1;
  } catch (...) {
    code = -2;
  }
  if (code != cohmix::model::kRecruitmentOk) {
    fillNA(pent);
    fillNA(dF);
    fillNA(dPhi);
    fillNA(dN);
  }
  INTEGER(status)[0] = code;
  SET_VECTOR_ELT(out, 0, status);
  SET_VECTOR_ELT(out, 1, pent);
  SET_VECTOR_ELT(out, 2, dF);
  SET_VECTOR_ELT(out, 3, dPhi);
  SET_VECTOR_ELT(out, 4, dN);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 5));
  const char* labels[] = {"status", "pent", "dPentdF", "dPentdPhi", "dPentdN"};
  for (int i = 0; i < 5; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(7);
  return out;
}
