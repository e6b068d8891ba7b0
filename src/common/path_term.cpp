#include "common/path_term.h"

namespace cohmix {

Extended startProduct(const ModelView& m, int k, int b, bool withEntryProb) {
  const Extended weight = m.classProb[k];
  return withEntryProb ? weight * m.entryProb[b] : weight;
}

Extended pathTerm(const ModelView& m, int k, const int* row, Extended start, int b, int d, Departure departure) {
  Extended term = start;
  for (int t = b; t < d; ++t) term *= survivalAt(m, b, t, k);
  if (departure == Departure::Leaves && d < m.nOcc - 1) term *= Extended(1) - survivalAt(m, b, d, k);
  for (int t = b; t <= d; ++t) {
    const double c = captureAt(m, b, t, k);
    term *= (row != nullptr && row[t] > 0) ? Extended(c) : Extended(1) - c;
  }
  return term;
}

}  // namespace cohmix
