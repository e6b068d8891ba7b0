#pragma once

#include "common/path_term.h"

namespace cohmix {

// The set of paths whose terms make up one probability: every class, entry
// occasions bFirst .. bLast and, for each entry b, exit occasions
// max(b, dFirst) .. dLast. Each history kind (and the never-seen animal) is
// one such set. `undefined` marks a probability that has no paths at all to
// sum because the row contradicts its own record (a given entry after the
// first capture): its value is NaN.
struct PathSet {
  int bFirst;
  int bLast;
  int dFirst;
  int dLast;
  bool withEntryProb;
  Departure departure;
  bool undefined = false;
};

// The first exit occasion of entry b in a set: max(b, dFirst).
inline int firstExit(const PathSet& p, int b) { return b > p.dFirst ? b : p.dFirst; }

}  // namespace cohmix
