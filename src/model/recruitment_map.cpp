// The recruitment map of recruitment_map.h: entry probabilities from
// per-capita recruitment, survival and the superpopulation, with the
// Jacobian carried forward along the recurrence. Every quantity Q is held
// with its derivatives dQ / d theta over theta = (f_1 .. f_{T-1},
// Phi_1 .. Phi_{T-1}, N), T = nOcc: 2 (T - 1) + 1 numbers, so the Jacobian
// costs O(T^2), nothing beside the library's own work.

#include "model/recruitment_map.h"

#include <cmath>
#include <vector>

#include "model/links.h"

namespace cohmix::model {

namespace {

bool finiteIn(double x, double lo, double hi) { return std::isfinite(x) && x >= lo && x <= hi; }

// A value and its gradient over the parameters theta.
struct Carried {
  double value = 0.0;
  std::vector<double> grad;
  explicit Carried(std::size_t nPar) : grad(nPar, 0.0) {}
};

// f from another rate r of each interval (lambda or gamma), S_t = Phi_t^interval_t:
// kBadArgument unless nOcc >= 2 and every Phi in [0, 1], interval finite and
// >= 0 and r `admissible`; then the first refusal(r, S) of an interval of
// positive length (a rate no f answers); then f_t = toF(r, S), and 0 over an
// interval of length 0, which recruits nothing.
template <typename Admissible, typename Refusal, typename ToF>
RecruitmentStatus recruitmentFromRate(int nOcc, const double* rate, const double* phi, const double* interval,
                                      double* f, Admissible admissible, Refusal refusal, ToF toF) {
  if (nOcc < 2) return kBadArgument;
  const int nInt = nOcc - 1;
  for (int t = 0; t < nInt; ++t) {
    if (!finiteIn(phi[t], 0.0, 1.0) || !std::isfinite(interval[t]) || interval[t] < 0.0 || !admissible(rate[t]))
      return kBadArgument;
  }
  for (int t = 0; t < nInt; ++t) {
    if (interval[t] == 0.0) continue;
    const RecruitmentStatus refused = refusal(rate[t], intervalSurvival(phi[t], interval[t]));
    if (refused != kRecruitmentOk) return refused;
  }
  for (int t = 0; t < nInt; ++t)
    f[t] = interval[t] == 0.0 ? 0.0 : toF(rate[t], intervalSurvival(phi[t], interval[t]));
  return kRecruitmentOk;
}

}  // namespace

RecruitmentStatus entriesFromRecruitment(int nOcc, const double* f, const double* phi,
                                         const double* interval, const double* losses, double N,
                                         double* pent, double* dPentdF, double* dPentdPhi,
                                         double* dPentdN) {
  if (nOcc < 2 || !std::isfinite(N) || N <= 0.0) return kBadArgument;
  const int nInt = nOcc - 1;
  for (int t = 0; t < nInt; ++t) {
    if (!finiteIn(phi[t], 0.0, 1.0) || !std::isfinite(interval[t]) || interval[t] < 0.0 ||
        !std::isfinite(f[t]) || !finiteIn(losses[t], 0.0, HUGE_VAL))
      return kBadArgument;
    if (interval[t] > 0.0 && f[t] < 0.0) return kNegativeRecruitment;
  }
  const bool wantJacobian = dPentdF != nullptr || dPentdPhi != nullptr || dPentdN != nullptr;
  const std::size_t nPar = wantJacobian ? static_cast<std::size_t>(2 * nInt + 1) : 0U;
  const std::size_t iN = nPar == 0U ? 0U : nPar - 1U;
  auto fIndex = [](int t) { return static_cast<std::size_t>(t); };
  auto phiIndex = [nInt](int t) { return static_cast<std::size_t>(nInt + t); };

  // Recruitment over an interval of length 0 is not a parameter: it is 0.
  std::vector<double> rate(static_cast<std::size_t>(nInt));
  std::vector<double> S(static_cast<std::size_t>(nInt));
  std::vector<double> dS(static_cast<std::size_t>(nInt));
  for (int t = 0; t < nInt; ++t) {
    rate[t] = interval[t] > 0.0 ? f[t] : 0.0;
    S[t] = intervalSurvival(phi[t], interval[t]);
    dS[t] = intervalSurvivalSlope(phi[t], interval[t]);
  }

  // a_t and c_t of N_t = a_t N_1 + c_t, for t = 1 .. T, with their gradients.
  std::vector<Carried> a(static_cast<std::size_t>(nOcc), Carried(nPar));
  std::vector<Carried> c(static_cast<std::size_t>(nOcc), Carried(nPar));
  a[0].value = 1.0;
  Carried D(nPar);  // 1 + sum_t f_t a_t
  Carried E(nPar);  // sum_t f_t c_t
  D.value = 1.0;
  for (int t = 0; t < nInt; ++t) {
    const double g = S[t] + rate[t];
    a[t + 1].value = a[t].value * g;
    c[t + 1].value = c[t].value * g - losses[t] * S[t];
    D.value += rate[t] * a[t].value;
    E.value += rate[t] * c[t].value;
    if (!nPar) continue;
    for (std::size_t k = 0; k < nPar; ++k) {
      a[t + 1].grad[k] = a[t].grad[k] * g;
      c[t + 1].grad[k] = c[t].grad[k] * g;
      D.grad[k] += rate[t] * a[t].grad[k];
      E.grad[k] += rate[t] * c[t].grad[k];
    }
    // d g / d f_t = 1 (where f_t is a parameter), d g / d Phi_t = dS_t.
    if (interval[t] > 0.0) {
      a[t + 1].grad[fIndex(t)] += a[t].value;
      c[t + 1].grad[fIndex(t)] += c[t].value;
      D.grad[fIndex(t)] += a[t].value;
      E.grad[fIndex(t)] += c[t].value;
    }
    a[t + 1].grad[phiIndex(t)] += a[t].value * dS[t];
    c[t + 1].grad[phiIndex(t)] += (c[t].value - losses[t]) * dS[t];
  }

  // N_1 = (N - E) / D, then N_t and the entries.
  const double N1 = (N - E.value) / D.value;
  if (!(N1 > 0.0) || !std::isfinite(N1)) return kNoFirstAnimals;
  std::vector<double> Nt(static_cast<std::size_t>(nOcc));
  for (int t = 0; t < nOcc; ++t) {
    Nt[t] = a[t].value * N1 + c[t].value;
    if (t < nInt && losses[t] > Nt[t]) return kLossesExceedPresent;
  }
  pent[0] = N1 / N;
  for (int t = 0; t < nInt; ++t) pent[t + 1] = rate[t] * Nt[t] / N;
  if (!nPar) return kRecruitmentOk;

  Carried dN1(nPar);
  for (std::size_t k = 0; k < nPar; ++k) {
    const double dNk = k == iN ? 1.0 : 0.0;
    dN1.grad[k] = (dNk - E.grad[k]) / D.value - N1 * D.grad[k] / D.value;
  }
  // d pent_occ / d theta_k, occasion-major per parameter.
  std::vector<double> J(static_cast<std::size_t>(nOcc) * nPar);
  auto at = [nOcc](int occ, std::size_t k) { return static_cast<std::size_t>(occ) + static_cast<std::size_t>(nOcc) * k; };
  for (std::size_t k = 0; k < nPar; ++k) {
    const double dNk = k == iN ? 1.0 : 0.0;
    J[at(0, k)] = dN1.grad[k] / N - N1 * dNk / (N * N);
    for (int t = 0; t < nInt; ++t) {
      const double dNt = a[t].grad[k] * N1 + a[t].value * dN1.grad[k] + c[t].grad[k];
      const double dRate = (interval[t] > 0.0 && k == fIndex(t)) ? 1.0 : 0.0;
      const double B = rate[t] * Nt[t];
      const double dB = dRate * Nt[t] + rate[t] * dNt;
      J[at(t + 1, k)] = dB / N - B * dNk / (N * N);
    }
  }
  for (int t = 0; t < nInt; ++t) {
    for (int occ = 0; occ < nOcc; ++occ) {
      const std::size_t out = static_cast<std::size_t>(occ) + static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(t);
      if (dPentdF) dPentdF[out] = J[at(occ, fIndex(t))];
      if (dPentdPhi) dPentdPhi[out] = J[at(occ, phiIndex(t))];
    }
  }
  if (dPentdN)
    for (int occ = 0; occ < nOcc; ++occ) dPentdN[occ] = J[at(occ, iN)];
  return kRecruitmentOk;
}

RecruitmentStatus recruitmentFromGrowth(int nOcc, const double* lambda, const double* phi,
                                        const double* interval, double* f) {
  return recruitmentFromRate(
      nOcc, lambda, phi, interval, f, [](double l) { return std::isfinite(l) && l >= 0.0; },
      [](double l, double S) { return l < S - kGrowthRounding * S ? kNegativeRecruitment : kRecruitmentOk; },
      [](double l, double S) { return l < S ? 0.0 : l - S; });
}

RecruitmentStatus recruitmentFromSeniority(int nOcc, const double* gamma, const double* phi,
                                           const double* interval, double* f) {
  // S (1 - gamma) / gamma: a gamma near 0 gives a large but finite f, which
  // the entries map takes as any other.
  const RecruitmentStatus status = recruitmentFromRate(
      nOcc, gamma, phi, interval, f, [](double g) { return finiteIn(g, 0.0, 1.0); },
      [](double g, double) { return g == 0.0 ? kNoResidents : kRecruitmentOk; },
      [](double g, double S) { return S * (1.0 - g) / g; });
  if (status != kRecruitmentOk) return status;
  for (int t = 0; t < nOcc - 1; ++t)
    if (!std::isfinite(f[t])) return kNoResidents;
  return kRecruitmentOk;
}

}  // namespace cohmix::model
