#include "common/history_paths.h"

namespace cohmix {

// P1(h) = sum_k sum_{b<=f} sum_{d>=l} pi_k p_b prod_{t=b}^{d-1} S(b,t,k)
//         X(b,d,k) prod_{t=b}^{d} c(b,t,k)
PathSet freeEntryPaths(int nOcc, CaptureSpan span) {
  return PathSet{0, span.firstCap, span.lastCap, nOcc - 1, true, Departure::Leaves};
}

}  // namespace cohmix
