#pragma once

// The per-call working copies: every history as one contiguous row, and the
// survival and capture arrays re-laid with the entry row contiguous and the
// class index fastest. The copies are exact; after them no kernel reads the
// host's history, survival or capture arrays again.
namespace cohmix {

// histWork(h, t) = hist[h + nHist*t] for h < nHist, t < nOcc.
void copyHistories(const int* hist, int nHist, int nOcc, int* histWork);

// work(b, t, k) = host[b + side*t + side*side*k] for b, t < side, k < nClass.
// Serves survival (side nOcc-1) and capture (side nOcc) alike.
void relayCube(const double* host, int side, int nClass, double* work);

}  // namespace cohmix
