#include "common/history_paths.h"

namespace cohmix {

// P(h) = sum_k sum_{d>=l} pi_k p_E prod_{t=E}^{d-1} S(E,t,k) X(E,d,k) prod_{t=E}^{d} c(E,t,k)
// with E = f: the animal entered at its first capture (newly marked animals
// of a study that knows they were not present before).
PathSet fixedEntryPaths(int nOcc, CaptureSpan span) {
  return PathSet{span.firstCap, span.firstCap, span.lastCap, nOcc - 1, true, Departure::Leaves};
}

}  // namespace cohmix
