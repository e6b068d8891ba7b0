#pragma once

// The links of the real parameters, each written once: its code, the
// inverse link (linear predictor -> real value), the derivative of the real
// value with respect to its linear predictor, expressed through the value
// itself, which is what both the gradient and the Jacobian of the reals
// need, and the chain of a derivative with respect to the value to one with
// respect to the linear predictor (and so, through the model matrix, to the
// coefficients).
//
//   logit   Phi, p, gamma  v = 1 / (1 + exp(-eta))        dv/deta = v (1 - v)
//   logNR   N            v = R + exp(eta)                 dv/deta = v - R
//   mlogit  pent, pi     shares of a set                  d s_f / d eta_j = s_f (delta_fj - s_j / rest)
//   log     f, lambda    v = exp(eta)                     dv/deta = v
//
// and, beside them, survival over an interval, Phi^interval, with its
// derivative with respect to Phi.
//
// R keeps the same links as objects (R/links.R) for the link-scale intervals
// and back-transforms it prints; the codes below are the order of its table.

#include <cmath>
#include <limits>

namespace cohmix::model {

enum Link { kLogit = 0, kMlogit = 1, kLogNR = 2, kLog = 3 };

struct Logit {
  // The logistic function as R's plogis() evaluates it: 0 and 1 at the infinities.
  static double inverse(double eta) { return 1 / (1 + std::exp(-eta)); }
  static double derivative(double v) { return v * (1 - v); }
  // d f / d eta from g = d f / d v: g v (1 - v), multiplied in that order.
  static double chain(double g, double v) { return g * v * (1 - v); }
};

// log(N - R): N is at least the R animals seen in its group.
struct LogExcess {
  static double inverse(double eta, double seen) { return seen + std::exp(eta); }
  static double derivative(double v, double seen) { return v - seen; }
  static double chain(double g, double v, double seen) { return g * (v - seen); }
};

// Per-capita recruitment and growth are positive rates.
struct Log {
  static double inverse(double eta) { return std::exp(eta); }
  static double derivative(double v) { return v; }
  static double chain(double g, double v) { return g * v; }
};

// Multinomial logit of one set of cells: fixed cells keep their values; the
// free cells share the rest of the unit sum, 1 - (sum of the fixed), in
// proportion to exp(eta), the reference cell (free, not estimated) at
// eta = 0. With free shares s_f = rest w_f / sum(w),
//   d s_f / d eta_j = s_f (delta_fj - s_j / rest),
// symmetric in f and j, so that for any weights a_j over the free cells
//   sum_j (d s_f / d eta_j) a_j = s_f (a_f - sum_j s_j a_j / rest):
// with a = d logL / d s the gradient's chain to eta_f, with a the cells'
// model-matrix column of a coefficient the Jacobian of the shares.
struct MultinomialLogit {
  // The shares of one set of n cells (their numbers in `member`): out[c] for
  // each member c, fixed[c] where it is not NaN, else from eta[c] (0 for the
  // reference cell). The largest eta of the set is subtracted before exp so
  // that no share overflows; sums in extended precision, in cell order.
  static void inverse(int n, const int* member, const double* fixed, const double* eta, double* out) {
    long double fixedSum = 0.0L;
    double top = -std::numeric_limits<double>::infinity();
    bool free = false;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(fixed[c])) {
        fixedSum += fixed[c];
      } else {
        free = true;
        if (std::isnan(eta[c]) || eta[c] > top) top = eta[c];  // a NaN, once in, stays
      }
    }
    if (!free) return;
    long double zSum = 0.0L;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(fixed[c])) continue;
      out[c] = std::exp(eta[c] - top);
      zSum += out[c];
    }
    const double rest = 1.0 - static_cast<double>(fixedSum);
    const double total = static_cast<double>(zSum);
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (std::isnan(fixed[c])) out[c] = rest * out[c] / total;
    }
  }

  // s_f (a_f - weighted / rest), weighted = sum_j s_j a_j over the set's
  // free cells, rest the sum of their shares.
  static double chain(double a, double share, double weighted, double rest) {
    return share * (a - weighted / rest);
  }
};

// Survival over an interval of length `interval` at per-unit survival phi,
// Phi^interval, in R's own rules for its power: 1 over a zero-length
// interval, phi for a power of 1 and phi * phi for a power of 2, the C
// library's pow otherwise.
inline double intervalSurvival(double phi, double interval) {
  if (interval == 1.0) return phi;
  if (interval == 2.0) return phi * phi;
  if (phi == 1.0 || interval == 0.0) return 1.0;
  return std::pow(phi, interval);
}

// d Phi^interval / d Phi = interval Phi^(interval - 1), 0 over an interval
// of length 0; at phi = 0 with an interval below 1 the slope is infinite,
// and it is returned as such.
inline double intervalSurvivalSlope(double phi, double interval) {
  if (interval == 0.0) return 0.0;
  if (interval == 1.0) return 1.0;
  return interval * intervalSurvival(phi, interval - 1.0);
}

}  // namespace cohmix::model
