// What cohmixLk reads and ignores, its IEEE results at zero probabilities,
// and the calls it rejects.
#include <gtest/gtest.h>

#include <climits>

#include "cohmix.h"
#include "fixtures.h"

namespace cohmix {
namespace {

using testing::LikCall;
using testing::LikResult;
using testing::Model;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every kind with two or more rows.
LikCall allKinds(Model model) {
  LikCall c{std::move(model), 60.5, {}};
  c.add(1, "01101", 3);
  c.add(1, "00010", 2);
  c.add(1, "00000", 1);
  c.add(2, "11000", 1);
  c.add(2, "00101", 2);
  c.add(3, "01100", 2);
  c.add(3, "10001", 1);
  c.add(4, "01010", 4, 0);
  c.add(4, "00110", 1, 2);
  c.add(5, "00111", 2);
  c.add(5, "10100", 1);
  return c;
}

void expectSameBits(const LikResult& a, const LikResult& b) {
  EXPECT_TRUE(testing::sameBits(a.logLik, b.logLik)) << testing::hex(a.logLik) << " vs " << testing::hex(b.logLik);
  EXPECT_EQ(a.status, b.status);
}

TEST(LogLikReads, NeverTheElementsBelowTheDiagonal) {
  const LikCall clean = allKinds(testing::irregularModel(5, 2, 1));
  const LikResult expected = testing::callLik(clean);
  ASSERT_TRUE(std::isfinite(expected.logLik));
  for (double poison : {testing::kPoison, kInf, -3.0, 0.5}) {
    LikCall c = clean;
    testing::poisonUnusedTriangle(c.model, poison);
    expectSameBits(testing::callLik(c), expected);
  }
}

TEST(LogLikReads, NeitherTheEntryValueOfLogLikNorOfStatus) {
  const LikCall c = allKinds(testing::irregularModel(5, 3, 2));
  const LikResult expected = testing::callLik(c);
  EXPECT_EQ(expected.status, COHMIX_STATUS_DONE);
  for (double entry : {testing::kPoison, -kInf, 0.0, 1e300})
    for (int status : {COHMIX_STATUS_EVALUATING, -1, INT_MAX}) expectSameBits(testing::callLik(c, entry, status), expected);
}

// A kind 2 to 5 with a single row takes no part: whatever the row holds,
// the result is that of the call without it.
TEST(LogLikParticipation, LoneRowOfAVariantKindIsIgnored) {
  for (int kind = 2; kind <= 5; ++kind) {
    LikCall without = allKinds(testing::irregularModel(5, 2, 3));
    without.kinds[static_cast<std::size_t>(kind - 1)] = {};
    LikCall lone = without;
    lone.add(kind, "-7000", INT_MAX, -9);
    expectSameBits(testing::callLik(lone), testing::callLik(without));
  }
}

// ... and none of its arrays is even read: they may be null.
TEST(LogLikParticipation, LoneRowArraysAreNotRead) {
  const Model m = testing::twoOccasions(1);
  const int one = 1, nOcc = 2, nClass = 1, freq1[1] = {2}, hist1[2] = {1, 0};
  const double popSize = 4.0;
  LikResult r{0.0, -1};
  cohmixLk(&one, freq1, &one, nullptr, &one, nullptr, &one, nullptr, &one, nullptr, &nOcc, &nClass, nullptr, hist1,
           nullptr, nullptr, nullptr, nullptr, &popSize, m.entryProb.data(), m.classProb.data(), m.survival.data(),
           m.capture.data(), &r.logLik, &r.status);
  LikCall kindOneOnly{m, 4.0, {}};
  kindOneOnly.add(1, "10", 2);
  expectSameBits(r, testing::callLik(kindOneOnly));
}

// A single row of kind 1 counts: N = 3, one row "1" of frequency 2, so
// log 3!/(1! 2!) + 2 log 1/4 + log 3/4.
TEST(LogLikParticipation, LoneRowOfKindOneCounts) {
  LikCall c{testing::oneOccasion(), 3.0, {}};
  c.add(1, "1", 2);
  const double expected = testing::lgam(4) - testing::lgam(2) - testing::lgam(3) + 2 * std::log(0.25) + std::log(0.75);
  EXPECT_NEAR(testing::callLik(c).logLik, expected, 1e-14);
}

// Frequencies whose 32-bit sum overflows are counted exactly.
TEST(LogLikCounting, SeenCountBeyondThirtyTwoBits) {
  LikCall c{testing::oneOccasion(), 4294967296.0, {}};
  c.add(1, "1", INT_MAX);
  c.add(1, "0", INT_MAX);
  const double m = INT_MAX;
  const double expected = testing::lgam(4294967297.0) - testing::lgam(3) - 2 * testing::lgam(m + 1) +
                          m * std::log(0.25) + m * std::log(0.75) + 2 * std::log(0.75);
  const LikResult r = testing::callLik(c);
  EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
  EXPECT_NEAR(r.logLik, expected, 1e-4);
}

struct IeeeCase {
  const char* name;
  LikCall call;
  double expected;  // -Inf, NaN, or a finite value checked to 1e-13
};

std::ostream& operator<<(std::ostream& os, const IeeeCase& c) { return os << c.name; }

std::vector<IeeeCase> ieeeCases() {
  std::vector<IeeeCase> cases;
  const auto twoRows = [](Model m, double popSize, int freq2 = 1) {
    LikCall c{std::move(m), popSize, {}};
    c.add(1, "10", 2);
    c.add(1, "01", freq2);
    return c;
  };
  // N = R: (N - R) log P0 = 0, so only the constant and the row terms remain.
  cases.push_back({"n_equals_r", twoRows(testing::twoOccasions(1), 3.0),
                   testing::lgam(4) - testing::lgam(1) - testing::lgam(3) - testing::lgam(2) +
                       2 * std::log(3.0 / 32) + std::log(15.0 / 32)});
  // No class: every probability is an empty sum, 0.
  Model noClass = testing::twoOccasions(1);
  noClass.nClass = 0;
  noClass.classProb.clear();
  noClass.survival.clear();
  noClass.capture.clear();
  cases.push_back({"no_class", twoRows(noClass, 5.0), -kInf});
  cases.push_back({"no_class_zero_frequency", twoRows(noClass, 5.0, 0), testing::kPoison});
  cases.push_back({"no_class_n_equals_r", twoRows(noClass, 3.0), testing::kPoison});
  // Never caught: a history with captures has probability 0.
  cases.push_back({"impossible_history", twoRows(testing::constantModel({0.5, 0.5}, {0.5}, {0.0}), 5.0), -kInf});
  cases.push_back(
      {"impossible_history_zero_frequency", twoRows(testing::constantModel({0.5, 0.5}, {0.5}, {0.0}), 5.0, 0),
       testing::kPoison});
  // Always caught while present: P0 = 0.
  LikCall sure = twoRows(testing::constantModel({0.5, 0.5}, {0.5}, {1.0}), 5.0);
  sure.kinds[0] = {};
  sure.add(1, "11", 2);
  sure.add(1, "10", 1);
  cases.push_back({"never_unseen", sure, -kInf});
  sure.popSize = 3.0;
  cases.push_back({"never_unseen_n_equals_r", sure, testing::kPoison});
  return cases;
}

class LogLikIeee : public ::testing::TestWithParam<IeeeCase> {};

TEST_P(LogLikIeee, PassesThroughAsArithmeticGivesIt) {
  const IeeeCase& c = GetParam();
  const LikResult r = testing::callLik(c.call);
  EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
  if (std::isnan(c.expected))
    EXPECT_TRUE(std::isnan(r.logLik)) << r.logLik;
  else if (std::isinf(c.expected))
    EXPECT_EQ(r.logLik, c.expected);
  else
    EXPECT_NEAR(r.logLik, c.expected, 1e-13 * std::fabs(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogLikIeee, ::testing::ValuesIn(ieeeCases()), ::testing::PrintToStringParamName());

// Calls outside the preconditions are refused before any array is read:
// every array pointer here is null.
TEST(LogLikRejects, CountsOutsideThePreconditions) {
  struct Counts {
    int n[5];
    int nOcc;
    int nClass;
  };
  const Counts cases[] = {{{0, 0, 0, 0, 0}, 0, 1},       {{0, 0, 0, 0, 0}, -1, 1},      {{0, 0, 0, 0, 0}, INT_MIN, 1},
                          {{0, 0, 0, 0, 0}, 3, -1},      {{0, 0, 0, 0, 0}, 3, INT_MIN}, {{-1, 0, 0, 0, 0}, 3, 1},
                          {{0, -1, 0, 0, 0}, 3, 1},      {{0, 0, -1, 0, 0}, 3, 1},      {{0, 0, 0, -1, 0}, 3, 1},
                          {{0, 0, 0, 0, INT_MIN}, 3, 1}, {{5, 5, 5, 5, 5}, 0, 1}};
  for (const Counts& c : cases) {
    const double popSize = 10.0;
    double logLik = 1.0;
    int status = -1;
    testing::exportLk(testing::countsOnly(c.n, c.nOcc, c.nClass, popSize), &logLik, &status);
    EXPECT_TRUE(std::isnan(logLik)) << c.nOcc << " " << c.nClass;
    EXPECT_EQ(status, COHMIX_STATUS_BAD_COUNTS) << c.nOcc << " " << c.nClass;
  }
}

}  // namespace
}  // namespace cohmix
