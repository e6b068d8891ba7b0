#pragma once

#include <array>

#include "common/history_group.h"

// One call of the likelihood's routines as the host hands it over: the row
// counts and the three scalars read into values, every array left where the
// host keeps it. The export cohmixLk fills one from its 25 pointers on its
// first lines; every internal routine over the same arguments (the
// log-likelihood with its counter, the gradient, the posteriors) takes it
// whole, and so do the callers inside the package and the tests.
//
// Layouts are the host's (include/cohmix.h), all column-major:
//   freq[g]     nHist[g] frequencies of group g+1
//   hist[g]     nHist[g] x nOcc histories of group g+1, (h, t) at h + nHist[g]*t
//   entryOcc4   nHist[3] entry occasions of group 4 (0-based)
//   entryProb   nOcc entry probabilities
//   classProb   nClass class weights
//   survival    (nOcc-1) x (nOcc-1) x nClass, (b, t, k) at b + (nOcc-1)*t + (nOcc-1)^2*k
//   capture     nOcc x nOcc x nClass, (b, t, k) at b + nOcc*t + nOcc^2*k
// A group 2 to 5 with fewer than two rows takes no part (common/history_group.h)
// and none of its arrays is read; its pointers may then be null.
namespace cohmix {

struct CallDescription {
  int nHist[kGroupCount];            // row counts of groups 1 .. 5
  const int* freq[kGroupCount];
  const int* hist[kGroupCount];
  const int* entryOcc4;
  int nOcc;                          // occasions
  int nClass;                        // mixture classes
  double popSize;                    // superpopulation size N
  const double* entryProb;
  const double* classProb;
  const double* survival;
  const double* capture;
};

// The five groups of a call; no working copy yet.
inline std::array<HistoryGroup, kGroupCount> hostGroups(const CallDescription& call) {
  std::array<HistoryGroup, kGroupCount> groups{};
  for (int g = 0; g < kGroupCount; ++g)
    groups[g] = HistoryGroup{g + 1, call.nHist[g], call.freq[g], call.hist[g], nullptr};
  return groups;
}

}  // namespace cohmix
