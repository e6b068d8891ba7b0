#include "common/history_paths.h"

namespace cohmix {

// P(h) = sum_k sum_{d>=l} pi_k prod_{t=e}^{d-1} S(e,t,k) X(e,d,k) prod_{t=e}^{d} c(e,t,k):
// the animal is present from its known entry e on, so its capture or
// non-capture at e counts, as in an ordinary term with b = e, but its entry is
// not a random event of the model and carries no entry probability.
// An entry after the first capture (or outside the occasions) is impossible
// for a present animal; the row's probability is then NaN, which makes logLik
// NaN instead of reading outside the arrays.
PathSet givenEntryPaths(int nOcc, CaptureSpan span, int entryOcc) {
  PathSet paths{entryOcc, entryOcc, span.lastCap, nOcc - 1, false, Departure::Leaves};
  paths.undefined = entryOcc < 0 || entryOcc > span.firstCap;
  return paths;
}

}  // namespace cohmix
