// The .Call glue that numbers the cells of a design of rows
// (R-package/R/design-rows.R): each (row, occasion) pair of every row's span
// takes the cell of its combination of design data, the cells numbered in
// order of first appearance among the pairs, row by row and occasion by
// occasion; with trap dependence in three blocks of pairs (the row's own
// prev as its history goes, then prev = 0, then prev = 1).
//
//   cohmix_row_cells(key, from, nTime, hist, extra)
//
// key: integer, per row, the dense id (1-based) of the design data that
// stay with the row (group, entry, covariates constant in time); from:
// integer, per row, the first occasion (1-based) of its span, which runs to
// nTime (none where from > nTime); hist: NULL, or the rows' histories (an
// integer nRow x nOcc matrix of 0/1) for the three blocks of prev; extra:
// NULL, or one dense id (1-based) per pair, in the order of the pairs, of
// the values of time-varying covariates. Returns list(cell, row, t, prev):
// cell a list of one nTime x nRow integer matrix per block (the 0-based
// cell of each pair, -1 outside the spans); row and t (1-based) of each
// cell's first pair, and its prev (NULL without hist).
// Registered in init.cpp.

#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

const int* intVector(SEXP x, R_xlen_t length, const char* name) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != length)
    Rf_error("'%s' must be an integer vector of length %lld", name, static_cast<long long>(length));
  return INTEGER(x);
}

}  // namespace

extern "C" SEXP cohmix_row_cells(SEXP keyIn, SEXP fromIn, SEXP nTimeIn, SEXP histIn, SEXP extraIn) {
  if (TYPEOF(keyIn) != INTSXP) Rf_error("'key' must be an integer vector");
  const R_xlen_t nRow = XLENGTH(keyIn);
  const int* key = INTEGER(keyIn);
  const int* from = intVector(fromIn, nRow, "from");
  if (TYPEOF(nTimeIn) != INTSXP || XLENGTH(nTimeIn) != 1 || INTEGER(nTimeIn)[0] < 1)
    Rf_error("'nTime' must be a positive integer");
  const int nTime = INTEGER(nTimeIn)[0];
  int nKey = 0;
  for (R_xlen_t r = 0; r < nRow; ++r) {
    if (key[r] < 1) Rf_error("'key' must be ids from 1");
    if (key[r] > nKey) nKey = key[r];
    if (from[r] < 1) Rf_error("'from' must be occasions from 1");
  }
  const bool withPrev = histIn != R_NilValue;
  const int* hist = nullptr;
  if (withPrev) {
    if (TYPEOF(histIn) != INTSXP || !Rf_isMatrix(histIn) || Rf_nrows(histIn) != nRow || Rf_ncols(histIn) < nTime)
      Rf_error("'hist' must be an integer matrix with one row per row and a column per occasion");
    hist = INTEGER(histIn);
  }
  const int blocks = withPrev ? 3 : 1, nPrev = withPrev ? 2 : 1;
  R_xlen_t nPair = 0;
  for (R_xlen_t r = 0; r < nRow; ++r)
    if (from[r] <= nTime) nPair += nTime - from[r] + 1;
  nPair *= blocks;
  const int* extra = nullptr;
  int nExtra = 1;
  if (extraIn != R_NilValue) {
    extra = intVector(extraIn, nPair, "extra");
    for (R_xlen_t i = 0; i < nPair; ++i) {
      if (extra[i] < 1) Rf_error("'extra' must be ids from 1");
      if (extra[i] > nExtra) nExtra = extra[i];
    }
  }
  const double codes = static_cast<double>(nKey) * nTime * nPrev * (extra ? nExtra : 1);
  if (codes > 9e15) Rf_error("too many combinations of design data for the cells of the rows");

  // Every R object first (an R error unwinds past C++ destructors): the
  // blocks' matrices, and the cells' first pairs at their most, one per pair.
  SEXP cells = PROTECT(Rf_allocVector(VECSXP, blocks));
  for (int k = 0; k < blocks; ++k) SET_VECTOR_ELT(cells, k, Rf_allocMatrix(INTSXP, nTime, static_cast<int>(nRow)));
  SEXP row = PROTECT(Rf_allocVector(INTSXP, nPair));
  SEXP tt = PROTECT(Rf_allocVector(INTSXP, nPair));
  SEXP prev = PROTECT(Rf_allocVector(INTSXP, withPrev ? nPair : 0));
  int* cellRow = INTEGER(row);
  int* cellT = INTEGER(tt);
  int* cellPrev = INTEGER(prev);
  R_xlen_t nCell = 0;
  bool failed = false;
  try {
    const std::size_t T = static_cast<std::size_t>(nTime);
    std::vector<int> firstId;
    std::unordered_map<std::uint64_t, int> idOf;
    if (!extra) firstId.assign(static_cast<std::size_t>(nKey) * T * static_cast<std::size_t>(nPrev), -1);
    R_xlen_t pair = 0;
    for (int k = 0; k < blocks; ++k) {
      int* o = INTEGER(VECTOR_ELT(cells, k));
      for (R_xlen_t i = 0; i < nRow * static_cast<R_xlen_t>(T); ++i) o[i] = -1;
      for (R_xlen_t r = 0; r < nRow; ++r) {
        for (int t = from[r] - 1; t < nTime; ++t, ++pair) {
          int pv = 0;
          if (withPrev) pv = k == 0 ? (t > 0 && hist[r + static_cast<R_xlen_t>(t - 1) * nRow] != 0) : k - 1;
          const std::uint64_t base =
              (static_cast<std::uint64_t>(key[r] - 1) * T + static_cast<std::uint64_t>(t)) * nPrev + pv;
          int* slot;
          if (extra) {
            slot = &idOf.emplace(base * static_cast<std::uint64_t>(nExtra) + (extra[pair] - 1), -1).first->second;
          } else {
            slot = &firstId[base];
          }
          if (*slot < 0) {
            *slot = static_cast<int>(nCell);
            cellRow[nCell] = static_cast<int>(r) + 1;
            cellT[nCell] = t + 1;
            if (withPrev) cellPrev[nCell] = pv;
            ++nCell;
          }
          o[static_cast<std::size_t>(r) * T + static_cast<std::size_t>(t)] = *slot;
        }
      }
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    UNPROTECT(4);
    Rf_error("out of memory numbering the cells of the rows");
  }
  row = PROTECT(Rf_xlengthgets(row, nCell));
  tt = PROTECT(Rf_xlengthgets(tt, nCell));
  prev = withPrev ? Rf_xlengthgets(prev, nCell) : R_NilValue;
  PROTECT(prev);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 4));
  SET_VECTOR_ELT(res, 0, cells);
  SET_VECTOR_ELT(res, 1, row);
  SET_VECTOR_ELT(res, 2, tt);
  SET_VECTOR_ELT(res, 3, prev);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  const char* nm[] = {"cell", "row", "t", "prev"};
  for (int i = 0; i < 4; ++i) SET_STRING_ELT(names, i, Rf_mkChar(nm[i]));
  Rf_setAttrib(res, R_NamesSymbol, names);
  UNPROTECT(9);
  return res;
}
