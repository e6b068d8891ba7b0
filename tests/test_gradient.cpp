// The gradient of the log-likelihood: a hand-derived two-occasion fixture,
// then central differences of cohmixLk itself over all five history kinds,
// 0 to 3 classes, designs by occasion (the entry-free route) and by entry,
// 1 to 30 occasions; the two routes against each other; rejections and
// degenerate values.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cohmix.h"
#include "common/layout.h"
#include "fixtures.h"
#include "support/fitting_calls.h"
#include "support/splitmix.h"

namespace cohmix {
namespace {

using testing::callGradient;
using testing::callLik;
using testing::GradientResult;
using testing::LikCall;
using testing::Model;

// Two occasions, one class (testing::twoOccasions(1): p = 1/2, 1/2, w = 1,
// S = S(0,0) = 1/2, C(0,0) = 1/4, C(0,1) = 1/2, C(1,1) = 3/4), ordinary
// histories "10" x 1, "01" x 2, "11" x 1, so R = 4, and N = 8:
//   P10 = w p0 C00 ((1-S) + S (1-C01))   = 3/32
//   P01 = w p0 S (1-C00) C01 + w p1 C11  = 15/32
//   P11 = w p0 S C00 C01                 = 1/32
//   P0  = w p0 (1-C00) ((1-S) + S (1-C01)) + w p1 (1-C11) = 13/32
// and d logL = sum m dP/P + (N-R) dP0/P0 (each P is linear in each factor):
//   p0:  dP = 3/16, 3/16, 1/16; dP0 = 9/16
//        2 + 2 (3/16)/(15/32) + 2 + 4 (9/16)/(13/32) = 2 + 4/5 + 2 + 72/13 = 672/65
//   p1:  dP01 = C11 = 3/4, dP0 = 1/4:  16/5 + 32/13 = 368/65
//   w:   every P is w times the rest, w = 1:  1 + 2 + 1 + 4 = 8
//   S:   dP10 = -p0 C00 C01 = -1/16, dP01 = 3/16, dP11 = 1/16, dP0 = -p0 (1-C00) C01 = -3/16
//        -2/3 + 4/5 + 2 - 24/13 = 56/195
//   C00: dP10 = 3/8, dP01 = -p0 S C01 = -1/8, dP11 = 1/8, dP0 = -3/8
//        4 - 8/15 + 4 - 48/13 = 736/195
//   C01: dP10 = -p0 C00 S = -1/16, dP01 = 3/16, dP11 = 1/16, dP0 = -3/16:  56/195
//   C11: dP01 = p1 = 1/2, dP0 = -1/2:  32/15 - 64/13 = -544/195
//   C10: b > t, never part of a path: 0
//   N:   psi(9) - psi(5) + log P0 = 1/5 + 1/6 + 1/7 + 1/8 + log(13/32) = 533/840 + log(13/32)
TEST(Gradient, MatchesHandDerivationOnTwoOccasions) {
  LikCall c{testing::twoOccasions(1), 8.0, {}};
  c.add(1, "10", 1);
  c.add(1, "01", 2);
  c.add(1, "11", 1);
  for (GradientRoute route : {GradientRoute::Auto, GradientRoute::PerEntry}) {
    const GradientResult r = callGradient(c, route);
    ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
    EXPECT_DOUBLE_EQ(r.logLik, callLik(c).logLik);
    EXPECT_DOUBLE_EQ(r.entryProb[0], 672.0 / 65);
    EXPECT_DOUBLE_EQ(r.entryProb[1], 368.0 / 65);
    EXPECT_DOUBLE_EQ(r.classProb[0], 8.0);
    EXPECT_DOUBLE_EQ(r.survival[0], 56.0 / 195);
    EXPECT_DOUBLE_EQ(r.capture[0], 736.0 / 195);  // C(0,0) at 0 + 2*0
    EXPECT_EQ(r.capture[1], 0.0);                 // C(1,0), b > t
    EXPECT_DOUBLE_EQ(r.capture[2], 56.0 / 195);   // C(0,1)
    EXPECT_DOUBLE_EQ(r.capture[3], -544.0 / 195); // C(1,1)
    EXPECT_DOUBLE_EQ(r.popSize, 533.0 / 840 + std::log(13.0 / 32));
  }
}

// ---------------------------------------------------------------------------
// Central differences of the library's own log-likelihood.

using testing::kAllKinds;
using testing::kOrdinaryOnly;
using testing::kVariantKinds;
using testing::randomCall;

struct DifferenceCase {
  const char* name;
  testing::RandomCallSpec spec;
};

std::ostream& operator<<(std::ostream& os, const DifferenceCase& c) { return os << c.name; }

// One free parameter: where it lives in the call, and its derivative.
struct Parameter {
  std::string name;
  double* value;
  double derivative;
};

std::vector<Parameter> parameters(LikCall& call, const GradientResult& r) {
  Model& m = call.model;
  std::vector<Parameter> out{{"N", &call.popSize, r.popSize}};
  for (int b = 0; b < m.nOcc; ++b)
    out.push_back({"entry " + std::to_string(b), &m.entryProb[static_cast<std::size_t>(b)],
                   r.entryProb[static_cast<std::size_t>(b)]});
  for (int k = 0; k < m.nClass; ++k)
    out.push_back({"class " + std::to_string(k), &m.classProb[static_cast<std::size_t>(k)],
                   r.classProb[static_cast<std::size_t>(k)]});
  for (int k = 0; k < m.nClass; ++k)
    for (int t = 0; t < m.nOcc; ++t)
      for (int b = 0; b <= t; ++b) {
        const std::string at = "(" + std::to_string(b) + "," + std::to_string(t) + "," + std::to_string(k) + ")";
        const std::size_t c = &m.C(b, t, k) - m.capture.data();
        out.push_back({"C" + at, &m.C(b, t, k), r.capture[c]});
        if (t < m.nOcc - 1) {
          const std::size_t s = &m.S(b, t, k) - m.survival.data();
          out.push_back({"S" + at, &m.S(b, t, k), r.survival[s]});
        }
      }
  return out;
}

// Richardson-extrapolated central difference of cohmixLk in one parameter:
// (4 D(h/2) - D(h)) / 3 leaves an O(h^4) error. logL is multilinear in the
// probabilities, so its higher derivatives are those of log(a + b x):
// with x >= 0.1 and h = 1e-4 the truncation is far below 1e-6 relative.
double centralDifference(LikCall& call, double* x, double h) {
  const double x0 = *x;
  auto at = [&](double v) {
    *x = v;
    return callLik(call).logLik;
  };
  const double wide = (at(x0 + h) - at(x0 - h)) / (2 * h);
  const double narrow = (at(x0 + h / 2) - at(x0 - h / 2)) / h;
  *x = x0;
  return (4 * narrow - wide) / 3;
}

class GradientDifferences : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(GradientDifferences, MatchCentralDifferencesOfTheLogLikelihood) {
  const DifferenceCase& c = GetParam();
  LikCall call = randomCall(c.spec);
  const GradientResult r = callGradient(call);
  ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
  const double logLik = callLik(call).logLik;
  ASSERT_TRUE(std::isfinite(logLik));
  EXPECT_NEAR(r.logLik, logLik, 1e-12 * std::fabs(logLik));

  std::vector<Parameter> all = parameters(call, r);
  // Large models: N and a seeded sample of the other parameters.
  testing::SplitMix pick{c.spec.seed ^ 0x5a5a};
  std::vector<Parameter> checked;
  const std::size_t budget = 160;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i == 0 || all.size() <= budget || pick.below(static_cast<int>(all.size())) < static_cast<int>(budget))
      checked.push_back(all[i]);
  for (const Parameter& p : checked) {
    const double h = p.value == &call.popSize ? 1e-3 * call.popSize : 1e-4;
    const double numeric = centralDifference(call, p.value, h);
    // logL itself is rounded at each of its updates, so the difference
    // carries a noise of about a few ulp(logL) / h, which bounds what can
    // be asked of derivatives near 0.
    const double noise = 64 * std::numeric_limits<double>::epsilon() * (std::fabs(logLik) + 1) / h;
    EXPECT_NEAR(p.derivative, numeric, 1e-6 * std::fabs(numeric) + noise) << p.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GradientDifferences,
    ::testing::Values(DifferenceCase{"one_occasion_one_class", {1, 1, false, kAllKinds, 3, 1}},
                      DifferenceCase{"one_occasion_two_classes_by_entry", {1, 2, true, kAllKinds, 2, 2}},
                      DifferenceCase{"two_occasions_one_class", {2, 1, false, kAllKinds, 3, 3}},
                      DifferenceCase{"two_occasions_three_classes_by_entry", {2, 3, true, kAllKinds, 3, 4}},
                      DifferenceCase{"three_occasions_two_classes", {3, 2, false, kAllKinds, 4, 5}},
                      DifferenceCase{"four_occasions_one_class_by_entry", {4, 1, true, kAllKinds, 4, 6}},
                      DifferenceCase{"five_occasions_three_classes", {5, 3, false, kAllKinds, 5, 7}},
                      DifferenceCase{"seven_occasions_two_classes_by_entry", {7, 2, true, kAllKinds, 5, 8}},
                      DifferenceCase{"eight_occasions_ordinary_only", {8, 1, false, kOrdinaryOnly, 20, 9}},
                      DifferenceCase{"ten_occasions_variant_kinds_only", {10, 2, false, kVariantKinds, 6, 10}},
                      DifferenceCase{"ten_occasions_variant_kinds_by_entry", {10, 2, true, kVariantKinds, 6, 11}},
                      DifferenceCase{"thirteen_occasions_two_classes_by_entry", {13, 2, true, kAllKinds, 6, 12}},
                      DifferenceCase{"thirteen_occasions_three_classes", {13, 3, false, kAllKinds, 6, 13}},
                      DifferenceCase{"thirty_occasions_one_class", {30, 1, false, kAllKinds, 6, 14}},
                      DifferenceCase{"thirty_occasions_two_classes", {30, 2, false, kAllKinds, 5, 15}},
                      DifferenceCase{"thirty_occasions_three_classes_by_entry", {30, 3, true, kAllKinds, 4, 16}}),
    [](const ::testing::TestParamInfo<DifferenceCase>& param) { return std::string(param.param.name); });

// The entry-free route (one pass per row and class, entries spread once per
// call) and the entry-by-entry route compute the same sums in another order:
// they agree to rounding on every derivative of a design by occasion.
TEST(Gradient, EntryFreeRouteAgreesWithTheEntryByEntryRoute) {
  for (int nOcc : {1, 2, 6, 17, 30}) {
    LikCall call = randomCall({nOcc, 3, false, kAllKinds, 8, 100u + static_cast<unsigned>(nOcc)});
    const GradientResult fast = callGradient(call, GradientRoute::Auto);
    const GradientResult slow = callGradient(call, GradientRoute::PerEntry);
    EXPECT_NEAR(fast.logLik, slow.logLik, 1e-14 * std::fabs(slow.logLik));
    auto close = [&](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
      ASSERT_EQ(a.size(), b.size());
      double scale = 0;
      for (double x : b) scale = std::max(scale, std::fabs(x));
      for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-13 * std::max(std::fabs(b[i]), 1e-3 * scale)) << what << " " << i << " nOcc " << nOcc;
    };
    EXPECT_NEAR(fast.popSize, slow.popSize, 1e-13 * std::fabs(slow.popSize));
    close(fast.entryProb, slow.entryProb, "entry");
    close(fast.classProb, slow.classProb, "class");
    close(fast.survival, slow.survival, "survival");
    close(fast.capture, slow.capture, "capture");
  }
}

// Every output of two calls of the gradient the same to the bit; on a
// difference, the output, the element and both values.
void expectSameBits(const GradientResult& a, const GradientResult& b, const std::string& where) {
  auto same = [&](const std::vector<double>& x, const std::vector<double>& y, const char* what) {
    ASSERT_EQ(x.size(), y.size()) << what << ", " << where;
    for (std::size_t i = 0; i < x.size(); ++i)
      EXPECT_TRUE(testing::sameBits(x[i], y[i]))
          << what << " " << i << ", " << where << ": " << testing::hex(x[i]) << " " << testing::hex(y[i]);
  };
  same({a.logLik, a.popSize}, {b.logLik, b.popSize}, "logLik, N");
  same(a.entryProb, b.entryProb, "entry");
  same(a.classProb, b.classProb, "class");
  same(a.survival, b.survival, "survival");
  same(a.capture, b.capture, "capture");
}

// In a design by occasion the sets that go entry by entry on both routes
// (the never-seen animal of two occasions or more, given entry) take one
// backward pass on row 0 for all their entries on the entry-free route,
// each entry's own on the other: the same operations on the same values,
// so the same bits in every output.
TEST(Gradient, OneBackwardPassForAllEntriesGivesTheBitsOfOnePerEntry) {
  const unsigned givenEntry = 8;
  for (int nOcc : {2, 6, 17, 30}) {
    for (unsigned kinds : {0u, givenEntry}) {
      LikCall call = randomCall({nOcc, 2, false, kinds, 8, 300u + static_cast<unsigned>(nOcc) + kinds});
      const GradientResult fast = callGradient(call, GradientRoute::Auto);
      const GradientResult slow = callGradient(call, GradientRoute::PerEntry);
      expectSameBits(fast, slow, "nOcc " + std::to_string(nOcc) + ", kinds " + std::to_string(kinds));
    }
  }
}

// The parts the entry-free route forms once per call and shares (the sums
// after a last capture, one backward pass for every entry of the
// never-seen animal and of a given entry) against the same sums formed row
// by row and entry by entry: every output to the bit, on every history kind,
// 1 to 3 classes, 1 to 30 occasions.
TEST(Gradient, SharedPartsGiveTheBitsOfRowByRow) {
  for (int nOcc : {1, 2, 3, 7, 13, 30}) {
    for (int nClass : {1, 2, 3}) {
      LikCall call = randomCall({nOcc, nClass, false, kAllKinds, 12, 700u + static_cast<unsigned>(nOcc * 4 + nClass)});
      const GradientResult shared = callGradient(call, GradientRoute::Auto);
      const GradientResult rows = callGradient(call, GradientRoute::RowByRow);
      expectSameBits(shared, rows, "nOcc " + std::to_string(nOcc) + ", nClass " + std::to_string(nClass));
    }
  }
}

// Lent threads: pieces handed out one by one to `slots` threads (this one
// among them), as the R package's pool does.
void runOnThreads(void* context, int n, void (*piece)(void* arg, int i, int slot), void* arg) {
  const int slots = *static_cast<int*>(context);
  std::atomic<int> next{0};
  auto take = [&](int slot) {
    for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) piece(arg, i, slot);
  };
  std::vector<std::thread> workers;
  for (int slot = 1; slot < slots; ++slot) workers.emplace_back(take, slot);
  take(0);
  for (std::thread& w : workers) w.join();
}

// The rows on lent threads, pivot by pivot: every output the bits of the
// call on one thread, on every history kind, 1 to 3 classes, by occasion
// (the entry-free route the threads serve) and by entry (which they do not),
// many rows per pivot and few.
TEST(Gradient, RowsOnThreadsGiveTheBitsOfOneThread) {
  struct Case {
    int nOcc, nClass;
    bool byEntry;
    unsigned kinds;
    int rows;
  };
  const Case cases[] = {{1, 1, false, kAllKinds, 5},  {2, 2, false, kAllKinds, 30},   {7, 1, false, kOrdinaryOnly, 200},
                        {13, 3, false, kAllKinds, 40}, {30, 2, false, kAllKinds, 60}, {13, 2, true, kAllKinds, 40}};
  for (const Case& c : cases) {
    LikCall call = randomCall({c.nOcc, c.nClass, c.byEntry, c.kinds, c.rows, 500u + static_cast<unsigned>(c.nOcc)});
    const GradientResult one = callGradient(call, GradientRoute::Auto);
    for (int slots : {2, 3, 8}) {
      GradientResult many = one;
      const GradientOut out{&many.logLik,         &many.status,         &many.popSize,      many.entryProb.data(),
                            many.classProb.data(), many.survival.data(), many.capture.data()};
      int threads = slots;
      const RowRunner runner{slots, &threads, runOnThreads};
      testing::callOver(call, cohmixGradientOnThreads, out, runner);
      const std::string where = "nOcc " + std::to_string(c.nOcc) + ", " + std::to_string(slots) + " threads";
      EXPECT_EQ(many.status, COHMIX_STATUS_DONE) << where;
      expectSameBits(many, one, where);
    }
  }
}

// Cells with b > t are never part of a path: exactly 0, even holding NaN.
TEST(Gradient, CellsBelowTheDiagonalAreZero) {
  for (bool byEntry : {false, true}) {
    LikCall call = randomCall({6, 2, byEntry, kAllKinds, 5, 77});
    const GradientResult r = callGradient(call);
    const int n = call.model.nOcc;
    for (int k = 0; k < call.model.nClass; ++k)
      for (int t = 0; t < n; ++t)
        for (int b = t + 1; b < n; ++b) {
          EXPECT_EQ(r.capture[hostCubeIndex(b, t, k, n)], 0.0);
          if (b < n - 1) {
            EXPECT_EQ(r.survival[hostCubeIndex(b, t, k, n - 1)], 0.0);
          }
        }
  }
}

// Kinds 2 to 5 with a single row are ignored, as by cohmixLk: their
// arrays are not read (null here) and they change nothing.
TEST(Gradient, LoneRowsOfKindsTwoToFiveAreIgnored) {
  LikCall c{testing::threeOccasions(), 20.0, {}};
  c.add(1, "010", 3);
  c.add(1, "110", 1);
  const GradientResult without = callGradient(c);
  LikCall lone = c;
  for (int g = 2; g <= 5; ++g) lone.add(g, "011", 2, 0);
  const GradientResult with = callGradient(lone);
  EXPECT_EQ(with.logLik, without.logLik);
  EXPECT_EQ(with.popSize, without.popSize);
  EXPECT_EQ(with.entryProb, without.entryProb);
  EXPECT_EQ(with.capture, without.capture);
}

// ---------------------------------------------------------------------------
// Rejections and degenerate values.

TEST(GradientRejects, CountsOutsideThePreconditionsReadNoArray) {
  for (const testing::BadCounts& c : testing::kBadCounts) {
    double logLik = 1.0, dN = 7.0;
    int status = -1;
    const GradientOut out{&logLik, &status, &dN, nullptr, nullptr, nullptr, nullptr};
    testing::callWithoutArrays(c.nOcc, c.nClass, c.nHist1, cohmixGradient, out, GradientRoute::Auto);
    EXPECT_EQ(status, COHMIX_STATUS_BAD_COUNTS);
    EXPECT_TRUE(std::isnan(logLik));
    EXPECT_EQ(dN, 7.0);
  }
}

TEST(GradientRejects, ScratchThatCannotExist) {
  double logLik = 1.0, dN = 7.0;
  int status = -1;
  const GradientOut out{&logLik, &status, &dN, nullptr, nullptr, nullptr, nullptr};
  testing::callWithoutArrays(INT_MAX, INT_MAX, 0, cohmixGradient, out, GradientRoute::Auto);
  EXPECT_EQ(status, COHMIX_STATUS_NO_SCRATCH);
  EXPECT_TRUE(std::isnan(logLik));
}

// Probabilities of exactly 0 and 1 (no crash, nothing read outside the
// arrays under the sanitizers): logLik as cohmixLk gives it, and IEEE
// values: every derivative finite where every P(h) and P0 is positive.
TEST(GradientDegenerate, ProbabilitiesOfZeroAndOne) {
  struct Degenerate {
    const char* name;
    double survival, capture;
    bool logLikFinite;
  } cases[] = {
      {"survival 1", 1.0, 0.5, true},      // nobody leaves before the end
      {"survival 0", 0.0, 0.5, false},     // "0110" is impossible
      {"capture 1", 0.5, 1.0, false},      // P0 = 0 and missed occasions impossible
      {"capture 0", 0.5, 0.0, false},      // nobody is ever seen
  };
  for (const Degenerate& d : cases)
    for (bool byEntry : {false, true}) {
      Model m = testing::constantModel({0.4, 0.3, 0.2, 0.1}, {d.survival}, {d.capture});
      if (byEntry) m.C(0, 3) = 0.5 * (d.capture + 0.5);  // entry row 0 differs
      LikCall c{m, 30.0, {}};
      c.add(1, "0110", 3);
      c.add(1, "1000", 2);
      c.add(2, "0100", 1);
      c.add(2, "0011", 1);
      c.add(4, "0010", 2, 1);
      c.add(4, "0001", 1, 3);
      const GradientResult r = callGradient(c);
      const double lik = callLik(c).logLik;
      ASSERT_EQ(r.status, COHMIX_STATUS_DONE) << d.name;
      if (std::isnan(lik)) {
        EXPECT_TRUE(std::isnan(r.logLik)) << d.name;
      } else {
        EXPECT_EQ(r.logLik, lik) << d.name;
      }
      if (d.logLikFinite) {
        EXPECT_TRUE(std::isfinite(r.popSize)) << d.name;
        for (double x : r.entryProb) EXPECT_TRUE(std::isfinite(x)) << d.name;
        for (double x : r.capture) EXPECT_TRUE(std::isfinite(x)) << d.name;
        for (double x : r.survival) EXPECT_TRUE(std::isfinite(x)) << d.name;
      }
    }
}

// P(h) = 0, a given entry after the first capture, and no classes at all.
TEST(GradientDegenerate, ImpossibleRowsAndNoClasses) {
  {
    LikCall c{testing::threeOccasions(), 12.0, {}};
    c.add(1, "101", 2);
    c.add(4, "011", 1, 2);  // entry 2 after the first capture at 1
    c.add(4, "010", 1, 0);
    const GradientResult r = callGradient(c);
    EXPECT_EQ(r.status, COHMIX_STATUS_DONE);
    EXPECT_TRUE(std::isnan(r.logLik));
    EXPECT_TRUE(std::isnan(r.popSize));
    for (double x : r.entryProb) EXPECT_TRUE(std::isnan(x));
    EXPECT_EQ(r.capture[1], 0.0);  // C(1, 0): b > t stays 0
  }
  // A row of probability 0, and no classes at all (every P, P0 included, is 0).
  Model missImpossible = testing::threeOccasions();
  missImpossible.C(0, 1) = 1.0;  // "101" needs a miss at 1: P("101") = 0
  const struct {
    const char* name;
    Model model;
    double popSize;
    const char* row;
  } zeroCases[] = {{"P(h) = 0", missImpossible, 12.0, "101"},
                   {"no classes", testing::constantModel({0.5, 0.5}, {}, {}), 5.0, "01"}};
  for (const auto& z : zeroCases) {
    LikCall c{z.model, z.popSize, {}};
    c.add(1, z.row, 2);
    const GradientResult r = callGradient(c);
    EXPECT_EQ(r.status, COHMIX_STATUS_DONE) << z.name;
    EXPECT_EQ(r.logLik, callLik(c).logLik) << z.name;
    EXPECT_EQ(r.logLik, -std::numeric_limits<double>::infinity()) << z.name;
    if (z.model.nClass == 0) {
      EXPECT_EQ(r.popSize, -std::numeric_limits<double>::infinity());  // log P0 with P0 = 0
      EXPECT_EQ(r.entryProb, std::vector<double>(2, 0.0));
    }
  }
}

// Any values at all (NaN, infinities, negative, above 1, subnormal), histories
// with negative values, given entries outside 0 .. first capture: both
// fitting routines complete (status DONE), and under the sanitizers read
// and write nothing outside their arrays. Rows of 0 to 3 per kind, so that
// lone rows of kinds 2 to 5 are met too.
TEST(GradientDegenerate, HostileValuesStayInsideTheArrays) {
  testing::SplitMix rng{0x4057113};
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -0.5, 1.5, 0.0, 1.0, 0x1p-1070, 1e300};
  for (int call = 0; call < 300; ++call) {
    const int nOcc = 1 + rng.below(6), nClass = rng.below(4);
    Model m = testing::constantModel(std::vector<double>(static_cast<std::size_t>(nOcc), 0.0),
                                     std::vector<double>(static_cast<std::size_t>(nClass), 0.0),
                                     std::vector<double>(static_cast<std::size_t>(nClass), 0.0));
    auto value = [&] { return rng.chance(0.3) ? odd[rng.below(9)] : rng.unit(); };
    for (double& x : m.entryProb) x = value();
    for (double& x : m.classProb) x = value();
    for (double& x : m.survival) x = value();
    for (double& x : m.capture) x = value();
    LikCall c{m, rng.chance(0.2) ? odd[rng.below(9)] : 20.0 * rng.unit(), {}};
    for (int g = 1; g <= 5; ++g)
      for (int h = 0, rows = rng.below(4); h < rows; ++h) {
        std::string row(static_cast<std::size_t>(nOcc), '0');
        for (char& ch : row) ch = "01-7"[rng.below(4)];
        c.add(g, row, rng.below(5) - 1, rng.below(nOcc + 2) - 1);
      }
    const GradientResult g = callGradient(c);
    EXPECT_EQ(g.status, COHMIX_STATUS_DONE) << call;
    EXPECT_EQ(testing::callPosterior(c).status, COHMIX_STATUS_DONE) << call;
  }
}

}  // namespace
}  // namespace cohmix
