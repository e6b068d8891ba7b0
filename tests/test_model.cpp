// The R package's model (src/model/) on a model small enough to write out:
// three occasions, two classes, one group of six ordinary histories and two
// removed at their last capture; Phi by interval (intervals 1 and 2), p by
// class, the entries as pent, f, lambda or gamma, N, pi. Its value against
// the library called on arrays made here by hand from the coefficients, and
// its gradient and the exhaustive summary's Jacobian against central
// differences of the model's own values, for each entry parameter under
// both likelihoods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "cohmix.h"
#include "model/arrays.h"
#include "model/evaluate.h"
#include "model/reals.h"
#include "model/links.h"
#include "model/model.h"
#include "support/one_group_model.h"
#include "model/span_evaluate.h"
#include "model/summary.h"
#include "support/span_reference.h"

namespace cohmix::model {
namespace {

constexpr int kOcc = 3;
constexpr int kClasses = 2;
const double kFree = std::numeric_limits<double>::quiet_NaN();

double plogis(double eta) { return 1 / (1 + std::exp(-eta)); }

struct TinyModel : OneGroupModel {
  int recruitment;
  // With allKinds, also two histories each left after the last capture,
  // of given entry and of fixed entry (R = 15 + 3 + 2); with survivalByEntry,
  // Phi of the first interval after entry apart from Phi of the later ones
  // (cells that depend on the entry occasion).
  bool allKinds, survivalByEntry;
  // Ordinary histories (6 x 3, column-major) and two removed at their last
  // capture: R = 13 + 2.
  std::vector<int> hist1{1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0};
  std::vector<int> freq1{3, 2, 1, 4, 2, 1};
  std::vector<int> hist2{0, 1, 1, 0, 0, 0};
  std::vector<int> freq2{1, 1};
  std::vector<int> hist3{1, 0, 0, 1, 0, 0}, freq3{2, 1};
  std::vector<int> hist4{0, 1, 1, 0, 1, 1}, freq4{1, 2}, entry4{1, 0};
  std::vector<int> hist5{0, 1, 1, 1, 0, 1}, freq5{1, 1};

  TinyModel(int recruitment_, int likelihood, bool allKinds_ = false, bool survivalByEntry_ = false,
            bool histories = true)
      : recruitment(recruitment_), allKinds(allKinds_), survivalByEntry(survivalByEntry_) {
    phi = {{1, 1, 0, 1}, {kFree, kFree}, {0, 1}, {0, 1}, {0, 0}, {}, {0, 0}};
    p = {{1, 0, 0, 1}, {kFree, kFree}, {0, 1}, {2, 3}, {0, 0}, {}, {0, 0}};
    interval = {1.0, 2.0};
    seen = {allKinds ? 20.0 : 15.0};
    losses = {1.0, 1.0, 0.0};
    classMap = {0, 1};
    phiMap = {0, 1};
    int next = 4;
    if (recruitment == kEntryShares) {
      entry = {{1, 0, 0, 1}, {kFree, kFree, kFree}, {1, 2}, {4, 5}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
      entryMap = {0, 1, 2};
      next = 6;
    } else {
      entry = {{1, 1}, {kFree, kFree}, {0, 1}, {4}, {0, 0}, {}, {0, 0}};
      entryMap = {0, 1};
      next = 5;
    }
    size = {{1}, {kFree}, {0}, {next}, {0}, {}, {0}};
    classes = {{1}, {kFree, kFree}, {1}, {next + 1}, {0, 0}, {0, 0}, {0, 0}};
    // survival(b, t, k) is Phi of interval t, capture(b, t, k) p of class k.
    for (int k = 0; k < kClasses; ++k)
      for (int t = 0; t < kOcc - 1; ++t)
        for (int b = 0; b < kOcc - 1; ++b) survivalMap.push_back(survivalByEntry ? (b == t ? 0 : 1) : t);
    for (int k = 0; k < kClasses; ++k)
      for (int i = 0; i < kOcc * kOcc; ++i) captureMap.push_back(k);
    group.kinds.nHist[0] = 6;
    group.kinds.freq[0] = freq1.data();
    group.kinds.hist[0] = hist1.data();
    group.kinds.nHist[1] = 2;
    group.kinds.freq[1] = freq2.data();
    group.kinds.hist[1] = hist2.data();
    if (allKinds) {
      const std::vector<int>* hist[] = {&hist3, &hist4, &hist5};
      const std::vector<int>* freq[] = {&freq3, &freq4, &freq5};
      for (int j = 2; j < 5; ++j) {
        group.kinds.nHist[j] = 2;
        group.kinds.freq[j] = freq[j - 2]->data();
        group.kinds.hist[j] = hist[j - 2]->data();
      }
      group.kinds.entryOcc4 = entry4.data();
    }
    build(kOcc, kClasses, next + 2, recruitment, likelihood, nullptr, histories);
  }

  // Phi (0.57, 0.48), p (0.45, 0.62), the entries, N = 15 + 20, pi_2 = 0.6.
  std::vector<double> beta() const {
    std::vector<double> b{0.3, -0.4, -0.2, 0.5};
    if (recruitment == kEntryShares) {
      b.insert(b.end(), {0.2, -0.3});
    } else {
      b.push_back(recruitment == kPerCapita ? std::log(0.4) : recruitment == kGrowth ? std::log(0.9) : 0.8);
    }
    b.insert(b.end(), {std::log(20.0), 0.4});
    return b;
  }
};

const char* const kRecruitmentNames[] = {"pent", "f", "lambda", "gamma"};
// By LikelihoodForm (CJS is a likelihood of rows only, never a TinyModel's).
const char* const kLikelihoodNames[] = {"full", "conditional", "CJS", "Poisson form"};

// check(recruitment, likelihood) for every entry parameter (pent, f,
// lambda, gamma) under each of `likelihoods`, each under its own trace.
template <typename Check>
void forEveryEntryParameter(std::initializer_list<int> likelihoods, Check check) {
  for (int recruitment : {kEntryShares, kPerCapita, kGrowth, kSeniority})
    for (int likelihood : likelihoods) {
      SCOPED_TRACE(std::string(kRecruitmentNames[recruitment]) + ", " + kLikelihoodNames[likelihood]);
      check(recruitment, likelihood);
    }
}

double valueAt(const Model& m, const std::vector<double>& b) {
  Workspace ws(m);
  const Evaluation e = evaluate(m, b.data(), ws, nullptr);
  EXPECT_EQ(e.status, 0);
  return e.value;
}

// Each column of the exhaustive summary's Jacobian at b against central
// differences of the summary, n rows.
void expectJacobianOfCentralDifferences(const Model& m, const std::vector<double>& b,
                                        const std::vector<double>& jacobian, int n) {
  const double h = 1e-5;
  for (std::size_t j = 0; j < b.size(); ++j) {
    std::vector<double> up = b, down = b, vUp(n), vDown(n);
    up[j] += h;
    down[j] -= h;
    ASSERT_EQ(exhaustiveSummary(m, up.data(), vUp.data(), nullptr), 0);
    ASSERT_EQ(exhaustiveSummary(m, down.data(), vDown.data(), nullptr), 0);
    for (int r = 0; r < n; ++r) {
      const double d = (vUp[r] - vDown[r]) / (2 * h);
      EXPECT_NEAR(jacobian[j * n + r], d, 1e-6 * (1 + std::fabs(d))) << "row " << r << ", coefficient " << j;
    }
  }
}

// The full likelihood with pent: the value is cohmixLk's on the arrays the
// coefficients give, each real worked out here from its link and design.
TEST(Model, ValueIsTheLibrarysOnTheArraysOfTheCoefficients) {
  TinyModel t(kEntryShares, kFullLikelihood);
  const std::vector<double> b = t.beta();
  const double phi[] = {plogis(b[0]), plogis(b[0] + b[1])};
  const double S[] = {phi[0], phi[1] * phi[1]};  // intervals of 1 and 2
  const double p[] = {plogis(b[2]), plogis(b[3])};
  const double w = 1 + std::exp(b[4]) + std::exp(b[5]);
  const double pent[] = {1 / w, std::exp(b[4]) / w, std::exp(b[5]) / w};
  const double N = 15 + std::exp(b[6]);
  const double pi[] = {1 / (1 + std::exp(b[7])), std::exp(b[7]) / (1 + std::exp(b[7]))};
  std::vector<double> survival, capture;
  for (int k = 0; k < kClasses; ++k)
    for (int i = 0; i < (kOcc - 1) * (kOcc - 1); ++i) survival.push_back(S[i / (kOcc - 1)]);
  for (int k = 0; k < kClasses; ++k)
    for (int i = 0; i < kOcc * kOcc; ++i) capture.push_back(p[k]);
  const int n1 = 6, n2 = 2, none = 0, occ = kOcc, classes = kClasses;
  double logLik = 0.0;
  int status = -1;
  cohmixLk(&n1, t.freq1.data(), &n2, t.freq2.data(), &none, nullptr, &none, nullptr, &none, nullptr, &occ, &classes,
           nullptr, t.hist1.data(), t.hist2.data(), nullptr, nullptr, nullptr, &N, pent, pi, survival.data(),
           capture.data(), &logLik, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(std::isfinite(logLik));
  EXPECT_NEAR(valueAt(t.model, b), logLik, 1e-12 * std::fabs(logLik));
}

// d logL / d beta against central differences of logL, and each column of
// the exhaustive summary's Jacobian against central differences of the
// summary: every entry parameter, each likelihood.
TEST(Model, GradientAndSummaryJacobianMatchCentralDifferences) {
  const std::initializer_list<int> likelihoods{kFullLikelihood, kConditionalLikelihood, kPoissonLikelihood};
  forEveryEntryParameter(likelihoods, [](int recruitment, int likelihood) {
    const bool conditional = likelihood == kConditionalLikelihood;
    TinyModel t(recruitment, likelihood);
    const Model& m = t.model;
    const std::vector<double> b = t.beta();
    const std::size_t npar = b.size();
    ASSERT_EQ(static_cast<int>(npar), m.npar);
    Workspace ws(m);
    std::vector<double> grad(npar);
    const Evaluation e = evaluate(m, b.data(), ws, grad.data());
    ASSERT_EQ(e.status, 0);
    ASSERT_TRUE(std::isfinite(e.value));

    const int n = summaryLength(m);
    ASSERT_EQ(n, 8 + (conditional ? 0 : 1));  // 6 + 2 histories, then the number seen
    std::vector<double> value(n), jacobian(static_cast<std::size_t>(n) * npar);
    ASSERT_EQ(exhaustiveSummary(m, b.data(), value.data(), jacobian.data()), 0);

    const double h = 1e-5;
    for (std::size_t j = 0; j < npar; ++j) {
      std::vector<double> up = b, down = b;
      up[j] += h;
      down[j] -= h;
      const double slope = (valueAt(m, up) - valueAt(m, down)) / (2 * h);
      EXPECT_NEAR(grad[j], slope, 1e-6 * (1 + std::fabs(slope))) << "coefficient " << j;
    }
    expectJacobianOfCentralDifferences(m, b, jacobian, n);
  });
}

// The summary by the occasion passes (cells free of the entry occasion)
// against the gradient kernel on each history alone, on every history kind,
// every entry parameter and both likelihoods: the same values to the bit,
// the same Jacobian but for the order of its sums. And a design whose Phi
// depends on the entry occasion, which must take the kernel route: its
// Jacobian against central differences.
TEST(Model, SummaryByOccasionsIsTheSummaryOfOneHistoryCalls) {
  forEveryEntryParameter({kFullLikelihood, kConditionalLikelihood}, [](int recruitment, int likelihood) {
    const bool conditional = likelihood == kConditionalLikelihood;
    TinyModel t(recruitment, likelihood, true);
    const Model& m = t.model;
    const std::vector<double> b = t.beta();
    const int n = summaryLength(m);
    ASSERT_EQ(n, 14 + (conditional ? 0 : 1));
    const std::size_t cells = static_cast<std::size_t>(n) * b.size();
    std::vector<double> v1(n), v2(n), j1(cells), j2(cells);
    ASSERT_EQ(exhaustiveSummary(m, b.data(), v1.data(), j1.data(), SummaryRoute::Auto), 0);
    ASSERT_EQ(exhaustiveSummary(m, b.data(), v2.data(), j2.data(), SummaryRoute::OneHistoryCalls), 0);
    for (int r = 0; r < n; ++r) {
      ASSERT_TRUE(std::isfinite(v1[r])) << "row " << r;
      EXPECT_EQ(std::memcmp(&v1[r], &v2[r], sizeof(double)), 0) << "row " << r << ": " << v1[r] << " " << v2[r];
    }
    for (std::size_t i = 0; i < cells; ++i)
      EXPECT_NEAR(j1[i], j2[i], 1e-12 * (1 + std::fabs(j2[i]))) << "row " << i % n << ", coefficient " << i / n;
  });
  TinyModel t(kEntryShares, kFullLikelihood, true, true);
  const Model& m = t.model;
  const std::vector<double> b = t.beta();
  const int n = summaryLength(m);
  std::vector<double> value(n), jacobian(static_cast<std::size_t>(n) * b.size());
  ASSERT_EQ(exhaustiveSummary(m, b.data(), value.data(), jacobian.data()), 0);
  expectJacobianOfCentralDifferences(m, b, jacobian, n);
}

// The span route (each history walking its own span) against the gradient
// kernel: the same log-likelihood to the bit, and the same gradient and
// gradient of each group up to rounding, on every history kind, every entry
// parameter and each likelihood, at the test point and at a point outside
// the model (N not finite). A design whose cells depend on the entry
// occasion has no span route.
TEST(Model, SpanRouteHasTheKernelsValueToTheBit) {
  const std::initializer_list<int> likelihoods{kFullLikelihood, kConditionalLikelihood, kPoissonLikelihood};
  forEveryEntryParameter(likelihoods, [](int recruitment, int likelihood) {
    TinyModel t(recruitment, likelihood, true);
    const Model& m = t.model;
    ASSERT_TRUE(m.spanRoute);
    std::vector<double> b = t.beta();
    for (int point = 0; point < 3; ++point) {
      if (point == 1)
        for (std::size_t j = 0; j < b.size(); ++j) b[j] += 0.05 * (static_cast<double>(j % 3) - 1);
      if (point == 2) b[b.size() - 2] = 1e6;  // exp overflows: N is not finite
      Workspace w1(m), w2(m);
      std::vector<double> g1(b.size()), g2(b.size()), gg1(b.size()), gg2(b.size());
      const Evaluation e1 = evaluateByKernel(m, b.data(), w1, g1.data(), nullptr, gg1.data());
      const Evaluation e2 = evaluateBySpans(m, b.data(), w2, g2.data(), nullptr, gg2.data());
      ASSERT_EQ(e1.status, 0);
      ASSERT_EQ(e2.status, 0);
      EXPECT_EQ(std::memcmp(&e1.value, &e2.value, sizeof(double)), 0)
          << "point " << point << ": " << e1.value << " " << e2.value;
      if (point == 2) {
        EXPECT_EQ(e2.value, -std::numeric_limits<double>::infinity());
        continue;
      }
      for (std::size_t j = 0; j < b.size(); ++j) {
        EXPECT_NEAR(g2[j], g1[j], 1e-11 * (1 + std::fabs(g1[j]))) << "point " << point << ", coefficient " << j;
        EXPECT_NEAR(gg2[j], gg1[j], 1e-11 * (1 + std::fabs(gg1[j]))) << "point " << point << ", coefficient " << j;
      }
    }
  });
  EXPECT_FALSE(TinyModel(kEntryShares, kFullLikelihood, true, true).model.spanRoute);
}

// The Poisson form is the full likelihood with the binomial count of the
// animals seen, log N! - log (N - R)! - log R! + R log(1 - P0) + (N - R) log P0,
// replaced by the Poisson one, R log(N (1 - P0)) - N (1 - P0) - log R!; P0
// from the full likelihood on no animal seen (N log P0).
TEST(Model, PoissonFormReplacesTheBinomialCountOfTheAnimalsSeen) {
  forEveryEntryParameter({kFullLikelihood}, [](int recruitment, int) {
    const TinyModel full(recruitment, kFullLikelihood), poisson(recruitment, kPoissonLikelihood);
    const TinyModel none(recruitment, kFullLikelihood, false, false, false);
    const std::vector<double> b = full.beta();
    const double N = 15 + std::exp(b[b.size() - 2]), R = 15;
    const double logP0 = valueAt(none.model, b) / N;
    const double seen = -std::expm1(logP0);
    const double binomial = std::lgamma(N + 1) - std::lgamma(N - R + 1) - std::lgamma(R + 1) + R * std::log(seen) +
                            (N - R) * logP0;
    const double count = R * std::log(N * seen) - N * seen - std::lgamma(R + 1);
    EXPECT_NEAR(valueAt(poisson.model, b), valueAt(full.model, b) - binomial + count, 1e-10);
  });
}

// The entries of the group and N with their Jacobian (the estimability
// analysis's coordinates log(N pent_t)) against central differences of the
// entries the arrays carry: every entry parameter, through the recruitment
// map where it has one.
TEST(Model, EntriesJacobianMatchesCentralDifferences) {
  forEveryEntryParameter({kFullLikelihood}, [](int recruitment, int likelihood) {
    const TinyModel t(recruitment, likelihood);
    const Model& m = t.model;
    const std::vector<double> b = t.beta();
    const std::size_t npar = b.size(), rows = kOcc + 1;
    Workspace ws(m);
    computeReals(m, b.data(), ws);
    std::vector<double> jacobian(rows * npar);
    const int all[] = {0, 1, 2, 3};
    ASSERT_TRUE(entriesJacobian(m, 0, ws, all, kOcc + 1, jacobian.data()));
    auto entries = [&](const std::vector<double>& x) {
      Workspace w(m);
      computeReals(m, x.data(), w);
      EXPECT_TRUE(fillArrays(m, 0, w));
      std::vector<double> out(w.entry.begin(), w.entry.end());
      out.push_back(w.N);
      return out;
    };
    const double h = 1e-6;
    for (std::size_t j = 0; j < npar; ++j) {
      std::vector<double> up = b, down = b;
      up[j] += h;
      down[j] -= h;
      const std::vector<double> a = entries(up), c = entries(down);
      for (std::size_t r = 0; r < rows; ++r) {
        const double d = (a[r] - c[r]) / (2 * h);
        EXPECT_NEAR(jacobian[j * rows + r], d, 1e-6 * (1 + std::fabs(d))) << "row " << r << ", coefficient " << j;
      }
    }
  });
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The entries' Jacobian leaves out the survival and capture arrays, which
// carry no derivative of an entry or of N: each of its rows is, to the bit,
// the chain of every array's derivatives to the coefficients (addToCells,
// chainToBeta) from a unit derivative at its element, formed here afresh on
// a workspace that holds the arrays, every entry parameter.
TEST(Model, EntriesJacobianIsTheWholeChainToTheBit) {
  for (int recruitment : {kEntryShares, kPerCapita, kGrowth, kSeniority}) {
    SCOPED_TRACE(kRecruitmentNames[recruitment]);
    const TinyModel t(recruitment, kFullLikelihood);
    const Model& m = t.model;
    std::vector<double> b = t.beta();
    for (std::size_t j = 0; j < b.size(); ++j) b[j] += 0.05 * (static_cast<double>(j % 3) - 1.0);
    const std::size_t npar = b.size(), rows = kOcc + 1;
    const int all[] = {0, 1, 2, 3};
    Workspace lean(m, false);
    computeReals(m, b.data(), lean);
    std::vector<double> jacobian(rows * npar);
    ASSERT_TRUE(entriesJacobian(m, 0, lean, all, kOcc + 1, jacobian.data()));
    Workspace ws(m);
    computeReals(m, b.data(), ws);
    ASSERT_TRUE(fillArrays(m, 0, ws));
    std::vector<double> expected(rows * npar), grad(npar);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::vector<double>* d : {&ws.dEntry, &ws.dClass, &ws.dSurvival, &ws.dCapture})
        for (double& x : *d) x = 0.0;
      ws.dN = r == kOcc ? 1.0 : 0.0;
      if (r < kOcc) ws.dEntry[r] = 1.0;
      clearCells(m, ws);
      addToCells(m, 0, ws);
      chainToBeta(m, ws, grad.data());
      for (std::size_t j = 0; j < npar; ++j) expected[j * rows + r] = grad[j];
    }
    EXPECT_TRUE(sameBits(jacobian, expected));
  }
}

// The fit's gradient on the span route is spanGradientByHand's to the bit
// (alone and with each group's), and its value the kernel's, on every
// history kind, every entry parameter and both likelihoods, with the rows in
// one block and in blocks of a row or two (spanGradientByHand: the order
// written out, each term formed afresh).
TEST(Model, SpanGradientIsItsStatedOrderToTheBit) {
  for (int recruitment : {kEntryShares, kPerCapita, kGrowth, kSeniority}) {
    for (bool conditional : {false, true}) {
      for (double blockWork : {0.0, 4.0}) {
        SCOPED_TRACE(std::string(kRecruitmentNames[recruitment]) + (conditional ? ", conditional" : ", full") +
                     (blockWork > 0 ? ", small blocks" : ", one block"));
        TinyModel t(recruitment, conditional, true);
        Model& m = t.model;
        prepareSpanCalls(m, blockWork);
        ASSERT_EQ(m.spanGroups[0].blockStart.size() > 2, blockWork > 0);
        std::vector<double> b = t.beta();
        for (std::size_t j = 0; j < b.size(); ++j) b[j] += 0.03 * (static_cast<double>(j % 4) - 1.5);
        for (bool groups : {false, true}) {
          Workspace w1(m), w2(m, false);
          std::vector<double> g1(b.size()), g2(b.size()), gg1(b.size()), gg2(b.size());
          const Evaluation kernel = evaluateByKernel(m, b.data(), w1, nullptr);
          const Evaluation e = evaluate(m, b.data(), w2, g2.data(), nullptr, groups ? gg2.data() : nullptr);
          ASSERT_TRUE(spanGradientByHand(m, b, g1.data(), groups ? gg1.data() : nullptr));
          ASSERT_EQ(e.status, 0);
          EXPECT_EQ(std::memcmp(&e.value, &kernel.value, sizeof(double)), 0) << e.value << " " << kernel.value;
          EXPECT_TRUE(sameBits(g1, g2));
          EXPECT_TRUE(sameBits(gg1, gg2));
          for (std::size_t j = 0; j < b.size(); ++j) ASSERT_TRUE(std::isfinite(g2[j])) << "coefficient " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace cohmix::model
