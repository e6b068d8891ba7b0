// Probability, derivatives and posterior presence of one history where no
// factor depends on the entry occasion: the passes of occasion_paths.h.
#include "gradient/occasion_paths.h"

#include <cstring>

#include "common/layout.h"

namespace cohmix {

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int valueAt(const int* values, int t) { return values != nullptr ? values[t] : 0; }

// Occasions t < departs end a path with X(t) = 1 - S(t).
int departsBefore(const OccasionFactors& f, const PathSet& p) {
  return p.departure == Departure::Leaves ? f.nOcc - 1 : -1;
}

Extended startOf(const OccasionFactors& f, const PathSet& p, int k, int b) {
  return p.withEntryProb ? f.startWithEntry[f.at(k, b)] : f.weight[k];
}

// The gradient kernel's entry-free route serves the set (path_gradient.cpp).
bool entryFreeRoute(const PathSet& p) { return p.bFirst == 0 && p.withEntryProb && p.dFirst >= p.bLast; }

// D(u) = c(u+1) Bk(u+1) [u < dLast] - [X(u) = 1 - S(u) ends a path].
Extended survivalSlope(const OccasionFactors& f, const int* values, const PathSet& p, int departs, int k, int u,
                       const Extended* back) {
  Extended d = u < p.dLast ? f.captureFactor(k, u + 1, valueAt(values, u + 1)) * back[u + 1] : Extended(0);
  if (u >= p.dFirst && u < departs) d -= 1;
  return d;
}

Extended signOf(int value) { return value > 0 ? Extended(1) : Extended(-1); }

}  // namespace

bool hostFactorsFreeOfEntry(int nOcc, int nClass, const double* survival, const double* capture) {
  for (int k = 0; k < nClass; ++k)
    for (int t = 0; t < nOcc; ++t)
      for (int b = 1; b <= t; ++b) {
        if (!sameBits(capture[hostCubeIndex(b, t, k, nOcc)], capture[hostCubeIndex(0, t, k, nOcc)])) return false;
        if (t < nOcc - 1 && !sameBits(survival[hostCubeIndex(b, t, k, nOcc - 1)],
                                      survival[hostCubeIndex(0, t, k, nOcc - 1)]))
          return false;
      }
  return true;
}

std::size_t occasionFactorsExtended(int nOcc, int nClass) {
  const std::size_t cells = static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
  return 4 * cells + static_cast<std::size_t>(nClass);
}

namespace {

// The factors from S(t, k) and C(t, k) as survivalAt(k, t) and captureAt(k, t) give them.
template <typename Survival, typename Capture>
OccasionFactors fillFactors(int nOcc, int nClass, const double* classProb, const double* entryProb,
                            Survival survivalAt, Capture captureAt, double* surv, Extended* ext) {
  OccasionFactors f;
  f.nOcc = nOcc;
  f.nClass = nClass;
  const std::size_t cells = static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
  Extended* leave = ext;
  Extended* pair = ext + cells;
  Extended* start = ext + 3 * cells;
  Extended* weight = ext + 4 * cells;
  for (int k = 0; k < nClass; ++k) {
    // As the factor table forms them (common/factor_table.cpp): 1 - S and
    // 1 - C in extended precision, the start weight first.
    weight[k] = classProb[k];
    for (int t = 0; t < nOcc; ++t) {
      const std::size_t i = f.at(k, t);
      const double s = t < nOcc - 1 ? survivalAt(k, t) : 0.0;
      surv[i] = s;
      leave[i] = Extended(1) - s;
      const double c = captureAt(k, t);
      pair[2 * i] = Extended(1) - c;
      pair[2 * i + 1] = c;
      start[i] = weight[k] * entryProb[t];
    }
  }
  f.surv = surv;
  f.leave = leave;
  f.capturePair = pair;
  f.startWithEntry = start;
  f.weight = weight;
  f.entryProb = entryProb;
  f.classProb = classProb;
  return f;
}

}  // namespace

OccasionFactors fillOccasionFactors(int nOcc, int nClass, const double* classProb, const double* entryProb,
                                    const double* survival, const double* capture, double* surv, Extended* ext) {
  return fillFactors(
      nOcc, nClass, classProb, entryProb,
      [&](int k, int t) { return survival[hostCubeIndex(0, t, k, nOcc - 1)]; },
      [&](int k, int t) { return capture[hostCubeIndex(0, t, k, nOcc)]; }, surv, ext);
}

OccasionFactors fillOccasionFactorsByOccasion(int nOcc, int nClass, const double* classProb, const double* entryProb,
                                              const double* S, const double* C, double* surv, Extended* ext) {
  auto at = [nOcc](int k, int t) { return static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + t; };
  return fillFactors(
      nOcc, nClass, classProb, entryProb, [&](int k, int t) { return S[at(k, t)]; },
      [&](int k, int t) { return C[at(k, t)]; }, surv, ext);
}

std::size_t occasionPassesExtended(int nOcc, int nClass) {
  return 3 * static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass) + static_cast<std::size_t>(nClass);
}

OccasionPasses occasionPasses(Extended* memory, int nOcc, int nClass) {
  const std::size_t cells = static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
  return OccasionPasses{memory, memory + cells, memory + 2 * cells, memory + 3 * cells};
}

Extended occasionRowPasses(const OccasionFactors& f, const int* values, const PathSet& p, OccasionPasses& passes) {
  const int departs = departsBefore(f, p);
  Extended total = 0;
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.at(k, 0);
    Extended* fp = passes.fp + row;
    Extended* forward = passes.forward + row;
    Extended* back = passes.back + row;
    const double* surv = f.surv + row;
    const Extended* leave = f.leave + row;
    // Backward, as the gradient kernel's backwardSums carries it.
    Extended b = p.dLast < departs ? leave[p.dLast] : Extended(1);
    back[p.dLast] = b;
    for (int t = p.dLast - 1; t >= p.bFirst; --t) {
      const Extended stay = surv[t] * f.captureFactor(k, t + 1, valueAt(values, t + 1)) * b;
      if (t >= p.dFirst) {
        b = (t < departs ? leave[t] : Extended(1)) + stay;
      } else {
        b = stay;
      }
      back[t] = b;
    }
    // Forward: Fp(t) as the kernel's arrival sums grow, (F(t-1) S(t-1)) + start(t).
    for (int t = p.bFirst; t <= p.dLast; ++t) {
      Extended a = 0;
      if (t > p.bFirst) a = forward[t - 1] * surv[t - 1];
      if (t <= p.bLast) a += startOf(f, p, k, t);
      fp[t] = a;
      forward[t] = a * f.captureFactor(k, t, valueAt(values, t));
    }
    Extended pk = 0;
    if (entryFreeRoute(p)) {
      pk = forward[p.bLast] * back[p.bLast];
    } else {
      for (int e = p.bFirst; e <= p.bLast; ++e)
        pk += startOf(f, p, k, e) * f.captureFactor(k, e, valueAt(values, e)) * back[e];
    }
    passes.classProb[k] = pk;
    total += pk;
  }
  return total;
}

void addOccasionDerivatives(const OccasionFactors& f, const int* values, const PathSet& p,
                            const OccasionPasses& passes, Extended coef, double* dEntry, double* dClass,
                            double* dSurv, double* dCap) {
  const int departs = departsBefore(f, p);
  const int lastSurvival = p.dLast < f.nOcc - 1 ? p.dLast : f.nOcc - 2;
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.at(k, 0);
    const Extended* fp = passes.fp + row;
    const Extended* forward = passes.forward + row;
    const Extended* back = passes.back + row;
    for (int e = p.bFirst; e <= p.bLast; ++e) {
      const Extended dStart = coef * f.captureFactor(k, e, valueAt(values, e)) * back[e];
      if (p.withEntryProb) {
        dEntry[e] += static_cast<double>(Extended(f.classProb[k]) * dStart);
        dClass[k] += static_cast<double>(Extended(f.entryProb[e]) * dStart);
      } else {
        dClass[k] += static_cast<double>(dStart);
      }
    }
    for (int u = p.bFirst; u <= p.dLast; ++u)
      dCap[row + u] += static_cast<double>(signOf(valueAt(values, u)) * coef * fp[u] * back[u]);
    for (int u = p.bFirst; u <= lastSurvival; ++u)
      dSurv[row + u] += static_cast<double>(coef * forward[u] * survivalSlope(f, values, p, departs, k, u, back));
  }
}

void occasionPresence(const OccasionFactors& f, const PathSet& p, const OccasionPasses& passes, Extended prob,
                      double* q) {
  for (int t = 0; t < f.nOcc; ++t) {
    if (t < p.bFirst || t > p.dLast) {
      q[t] = 0.0;
      continue;
    }
    Extended m = 0;
    for (int k = 0; k < f.nClass; ++k) m += passes.forward[f.at(k, t)] * passes.back[f.at(k, t)];
    q[t] = static_cast<double>(m / prob);
  }
}

void addPresenceDerivatives(const OccasionFactors& f, const int* values, const PathSet& p,
                            const OccasionPasses& passes, const double* q, Extended coef, double* jac) {
  const int n = f.nOcc;
  const int departs = departsBefore(f, p);
  const int lastSurvival = p.dLast < n - 1 ? p.dLast : n - 2;
  const std::size_t occ = static_cast<std::size_t>(n);
  auto column = [&](std::size_t theta) { return jac + theta * occ; };
  const std::size_t survBase = occ + static_cast<std::size_t>(f.nClass);
  const std::size_t capBase = survBase + static_cast<std::size_t>(f.nClass) * occ;
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.at(k, 0);
    const Extended* fp = passes.fp + row;
    const Extended* forward = passes.forward + row;
    const Extended* back = passes.back + row;
    const double* surv = f.surv + row;
    auto c = [&](int t) -> const Extended& { return f.captureFactor(k, t, valueAt(values, t)); };
    // Adds coef (dM(t)/d theta - q(t) dP/d theta) for t in bFirst .. dLast,
    // dM given by `dm(t)` (0 where it has none): into one column, or
    // through a start into the entry's and the class's columns.
    auto subtractShare = [&](double* col, Extended dP) {
      for (int t = p.bFirst; t <= p.dLast; ++t) col[t] -= static_cast<double>(coef * Extended(q[t]) * dP);
    };
    // Starts: dM(t)/d start(e) = c(e) Phi(e, t) Bk(t), t >= e.
    for (int e = p.bFirst; e <= p.bLast; ++e) {
      const Extended dP = c(e) * back[e];
      double* entryCol = column(static_cast<std::size_t>(e));
      double* classCol = column(occ + static_cast<std::size_t>(k));
      const Extended toEntry = p.withEntryProb ? Extended(f.classProb[k]) : Extended(0);
      const Extended toClass = p.withEntryProb ? Extended(f.entryProb[e]) : Extended(1);
      Extended chain = c(e);
      for (int t = e; t <= p.dLast; ++t) {
        const Extended dm = coef * chain * back[t];
        if (p.withEntryProb) entryCol[t] += static_cast<double>(toEntry * dm);
        classCol[t] += static_cast<double>(toClass * dm);
        if (t < p.dLast) chain *= surv[t] * c(t + 1);
      }
      for (int t = p.bFirst; t <= p.dLast; ++t) {
        const Extended share = coef * Extended(q[t]) * dP;
        if (p.withEntryProb) entryCol[t] -= static_cast<double>(toEntry * share);
        classCol[t] -= static_cast<double>(toClass * share);
      }
    }
    // Capture at u.
    for (int u = p.bFirst; u <= p.dLast; ++u) {
      double* col = column(capBase + row + static_cast<std::size_t>(u));
      const Extended sign = signOf(valueAt(values, u));
      subtractShare(col, sign * fp[u] * back[u]);
      // t >= u: +-Fp(u) Phi(u, t) Bk(t).
      Extended chain = sign * fp[u];
      for (int t = u; t <= p.dLast; ++t) {
        col[t] += static_cast<double>(coef * chain * back[t]);
        if (t < p.dLast) chain *= surv[t] * c(t + 1);
      }
      // t < u: +-F(t) Phi(t, u-1) S(u-1) Bk(u).
      if (u > p.bFirst) {
        Extended tail = sign * surv[u - 1] * back[u];
        for (int t = u - 1; t >= p.bFirst; --t) {
          col[t] += static_cast<double>(coef * forward[t] * tail);
          if (t > p.bFirst) tail *= surv[t - 1] * c(t);
        }
      }
    }
    // Survival from u to u+1.
    for (int u = p.bFirst; u <= lastSurvival; ++u) {
      double* col = column(survBase + row + static_cast<std::size_t>(u));
      const Extended slope = survivalSlope(f, values, p, departs, k, u, back);
      subtractShare(col, forward[u] * slope);
      // t > u: F(u) c(u+1) Phi(u+1, t) Bk(t).
      if (u < p.dLast) {
        Extended chain = forward[u] * c(u + 1);
        for (int t = u + 1; t <= p.dLast; ++t) {
          col[t] += static_cast<double>(coef * chain * back[t]);
          if (t < p.dLast) chain *= surv[t] * c(t + 1);
        }
      }
      // t <= u: F(t) Phi(t, u) D(u).
      Extended tail = slope;
      for (int t = u; t >= p.bFirst; --t) {
        col[t] += static_cast<double>(coef * forward[t] * tail);
        if (t > p.bFirst) tail *= surv[t - 1] * c(t);
      }
    }
  }
}

}  // namespace cohmix
