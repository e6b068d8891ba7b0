#pragma once

#include <cstddef>

// Index arithmetic of the host arrays and of the working copies, written once.
// All indices are formed in std::size_t: with large counts the products would
// overflow a 32-bit int long before the arrays stop fitting in memory.
namespace cohmix {

// Host history matrix, column-major: element (h, t) at h + nHist*t.
inline std::size_t hostHistIndex(int h, int t, int nHist) {
  return static_cast<std::size_t>(h) + static_cast<std::size_t>(nHist) * static_cast<std::size_t>(t);
}

// Host three-way array with square slices of side `side`, column-major:
// element (b, t, k) at b + side*t + side*side*k. Survival has side nOcc-1,
// capture side nOcc.
inline std::size_t hostCubeIndex(int b, int t, int k, int side) {
  const std::size_t s = static_cast<std::size_t>(side);
  return static_cast<std::size_t>(b) + s * static_cast<std::size_t>(t) + s * s * static_cast<std::size_t>(k);
}

// Row-major element (r, c) of a table with `width` columns.
inline std::size_t rowMajorIndex(int r, int c, int width) {
  return static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c);
}

// histWork: one contiguous row per history, (h, t) at h*nOcc + t.
inline std::size_t histWorkIndex(int h, int t, int nOcc) { return rowMajorIndex(h, t, nOcc); }

// survWork and capWork: entry row b contiguous in t, and the classes of one
// (b, t) pair side by side, (b, t, k) at (b*side + t)*nClass + k.
inline std::size_t workCubeIndex(int b, int t, int k, int side, int nClass) {
  return (static_cast<std::size_t>(b) * static_cast<std::size_t>(side) + static_cast<std::size_t>(t)) *
             static_cast<std::size_t>(nClass) +
         static_cast<std::size_t>(k);
}

}  // namespace cohmix
