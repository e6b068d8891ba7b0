// Calls outside the routines' preconditions, as a wandering optimizer or a
// careless host may make them. Rejected calls get null pointers for every
// array they must not touch: a single read or write of one crashes the test
// (and the sanitizer builds name it).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "cohmix.h"
#include "support/calls.h"

namespace cohmix {
namespace {

using testing::constantModel;
using testing::hex;
using testing::LikCall;
using testing::TableCall;

struct LikRejection {
  const char* name;
  int nHist[5];
  int nOcc;
  int nClass;
  int status;
};

std::ostream& operator<<(std::ostream& os, const LikRejection& c) { return os << c.name; }

class LikRejected : public ::testing::TestWithParam<LikRejection> {};

TEST_P(LikRejected, LeavesNaNAndTheRejectionWithoutReadingAnyArray) {
  const LikRejection& c = GetParam();
  const double popSize = 10.0;
  for (const int statusOnEntry : {-1, COHMIX_STATUS_DONE, COHMIX_STATUS_EVALUATING}) {
    double logLik = 1.0;
    int status = statusOnEntry;
    testing::exportLk(testing::countsOnly(c.nHist, c.nOcc, c.nClass, popSize), &logLik, &status);
    EXPECT_EQ(status, c.status) << "status on entry " << statusOnEntry;
    EXPECT_TRUE(std::isnan(logLik)) << hex(logLik);
  }
}

constexpr int kBad = COHMIX_STATUS_BAD_COUNTS;
constexpr int kNoScratch = COHMIX_STATUS_NO_SCRATCH;

INSTANTIATE_TEST_SUITE_P(
    Counts, LikRejected,
    ::testing::Values(
        LikRejection{"no_occasion", {1, 0, 0, 0, 0}, 0, 1, kBad},
        LikRejection{"negative_occasions", {1, 0, 0, 0, 0}, -1, 1, kBad},
        LikRejection{"int_min_occasions", {1, 0, 0, 0, 0}, INT_MIN, 1, kBad},
        LikRejection{"negative_classes", {1, 0, 0, 0, 0}, 3, -1, kBad},
        LikRejection{"int_min_classes", {1, 0, 0, 0, 0}, 3, INT_MIN, kBad},
        LikRejection{"negative_rows_kind1", {-1, 0, 0, 0, 0}, 3, 1, kBad},
        // Kinds 2 to 5 with fewer than two rows are ignored, but a negative
        // count is still rejected, not taken for "ignored".
        LikRejection{"negative_rows_kind2", {2, -1, 0, 0, 0}, 3, 1, kBad},
        LikRejection{"negative_rows_kind3", {2, 0, -1, 0, 0}, 3, 1, kBad},
        LikRejection{"negative_rows_kind4", {2, 0, 0, -1, 0}, 3, 1, kBad},
        LikRejection{"negative_rows_kind5", {2, 0, 0, 0, -1}, 3, 1, kBad},
        LikRejection{"int_min_rows_kind1", {INT_MIN, 0, 0, 0, 0}, 3, 1, kBad},
        LikRejection{"int_min_rows_kind4", {0, 0, 0, INT_MIN, 0}, 3, 1, kBad},
        // A bad count is rejected before any scratch is planned from the
        // others, however large they are.
        LikRejection{"no_occasion_with_int_max_rows", {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, 0, INT_MAX, kBad},
        LikRejection{"negative_classes_with_int_max_occasions", {INT_MAX, 0, 0, 0, 0}, INT_MAX, -1, kBad},
        LikRejection{"negative_rows_with_int_max_occasions", {INT_MAX, 0, 0, 0, -1}, INT_MAX, INT_MAX, kBad},
        // Scratch whose byte count overflows std::size_t: 8 (2^31-1)^2 > 2^64
        // for the capture copy alone.
        LikRejection{"int_max_occasions", {0, 0, 0, 0, 0}, INT_MAX, 1, kNoScratch},
        LikRejection{"int_max_occasions_and_classes", {0, 0, 0, 0, 0}, INT_MAX, INT_MAX, kNoScratch},
        // 8 * 65536^2 * (2^31-1) ~ 2^66 bytes of capture copy.
        LikRejection{"int_max_classes", {0, 0, 0, 0, 0}, 65536, INT_MAX, kNoScratch},
        // Without classes only the history copies count: each is just under
        // 2^64 bytes, two of them overflow.
        LikRejection{"int_max_rows_two_kinds", {INT_MAX, INT_MAX, 0, 0, 0}, INT_MAX, 0, kNoScratch},
        LikRejection{"int_max_rows_all_kinds", {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}, INT_MAX, 1, kNoScratch},
        LikRejection{"int_max_rows_kind5", {1, 0, 0, 0, INT_MAX}, INT_MAX, 2, kNoScratch}),
    [](const ::testing::TestParamInfo<LikRejection>& p) { return std::string(p.param.name); });

struct TableRejection {
  const char* name;
  int nHist;
  int nOcc;
  bool tableWritten;  // an nOcc x nOcc array of doubles can exist
};

std::ostream& operator<<(std::ostream& os, const TableRejection& c) { return os << c.name; }

class TableRejected : public ::testing::TestWithParam<TableRejection> {};

TEST_P(TableRejected, LeavesNaNAndZeroSpareWithoutReadingAnyArray) {
  const TableRejection& c = GetParam();
  const double popSize = 10.0;
  std::vector<double> entryExit;
  if (c.tableWritten) entryExit.assign(static_cast<std::size_t>(c.nOcc) * static_cast<std::size_t>(c.nOcc), 5.0);
  double unseenProb = 5.0, spareOut = 5.0;
  testing::exportTable({c.nHist, c.nOcc, nullptr, nullptr, popSize},
                       {entryExit.empty() ? nullptr : entryExit.data(), nullptr, &unseenProb, &spareOut});
  EXPECT_EQ(spareOut, 0.0);
  EXPECT_FALSE(std::signbit(spareOut));
  EXPECT_TRUE(std::isnan(unseenProb)) << hex(unseenProb);
  for (std::size_t cell = 0; cell < entryExit.size(); ++cell)
    EXPECT_TRUE(std::isnan(entryExit[cell])) << "cell " << cell << ": " << hex(entryExit[cell]);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, TableRejected,
    ::testing::Values(TableRejection{"no_occasion", 2, 0, false},
                      TableRejection{"negative_occasions", 2, -1, false},
                      TableRejection{"int_min_occasions", 2, INT_MIN, false},
                      TableRejection{"no_occasion_negative_rows", -1, 0, false},
                      TableRejection{"no_occasion_int_max_rows", INT_MAX, 0, false},
                      TableRejection{"negative_rows_one_occasion", -1, 1, true},
                      TableRejection{"negative_rows", -1, 4, true},
                      TableRejection{"int_min_rows", INT_MIN, 3, true},
                      // Scratch overflowing std::size_t; the table itself
                      // would need more than PTRDIFF_MAX bytes and is not
                      // written: exactly 2^63 bytes at nOcc = 2^30.
                      TableRejection{"int_max_occasions", 0, INT_MAX, false},
                      TableRejection{"int_max_occasions_and_rows", INT_MAX, INT_MAX, false},
                      TableRejection{"table_of_2_to_63_bytes", 0, 1 << 30, false},
                      TableRejection{"negative_rows_int_max_occasions", -1, INT_MAX, false}),
    [](const ::testing::TestParamInfo<TableRejection>& p) { return std::string(p.param.name); });

// Kind 4 entry occasions outside 0 .. firstCap of their row: the row's
// probability, and so logLik, is NaN; nothing is read outside the arrays
// (the helpers pass arrays of exactly their extents).
struct EntryCase {
  int entryOcc;
  bool inRange;
};

std::ostream& operator<<(std::ostream& os, const EntryCase& c) { return os << "entryOcc4 " << c.entryOcc; }

class GivenEntryOutOfRange : public ::testing::TestWithParam<EntryCase> {};

TEST_P(GivenEntryOutOfRange, MakesLogLikNaNOnlyOutsideTheRow) {
  const EntryCase& c = GetParam();
  LikCall call;
  call.model = constantModel({0.4, 0.3, 0.2, 0.1}, {0.8, 0.6}, {0.5, 0.3});
  call.popSize = 30.0;
  call.add(1, "1010", 2);
  call.add(4, "0011", 1, 1);          // firstCap 2: entries 0 .. 2 are valid
  call.add(4, "0110", 1, c.entryOcc);  // firstCap 1: the case under test
  const testing::LikResult r = testing::callLik(call);
  EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
  if (c.inRange)
    EXPECT_TRUE(std::isfinite(r.logLik)) << hex(r.logLik);
  else
    EXPECT_TRUE(std::isnan(r.logLik)) << hex(r.logLik);
}

INSTANTIATE_TEST_SUITE_P(Values, GivenEntryOutOfRange,
                         ::testing::Values(EntryCase{0, true}, EntryCase{1, true}, EntryCase{2, false},
                                           EntryCase{3, false}, EntryCase{4, false}, EntryCase{-1, false},
                                           EntryCase{INT_MIN, false}, EntryCase{INT_MAX, false}));

// Frequencies at the ends of the int range: the seen count and m + 1 must
// not overflow (the undefined-behaviour sanitizer build checks that), and the
// call completes.
TEST(HostileValues, ExtremeFrequenciesCompleteWithoutOverflow) {
  LikCall call;
  call.model = constantModel({0.5, 0.5}, {0.7}, {0.4});
  call.popSize = 1e12;
  call.add(1, "10", INT_MAX);
  call.add(1, "11", INT_MAX);
  call.add(1, "01", INT_MAX);
  call.add(2, "10", INT_MAX);
  call.add(2, "01", INT_MIN);
  call.add(5, "11", INT_MAX);
  call.add(5, "01", INT_MAX);
  EXPECT_EQ(testing::callLik(call).status, COHMIX_STATUS_DONE);

  TableCall table;
  table.model = constantModel({0.5, 0.5}, {0.7}, {0.4});
  table.popSize = 1e12;
  table.add("10", INT_MAX);
  table.add("11", INT_MAX);
  table.add("01", INT_MIN);
  const testing::TableResult t = testing::callTable(table);
  EXPECT_EQ(t.spareOut, 0.0);
  EXPECT_EQ(t.cell(1, 0), 0.0);
}

}  // namespace
}  // namespace cohmix
