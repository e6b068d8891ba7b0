#pragma once

#include "common/extended.h"
#include "common/model_view.h"
#include "common/path_term.h"

namespace cohmix {

// The set of paths whose terms make up one probability: every class, entry
// occasions bFirst .. bLast and, for each entry b, exit occasions
// max(b, dFirst) .. dLast. Each history group (and the never-seen animal) is
// one such set.
struct PathSet {
  int bFirst;
  int bLast;
  int dFirst;
  int dLast;
  bool withEntryProb;
  Departure departure;
};

// Sum of the path terms of `paths` for history `row` (nullptr: never
// captured): classes outermost, then entry occasions, then exit occasions, all
// ascending, each term added as soon as it is formed. The start product of a
// (k, b) pair is formed once and every term is formed afresh from it.
Extended sumPaths(const ModelView& m, const int* row, const PathSet& paths);

}  // namespace cohmix
