#include "common/history_scan.h"

namespace cohmix {

CaptureSpan scanHistory(const int* row, int nOcc) {
  int firstCap = 0;
  while (firstCap < nOcc - 1 && !(row[firstCap] > 0)) ++firstCap;
  // The downward search stops at firstCap, so it never leaves the row.
  int lastCap = nOcc - 1;
  while (lastCap > firstCap && !(row[lastCap] > 0)) --lastCap;
  return {firstCap, lastCap};
}

}  // namespace cohmix
