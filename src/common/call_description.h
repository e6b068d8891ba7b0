#pragma once

#include <array>

#include "common/history_kind.h"

// One call of the likelihood's routines as the host hands it over: the row
// counts and the three scalars read into values, every array left where the
// host keeps it. The export cohmixLk fills one from its 25 pointers on its
// first lines; every internal routine over the same arguments (the
// log-likelihood with its counter, the gradient, the posteriors) takes it
// whole, and so do the callers inside the package and the tests.
//
// Layouts are the host's (include/cohmix.h), all column-major:
//   freq[j]     nHist[j] frequencies of kind j+1
//   hist[j]     nHist[j] x nOcc histories of kind j+1, (h, t) at h + nHist[j]*t
//   entryOcc4   nHist[3] entry occasions of kind 4 (0-based)
//   entryProb   nOcc entry probabilities
//   classProb   nClass class weights
//   survival    (nOcc-1) x (nOcc-1) x nClass, (b, t, k) at b + (nOcc-1)*t + (nOcc-1)^2*k
//   capture     nOcc x nOcc x nClass, (b, t, k) at b + nOcc*t + nOcc^2*k
// A kind 2 to 5 with fewer than two rows takes no part (common/history_kind.h)
// and none of its arrays is read; its pointers may then be null.
namespace cohmix {

struct CallDescription {
  int nHist[kKindCount];            // row counts of kinds 1 .. 5
  const int* freq[kKindCount];
  const int* hist[kKindCount];
  const int* entryOcc4;
  int nOcc;                          // occasions
  int nClass;                        // mixture classes
  double popSize;                    // superpopulation size N
  const double* entryProb;
  const double* classProb;
  const double* survival;
  const double* capture;
};

// The five kinds of a call; no working copy yet.
inline std::array<HistoryKind, kKindCount> hostKinds(const CallDescription& call) {
  std::array<HistoryKind, kKindCount> kinds{};
  for (int j = 0; j < kKindCount; ++j)
    kinds[j] = HistoryKind{j + 1, call.nHist[j], call.freq[j], call.hist[j], nullptr};
  return kinds;
}

}  // namespace cohmix
