#pragma once

#include <cstdint>

namespace cohmix {

// How the probabilities of one evaluation were obtained: decided by the
// entry-free recursion or by the per-entry enclosure of the fast sum, or
// evaluated term by term because neither could decide the rounding (or the
// inputs lie outside what they cover).
// Filled only when a caller asks for it (the benchmarks); the exports pass
// none. Owned by the caller, never shared between calls.
struct FastPathStats {
  std::uint64_t byRecursion = 0;
  std::uint64_t byEnclosure = 0;
  std::uint64_t fallback = 0;
};

}  // namespace cohmix
