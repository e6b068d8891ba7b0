#pragma once

#include <cstdint>

namespace cohmix {

// One of the five groups of histories passed to cohmixLk (and to the
// routines defined over the same arguments); psibd's histories are one
// group 1.
//   1 ordinary: entry and departure unknown
//   2 removed at the last capture
//   3 left in the interval after the last capture
//   4 given entry (entryOcc4), not part of the superpopulation count
//   5 fixed entry: entered at the first capture
struct HistoryGroup {
  int number;          // 1 .. 5
  int nHist;           // row count
  const int* freq;     // host frequencies, read in place
  const int* hist;     // host histories, read only by the copy
  int* histWork;       // working copy, rows contiguous (participating groups)
};

constexpr int kGroupCount = 5;
constexpr int kGivenEntryGroup = 4;

// Group 1 takes part with any number of rows; groups 2 to 5 only with two or
// more. A group that does not take part is ignored entirely: no copy, no
// count, no term, no array read. This one test governs all those uses.
inline bool participates(const HistoryGroup& g) { return g.number == 1 || g.nHist > 1; }

// Animals of a participating group other than group 4 belong to the
// multinomial count of the superpopulation.
inline bool countsInSuperpopulation(const HistoryGroup& g) {
  return participates(g) && g.number != kGivenEntryGroup;
}

// R, the number of animals seen that belong to the superpopulation count: the
// frequencies of group 1 and of participating groups 2, 3 and 5. Summed in 64
// bits, so that it equals the 32-bit sum whenever that fits and never
// overflows.
inline std::int64_t seenCount(const HistoryGroup* groups) {
  std::int64_t seen = 0;
  for (int g = 0; g < kGroupCount; ++g)
    if (countsInSuperpopulation(groups[g]))
      for (int h = 0; h < groups[g].nHist; ++h) seen += groups[g].freq[h];
  return seen;
}

}  // namespace cohmix
