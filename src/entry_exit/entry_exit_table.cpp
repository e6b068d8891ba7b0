/*
 * Builds the entry by exit table from path terms that are formed once and kept in flat arrays. The
 * same array is first summed into a probability and then walked again to update the cells, so both
 * walks depend on the order in which the terms were written.
 */
#include "entry_exit/entry_exit_table.h"

#include "common/layout.h"

namespace cohmix {

std::size_t formTableTerms(const PathKit& kit, const int* row, const PathSet& paths, Extended* out) {
  std::size_t count = 0;
  forEachPathTerm(kit, row, paths, [out, &count](Extended term) { out[count++] = term; });
  return count;
}

Extended sumTerms(const Extended* terms, std::size_t count) {
  Extended sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += terms[i];
  return sum;
}

void addSeenRow(double* table, int nOcc, CaptureSpan span, const Extended* terms, int freq, double rowProb) {
  // With nOcc = 4, firstCap = 1 and lastCap = 2, the loops visit (0,2), (0,3), (1,2), (1,3),
  // consuming four terms.
  const Extended* term = terms;
  for (int b = 0; b <= span.firstCap; ++b)
    for (int d = span.lastCap; d < nOcc; ++d, ++term) {
      double& cell = table[rowMajorIndex(b, d, nOcc)];
      cell = static_cast<double>(cell + *term * freq / rowProb);
    }
}

void addUnseenAndScale(double* table, int nOcc, const Extended* unseenTerms, double popSize, std::int64_t seen,
                       Extended unseen) {
  const Extended unseenAnimals = Extended(popSize) - seen;
  const Extended* term = unseenTerms;
  for (int b = 0; b < nOcc; ++b)
    for (int d = b; d < nOcc; ++d, ++term) {
      double& cell = table[rowMajorIndex(b, d, nOcc)];
      cell = static_cast<double>((cell + *term * unseenAnimals / unseen) / popSize);
    }
}

}  // namespace cohmix
