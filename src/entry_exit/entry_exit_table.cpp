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

void clearTable(double* table, int nOcc) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  for (std::size_t c = 0; c < occ * occ; ++c) table[c] = 0.0;
}

void addSeenRow(double* table, int nOcc, const PathSet& paths, const Extended* terms, int freq, double rowProb) {
  const Extended* term = terms;
  for (int b = paths.bFirst; b <= paths.bLast; ++b)
    for (int d = firstExit(paths, b); d <= paths.dLast; ++d, ++term) {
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

void writeTable(const double* table, int nOcc, double* entryExit) {
  for (int b = 0; b < nOcc; ++b)
    for (int d = 0; d < nOcc; ++d) entryExit[hostCubeIndex(b, d, 0, nOcc)] = table[rowMajorIndex(b, d, nOcc)];
}

}  // namespace cohmix
