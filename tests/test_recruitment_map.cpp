// The recruitment map of the R package's model (src/model/recruitment_map.h):
// entry probabilities from per-capita recruitment f, survival and the
// superpopulation, and their Jacobian. It is the package's own C++, not the
// library's, and is tested here, with the other C++ tests: a case worked on
// paper, the model's identities with losses and unequal intervals, the
// Jacobian against central differences, and every rejection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "model/links.h"
#include "model/recruitment_map.h"
#include "support/splitmix.h"

namespace cohmix::model {
namespace {

struct Map {
  RecruitmentStatus status;
  std::vector<double> pent, dF, dPhi, dN;
};

Map runMap(const std::vector<double>& f, const std::vector<double>& phi, const std::vector<double>& interval,
           const std::vector<double>& losses, double N) {
  const int nOcc = static_cast<int>(losses.size());
  Map m{kBadArgument, std::vector<double>(nOcc, -7.0), std::vector<double>(nOcc * (nOcc - 1), -7.0),
        std::vector<double>(nOcc * (nOcc - 1), -7.0), std::vector<double>(nOcc, -7.0)};
  m.status = entriesFromRecruitment(nOcc, f.data(), phi.data(), interval.data(), losses.data(), N, m.pent.data(),
                                    m.dF.data(), m.dPhi.data(), m.dN.data());
  return m;
}

// N = 100, pent = (0.5, 0.3, 0.2), S = (0.8, 0.5): N_1 = 50, B_1 = 30,
// N_2 = 40 + 30 = 70, B_2 = 20, so f = (30/50, 20/70).
TEST(RecruitmentMap, PaperCase) {
  const Map m = runMap({0.6, 20.0 / 70.0}, {0.8, 0.5}, {1.0, 1.0}, {0.0, 0.0, 0.0}, 100.0);
  ASSERT_EQ(m.status, kRecruitmentOk);
  EXPECT_NEAR(m.pent[0], 0.5, 1e-15);
  EXPECT_NEAR(m.pent[1], 0.3, 1e-15);
  EXPECT_NEAR(m.pent[2], 0.2, 1e-15);
  // Without losses pent does not depend on N.
  for (double d : m.dN) EXPECT_NEAR(d, 0.0, 1e-15);
}

// The numbers present implied by pent follow the recurrence with losses,
// and the entries are f_t N_t; over an interval of length 0 nothing enters.
TEST(RecruitmentMap, IdentitiesWithLossesAndUnequalIntervals) {
  const std::vector<double> f = {0.4, 0.9, 0.3, 0.5};
  const std::vector<double> phi = {0.7, 0.8, 0.6, 0.9};
  const std::vector<double> interval = {1.0, 0.0, 2.0, 0.5};
  const std::vector<double> losses = {3.0, 2.0, 0.0, 4.0, 0.0};
  const double N = 250.0;
  const Map m = runMap(f, phi, interval, losses, N);
  ASSERT_EQ(m.status, kRecruitmentOk);
  double sum = 0.0;
  for (double p : m.pent) sum += p;
  EXPECT_NEAR(sum, 1.0, 1e-14);
  EXPECT_EQ(m.pent[2], 0.0);
  double Nt = N * m.pent[0];
  for (std::size_t t = 0; t < f.size(); ++t) {
    const double rate = interval[t] > 0.0 ? f[t] : 0.0;
    EXPECT_NEAR(N * m.pent[t + 1], rate * Nt, 1e-12 * N) << "interval " << t + 1;
    Nt = (Nt - losses[t]) * std::pow(phi[t], interval[t]) + N * m.pent[t + 1];
  }
  // f over the zero-length interval is not a parameter.
  for (int occ = 0; occ < 5; ++occ) EXPECT_EQ(m.dF[occ + 5 * 1], 0.0);
}

// Central differences of pent over f, Phi and N, on seeded random cases.
TEST(RecruitmentMap, JacobianMatchesCentralDifferences) {
  cohmix::testing::SplitMix rng{20261218u};
  for (int trial = 0; trial < 60; ++trial) {
    const int nOcc = 2 + rng.below(9);
    const int nInt = nOcc - 1;
    std::vector<double> f(nInt), phi(nInt), interval(nInt), losses(nOcc, 0.0);
    for (int t = 0; t < nInt; ++t) {
      f[t] = 0.05 + 0.9 * rng.unit();
      phi[t] = 0.2 + 0.75 * rng.unit();
      const double u = rng.unit();
      interval[t] = u < 0.15 ? 0.0 : (u < 0.4 ? 0.5 + 2.0 * rng.unit() : 1.0);
      if (trial % 2 == 1) losses[t] = std::floor(3.0 * rng.unit());
    }
    const double N = 200.0 + 300.0 * rng.unit();
    const Map m = runMap(f, phi, interval, losses, N);
    ASSERT_EQ(m.status, kRecruitmentOk) << "trial " << trial;
    auto check = [&](std::vector<double> fx, std::vector<double> px, double Nx, double h, const double* analytic,
                     const char* what, int column) {
      std::vector<double> fu = fx, pu = px, fd = fx, pd = px;
      double Nu = Nx, Nd = Nx;
      if (what[0] == 'f') { fu[column] += h; fd[column] -= h; }
      else if (what[0] == 'P') { pu[column] += h; pd[column] -= h; }
      else { Nu += h; Nd -= h; }
      const Map up = runMap(fu, pu, interval, losses, Nu);
      const Map down = runMap(fd, pd, interval, losses, Nd);
      ASSERT_EQ(up.status, kRecruitmentOk);
      ASSERT_EQ(down.status, kRecruitmentOk);
      for (int occ = 0; occ < nOcc; ++occ) {
        const double numeric = (up.pent[occ] - down.pent[occ]) / (2.0 * h);
        EXPECT_NEAR(analytic[occ], numeric, 1e-7 * (1.0 + std::fabs(numeric)))
            << "trial " << trial << " d pent[" << occ << "] / d " << what << "[" << column << "]";
      }
    };
    for (int t = 0; t < nInt; ++t) {
      if (interval[t] > 0.0) check(f, phi, N, 1e-6, &m.dF[nOcc * t], "f", t);
      check(f, phi, N, 1e-6, &m.dPhi[nOcc * t], "Phi", t);
    }
    check(f, phi, N, 1e-3, m.dN.data(), "N", 0);
  }
}

TEST(RecruitmentMap, Rejections) {
  struct Case {
    const char* what;
    std::vector<double> f, phi, interval, losses;
    double N;
    RecruitmentStatus status;
  };
  const std::vector<Case> cases = {
      {"negative recruitment", {0.5, -0.1}, {0.8, 0.8}, {1, 1}, {0, 0, 0}, 100, kNegativeRecruitment},
      {"losses exceed N", {0.5, 0.5}, {0.8, 0.8}, {1, 1}, {300, 0, 0}, 100, kLossesExceedPresent},
      {"losses exceed those present", {0.0, 5.0}, {0.5, 0.5}, {1, 1}, {0, 30, 0}, 100, kLossesExceedPresent},
      {"survival above 1", {0.5}, {1.5}, {1}, {0, 0}, 100, kBadArgument},
      {"negative interval", {0.5}, {0.5}, {-1}, {0, 0}, 100, kBadArgument},
      {"N of 0", {0.5}, {0.5}, {1}, {0, 0}, 0, kBadArgument},
      {"NaN recruitment", {std::nan("")}, {0.5}, {1}, {0, 0}, 100, kBadArgument},
  };
  for (const Case& c : cases) {
    const Map m = runMap(c.f, c.phi, c.interval, c.losses, c.N);
    EXPECT_EQ(m.status, c.status) << c.what;
    for (double p : m.pent) EXPECT_EQ(p, -7.0) << c.what << ": pent written on rejection";
  }
  // Negative f over a zero-length interval is ignored: nothing enters there.
  EXPECT_EQ(runMap({0.5, -3.0}, {0.8, 0.8}, {1, 0}, {0, 0, 0}, 100).status, kRecruitmentOk);
  double pent[2];
  const double f[1] = {0.5}, phi[1] = {0.5}, interval[1] = {1.0}, losses[2] = {0.0, 0.0};
  EXPECT_EQ(entriesFromRecruitment(1, f, phi, interval, losses, 10.0, pent, nullptr, nullptr, nullptr), kBadArgument);
  // Without Jacobian pointers the entries are the same.
  ASSERT_EQ(entriesFromRecruitment(2, f, phi, interval, losses, 10.0, pent, nullptr, nullptr, nullptr), kRecruitmentOk);
  EXPECT_EQ(pent[0], runMap({0.5}, {0.5}, {1}, {0, 0}, 10).pent[0]);
}

// lambda = S + f: from lambda back to f, and lambda below survival rejected.
TEST(RecruitmentMap, GrowthRate) {
  const double phi[3] = {0.6, 0.9, 0.5};
  const double interval[3] = {1.0, 2.0, 0.0};
  const double lambda[3] = {1.1, 0.95, 1.0};
  double f[3] = {-1, -1, -1};
  ASSERT_EQ(recruitmentFromGrowth(4, lambda, phi, interval, f), kRecruitmentOk);
  EXPECT_NEAR(f[0], 0.5, 1e-15);
  EXPECT_NEAR(f[1], 0.95 - 0.81, 1e-15);
  EXPECT_EQ(f[2], 0.0);
  const double low[3] = {0.5, 0.95, 1.0};
  EXPECT_EQ(recruitmentFromGrowth(4, low, phi, interval, f), kNegativeRecruitment);
  // A lambda short of S by the rounding of the links stands for lambda = S
  // (f = 0, on the bound); short by more it is rejected.
  const double rounded[3] = {0.6 * (1 - 1e-14), 0.9 * 0.9 * (1 - 1e-13), 1.0};
  ASSERT_EQ(recruitmentFromGrowth(4, rounded, phi, interval, f), kRecruitmentOk);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_EQ(f[1], 0.0);
  const double shortBy[3] = {0.6 * (1 - 1e-10), 0.95, 1.0};
  EXPECT_EQ(recruitmentFromGrowth(4, shortBy, phi, interval, f), kNegativeRecruitment);
  EXPECT_EQ(intervalSurvivalSlope(0.9, 2.0), 1.8);
  EXPECT_EQ(intervalSurvival(0.3, 0.0), 1.0);
}

// gamma = S / (S + f): S = 0.6, gamma = 0.6 / 1.1 gives f = 0.5; over two
// units at Phi 0.9, S = 0.81 and gamma = 0.75 give f = 0.81 / 3 = 0.27; an
// interval of length 0 has f = 0 whatever gamma is passed. gamma = 0 (every
// animal new) and gamma outside [0, 1] are rejected.
TEST(RecruitmentMap, Seniority) {
  const double phi[3] = {0.6, 0.9, 0.5};
  const double interval[3] = {1.0, 2.0, 0.0};
  const double gamma[3] = {0.6 / 1.1, 0.75, 0.3};
  double f[3] = {-1, -1, -1};
  ASSERT_EQ(recruitmentFromSeniority(4, gamma, phi, interval, f), kRecruitmentOk);
  EXPECT_NEAR(f[0], 0.5, 1e-15);
  EXPECT_NEAR(f[1], 0.27, 1e-15);
  EXPECT_EQ(f[2], 0.0);
  const double one[3] = {1.0, 1.0, 1.0};
  ASSERT_EQ(recruitmentFromSeniority(4, one, phi, interval, f), kRecruitmentOk);
  EXPECT_EQ(f[0], 0.0);
  const double none[3] = {0.5, 0.0, 1.0};
  EXPECT_EQ(recruitmentFromSeniority(4, none, phi, interval, f), kNoResidents);
  const double closedZero[3] = {0.5, 0.5, 0.0};  // gamma = 0 over a closed interval is not read
  EXPECT_EQ(recruitmentFromSeniority(4, closedZero, phi, interval, f), kRecruitmentOk);
  const double above[3] = {0.5, 1.2, 1.0};
  EXPECT_EQ(recruitmentFromSeniority(4, above, phi, interval, f), kBadArgument);
  const double nan[3] = {0.5, std::nan(""), 1.0};
  EXPECT_EQ(recruitmentFromSeniority(4, nan, phi, interval, f), kBadArgument);
}

// The slopes the model chains pent's Jacobian through: d f / d gamma and
// d f / d S d S / d Phi against central differences of the map itself, over
// random gammas, survivals and interval lengths.
TEST(RecruitmentMap, SenioritySlopesMatchCentralDifferences) {
  cohmix::testing::SplitMix rng{20261219u};
  for (int trial = 0; trial < 200; ++trial) {
    const double g = 0.05 + 0.94 * rng.unit(), p = 0.1 + 0.85 * rng.unit();
    const double len = rng.unit() < 0.5 ? 1.0 : 0.3 + 2.5 * rng.unit();
    auto fOf = [&](double gx, double px) {
      double f = -1.0;
      EXPECT_EQ(recruitmentFromSeniority(2, &gx, &px, &len, &f), kRecruitmentOk);
      return f;
    };
    const double h = 1e-6, S = intervalSurvival(p, len);
    const double byGamma = (fOf(g + h, p) - fOf(g - h, p)) / (2 * h);
    const double byPhi = (fOf(g, p + h) - fOf(g, p - h)) / (2 * h);
    EXPECT_NEAR(recruitmentSlopeInSeniority(g, S), byGamma, 1e-6 * (1 + std::fabs(byGamma)))
        << "trial " << trial << " gamma " << g << " Phi " << p << " interval " << len;
    EXPECT_NEAR(recruitmentSlopeInSurvival(g) * intervalSurvivalSlope(p, len), byPhi, 1e-6 * (1 + std::fabs(byPhi)))
        << "trial " << trial << " gamma " << g << " Phi " << p << " interval " << len;
  }
}

}  // namespace
}  // namespace cohmix::model
