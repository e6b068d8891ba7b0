#pragma once

// The links of the real parameters, each written once: the inverse link
// (linear predictor -> real value) and the derivative of the real value with
// respect to its linear predictor, expressed through the value itself, which
// is what both the gradient and the Jacobian of the reals need.
//
//   logit   Phi, p, gamma  v = 1 / (1 + exp(-eta))        dv/deta = v (1 - v)
//   logNR   N            v = R + exp(eta)                 dv/deta = v - R
//   mlogit  pent, pi     shares of a set (multinomialShares below)
//   log     f, lambda    v = exp(eta)                     dv/deta = v
//
// R keeps the same links as objects (R/links.R) for the link-scale intervals
// and back-transforms it prints; the codes below are the order of its table.

#include <cmath>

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
// the one formula behind the gradient (eta derivatives of a function of the
// shares) and the Jacobian of the shares.
struct MultinomialLogit {
  // d s_f / d eta_j for free cells f, j of a set whose free shares sum to rest.
  static double derivative(double sf, double sj, bool same, double rest) {
    return (same ? sf : 0.0) - sf * sj / rest;
  }
};

// Survival over an interval is Phi^interval, in R's own rules for its power:
// 1 over a zero-length interval (handled by the caller), x for a power of 1
// and x * x for a power of 2, the C library's pow otherwise.
inline double powerOf(double x, double y) {
  if (y == 1.0) return x;
  if (y == 2.0) return x * x;
  if (x == 1.0 || y == 0.0) return 1.0;
  return std::pow(x, y);
}

// d/dPhi of Phi^interval: interval Phi^(interval - 1).
inline double powerDerivative(double x, double y) { return y == 1.0 ? 1.0 : y * powerOf(x, y - 1); }

}  // namespace cohmix::model
