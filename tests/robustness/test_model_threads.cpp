// The R package's model (src/model/) on its worker pool: the
// shares of a large group's rows (value, gradient, posteriors), the blocks
// of the span route's rows and the columns of the Hessian run on several
// threads and must give the bits of one thread. Built and run under
// the thread sanitizer as well (scripts/test-sanitizers.sh), which reports
// any data race between the pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "model/links.h"
#include "model/arrays.h"
#include "model/evaluate.h"
#include "model/hessian.h"
#include "model/model.h"
#include "model/posterior.h"
#include "model/reals.h"
#include "model/span_evaluate.h"
#include "model/summary.h"
#include "support/one_group_model.h"
#include "support/span_reference.h"

namespace cohmix::model {
namespace {

// One group, one class: Phi and p constant (logit), pent by occasion
// (multinomial logit, the first occasion the reference), N = R + exp(eta),
// pi fixed at 1; by default 300 ordinary rows more than two shares, so that
// the rows go in shares.
struct Fixture : OneGroupModel {
  static constexpr int nOcc = 6;
  int rows;
  std::vector<int> hist, freq;

  explicit Fixture(int rows_ = 2 * shareRows(6) + 300) : rows(rows_) {
    std::mt19937 rng(20261218);
    std::bernoulli_distribution caught(0.35);
    std::uniform_int_distribution<int> count(1, 4);
    hist.assign(static_cast<std::size_t>(rows) * nOcc, 0);
    double R = 0.0;
    for (int h = 0; h < rows; ++h) {
      bool any = false;
      for (int t = 0; t < nOcc; ++t) any |= (hist[static_cast<std::size_t>(t) * rows + h] = caught(rng)) != 0;
      if (!any) hist[static_cast<std::size_t>(h % nOcc) * rows + h] = 1;
      R += freq.emplace_back(count(rng));
    }
    seen = {R};
    interval = {1.0};
    const double free = std::numeric_limits<double>::quiet_NaN();
    phi = {{1.0}, {free}, {0}, {0}, {0}, {}, {0}};
    p = {{1.0}, {free}, {0}, {1}, {0}, {}, {0}};
    size = {{1.0}, {free}, {0}, {7}, {0}, {}, {0}};
    classes = {{}, {1.0}, {}, {}, {0}, {0}, {0}};
    // pent: the first occasion the reference, the others a coefficient each
    // through the identity of (nOcc-1) x (nOcc-1), one set.
    entry.X.assign((nOcc - 1) * (nOcc - 1), 0.0);
    for (int i = 0; i < nOcc - 1; ++i) {
      entry.X[static_cast<std::size_t>(i) * (nOcc - 1) + i] = 1.0;
      entry.cells.push_back(i + 1);
      entry.beta.push_back(2 + i);
    }
    entry.fixed.assign(nOcc, free);
    entry.structural.assign(nOcc, 0);
    entry.set.assign(nOcc, 0);
    entry.group.assign(nOcc, 0);
    survivalMap.assign((nOcc - 1) * (nOcc - 1), 0);
    captureMap.assign(nOcc * nOcc, 0);
    for (int t = 0; t < nOcc; ++t) entryMap.push_back(t);
    classMap = {0};
    group.kinds.nHist[0] = rows;
    group.kinds.freq[0] = freq.data();
    group.kinds.hist[0] = hist.data();
    build(nOcc, 1, 2 + (nOcc - 1) + 1, kEntryShares, kFullLikelihood);
  }
};

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every output of the posterior of group 0, one after the other.
std::vector<double> posteriorAt(const Model& m, const std::vector<double>& beta, int rows) {
  Workspace ws(m);
  computeReals(m, beta.data(), ws);
  fillArrays(m, 0, ws);
  const std::size_t occ = static_cast<std::size_t>(m.nOcc), r = static_cast<std::size_t>(rows);
  std::vector<double> out(r * (1 + 2 * occ) + 1 + 2 * occ + occ * occ);
  double* p = out.data();
  int status = -1;
  const cohmix::PosteriorOut o{p, p + r, p + r * (1 + occ), p + r * (1 + 2 * occ), p + r * (1 + 2 * occ) + 1,
                               p + r * (1 + 2 * occ) + 1 + occ, p + r * (1 + 2 * occ) + 1 + 2 * occ, &status};
  EXPECT_EQ(posterior(m, 0, ws, o, true), 0);
  return out;
}

// Both routes of the value and gradient, each against its own one thread:
// the kernel's (here a group's shares) and the span route's (blocks of rows,
// here small, so that there are many), the latter also against its order
// written out (spanGradientByHand).
TEST(ModelThreads, SharesAndHessianColumnsGiveTheBitsOfOneThread) {
  Fixture f;
  Model& m = f.model;
  ASSERT_GT(m.shares[0].size(), 1u);
  prepareSpanCalls(m, 64.0);
  ASSERT_GT(m.spanGroups[0].blockStart.size(), 9u);
  const std::vector<double> beta{0.4, -0.3, 0.2, 0.1, -0.1, 0.3, 0.05, 5.0};
  std::vector<double> b(beta.begin(), beta.begin() + m.npar);
  b.back() = 5.0;

  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel" : "span route");
    m.kernelRoute = kernel;
    Workspace ws(m);
    std::vector<double> g1(static_cast<std::size_t>(m.npar)), H1(static_cast<std::size_t>(m.npar * m.npar));
    const Evaluation e1 = evaluate(m, b.data(), ws, g1.data(), nullptr, nullptr, true);
    ASSERT_EQ(e1.status, 0);
    ASSERT_TRUE(std::isfinite(e1.value));
    if (!kernel) {
      std::vector<double> byHand(g1.size());
      ASSERT_TRUE(spanGradientByHand(m, b, byHand.data(), nullptr));
      EXPECT_TRUE(sameBits(byHand, g1));
    }
    ASSERT_EQ(hessian(m, b.data(), 1e-5, nullptr, H1.data()), 0);
    const std::vector<double> post1 = posteriorAt(m, b, f.rows);

    for (int threads : {2, 3, 8}) {
      m.pool.resize(threads);
      ASSERT_EQ(m.pool.size(), threads);
      for (int repeat = 0; repeat < 3; ++repeat) {
        Workspace w(m, evaluationCubes(m));
        std::vector<double> g(g1.size()), H(H1.size());
        const Evaluation e = evaluate(m, b.data(), w, g.data(), nullptr, nullptr, true);
        EXPECT_EQ(std::memcmp(&e.value, &e1.value, sizeof(double)), 0) << threads << " threads";
        EXPECT_TRUE(sameBits(g, g1)) << threads << " threads";
        ASSERT_EQ(hessian(m, b.data(), 1e-5, nullptr, H.data()), 0);
        EXPECT_TRUE(sameBits(H, H1)) << threads << " threads";
        EXPECT_TRUE(sameBits(posteriorAt(m, b, f.rows), post1)) << threads << " threads";
      }
    }
    m.pool.resize(1);
    EXPECT_EQ(m.pool.size(), 1);
  }
}

// A group in one call (fewer rows than two shares): its rows on the pool by
// pivots (the kernel) or by blocks (the span route) give the value and
// gradient of one thread to the bit.
TEST(ModelThreads, OneCallsRowsOnThreadsGiveTheBitsOfOneThread) {
  Fixture f(400);
  Model& m = f.model;
  ASSERT_TRUE(m.shares[0].empty());
  prepareSpanCalls(m, 64.0);
  ASSERT_GT(m.spanGroups[0].blockStart.size(), 9u);
  std::vector<double> b{0.4, -0.3, 0.2, 0.1, -0.1, 0.3, 0.05, 5.0};
  b.resize(static_cast<std::size_t>(m.npar));
  for (bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "kernel" : "span route");
    m.kernelRoute = kernel;
    Workspace ws(m);
    std::vector<double> g1(b.size());
    const Evaluation e1 = evaluate(m, b.data(), ws, g1.data(), nullptr, nullptr, true);
    ASSERT_EQ(e1.status, 0);
    for (int threads : {2, 3, 8}) {
      m.pool.resize(threads);
      for (int repeat = 0; repeat < 3; ++repeat) {
        Workspace w(m);
        std::vector<double> g(g1.size());
        const Evaluation e = evaluate(m, b.data(), w, g.data(), nullptr, nullptr, true);
        EXPECT_EQ(std::memcmp(&e.value, &e1.value, sizeof(double)), 0) << threads << " threads";
        EXPECT_TRUE(sameBits(g, g1)) << threads << " threads";
      }
    }
    m.pool.resize(1);
  }
}

// The exhaustive summary and its Jacobian (one history per piece) and the
// log-likelihood at many points (one point per piece) on several threads:
// the bits of one.
TEST(ModelThreads, SummaryAndValuesAtPointsGiveTheBitsOfOneThread) {
  Fixture f;
  Model& m = f.model;
  std::vector<double> b{0.4, -0.3, 0.2, 0.1, -0.1, 0.3, 0.05, 5.0};
  b.resize(static_cast<std::size_t>(m.npar));
  const int n = summaryLength(m);
  ASSERT_EQ(n, f.rows + 1);
  std::vector<double> s1(static_cast<std::size_t>(n)), J1(static_cast<std::size_t>(n) * m.npar);
  ASSERT_EQ(exhaustiveSummary(m, b.data(), s1.data(), J1.data()), 0);
  std::vector<double> points;
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < m.npar; ++j) points.push_back(b[j] + 0.01 * (k - 3) * (j + 1));
  std::vector<double> v1(7);
  ASSERT_EQ(values(m, points.data(), 7, v1.data()), 0);
  // The points go by the span route, the group in shares: the kernel's
  // value to the bit, and its gradient up to rounding.
  ASSERT_TRUE(m.spanRoute);
  ASSERT_GT(m.shares[0].size(), 1u);
  for (int k = 0; k < 7; ++k) {
    Workspace w1(m), w2(m);
    std::vector<double> g1(b.size()), g2(b.size());
    const Evaluation e1 = evaluateByKernel(m, points.data() + k * m.npar, w1, g1.data());
    const Evaluation e2 = evaluateBySpans(m, points.data() + k * m.npar, w2, g2.data());
    EXPECT_EQ(std::memcmp(&e1.value, &v1[k], sizeof(double)), 0) << "point " << k;
    EXPECT_EQ(std::memcmp(&e2.value, &v1[k], sizeof(double)), 0) << "point " << k;
    for (std::size_t j = 0; j < b.size(); ++j) EXPECT_NEAR(g2[j], g1[j], 1e-9 * (1 + std::fabs(g1[j])));
  }
  for (int threads : {2, 3, 8}) {
    m.pool.resize(threads);
    std::vector<double> s(s1.size()), J(J1.size()), v(v1.size());
    ASSERT_EQ(exhaustiveSummary(m, b.data(), s.data(), J.data()), 0);
    EXPECT_TRUE(sameBits(s, s1)) << threads << " threads";
    EXPECT_TRUE(sameBits(J, J1)) << threads << " threads";
    ASSERT_EQ(values(m, points.data(), 7, v.data()), 0);
    EXPECT_TRUE(sameBits(v, v1)) << threads << " threads";
  }
  m.pool.resize(1);
}

// Every piece of every job runs once, and all are done when run() returns,
// however often the pool was resized in between (a worker started after
// earlier jobs must not take a job that was never posted, nor leave one
// early), and when jobs of fewer pieces than workers follow one another (a
// worker late for one job's seat must take the next job's pieces, or none,
// never a piece twice).
TEST(WorkerPool, EveryPieceRunsOnceBeforeRunReturnsAcrossResizes) {
  WorkerPool pool;
  for (int round = 0; round < 200; ++round) {
    pool.resize(1 + round % 5);
    for (int pieces : {37, 2, 3, 2, 37}) {
      std::vector<int> done(static_cast<std::size_t>(pieces), 0);
      pool.run(pieces, [&](int i, int) { done[i] += 1; });
      for (int d : done) ASSERT_EQ(d, 1) << "round " << round << ", " << pieces << " pieces";
    }
  }
}

}  // namespace
}  // namespace cohmix::model
