#pragma once

namespace cohmix {

// First and last capture of one history row; 0 <= firstCap <= lastCap < nOcc.
struct CaptureSpan {
  int firstCap;
  int lastCap;
};

// A value > 0 is a capture. A row without any capture scans like a row whose
// only capture is on the last occasion (firstCap = lastCap = nOcc-1): the
// kernels then treat it as any other row, with a non-capture factor there.
CaptureSpan scanHistory(const int* row, int nOcc);

}  // namespace cohmix
