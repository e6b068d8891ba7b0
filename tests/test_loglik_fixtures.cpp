// Hand-checked probabilities and log-likelihoods of ordinary histories
// (entry and departure unknown) and of the never-seen animal.
#include <gtest/gtest.h>

#include "cohmix.h"
#include "fixtures.h"
#include "support/probabilities.h"

namespace cohmix {
namespace {

using testing::Model;
using testing::freeEntryProbability;
using testing::unseenProbability;

// The model is held as a function pointer, so it is built in the test body and not when the cases
// are registered.
struct ProbabilityCase {
  const char* name;
  Model (*model)();
  const char* history;
  double expected;  // worked out by hand, exact
};

// PrintToStringParamName turns this output into the test's name, so each name must be unique
// within its suite and hold only letters, digits and underscores.
std::ostream& operator<<(std::ostream& os, const ProbabilityCase& c) { return os << c.name; }

// The case table needs functions without arguments, so these two fix the class count.
Model twoOccasionsOneClass() { return testing::twoOccasions(1); }
Model twoOccasionsTwoClasses() { return testing::twoOccasions(2); }

// nOcc = 2, class 0, paths (b, d):
//   "10": (0,0) 1/2*1/2*1/4 + (0,1) 1/2*1/2*1/4*1/2            = 3/32
//   "01": (0,1) 1/2*1/2*3/4*1/2 + (1,1) 1/2*3/4                = 15/32
//   "11": (0,1) 1/2*1/2*1/4*1/2                                = 1/32
// class 1: "10" 15/64, "01" 17/64, "11" 1/64; with weights 1/2 the mixture
// gives 21/128, 47/128, 3/128.
// nOcc = 3 (S = 1/2, C = 1/4):
//   "010": (0,1) 3/128 + (0,2) 9/512 + (1,1) 1/32 + (1,2) 3/128 = 49/512
//   "101": (0,2) 1/2*1/4*1/4*3/4*1/4                            = 3/512
//   "000": scans to 2, 2: (0,2) 27/512 + (1,2) 36/512 + (2,2) 96/512 = 159/512
class FreeEntryProbability : public ::testing::TestWithParam<ProbabilityCase> {};

TEST_P(FreeEntryProbability, MatchesHandCalculation) {
  const ProbabilityCase& c = GetParam();
  const testing::WorkingModel w = testing::workingCopy(c.model());
  const std::vector<int> row = testing::historyRow(c.history);
  const Extended p = freeEntryProbability(w.view(), row.data(), scanHistory(row.data(), w.model.nOcc));
  // Exact equality is possible because the expected values have powers of two as denominators,
  // such as 49/512, and so have no rounding error as doubles.
  EXPECT_EQ(static_cast<double>(p), c.expected) << testing::hex(static_cast<double>(p));
}

// The one-occasion rows show that only the sign matters: "7" gives the 1/4 of "1", and "-" gives
// the 3/4 of "0".
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FreeEntryProbability,
    ::testing::Values(ProbabilityCase{"one_occasion_caught", testing::oneOccasion, "1", 0.25},
                      ProbabilityCase{"one_occasion_value_7", testing::oneOccasion, "7", 0.25},
                      ProbabilityCase{"one_occasion_missed", testing::oneOccasion, "0", 0.75},
                      ProbabilityCase{"one_occasion_negative", testing::oneOccasion, "-", 0.75},
                      ProbabilityCase{"two_occasions_10", twoOccasionsOneClass, "10", 3.0 / 32},
                      ProbabilityCase{"two_occasions_01", twoOccasionsOneClass, "01", 15.0 / 32},
                      ProbabilityCase{"two_occasions_11", twoOccasionsOneClass, "11", 1.0 / 32},
                      ProbabilityCase{"two_classes_10", twoOccasionsTwoClasses, "10", 21.0 / 128},
                      ProbabilityCase{"two_classes_01", twoOccasionsTwoClasses, "01", 47.0 / 128},
                      ProbabilityCase{"two_classes_11", twoOccasionsTwoClasses, "11", 3.0 / 128},
                      ProbabilityCase{"three_occasions_010", testing::threeOccasions, "010", 49.0 / 512},
                      ProbabilityCase{"three_occasions_101", testing::threeOccasions, "101", 3.0 / 512},
                      ProbabilityCase{"three_occasions_000", testing::threeOccasions, "000", 159.0 / 512}),
    ::testing::PrintToStringParamName());

// P0 by hand: one occasion 3/4; two occasions 3/16 + 3/32 + 1/8 = 13/32 for
// class 0 and 31/64 for class 1 (mixture 57/128); three occasions 339/512.
TEST(UnseenProbability, MatchesHandCalculation) {
  // P0 sums over every entry and exit pair, while the row "000" is held to exits at the last
  // occasion. For three occasions that adds (0,0) 96/512, (0,1) 36/512 and (1,1) 48/512 to the
  // row's 159/512, giving 339/512.
  const struct {
    Model model;
    double expected;
  } cases[] = {{testing::oneOccasion(), 0.75},
               {testing::twoOccasions(1), 13.0 / 32},
               {testing::twoOccasions(2), 57.0 / 128},
               {testing::threeOccasions(), 339.0 / 512}};
  for (const auto& c : cases) {
    const testing::WorkingModel w = testing::workingCopy(c.model);
    EXPECT_EQ(static_cast<double>(unseenProbability(w.view())), c.expected) << c.model.nOcc;
  }
}

// In a one-class model every animal is either seen with some history or
// never seen: the probabilities of all histories and P0 add up to 1.
TEST(UnseenProbability, CompletesTheHistoryProbabilities) {
  const testing::WorkingModel w = testing::workingCopy(testing::twoOccasions(2));
  // P0 already stands for the history "00", so the loop leaves that row out; adding it would count
  // the same animals twice. With two classes the sum is 57/128 + 21/128 + 47/128 + 3/128 = 1.
  Extended total = unseenProbability(w.view());
  for (const char* h : {"10", "01", "11"}) {
    const std::vector<int> row = testing::historyRow(h);
    total += freeEntryProbability(w.view(), row.data(), scanHistory(row.data(), 2));
  }
  EXPECT_EQ(static_cast<double>(total), 1.0);
}

// Unlike ProbabilityCase, this holds the complete call: model, N and the grouped rows with their
// frequencies.
struct LogLikCase {
  const char* name;
  testing::LikCall call;
  double expected;
};

std::ostream& operator<<(std::ostream& os, const LogLikCase& c) { return os << c.name; }

// Each expected value is lgam(N + 1) - lgam(N - R + 1), less lgam(f + 1) for each row, plus f log
// P(h) for each row and (N - R) log P0. R is the sum of the frequencies f, and the P values are
// those checked by the probability tests above.
std::vector<LogLikCase> logLikCases() {
  using testing::lgam;
  std::vector<LogLikCase> cases;
  {  // N = 6, R = 3: log 6!/(3! 2! 1!) + 2 log 1/4 + log 3/4 + 3 log 3/4
    testing::LikCall c{testing::oneOccasion(), 6.0, {}};
    c.add(1, "1", 2);
    c.add(1, "0", 1);
    // With one occasion a missed row and an unseen animal both have probability 3/4, so the one
    // "0" row and the three unseen animals merge into 4 log 3/4.
    cases.push_back({"one_occasion", c,
                     lgam(7) - lgam(4) - lgam(3) - lgam(2) + 2 * std::log(0.25) + 4 * std::log(0.75)});
  }
  {  // N = 8, R = 4
    testing::LikCall c{testing::twoOccasions(1), 8.0, {}};
    c.add(1, "10", 2);
    c.add(1, "01", 1);
    c.add(1, "11", 1);
    // lgam(3) belongs to the row of frequency 2, and 2 lgam(2) to the two rows of frequency 1.
    // Those last terms are zero but keep the formula complete.
    cases.push_back({"two_occasions", c,
                     lgam(9) - lgam(5) - lgam(3) - 2 * lgam(2) + 2 * std::log(3.0 / 32) + std::log(15.0 / 32) +
                         std::log(1.0 / 32) + 4 * std::log(13.0 / 32)});
  }
  {  // the same animals under the two-class mixture
    testing::LikCall c{testing::twoOccasions(2), 8.0, {}};
    c.add(1, "10", 2);
    c.add(1, "01", 1);
    c.add(1, "11", 1);
    // Only the probabilities differ from the one-class case. Classes are mixed before the log is
    // taken: "10" uses log 21/128, not an average of the two classes' logs.
    cases.push_back({"two_classes", c,
                     lgam(9) - lgam(5) - lgam(3) - 2 * lgam(2) + 2 * std::log(21.0 / 128) + std::log(47.0 / 128) +
                         std::log(3.0 / 128) + 4 * std::log(57.0 / 128)});
  }
  {  // N = 10.5 need not be whole; R = 4
    testing::LikCall c{testing::threeOccasions(), 10.5, {}};
    c.add(1, "010", 3);
    c.add(1, "101", 1);
    // The unseen count is 10.5 - 4 = 6.5. It weights log P0 as it stands, and lgam(7.5) takes the
    // place of a factorial.
    cases.push_back({"three_occasions", c,
                     lgam(11.5) - lgam(7.5) - lgam(4) - lgam(2) + 3 * std::log(49.0 / 512) +
                         std::log(3.0 / 512) + 6.5 * std::log(339.0 / 512)});
  }
  return cases;
}

class LogLik : public ::testing::TestWithParam<LogLikCase> {};

TEST_P(LogLik, MatchesHandCalculation) {
  const LogLikCase& c = GetParam();
  const testing::LikResult r = testing::callLik(c.call);
  EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
  // The logs and lgam values are rounded, so the match is relative here and not exact. A new case
  // whose expected value is 0 would have zero tolerance.
  EXPECT_NEAR(r.logLik, c.expected, 1e-13 * std::fabs(c.expected));
}

// ValuesIn copies the cases out of the temporary vector, so the tests do not depend on its
// lifetime.
INSTANTIATE_TEST_SUITE_P(Fixtures, LogLik, ::testing::ValuesIn(logLikCases()), ::testing::PrintToStringParamName());

}  // namespace
}  // namespace cohmix
