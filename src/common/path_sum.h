#pragma once

#include "common/extended.h"
#include "common/factor_table.h"
#include "common/fast_path_stats.h"
#include "common/path_set.h"
#include "common/path_term.h"

namespace cohmix {

// What the path sums of one call work with: the call's factor table, taken
// once with the call's other scratch.
struct PathKit {
  FactorTable factors;
  FastPathStats* stats;  // null unless the caller counts
};

// Hands every path term of a defined set `paths` for history `row`
// (nullptr: never captured) to `sink`, in the defining order: classes
// outermost, then entry occasions, then exit occasions, all ascending, each
// term formed afresh from its (k, b) start product.
template <typename Sink>
void forEachPathTerm(const PathKit& kit, const int* row, const PathSet& paths, Sink&& sink) {
  const FactorTable& f = kit.factors;
  const int* values = row != nullptr ? row : kNeverCaptured;
  const int stride = row != nullptr ? 1 : 0;
  for (int k = 0; k < f.nClass; ++k)
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      const Extended start = paths.withEntryProb ? f.startWithEntry[f.entryIndex(k, b)] : f.weight[k];
      const int dFrom = firstExit(paths, b);
      if (dFrom > paths.dLast) continue;
      entryTerms(f, k, b, start, values, stride, dFrom, paths.dLast, paths.departure, sink);
    }
}

// Sum of the path terms of `paths` for history `row` (nullptr: never
// captured), every term formed in the defining order and added as soon as it
// is formed: classes outermost, then entry occasions, then exit occasions,
// all ascending. NaN for an undefined set.
Extended sumPathsExact(const PathKit& kit, const int* row, const PathSet& paths);

// The same sum rounded to double, where only that double is needed: the
// bounded fast sum when it decides the rounding, the exact sum otherwise.
// Identical, bit for bit, to static_cast<double>(sumPathsExact(...)).
double sumPathsRounded(const PathKit& kit, const int* row, const PathSet& paths);

}  // namespace cohmix
