#pragma once

#include "common/history_scan.h"
#include "common/path_set.h"

// The paths whose terms make up the probability of one history row in each
// of the five history kinds, and of the never-seen animal: the model's
// definition of what an ordinary, removed, left, given-entry or fixed-entry
// history means, shared by every routine that evaluates them. f = firstCap
// and l = lastCap of the row. One source file per kind, named for it.
namespace cohmix {

// Kind 1, ordinary: entry at any b <= f, last present at any d >= l.
PathSet freeEntryPaths(int nOcc, CaptureSpan span);

// Kind 2, removed at the last capture: entry at any b <= f; the history ends
// at l, so no survival after l and no departure enter.
PathSet removedAtLastCapturePaths(int nOcc, CaptureSpan span);

// Kind 3, left after the last capture: entry at any b <= f, present through
// l and gone before l+1.
PathSet leftAfterLastCapturePaths(int nOcc, CaptureSpan span);

// Kind 4, given entry e: present from e on, last present at any d >= l; no
// entry probability (the start is known). Undefined when e lies outside
// 0 .. f.
PathSet givenEntryPaths(int nOcc, CaptureSpan span, int entryOcc);

// Kind 5, fixed entry: entered at its first capture f, last present at any
// d >= l.
PathSet fixedEntryPaths(int nOcc, CaptureSpan span);

// The never-seen animal: any entry b, any exit d >= b, never captured. Read
// with the row kNeverCaptured (a null row in the path sums).
PathSet unseenPaths(int nOcc);

// The path set of a row of history kind `kind` (1 .. 5); entryOcc is read
// for kind 4 only.
inline PathSet historyPaths(int kind, int nOcc, CaptureSpan span, int entryOcc) {
  switch (kind) {
    case 1: return freeEntryPaths(nOcc, span);
    case 2: return removedAtLastCapturePaths(nOcc, span);
    case 3: return leftAfterLastCapturePaths(nOcc, span);
    case 4: return givenEntryPaths(nOcc, span, entryOcc);
    default: return fixedEntryPaths(nOcc, span);
  }
}

}  // namespace cohmix
