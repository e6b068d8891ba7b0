#include "gradient/path_gradient.h"

#include <cstring>
#include <limits>

#include "common/layout.h"
#include "common/path_term.h"

namespace cohmix {

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The entry-free route serves a set when all its entries 0 .. p = bLast carry
// an entry probability and no path ends before p; its rows show no capture
// before p (p <= firstCap for every history set).
}  // namespace

bool entryFreeRoute(const PathGradient& g, const PathSet& p) {
  return g.entryFree && p.bFirst == 0 && p.withEntryProb && p.dFirst >= p.bLast;
}

namespace {

// The history of a path set: one value per occasion, or the never-seen
// animal's single 0 read with stride 0.
struct Values {
  const int* values;
  int stride;
  int at(int t) const { return values[stride * t]; }
};

Values valuesOf(const int* row) { return row != nullptr ? Values{row, 1} : Values{kNeverCaptured, 0}; }

// Occasions t < departs end a path with X(t) = 1 - S(t); the last occasion
// never does, nor any occasion of a set whose departure is not modelled.
int departsBefore(const FactorTable& f, const PathSet& p) {
  return p.departure == Departure::Leaves ? f.nOcc - 1 : -1;
}

// Bk(t) for t = dLast down to `from` on entry row `entry`, into backRow[t]
// (and, with `exact`, the extended values into exact[t]); returns Bk(from).
Extended backwardSums(const FactorTable& f, std::size_t entry, Values v, const PathSet& p, int from,
                      double* backRow, Extended* exact = nullptr) {
  const int departs = departsBefore(f, p);
  const Extended* leave = f.leave + entry;
  const double* surv = f.surv + entry;
  Extended b = p.dLast < departs ? leave[p.dLast] : Extended(1);
  backRow[p.dLast] = b;
  if (exact) exact[p.dLast] = b;
  for (int t = p.dLast - 1; t >= from; --t) {
    const Extended stay = surv[t] * f.captureFactor(entry, t + 1, v.at(t + 1)) * b;
    if (t >= p.dFirst) {
      b = (t < departs ? leave[t] : Extended(1)) + stay;
    } else {
      b = stay;
    }
    backRow[t] = b;
    if (exact) exact[t] = b;
  }
  return b;
}

// As backwardSums on entry row 0 of class k for a set whose exits run from
// its first exit dFirst to the last occasion: from dFirst on the sums are
// the shared tail U (no capture after the last one, every exit open), so
// they are copied, and the row's own occasions below dFirst follow.
Extended backwardFromTail(const PathGradient& g, int k, Values v, const PathSet& p, int from, double* backRow) {
  const FactorTable& f = *g.f;
  const std::size_t entry = f.entryRow(k, 0);
  const std::size_t tail = f.entryIndex(k, 0);
  const int top = p.dFirst > from ? p.dFirst : from;
  for (int t = top; t <= p.dLast; ++t) backRow[t] = g.tail[tail + static_cast<std::size_t>(t)];
  Extended b = g.tailExact[tail + static_cast<std::size_t>(top)];
  const double* surv = f.surv + entry;
  for (int t = top - 1; t >= from; --t) {
    b = surv[t] * f.captureFactor(entry, t + 1, v.at(t + 1)) * b;
    backRow[t] = b;
  }
  return b;
}

// D(t) = dBk(t)/dS(t): c(t+1) Bk(t+1) for staying, less 1 where X(t) ends a path.
Extended survivalDerivative(const FactorTable& f, std::size_t entry, Values v, const PathSet& p, int departs,
                            int t, const double* backRow) {
  Extended d = t < p.dLast ? f.captureFactor(entry, t + 1, v.at(t + 1)) * backRow[t + 1] : Extended(0);
  if (t >= p.dFirst && t < departs) d -= 1;
  return d;
}

// Second pass along entry row (k, b) for occasions b .. dLast: with
// pre = scale x Pre(b, t), adds +-pre Bk(t) to dC(b, t) and pre c(t) D(t)
// to dS(b, t). `capOut` and `survOut` point at the row's cells in the sums,
// backRow at its backward sums.
void forwardAlongRow(const FactorTable& f, std::size_t entry, Values v, const PathSet& p, int b, Extended scale,
                     const double* backRow, double* survOut, double* capOut) {
  const int last = f.nOcc - 1;
  const int departs = departsBefore(f, p);
  const double* surv = f.surv + entry;
  Extended pre = scale;
  for (int t = b; t <= p.dLast; ++t) {
    const int value = v.at(t);
    const Extended toExit = pre * backRow[t];
    capOut[t] += value > 0 ? toExit : -toExit;
    if (t == last) break;
    const Extended through = pre * f.captureFactor(entry, t, value);
    survOut[t] += through * survivalDerivative(f, entry, v, p, departs, t, backRow);
    pre = through * surv[t];
  }
}

Extended startOf(const FactorTable& f, const PathSet& p, int k, int b) {
  return p.withEntryProb ? f.startWithEntry[f.entryIndex(k, b)] : f.weight[k];
}

}  // namespace

PathGradientPlan planPathGradient(ScratchPlan& plan, int nOcc, int nClass) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  const std::size_t e = sizeof(Extended);
  PathGradientPlan w{};
  w.start = reserveArray(plan, e, classes, occ);
  w.weight = reserveArray(plan, e, classes);
  w.surv = reserveArray(plan, sizeof(double), classes, occ, occ);
  w.cap = reserveArray(plan, sizeof(double), classes, occ, occ);
  w.pivot = reserveArray(plan, e, classes, occ);
  w.fromSurv = reserveArray(plan, sizeof(double), classes, occ, occ);
  w.fromCap = reserveArray(plan, sizeof(double), classes, occ, occ);
  w.back = reserveArray(plan, sizeof(double), classes, occ, occ);
  w.classProb = reserveArray(plan, e, classes);
  w.carry = reserveArray(plan, e, 2, occ);
  w.arrival = reserveArray(plan, e, classes, occ);
  w.backExact = reserveArray(plan, e, occ);
  w.routeBack = reserveArray(plan, sizeof(double), classes, occ);
  w.tailExact = reserveArray(plan, e, classes, occ);
  w.tail = reserveArray(plan, sizeof(double), classes, occ);
  return w;
}

PathGradient preparePathGradient(const FactorTable& f, bool entryFree, const ScratchBlock& block,
                                 const PathGradientPlan& where) {
  const std::size_t occ = static_cast<std::size_t>(f.nOcc);
  const std::size_t classes = static_cast<std::size_t>(f.nClass);
  PathGradient g;
  g.f = &f;
  g.entryFree = entryFree;
  auto zeroed = [&](std::size_t offset, std::size_t count) {
    Extended* a = scratchArray<Extended>(block, offset);
    for (std::size_t i = 0; i < count; ++i) a[i] = 0;
    return a;
  };
  auto zeroedDoubles = [&](std::size_t offset, std::size_t count) {
    double* a = scratchArray<double>(block, offset);
    for (std::size_t i = 0; i < count; ++i) a[i] = 0;
    return a;
  };
  g.sums.start = zeroed(where.start, classes * occ);
  g.sums.weight = zeroed(where.weight, classes);
  g.sums.surv = zeroedDoubles(where.surv, classes * occ * occ);
  g.sums.cap = zeroedDoubles(where.cap, classes * occ * occ);
  g.sums.pivot = zeroed(where.pivot, classes * occ);
  g.sums.fromSurv = zeroedDoubles(where.fromSurv, classes * occ * occ);
  g.sums.fromCap = zeroedDoubles(where.fromCap, classes * occ * occ);
  g.back = scratchArray<double>(block, where.back);
  g.classProb = zeroed(where.classProb, classes);
  g.carry = zeroed(where.carry, 2 * occ);
  g.arrival = zeroed(where.arrival, classes * occ);
  g.backExact = scratchArray<Extended>(block, where.backExact);
  g.routeBack = scratchArray<double>(block, where.routeBack);
  g.tailExact = scratchArray<Extended>(block, where.tailExact);
  g.tail = scratchArray<double>(block, where.tail);
  if (entryFree) {
    // alpha(p) = alpha(p-1) (1 - C(p-1)) S(p-1) + start(p): arrived by p, on
    // the factors of entry row 0 (all rows hold the same).
    for (int k = 0; k < f.nClass; ++k) {
      const std::size_t row = f.entryRow(k, 0);
      Extended a = 0;
      for (int p = 0; p < f.nOcc; ++p) {
        if (p > 0) a = a * f.captureFactor(row, p - 1, 0) * f.surv[row + static_cast<std::size_t>(p) - 1];
        a += f.startWithEntry[f.entryIndex(k, p)];
        g.arrival[f.entryIndex(k, p)] = a;
      }
      // U(t) = (1 - S(t)) + S(t) (1 - C(t+1)) U(t+1), U(nOcc-1) = 1: the
      // backward sums of every row after its last capture, where its path
      // set has all exits from there to the last occasion (backwardSums
      // runs them so for each row; here once, with the same operations).
      Extended u = 1;
      g.tailExact[f.entryIndex(k, f.nOcc - 1)] = u;
      g.tail[f.entryIndex(k, f.nOcc - 1)] = static_cast<double>(u);
      for (int t = f.nOcc - 2; t >= 0; --t) {
        const Extended stay = f.surv[row + static_cast<std::size_t>(t)] * f.captureFactor(row, t + 1, 0) * u;
        u = f.leave[row + static_cast<std::size_t>(t)] + stay;
        g.tailExact[f.entryIndex(k, t)] = u;
        g.tail[f.entryIndex(k, t)] = static_cast<double>(u);
      }
    }
  }
  return g;
}

bool factorsFreeOfEntry(int nOcc, int nClass, const double* survWork, const double* capWork) {
  for (int k = 0; k < nClass; ++k)
    for (int t = 0; t < nOcc; ++t)
      for (int b = 1; b <= t; ++b) {
        if (!sameBits(capWork[workCubeIndex(b, t, k, nOcc, nClass)], capWork[workCubeIndex(0, t, k, nOcc, nClass)]))
          return false;
        if (t < nOcc - 1 && !sameBits(survWork[workCubeIndex(b, t, k, nOcc - 1, nClass)],
                                      survWork[workCubeIndex(0, t, k, nOcc - 1, nClass)]))
          return false;
      }
  return true;
}

Extended rowProbability(PathGradient& g, const int* row, const PathSet& paths) {
  if (paths.undefined) return std::numeric_limits<Extended>::quiet_NaN();
  const FactorTable& f = *g.f;
  const Values v = valuesOf(row);
  Extended total = 0;
  for (int k = 0; k < f.nClass; ++k) {
    Extended pk = 0;
    if (entryFreeRoute(g, paths)) {
      // P_k = alpha(p) c(p) Bk(p): every entry reaches p through the same
      // non-capture factors.
      const int p = paths.bLast;
      const std::size_t entry = f.entryRow(k, 0);
      double* back = g.routeBack + f.entryIndex(k, 0);
      const Extended bk = g.shareParts && paths.dLast == f.nOcc - 1 && paths.departure == Departure::Leaves
                              ? backwardFromTail(g, k, v, paths, p, back)
                              : backwardSums(f, entry, v, paths, p, back);
      pk = g.arrival[f.entryIndex(k, p)] * f.captureFactor(entry, p, v.at(p)) * bk;
    } else if (g.entryFree && g.shareParts) {
      // Every entry row holds the same factors, so the backward sums of
      // entry b are those of one pass on row 0 from b on: one pass serves
      // all entries (the never-seen animal's O(nOcc^2) becomes O(nOcc)).
      const std::size_t row0 = f.entryRow(k, 0);
      backwardSums(f, row0, v, paths, paths.bFirst, g.back + row0, g.backExact);
      for (int b = paths.bFirst; b <= paths.bLast; ++b)
        pk += startOf(f, paths, k, b) * f.captureFactor(row0, b, v.at(b)) * g.backExact[b];
    } else {
      for (int b = paths.bFirst; b <= paths.bLast; ++b) {
        const std::size_t entry = f.entryRow(k, b);
        const Extended bk = backwardSums(f, entry, v, paths, b, g.back + entry);
        pk += startOf(f, paths, k, b) * f.captureFactor(entry, b, v.at(b)) * bk;
      }
    }
    g.classProb[k] = pk;
    total += pk;
  }
  return total;
}

void addRowGradient(PathGradient& g, const int* row, const PathSet& paths, Extended coef) {
  if (paths.undefined) return;
  const FactorTable& f = *g.f;
  const Values v = valuesOf(row);
  GradientSums& s = g.sums;
  for (int k = 0; k < f.nClass; ++k) {
    if (entryFreeRoute(g, paths)) {
      const int p = paths.bLast;
      const std::size_t entry = f.entryRow(k, 0);
      const std::size_t pivotRow = f.entryRow(k, p);
      const double* back = g.routeBack + f.entryIndex(k, 0);
      s.pivot[f.entryIndex(k, p)] += coef * f.captureFactor(entry, p, v.at(p)) * back[p];
      // The row's own chain from p, its factors read from row 0 (all rows
      // hold the same) and its results gathered under the pivot p.
      forwardAlongRow(f, entry, v, paths, p, coef, back, s.fromSurv + pivotRow, s.fromCap + pivotRow);
      continue;
    }
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      const std::size_t entry = f.entryRow(k, b);
      // The backward sums of entry b: its own row's, or row 0's where one
      // pass served every entry (rowProbability).
      const double* backRow = g.back + (g.entryFree && g.shareParts ? f.entryRow(k, 0) : entry);
      forwardAlongRow(f, entry, v, paths, b, coef * startOf(f, paths, k, b), backRow, s.surv + entry, s.cap + entry);
      const Extended dStart = coef * f.captureFactor(entry, b, v.at(b)) * backRow[b];
      if (paths.withEntryProb) {
        s.start[f.entryIndex(k, b)] += dStart;
      } else {
        s.weight[k] += dStart;
      }
    }
  }
}

void foldEntryFreeSums(PathGradient& g) {
  if (!g.entryFree) return;
  const FactorTable& f = *g.f;
  const int n = f.nOcc;
  GradientSums& s = g.sums;
  Extended* beforeBack = g.carry;      // Rq(t): sum over rows with pivot p > t of coef Bk(t)
  Extended* beforeSurv = g.carry + n;  // E_S(t): the same rows' coef D(t)
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.entryRow(k, 0);
    const double* surv = f.surv + row;
    auto missed = [&](int t) -> const Extended& { return f.captureFactor(row, t, 0); };
    const Extended* q = s.pivot + f.entryIndex(k, 0);
    // Before its pivot a row runs through non-capture factors only:
    // Bk(t) = S(t) (1 - C(t+1)) Bk(t+1), and S(t) c(p) Bk(p) at t = p - 1.
    beforeBack[n - 1] = 0;
    beforeSurv[n - 1] = 0;
    for (int t = n - 2; t >= 0; --t) {
      beforeSurv[t] = q[t + 1] + missed(t + 1) * beforeBack[t + 1];
      beforeBack[t] = surv[t] * beforeSurv[t];
    }
    for (int b = 0; b < n; ++b) s.start[f.entryIndex(k, b)] += q[b] + missed(b) * beforeBack[b];
    // Cell (b, t) sums, over the pivots f = b .. t, the non-capture chain
    // from b to f times W(f, t), and for t before the pivots, the chain from
    // b to t times E(t). Both chains grow by (1 - C(b)) S(b) per earlier
    // entry, so one recursion over b per occasion t gives every cell.
    for (int t = 0; t < n; ++t) {
      const Extended* start = f.startWithEntry + f.entryIndex(k, 0);
      Extended yCap = -beforeBack[t] + s.fromCap[f.entryRow(k, t) + static_cast<std::size_t>(t)];
      s.cap[f.entryRow(k, t) + static_cast<std::size_t>(t)] += start[t] * yCap;
      const bool hasSurvival = t < n - 1;
      Extended ySurv = 0;
      if (hasSurvival) {
        ySurv = missed(t) * beforeSurv[t] + s.fromSurv[f.entryRow(k, t) + static_cast<std::size_t>(t)];
        s.surv[f.entryRow(k, t) + static_cast<std::size_t>(t)] += start[t] * ySurv;
      }
      for (int b = t - 1; b >= 0; --b) {
        const std::size_t cell = f.entryRow(k, b) + static_cast<std::size_t>(t);
        const Extended step = missed(b) * surv[b];
        yCap = step * yCap + s.fromCap[cell];
        s.cap[cell] += start[b] * yCap;
        if (hasSurvival) {
          ySurv = step * ySurv + s.fromSurv[cell];
          s.surv[cell] += start[b] * ySurv;
        }
      }
    }
  }
}

}  // namespace cohmix
