#pragma once

#include <cstddef>
#include <cstdint>

#include "common/extended.h"
#include "common/history_scan.h"
#include "common/path_sum.h"

namespace cohmix {

// The table (b, d) at b*nOcc + d, nOcc x nOcc, holds the expected share of
// the superpopulation that entered at b and was last present at d:
//   ( sum_h T(h,b,d) m(h) / P(h)  +  T0(b,d) (N - R) / P0 ) / N
// over the rows whose span fits inside b .. d. A cell depends on the rows
// only through its own sequence of updates, one per admitted row in row
// order, so the table is filled row by row: each row's terms are formed once,
// summed into P(h), and then used again for its cells. The unseen part is
// added and each cell divided by N once, last. Cells below the diagonal stay 0.
// psibd (one class) and the mixture's posterior (the classes' terms of a
// cell summed first) both fill their tables here, so that for one class of
// weight 1 the two are the same to the last bit.

// Every cell 0, before the first row.
void clearTable(double* table, int nOcc);

// The single-class terms T(b, d) of `row` (nullptr: never captured) over the
// path set `paths` (the ordinary-history or the never-seen set), written to
// `out` in the defining order (b outer), each exactly as that order forms it.
// Returns their number. `out` holds at least nOcc x nOcc values.
std::size_t formTableTerms(const PathKit& kit, const int* row, const PathSet& paths, Extended* out);

// The sum of `count` terms from 0, in order: P(h) or P0.
Extended sumTerms(const Extended* terms, std::size_t count);

// Adds T(h,b,d) m(h) / P(h) to every cell of a row's path set `paths`, its
// terms in the order formTableTerms writes them (b outer, then d). P(h) is
// the stored double, as the divisor must be.
void addSeenRow(double* table, int nOcc, const PathSet& paths, const Extended* terms, int freq, double rowProb);

// The last update of every cell with d >= b: (cell + T0(b,d) (N - R) / P0) / N,
// P0 unrounded.
void addUnseenAndScale(double* table, int nOcc, const Extended* unseenTerms, double popSize, std::int64_t seen,
                       Extended unseen);

// The table into the host's column-major nOcc x nOcc array, (b, d) at b + nOcc*d.
void writeTable(const double* table, int nOcc, double* entryExit);

}  // namespace cohmix
