#pragma once

#include "common/extended.h"
#include "common/history_scan.h"
#include "common/model_view.h"
#include "common/path_set.h"

// The probability of one history row in each of the five groups, as a sum of
// path terms over classes and over the entry or exit occasions the group
// leaves unknown. f = firstCap and l = lastCap of the row.
//
// Each group is described by the set of paths its probability sums
// (`...Paths`); the call loops evaluate that set with the call's prepared
// factors (common/path_sum.h). The `...Probability` forms evaluate it exactly
// for a one-off row and model.
namespace cohmix {

// Group 1, ordinary: entry at any b <= f, last present at any d >= l.
PathSet freeEntryPaths(int nOcc, CaptureSpan span);
Extended freeEntryProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 2, removed at the last capture: entry at any b <= f; the history ends
// at l, so no survival after l and no departure enter.
PathSet removedAtLastCapturePaths(int nOcc, CaptureSpan span);
Extended removedAtLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 3, left after the last capture: entry at any b <= f, present through
// l and gone before l+1.
PathSet leftAfterLastCapturePaths(int nOcc, CaptureSpan span);
Extended leftAfterLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 4, given entry e: present from e on, last present at any d >= l; no
// entry probability (the start is known). NaN when e lies outside 0 .. f.
PathSet givenEntryPaths(int nOcc, CaptureSpan span, int entryOcc);
Extended givenEntryProbability(const ModelView& m, const int* row, CaptureSpan span, int entryOcc);

// Group 5, fixed entry: entered at its first capture f, last present at any
// d >= l.
PathSet fixedEntryPaths(int nOcc, CaptureSpan span);
Extended fixedEntryProbability(const ModelView& m, const int* row, CaptureSpan span);

}  // namespace cohmix
