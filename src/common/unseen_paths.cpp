#include "common/history_paths.h"

namespace cohmix {

// P0 = sum_k sum_b sum_{d>=b} pi_k p_b prod_{t=b}^{d-1} S(b,t,k) X(b,d,k)
//      prod_{t=b}^{d} (1 - C(b,t,k)):
// the probability that an animal of the superpopulation, whatever its class,
// entry and exit, is never captured while present. 0 when nClass = 0.
PathSet unseenPaths(int nOcc) {
  // d runs from each entry b: the set's dFirst = 0 is raised to b per entry.
  return PathSet{0, nOcc - 1, 0, nOcc - 1, true, Departure::Leaves};
}

}  // namespace cohmix
