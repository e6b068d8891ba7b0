#include "common/path_sum.h"

namespace cohmix {

Extended sumPaths(const ModelView& m, const int* row, const PathSet& paths) {
  Extended sum = 0;
  for (int k = 0; k < m.nClass; ++k)
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      const Extended start = startProduct(m, k, b, paths.withEntryProb);
      for (int d = b > paths.dFirst ? b : paths.dFirst; d <= paths.dLast; ++d)
        sum += pathTerm(m, k, row, start, b, d, paths.departure);
    }
  return sum;
}

}  // namespace cohmix
