#include "entry_exit/entry_exit_table.h"

#include "common/layout.h"
#include "common/path_term.h"

namespace cohmix {

void fillEntryExitTable(const ModelView& m, const SeenRows& rows, double popSize, std::int64_t seen,
                        Extended unseen, double* table) {
  const int nOcc = m.nOcc;
  for (std::size_t c = 0; c < static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nOcc); ++c) table[c] = 0.0;
  const Extended unseenAnimals = Extended(popSize) - seen;
  for (int b = 0; b < nOcc; ++b) {
    const Extended start = startProduct(m, 0, b, true);
    for (int d = b; d < nOcc; ++d) {
      double& cell = table[rowMajorIndex(b, d, nOcc)];
      // A row is admitted exactly when P(h) contains the term of (b, d).
      for (int h = 0; h < rows.nHist; ++h) {
        if (rows.firstCap[h] < b || rows.lastCap[h] > d) continue;
        const int* row = rows.histWork + histWorkIndex(h, 0, nOcc);
        const Extended term = pathTerm(m, 0, row, start, b, d, Departure::Leaves);
        cell = static_cast<double>(cell + term * rows.freq[h] / rows.rowProb[h]);
      }
      const Extended unseenTerm = pathTerm(m, 0, nullptr, start, b, d, Departure::Leaves);
      cell = static_cast<double>((cell + unseenTerm * unseenAnimals / unseen) / popSize);
    }
  }
}

}  // namespace cohmix
