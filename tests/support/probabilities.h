#pragma once

// One-off probabilities for the tests: each history kind's path set (and the
// never-seen one) summed term by term for a single row and model, with a
// factor table of its own. This allocates on every call, which the library's
// routines never do; it exists to check kernels and fixtures one row at a
// time.
#include "common/extended.h"
#include "common/history_scan.h"
#include "common/model_view.h"
#include "common/path_set.h"

namespace cohmix::testing {

// sumPathsExact of `paths` for `row` (nullptr: never captured) under `m`.
// NaN when the scratch cannot be had.
Extended sumPaths(const ModelView& m, const int* row, const PathSet& paths);

Extended freeEntryProbability(const ModelView& m, const int* row, CaptureSpan span);
Extended removedAtLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);
Extended leftAfterLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);
Extended givenEntryProbability(const ModelView& m, const int* row, CaptureSpan span, int entryOcc);
Extended fixedEntryProbability(const ModelView& m, const int* row, CaptureSpan span);
Extended unseenProbability(const ModelView& m);

}  // namespace cohmix::testing
