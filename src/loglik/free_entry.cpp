#include "common/path_sum.h"
#include "loglik/history_kernels.h"

namespace cohmix {

// P1(h) = sum_k sum_{b<=f} sum_{d>=l} pi_k p_b prod_{t=b}^{d-1} S(b,t,k)
//         X(b,d,k) prod_{t=b}^{d} c(b,t,k)
Extended freeEntryProbability(const ModelView& m, const int* row, CaptureSpan span) {
  const PathSet paths{0, span.firstCap, span.lastCap, m.nOcc - 1, true, Departure::Leaves};
  return sumPaths(m, row, paths);
}

}  // namespace cohmix
