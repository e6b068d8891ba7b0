// First and last capture of a history row.
#include <gtest/gtest.h>

#include "common/history_scan.h"
#include "support/calls.h"

namespace cohmix {
namespace {

struct ScanCase {
  const char* row;
  int firstCap;
  int lastCap;
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << '"' << c.row << '"'; }

class HistoryScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HistoryScan, FindsFirstAndLastCapture) {
  const ScanCase& c = GetParam();
  const std::vector<int> row = testing::historyRow(c.row);
  const CaptureSpan span = scanHistory(row.data(), static_cast<int>(row.size()));
  EXPECT_EQ(span.firstCap, c.firstCap) << c.row;
  EXPECT_EQ(span.lastCap, c.lastCap) << c.row;
}

INSTANTIATE_TEST_SUITE_P(Rows, HistoryScan,
                         ::testing::Values(ScanCase{"0110100", 1, 4},   // several captures
                                           ScanCase{"0001000", 3, 3},   // a single capture
                                           ScanCase{"1000000", 0, 0},   // only on the first occasion
                                           ScanCase{"0000001", 6, 6},   // only on the last occasion
                                           ScanCase{"0000000", 6, 6},   // none: scans as the last occasion
                                           ScanCase{"1000001", 0, 6},   // both ends
                                           ScanCase{"0207000", 1, 3},   // values above 1 are captures
                                           ScanCase{"--01-10", 3, 5},   // negative values are not
                                           ScanCase{"1", 0, 0},         // one occasion, captured
                                           ScanCase{"0", 0, 0},         // one occasion, not captured
                                           ScanCase{"-", 0, 0}));

}  // namespace
}  // namespace cohmix
