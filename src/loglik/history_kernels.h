#pragma once

#include "common/extended.h"
#include "common/history_scan.h"
#include "common/model_view.h"

// The probability of one history row in each of the five groups, as a sum of
// path terms over classes and over the entry or exit occasions the group
// leaves unknown. f = firstCap and l = lastCap of the row.
namespace cohmix {

// Group 1, ordinary: entry at any b <= f, last present at any d >= l.
Extended freeEntryProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 2, removed at the last capture: entry at any b <= f; the history ends
// at l, so no survival after l and no departure enter.
Extended removedAtLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 3, left after the last capture: entry at any b <= f, present through
// l and gone before l+1.
Extended leftAfterLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span);

// Group 4, given entry e: present from e on, last present at any d >= l; no
// entry probability (the start is known). NaN when e lies outside 0 .. f.
Extended givenEntryProbability(const ModelView& m, const int* row, CaptureSpan span, int entryOcc);

// Group 5, fixed entry: entered at its first capture f, last present at any
// d >= l.
Extended fixedEntryProbability(const ModelView& m, const int* row, CaptureSpan span);

}  // namespace cohmix
