#pragma once

#include <cstdint>

#include "common/extended.h"
#include "common/model_view.h"

namespace cohmix {

// The seen animals of one call of the table routine: rows with their
// frequencies, capture spans and probabilities P(h) (already rounded to
// double: that stored value is the divisor).
struct SeenRows {
  int nHist;
  const int* freq;
  const int* histWork;
  const int* firstCap;
  const int* lastCap;
  const double* rowProb;
};

// Fills table (b, d) at b*nOcc + d, nOcc x nOcc, with the expected share of
// the superpopulation that entered at b and was last present at d:
//   ( sum_h T(h,b,d) m(h) / P(h)  +  T0(b,d) (N - R) / P0 ) / N
// over the rows whose span fits inside b .. d. Each admitted row updates the
// double cell in place; the unseen part is added and the cell divided by N
// once, last. Cells below the diagonal stay 0. P0 enters unrounded.
void fillEntryExitTable(const ModelView& m, const SeenRows& rows, double popSize, std::int64_t seen,
                        Extended unseen, double* table);

}  // namespace cohmix
