#pragma once

#include <cstdint>

namespace cohmix {

// How the probabilities of one evaluation were obtained: decided by the
// bounded fast sum, or evaluated term by term because the bound could not
// decide the rounding (or the fast sum was not admissible for the inputs).
// Filled only when a caller asks for it (the benchmarks); the exports pass
// none. Owned by the caller, never shared between calls.
struct FastPathStats {
  std::uint64_t decided = 0;
  std::uint64_t fallback = 0;
};

}  // namespace cohmix
