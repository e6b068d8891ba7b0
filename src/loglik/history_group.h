#pragma once

#include <cstdint>

namespace cohmix {

// One of the five groups of histories passed to cohmixLk.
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

}  // namespace cohmix
