/*
 * Copies host arrays value by value into the working layouts, with the index functions fixing
 * where each element goes.
 */
#include "common/working_arrays.h"

#include "common/layout.h"

namespace cohmix {

void copyHistories(const int* hist, int nHist, int nOcc, int* histWork) {
  for (int h = 0; h < nHist; ++h)
    for (int t = 0; t < nOcc; ++t) histWork[histWorkIndex(h, t, nOcc)] = hist[hostHistIndex(h, t, nHist)];
}

void relayCube(const double* host, int side, int nClass, double* work) {
  // For survival with nOcc = 1, side is 0 and nothing is copied.
  for (int k = 0; k < nClass; ++k)
    for (int t = 0; t < side; ++t)
      for (int b = 0; b < side; ++b) work[workCubeIndex(b, t, k, side, nClass)] = host[hostCubeIndex(b, t, k, side)];
}

}  // namespace cohmix
