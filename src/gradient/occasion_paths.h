#pragma once

#include <cstddef>

#include "common/extended.h"
#include "common/path_set.h"

// One history at a time, where no factor depends on the entry occasion
// (S(b,t,k) = S(t,k) and C(b,t,k) = C(t,k) for every entry b <= t, as in
// designs by occasion, by class or constant): its probability, its
// derivatives with respect to the factors of each occasion (summed over the
// entries that share them), and the posterior presence at each occasion with
// its derivatives, by one forward and one backward pass over the occasions.
// For class k, on the row's capture factors c(t) (C or 1 - C as the row
// shows a capture or not) and a set of entries bFirst .. bLast and exits
// max(b, dFirst) .. dLast:
//   Fp(t) = F(t-1) S(t-1) + start(t) [bFirst <= t <= bLast]   arrived at t, before c(t)
//   F(t)  = Fp(t) c(t)
//   Bk(t) = [t >= dFirst] X(t) + S(t) c(t+1) Bk(t+1),  Bk(dLast) = X(dLast)
// with X(t) = 1 - S(t) where the departure ends a path before the last
// occasion (1 otherwise), so that
//   P_k = sum_b start(b) c(b) Bk(b)
//   M_k(t) = F(t) Bk(t)        the terms of the paths present at t (b <= t <= d)
//   dP/d start(b) = c(b) Bk(b),   dP/dC(u) = +-Fp(u) Bk(u),   dP/dS(u) = F(u) D(u),
//   D(u) = c(u+1) Bk(u+1) [u < dLast] - [X(u) = 1 - S(u) ends a path],
// and, with Phi(a, t) = prod_{v=a}^{t-1} S(v) c(v+1) the chain from a to t,
//   dM(t)/d start(e) = c(e) Phi(e, t) Bk(t)                           (e <= t)
//   dM(t)/dC(u)      = +-Fp(u) Phi(u, t) Bk(t)              (u <= t)
//                      +-F(t) Phi(t, u-1) S(u-1) Bk(u)      (u > t)
//   dM(t)/dS(u)      = F(u) c(u+1) Phi(u+1, t) Bk(t)        (u < t)
//                      F(t) Phi(t, u) D(u)                  (u >= t).
// O(nOcc) per history and class for P and its derivatives, O(nOcc^2) for the
// derivatives of its presence at every occasion; the factors are read once
// per call. These serve inference after the optimum (the exhaustive
// summary's Jacobian, the SEs of realised abundance), not the fit, whose
// gradient is path_gradient.h's to the bit.
//
// P_k is formed with the same operations in the same order as the gradient
// kernel's first pass (path_gradient.h, rowProbability) forms it, so that
// P, and log P, have its bits: for the sets of the entry-free route (every
// entry 0 .. p = bLast, no exit before p) as alpha(p) c(p) Bk(p), alpha(p)
// = Fp(p); otherwise as the sum over the entries in order.
namespace cohmix {

// The factors of one call, one row per class, read from the host arrays'
// entry row 0 (include/cohmix.h layouts), as the extended values the path
// terms multiply.
struct OccasionFactors {
  int nOcc = 0;
  int nClass = 0;
  const double* surv = nullptr;          // S(t, k) at k*nOcc + t, t <= nOcc-2
  const Extended* leave = nullptr;       // 1 - S(t, k), same layout
  const Extended* capturePair = nullptr; // 1 - C(t, k) at 2*(k*nOcc + t), C right after
  const Extended* startWithEntry = nullptr;  // classProb[k] x entryProb[b] at k*nOcc + b
  const Extended* weight = nullptr;      // classProb[k]
  const double* entryProb = nullptr;     // nOcc
  const double* classProb = nullptr;     // nClass

  std::size_t at(int k, int t) const {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(t);
  }
  const Extended& captureFactor(int k, int t, int value) const {
    return capturePair[2 * at(k, t) + (value > 0 ? 1 : 0)];
  }
};

// Whether survival(b,t,k) and capture(b,t,k) of the host arrays hold the
// same bits for every entry b <= t.
bool hostFactorsFreeOfEntry(int nOcc, int nClass, const double* survival, const double* capture);

// Storage of the factors: nClass x nOcc doubles for surv, and
// occasionFactorsExtended(nOcc, nClass) Extended values for the rest.
std::size_t occasionFactorsExtended(int nOcc, int nClass);

// Fills the factors of a call from the host arrays into `surv` and `ext`;
// entryProb and classProb stay where the caller keeps them.
OccasionFactors fillOccasionFactors(int nOcc, int nClass, const double* classProb, const double* entryProb,
                                    const double* survival, const double* capture, double* surv, Extended* ext);

// The same from S(t, k) and C(t, k) by occasion, at k*nOcc + t (S read for
// t <= nOcc-2): the values of the host arrays' entry row 0.
OccasionFactors fillOccasionFactorsByOccasion(int nOcc, int nClass, const double* classProb, const double* entryProb,
                                              const double* S, const double* C, double* surv, Extended* ext);

// The passes of one history (values: one per occasion; nullptr for the
// never-seen animal), per class: Fp, F and Bk at k*nOcc + t, and P_k.
// Memory of the caller, 3 nOcc nClass + nClass Extended values.
struct OccasionPasses {
  Extended* fp = nullptr;
  Extended* forward = nullptr;
  Extended* back = nullptr;
  Extended* classProb = nullptr;
};
std::size_t occasionPassesExtended(int nOcc, int nClass);
OccasionPasses occasionPasses(Extended* memory, int nOcc, int nClass);

// The passes of `values` over `paths` (a defined set), into `passes`;
// returns P = sum_k P_k.
Extended occasionRowPasses(const OccasionFactors& f, const int* values, const PathSet& paths, OccasionPasses& passes);

// The derivatives of the row's P (after occasionRowPasses on the same row
// and set), each times `coef`, added to
//   dEntry[b]                 d/d entryProb[b]
//   dClass[k]                 d/d classProb[k]
//   dSurv[k*nOcc + t]         d/d S(t, k), summed over the entries (t <= nOcc-2)
//   dCap[k*nOcc + t]          d/d C(t, k), summed over the entries
void addOccasionDerivatives(const OccasionFactors& f, const int* values, const PathSet& paths,
                            const OccasionPasses& passes, Extended coef, double* dEntry, double* dClass,
                            double* dSurv, double* dCap);

// The posterior presence of the row at every occasion, q(t) = M(t) / P,
// into q (nOcc values; 0 outside bFirst .. dLast).
void occasionPresence(const OccasionFactors& f, const PathSet& paths, const OccasionPasses& passes, Extended p,
                      double* q);

// coef x d(M(t) - q(t) P)/d theta, for every occasion t, added to the
// columns of `jac` (nOcc rows, column-major): theta in the order entryProb
// (nOcc), classProb (nClass), S(t, k) at nOcc + nClass + k*nOcc + t, C(t, k)
// at nOcc + nClass + nClass*nOcc + k*nOcc + t. With coef = m / P this is
// m dq(t)/d theta, the row's part of the derivative of the expected number
// present. q as occasionPresence gives it.
void addPresenceDerivatives(const OccasionFactors& f, const int* values, const PathSet& paths,
                            const OccasionPasses& passes, const double* q, Extended coef, double* jac);

// The number of columns of jac above: nOcc + nClass + 2 nClass nOcc.
inline std::size_t presenceParameters(int nOcc, int nClass) {
  return static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(nClass) +
         2 * static_cast<std::size_t>(nClass) * static_cast<std::size_t>(nOcc);
}

}  // namespace cohmix
