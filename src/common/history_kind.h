#pragma once

#include <cstdint>

namespace cohmix {

// One of the five kinds of histories passed to cohmixLk (the "groups" of its
// arguments nHist1 .. nHist5, and of the routines defined over the same
// arguments); psibd's histories are one kind 1.
//   1 ordinary: entry and departure unknown
//   2 removed at the last capture
//   3 left in the interval after the last capture
//   4 given entry (entryOcc4), not part of the superpopulation count
//   5 fixed entry: entered at the first capture
struct HistoryKind {
  int number;          // 1 .. 5
  int nHist;           // row count
  const int* freq;     // host frequencies, read in place
  const int* hist;     // host histories, read only by the copy
  int* histWork;       // working copy, rows contiguous (participating kinds)
};

constexpr int kKindCount = 5;
constexpr int kGivenEntryKind = 4;

// Kind 1 takes part with any number of rows; kinds 2 to 5 only with two or
// more. A kind that does not take part is ignored entirely: no copy, no
// count, no term, no array read. This one test governs all those uses.
inline bool participates(const HistoryKind& kind) { return kind.number == 1 || kind.nHist > 1; }

// Animals of a participating kind other than kind 4 belong to the
// multinomial count of the superpopulation.
inline bool countsInSuperpopulation(const HistoryKind& kind) {
  return participates(kind) && kind.number != kGivenEntryKind;
}

// R, the number of animals seen that belong to the superpopulation count: the
// frequencies of kind 1 and of participating kinds 2, 3 and 5. Summed in 64
// bits, so that it equals the 32-bit sum whenever that fits and never
// overflows.
inline std::int64_t seenCount(const HistoryKind* kinds) {
  std::int64_t seen = 0;
  for (int j = 0; j < kKindCount; ++j)
    if (countsInSuperpopulation(kinds[j]))
      for (int h = 0; h < kinds[j].nHist; ++h) seen += kinds[j].freq[h];
  return seen;
}

}  // namespace cohmix
