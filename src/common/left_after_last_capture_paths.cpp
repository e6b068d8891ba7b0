#include "common/history_paths.h"

namespace cohmix {

// P(h) = sum_k sum_{b<=f} pi_k p_b prod_{t=b}^{l-1} S(b,t,k) X(b,l,k) prod_{t=b}^{l} c(b,t,k):
// the ordinary term with the exit fixed at the last capture. At l = nOcc-1
// X = 1 and the row has its removed-at-last-capture probability.
PathSet leftAfterLastCapturePaths(int, CaptureSpan span) {
  return PathSet{0, span.firstCap, span.lastCap, span.lastCap, true, Departure::Leaves};
}

}  // namespace cohmix
