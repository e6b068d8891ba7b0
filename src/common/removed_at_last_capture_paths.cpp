#include "common/history_paths.h"

namespace cohmix {

// P(h) = sum_k sum_{b<=f} pi_k p_b prod_{t=b}^{l-1} S(b,t,k) prod_{t=b}^{l} c(b,t,k):
// the animal was not released after its last capture, so what it would have
// done after l (survive or depart) is not part of its history.
PathSet removedAtLastCapturePaths(int, CaptureSpan span) {
  return PathSet{0, span.firstCap, span.lastCap, span.lastCap, true, Departure::NotModelled};
}

}  // namespace cohmix
