// psibd: history probabilities, the never-seen probability and the
// posterior entry x exit table.
#include <gtest/gtest.h>

#include <climits>

#include "cohmix.h"
#include "fixtures.h"
#include "loglik/constant_term.h"
#include "loglik/log_lik_update.h"
#include "loglik/unseen.h"
#include "support/probabilities.h"

namespace cohmix {
namespace {

using testing::Model;
using testing::freeEntryProbability;
using testing::unseenProbability;
using testing::TableCall;
using testing::TableResult;

constexpr double kInf = std::numeric_limits<double>::infinity();
// A cell passes through a few double roundings: a couple of ulps of 1.
constexpr double kCellTolerance = 4e-16;

TableResult run(const TableCall& c) {
  const TableResult r = testing::callTable(c);
  EXPECT_EQ(r.spareOut, 0.0);
  const int nOcc = c.model.nOcc;
  for (int b = 0; b < nOcc; ++b)
    for (int d = 0; d < b; ++d) EXPECT_TRUE(testing::sameBits(r.cell(b, d), 0.0)) << b << "," << d;
  return r;
}

double tableSum(const TableResult& r) {
  double sum = 0;
  for (double cell : r.entryExit) sum += cell;
  return sum;
}

TableCall irregularCall(unsigned seed) {
  TableCall c{testing::irregularModel(6, 1, seed), 95.5, {}};
  for (const char* h : {"011010", "100000", "000001", "000000", "010101", "001100"}) c.add(h, 2);
  c.add("110011", 1);
  return c;
}

// One occasion, N = 6: P("1") = 1/4, P("0") = P0 = 3/4; the single cell is
// (2 + 1 + 3) / 6 = 1.
TEST(EntryExitTable, OneOccasionByHand) {
  TableCall c{testing::oneOccasion(), 6.0, {}};
  c.model.survival.clear();
  c.add("1", 2);
  c.add("0", 1);
  const TableResult r = run(c);
  EXPECT_EQ(r.histProb, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(r.unseenProb, 0.75);
  EXPECT_EQ(r.cell(0, 0), 1.0);
}

// Two occasions, N = 8, R = 4. Terms (in 1/32): "10" (0,0) 2, (0,1) 1;
// "01" (0,1) 3, (1,1) 12; "11" (0,1) 1; never seen (0,0) 6, (0,1) 3, (1,1) 4.
//   cell(0,0) = (2*2/3 + 4*6/13) / 8 = 31/78
//   cell(0,1) = (2*1/3 + 3/15 + 1 + 4*3/13) / 8 = 68/195
//   cell(1,1) = (12/15 + 4*4/13) / 8 = 33/130
TEST(EntryExitTable, TwoOccasionsByHand) {
  TableCall c{testing::twoOccasions(1), 8.0, {}};
  c.add("10", 2);
  c.add("01", 1);
  c.add("11", 1);
  const TableResult r = run(c);
  EXPECT_EQ(r.histProb, (std::vector<double>{3.0 / 32, 15.0 / 32, 1.0 / 32}));
  EXPECT_EQ(r.unseenProb, 13.0 / 32);
  EXPECT_NEAR(r.cell(0, 0), 31.0 / 78, kCellTolerance);
  EXPECT_NEAR(r.cell(0, 1), 68.0 / 195, kCellTolerance);
  EXPECT_NEAR(r.cell(1, 1), 33.0 / 130, kCellTolerance);
}

// Three occasions, N = 10, R = 4; terms in 1/512: "010" (0,1) 12, (0,2) 9,
// (1,1) 16, (1,2) 12 (P = 49); "101" (0,2) 3 (P = 3); never seen (0,0) 96,
// (0,1) 36, (0,2) 27, (1,1) 48, (1,2) 36, (2,2) 96 (P0 = 339).
TEST(EntryExitTable, ThreeOccasionsByHand) {
  TableCall c{testing::threeOccasions(), 10.0, {}};
  c.add("010", 3);
  c.add("101", 1);
  const TableResult r = run(c);
  EXPECT_EQ(r.histProb, (std::vector<double>{49.0 / 512, 3.0 / 512}));
  EXPECT_EQ(r.unseenProb, 339.0 / 512);
  const double u = 6.0 / 339;  // (N - R) / P0, per unseen term
  const double expected[3][3] = {{96 * u / 10, (36.0 / 49 + 36 * u) / 10, (27.0 / 49 + 1 + 27 * u) / 10},
                                 {0, (48.0 / 49 + 48 * u) / 10, (36.0 / 49 + 36 * u) / 10},
                                 {0, 0, 96 * u / 10}};
  for (int b = 0; b < 3; ++b)
    for (int d = b; d < 3; ++d) EXPECT_NEAR(r.cell(b, d), expected[b][d], kCellTolerance) << b << "," << d;
}

// No history: every cell is (N T0 / P0) / N, and histProb is never touched
// (it is null here).
TEST(EntryExitTable, NoHistoryGivesTheNeverSeenDistribution) {
  const TableCall c{testing::threeOccasions(), 7.0, {}};
  const TableResult r = run(c);
  EXPECT_EQ(r.unseenProb, 339.0 / 512);
  EXPECT_NEAR(r.cell(0, 0), 96.0 / 339, kCellTolerance);
  EXPECT_NEAR(r.cell(1, 2), 36.0 / 339, kCellTolerance);
  EXPECT_NEAR(r.cell(2, 2), 96.0 / 339, kCellTolerance);
  EXPECT_NEAR(tableSum(r), 1.0, 1e-15);
}

// One row and N = R: the unseen part of every cell is 0 and the row's
// posterior alone fills the table, summing to freq / N = 1. "000" is
// admitted only to the cells (b, 2).
TEST(EntryExitTable, SingleRowWithNEqualToR) {
  TableCall c{testing::threeOccasions(), 5.0, {}};
  c.add("000", 5);
  const TableResult r = run(c);
  EXPECT_EQ(r.histProb[0], 159.0 / 512);
  for (int b = 0; b < 3; ++b)
    for (int d = b; d < 2; ++d) EXPECT_EQ(r.cell(b, d), 0.0) << b << "," << d;
  EXPECT_NEAR(r.cell(0, 2), 27.0 / 159, kCellTolerance);
  EXPECT_NEAR(r.cell(1, 2), 36.0 / 159, kCellTolerance);
  EXPECT_NEAR(r.cell(2, 2), 96.0 / 159, kCellTolerance);
  EXPECT_NEAR(tableSum(r), 1.0, 1e-15);
}

TEST(EntryExitTable, CellsSumToOne) {
  for (unsigned seed = 1; seed <= 5; ++seed) EXPECT_NEAR(tableSum(run(irregularCall(seed))), 1.0, 1e-14) << seed;
}

void expectSameOutputs(const TableResult& a, const TableResult& b) {
  ASSERT_EQ(a.entryExit.size(), b.entryExit.size());
  for (std::size_t i = 0; i < a.entryExit.size(); ++i)
    EXPECT_TRUE(testing::sameBits(a.entryExit[i], b.entryExit[i])) << i;
  for (std::size_t h = 0; h < a.histProb.size(); ++h) EXPECT_TRUE(testing::sameBits(a.histProb[h], b.histProb[h]));
  EXPECT_TRUE(testing::sameBits(a.unseenProb, b.unseenProb));
}

// Elements below the diagonal of survival and capture are never used, and
// history values other than 0 and 1 act as non-capture (<= 0) or capture.
TEST(EntryExitTable, IgnoresWhatTheModelDoesNotUse) {
  const TableCall clean = irregularCall(6);
  const TableResult expected = run(clean);
  for (double poison : {testing::kPoison, -kInf, 2.0}) {
    TableCall c = clean;
    testing::poisonUnusedTriangle(c.model, poison);
    expectSameOutputs(run(c), expected);
  }
  TableCall recoded = clean;
  for (auto& row : recoded.seen.rows)
    for (int& v : row) v = v > 0 ? 7 : -3;
  expectSameOutputs(run(recoded), expected);
}

// An impossible history (P = 0) turns every cell it is admitted to into NaN
// and keeps its histProb of 0; P0 = 0 turns every cell on or above the
// diagonal into NaN; N = 0 leaves no finite cell.
TEST(EntryExitTable, DivisionsByZeroFollowIeee) {
  {
    TableCall c{testing::constantModel({0.5, 0.5, 0.0}, {0.5}, {0.5}), 10.0, {}};
    c.add("011", 1);
    c.add("001", 1);  // possible: the miss at 1 is certain
    c.model.C(0, 1) = 0.0;
    c.model.C(1, 1) = 0.0;  // nobody can be caught at 1: "011" has P = 0
    const TableResult r = run(c);
    EXPECT_EQ(r.histProb[0], 0.0);
    EXPECT_GT(r.histProb[1], 0.0);
    for (int b = 0; b <= 1; ++b) EXPECT_TRUE(std::isnan(r.cell(b, 2))) << b;  // "011" admitted to (0,2), (1,2)
    EXPECT_TRUE(std::isfinite(r.cell(0, 0)));
    EXPECT_TRUE(std::isfinite(r.cell(1, 1)));
  }
  {
    TableCall c{testing::constantModel({0.5, 0.5}, {0.5}, {1.0}), 10.0, {}};
    c.add("11", 2);
    const TableResult r = run(c);
    EXPECT_EQ(r.unseenProb, 0.0);
    EXPECT_EQ(r.histProb[0], 0.25);
    for (int b = 0; b < 2; ++b)
      for (int d = b; d < 2; ++d) EXPECT_TRUE(std::isnan(r.cell(b, d))) << b << "," << d;
  }
  {
    TableCall c = irregularCall(3);
    c.popSize = 0.0;
    const TableResult r = run(c);
    for (int b = 0; b < 6; ++b)
      for (int d = b; d < 6; ++d) EXPECT_FALSE(std::isfinite(r.cell(b, d))) << b << "," << d;
  }
}

// With one class of weight 1 the two routines form the same probabilities:
// psibd's histProb and unseenProb are the ordinary-history kernel and P0 bit
// for bit, and the log-likelihood assembled from them is cohmixLk's.
TEST(EntryExitTable, AgreesBitForBitWithTheLogLikelihood) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const TableCall c = irregularCall(seed);
    const TableResult r = run(c);
    Model withClass = c.model;
    withClass.classProb = {1.0};
    const testing::WorkingModel w = testing::workingCopy(withClass);
    for (std::size_t h = 0; h < c.seen.rows.size(); ++h) {
      const int* row = c.seen.rows[h].data();
      const double p = static_cast<double>(freeEntryProbability(w.view(), row, scanHistory(row, 6)));
      EXPECT_TRUE(testing::sameBits(p, r.histProb[h])) << testing::hex(p) << " " << testing::hex(r.histProb[h]);
    }
    EXPECT_TRUE(testing::sameBits(static_cast<double>(unseenProbability(w.view())), r.unseenProb));

    testing::LikCall lik{withClass, c.popSize, {}};
    for (std::size_t h = 0; h < c.seen.rows.size(); ++h) lik.kinds[0].rows.push_back(c.seen.rows[h]);
    lik.kinds[0].freq = c.seen.freq;
    const std::vector<int> noRows;
    HistoryKind kinds[kKindCount] = {{1, static_cast<int>(c.seen.freq.size()), c.seen.freq.data(), nullptr, nullptr},
                                        {2, 0, nullptr, nullptr, nullptr},
                                        {3, 0, nullptr, nullptr, nullptr},
                                        {4, 0, nullptr, nullptr, nullptr},
                                        {5, 0, nullptr, nullptr, nullptr}};
    const std::int64_t seen = seenCount(kinds);
    double assembled = constantTerm(c.popSize, seen, kinds);
    for (std::size_t h = 0; h < r.histProb.size(); ++h) assembled = addRowTerm(assembled, c.seen.freq[h], r.histProb[h]);
    assembled = addUnseenTerm(assembled, c.popSize, seen, r.unseenProb);
    const double direct = testing::callLik(lik).logLik;
    EXPECT_TRUE(testing::sameBits(assembled, direct)) << testing::hex(assembled) << " " << testing::hex(direct);
  }
}

// Calls outside the preconditions read no array (all inputs null here),
// write 0.0 to spareOut and NaN to unseenProb and to every cell there is.
TEST(EntryExitTableRejects, CountsOutsideThePreconditions) {
  const struct {
    int nHist;
    int nOcc;
  } cases[] = {{0, 0}, {3, -1}, {0, INT_MIN}, {-1, 3}, {INT_MIN, 1}};
  for (const auto& c : cases) {
    const double popSize = 10.0;
    std::vector<double> entryExit(c.nOcc > 0 ? static_cast<std::size_t>(c.nOcc * c.nOcc) : 0, 1.0);
    double unseenProb = 1.0, spareOut = 5.0;
    testing::exportTable({c.nHist, c.nOcc, nullptr, nullptr, popSize},
                         {entryExit.empty() ? nullptr : entryExit.data(), nullptr, &unseenProb, &spareOut});
    EXPECT_EQ(spareOut, 0.0);
    EXPECT_TRUE(std::isnan(unseenProb));
    for (double cell : entryExit) EXPECT_TRUE(std::isnan(cell)) << c.nHist << " " << c.nOcc;
  }
}

}  // namespace
}  // namespace cohmix
