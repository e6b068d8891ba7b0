// Histories removed at the last capture (kind 2), left after it (3), with a
// given entry (4) and with a fixed entry (5).
#include <gtest/gtest.h>

#include <climits>

#include "cohmix.h"
#include "fixtures.h"
#include "support/probabilities.h"

namespace cohmix {
namespace {

using testing::LikCall;
using testing::Model;
using testing::freeEntryProbability;
using testing::removedAtLastCaptureProbability;
using testing::leftAfterLastCaptureProbability;
using testing::givenEntryProbability;
using testing::fixedEntryProbability;
using testing::unseenProbability;

Extended kindProbability(int kind, const Model& model, const char* history, int entryOcc = 0) {
  const testing::WorkingModel w = testing::workingCopy(model);
  const ModelView m = w.view();
  const std::vector<int> row = testing::historyRow(history);
  const CaptureSpan span = scanHistory(row.data(), model.nOcc);
  switch (kind) {
    case 1: return freeEntryProbability(m, row.data(), span);
    case 2: return removedAtLastCaptureProbability(m, row.data(), span);
    case 3: return leftAfterLastCaptureProbability(m, row.data(), span);
    case 4: return givenEntryProbability(m, row.data(), span, entryOcc);
    default: return fixedEntryProbability(m, row.data(), span);
  }
}

Model twoOccasionsOneClass() { return testing::twoOccasions(1); }

struct KindCase {
  const char* name;
  int kind;
  Model (*model)();
  const char* history;
  int entryOcc;
  double expected;  // by hand, exact
};

std::ostream& operator<<(std::ostream& os, const KindCase& c) { return os << c.name; }

// Two occasions (class 0 of the fixture: p = 1/2, 1/2, S(0,0) = 1/2,
// C(0,0) = 1/4, C(0,1) = 1/2, C(1,1) = 3/4):
//   g2 "10": 1/2*1/4 = 1/8 (no survival, no departure after the removal)
//   g3 "10": 1/2*(1-1/2)*1/4 = 1/16
//   g2 = g3 "01": 1/2*1/2*3/4*1/2 + 1/2*3/4 = 15/32 (last capture at the end)
//   g4 "01", e = 0: 1/2*3/4*1/2 = 3/16; e = 1: 3/4
//   g4 "10", e = 0: (1-1/2)*1/4 + 1/2*1/4*(1-1/2) = 3/16; "11", e = 0: 1/16
//   g5 "01": E = 1, 1/2*3/4 = 3/8; "10": E = 0, 1/2*3/16 = 3/32
// Three occasions (p = 1/2, 1/4, 1/4; S = 1/2, C = 1/4):
//   g2 "010": 1/2*1/2*3/4*1/4 + 1/4*1/4 = 7/64; g3 "010": half of it, 7/128
//   g4 "010", e = 0: 1/2*1/2*3/4*1/4 + 1/4*3/4*1/4*3/4 = 21/256
//   g4 "010", e = 1: 1/2*1/4 + 1/2*1/4*3/4 = 7/32; g5 "010": 1/4*7/32 = 7/128
//   g5 "001": 1/4*1/4 = 1/16
class KindProbability : public ::testing::TestWithParam<KindCase> {};

TEST_P(KindProbability, MatchesHandCalculation) {
  const KindCase& c = GetParam();
  const double p = static_cast<double>(kindProbability(c.kind, c.model(), c.history, c.entryOcc));
  EXPECT_EQ(p, c.expected) << testing::hex(p);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, KindProbability,
    ::testing::Values(KindCase{"g2_10", 2, twoOccasionsOneClass, "10", 0, 1.0 / 8},
                      KindCase{"g2_01", 2, twoOccasionsOneClass, "01", 0, 15.0 / 32},
                      KindCase{"g2_11", 2, twoOccasionsOneClass, "11", 0, 1.0 / 32},
                      KindCase{"g3_10", 3, twoOccasionsOneClass, "10", 0, 1.0 / 16},
                      KindCase{"g3_01", 3, twoOccasionsOneClass, "01", 0, 15.0 / 32},
                      KindCase{"g4_01_e0", 4, twoOccasionsOneClass, "01", 0, 3.0 / 16},
                      KindCase{"g4_01_e1", 4, twoOccasionsOneClass, "01", 1, 3.0 / 4},
                      KindCase{"g4_10_e0", 4, twoOccasionsOneClass, "10", 0, 3.0 / 16},
                      KindCase{"g4_11_e0", 4, twoOccasionsOneClass, "11", 0, 1.0 / 16},
                      KindCase{"g5_01", 5, twoOccasionsOneClass, "01", 0, 3.0 / 8},
                      KindCase{"g5_10", 5, twoOccasionsOneClass, "10", 0, 3.0 / 32},
                      KindCase{"g5_11", 5, twoOccasionsOneClass, "11", 0, 1.0 / 32},
                      KindCase{"g2_010", 2, testing::threeOccasions, "010", 0, 7.0 / 64},
                      KindCase{"g3_010", 3, testing::threeOccasions, "010", 0, 7.0 / 128},
                      KindCase{"g4_010_e0", 4, testing::threeOccasions, "010", 0, 21.0 / 256},
                      KindCase{"g4_010_e1", 4, testing::threeOccasions, "010", 1, 7.0 / 32},
                      KindCase{"g5_010", 5, testing::threeOccasions, "010", 0, 7.0 / 128},
                      KindCase{"g5_001", 5, testing::threeOccasions, "001", 0, 1.0 / 16}),
    ::testing::PrintToStringParamName());

// Each kind-3 term is the kind-2 term times 1 - S(b, l): isolate one term
// by giving all entry probability to b.
TEST(KindRelations, LeftAfterIsRemovedAtTimesDeparture) {
  const Model base = testing::irregularModel(6, 1, 7);
  for (const char* history : {"011010", "100000", "001100", "000010"}) {
    const std::vector<int> row = testing::historyRow(history);
    const CaptureSpan span = scanHistory(row.data(), 6);
    for (int b = 0; b <= span.firstCap; ++b) {
      Model m = base;
      std::fill(m.entryProb.begin(), m.entryProb.end(), 0.0);
      m.entryProb[static_cast<std::size_t>(b)] = 0.3;
      const double removed = static_cast<double>(kindProbability(2, m, history));
      const double left = static_cast<double>(kindProbability(3, m, history));
      EXPECT_NEAR(left, removed * (1 - m.S(b, span.lastCap)), 1e-15 * removed) << history << " b=" << b;
    }
  }
}

// With the last capture on the final occasion there is no departure factor:
// the two kinds form the same products.
TEST(KindRelations, LeftAfterEqualsRemovedAtWhenLastSeenAtTheEnd) {
  const Model m = testing::irregularModel(6, 3, 8);
  for (const char* history : {"010001", "100001", "000001", "000000"}) {
    const double removed = static_cast<double>(kindProbability(2, m, history));
    const double left = static_cast<double>(kindProbability(3, m, history));
    EXPECT_TRUE(testing::sameBits(left, removed)) << history << " " << testing::hex(left) << " " << testing::hex(removed);
  }
}

// A row with no capture scans to the last occasion: in kinds 2 and 3 it
// enters anywhere and is never caught up to the end, the same paths as an
// ordinary row without captures.
TEST(KindRelations, UncapturedRowMatchesOrdinaryRow) {
  const Model m = testing::irregularModel(5, 2, 9);
  const double ordinary = static_cast<double>(kindProbability(1, m, "00000"));
  for (int kind : {2, 3})
    EXPECT_TRUE(testing::sameBits(static_cast<double>(kindProbability(kind, m, "00000")), ordinary)) << kind;
}

// Kinds 2 and 3 depend on nothing after the last capture l: no survival at
// t >= l (kind 2) or t > l (kind 3), no capture after l. A first capture at
// 0 admits the single entry b = 0: no other entry probability is read.
TEST(KindRelations, RemovedAndLeftReadNothingAfterTheLastCapture) {
  const Model clean = testing::irregularModel(6, 2, 10);
  for (const char* history : {"011000", "100100", "001010"}) {
    const std::vector<int> row = testing::historyRow(history);
    const CaptureSpan span = scanHistory(row.data(), 6);
    for (int kind : {2, 3}) {
      Model m = clean;
      for (int k = 0; k < m.nClass; ++k)
        for (int b = 0; b < m.nOcc; ++b) {
          for (int t = span.lastCap + (kind == 3 ? 1 : 0); t < m.nOcc - 1; ++t)
            if (b < m.nOcc - 1) m.S(b, t, k) = testing::kPoison;
          for (int t = span.lastCap + 1; t < m.nOcc; ++t) m.C(b, t, k) = testing::kPoison;
        }
      if (span.firstCap == 0)
        for (std::size_t b = 1; b < m.entryProb.size(); ++b) m.entryProb[b] = testing::kPoison;
      const double expected = static_cast<double>(kindProbability(kind, clean, history));
      const double poisoned = static_cast<double>(kindProbability(kind, m, history));
      EXPECT_TRUE(std::isfinite(poisoned));
      EXPECT_TRUE(testing::sameBits(poisoned, expected)) << history << " kind " << kind;
    }
  }
}

// One occasion: removed or left, the animal was caught (or not) at 0 and no
// survival is read (the survival array is empty and null).
TEST(KindRelations, OneOccasionReadsNoSurvival) {
  for (int kind : {2, 3}) {
    LikCall c{testing::oneOccasion(), 5.0, {}};
    c.model.survival.clear();
    c.add(kind, "1", 2);
    c.add(kind, "1", 1);
    // N = 5, R = 3: log 5!/(2! 2! 1!) + 3 log 1/4 (both rows) + 2 log 3/4
    const double expected = testing::lgam(6) - testing::lgam(3) - testing::lgam(3) - testing::lgam(2) +
                            3 * std::log(0.25) + 2 * std::log(0.75);
    EXPECT_NEAR(testing::callLik(c).logLik, expected, 1e-14) << kind;
  }
}

LikCall variantCall() {
  LikCall c{testing::irregularModel(5, 2, 11), 80.0, {}};
  c.add(1, "01101", 3);
  c.add(1, "00010", 2);
  for (int g = 2; g <= 5; ++g) {
    c.add(g, "01100", 2, 1);
    c.add(g, "10010", 1, 0);
  }
  return c;
}

// Kind 4 is outside the multinomial count: a new row of frequency m adds
// m log P and leaves the constant and the unseen term alone. Rows of kinds
// 2, 3 and 5 also raise R by m, which moves both.
TEST(KindCounting, NewRowChangesLogLikByItsCount) {
  const char* history = "00110";
  const int m = 3;
  for (int kind = 2; kind <= 5; ++kind) {
    const LikCall before = variantCall();
    LikCall after = before;
    after.add(kind, history, m, 1);
    const double logP = std::log(static_cast<double>(kindProbability(kind, before.model, history, 1)));
    double expected = m * logP;
    if (kind != 4) {
      int seen = 0;
      for (int g : {0, 1, 2, 4})
        for (int f : before.kinds[static_cast<std::size_t>(g)].freq) seen += f;
      const double unseenBefore = before.popSize - seen;
      const testing::WorkingModel w = testing::workingCopy(before.model);
      const double logP0 = std::log(static_cast<double>(unseenProbability(w.view())));
      expected += testing::lgam(unseenBefore + 1) - testing::lgam(unseenBefore - m + 1) - testing::lgam(m + 1) -
                  m * logP0;
    }
    const double change = testing::callLik(after).logLik - testing::callLik(before).logLik;
    EXPECT_NEAR(change, expected, 1e-11) << "kind " << kind;
  }
}

// An entry occasion outside 0 .. firstCap makes the row, and so logLik, NaN,
// whatever its frequency; in-range entries give finite values.
TEST(GivenEntry, OutOfRangeEntryMakesLogLikNaN) {
  const struct {
    int entryOcc;
    int freq;
    bool finite;
  } cases[] = {{0, 1, true},   {2, 1, true},        {2, 0, true},          {3, 1, false},
               {4, 1, false},  {5, 1, false},       {-1, 1, false},        {-1, 0, false},
               {INT_MAX, 1, false}, {INT_MIN, 1, false}};
  for (const auto& c : cases) {
    LikCall call = variantCall();
    call.add(4, "00110", c.freq, c.entryOcc);  // firstCap = 2
    const testing::LikResult r = testing::callLik(call);
    EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
    EXPECT_EQ(std::isfinite(r.logLik), c.finite) << c.entryOcc << " " << r.logLik;
    if (!c.finite) {
      EXPECT_TRUE(std::isnan(r.logLik)) << c.entryOcc;
    }
  }
}

// All five kinds together, by hand on the two-occasion fixture, N = 20:
// R = 3 (g1) + 2 (g2) + 3 (g3) + 3 (g5) = 11; kind 4's 4 animals are not in R.
TEST(AllKinds, LogLikMatchesHandCalculation) {
  using testing::lgam;
  LikCall c{testing::twoOccasions(1), 20.0, {}};
  c.add(1, "10", 2);
  c.add(1, "01", 1);
  c.add(2, "10", 1);
  c.add(2, "11", 1);
  c.add(3, "10", 1);
  c.add(3, "01", 2);
  c.add(4, "01", 3, 0);
  c.add(4, "10", 1, 0);
  c.add(5, "01", 1);
  c.add(5, "10", 2);
  const double expected = lgam(21) - lgam(10) - (lgam(3) + lgam(2)) - (lgam(2) + lgam(2)) - (lgam(2) + lgam(3)) -
                          (lgam(2) + lgam(3)) + 2 * std::log(3.0 / 32) + std::log(15.0 / 32) + std::log(1.0 / 8) +
                          std::log(1.0 / 32) + std::log(1.0 / 16) + 2 * std::log(15.0 / 32) +
                          3 * std::log(3.0 / 16) + std::log(3.0 / 16) + std::log(3.0 / 8) + 2 * std::log(3.0 / 32) +
                          9 * std::log(13.0 / 32);
  const testing::LikResult r = testing::callLik(c);
  EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
  EXPECT_NEAR(r.logLik, expected, 1e-13 * std::fabs(expected));
}

}  // namespace
}  // namespace cohmix
