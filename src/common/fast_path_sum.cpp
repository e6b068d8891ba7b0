#include "common/fast_path_sum.h"

#include <cstdint>

namespace cohmix {

// Why the fast sum may stand in for the term-by-term sum.
//
// The term-by-term evaluation V forms every term T(k,b,d) as the product,
// left to right, of start = classProb[k] x entryProb[b] (one value, shared by
// both evaluations), d-b survival factors, the departure factor when there is
// one and d-b+1 capture factors, and adds the terms from 0 in loop order
// (classes, then entries, then exits). It rounds the final extended sum to
// double once. The fast evaluations form the same terms from the very same
// long double factors (1 - S and 1 - C come from one table) in another
// order. Let u = 2^-64 (the unit roundoff of the 64-bit significand), n_j the
// number of roundings in term j (2(d-b)+1, plus 1 with a departure factor,
// the same in both evaluations), M the number of terms, T_j the exact
// product of term j's factors.
//
// 0. Arithmetic. Extended operations round to nearest with the 64-bit
//    significand; the factor table checks this at every call.
// 1. Range. Every factor is in [0, 1] and finite (checked per entry row via
//    the factor table; otherwise we decline). So every term and every
//    partial product lies in [0, 1], partial sums in [0, M].
// 2. No underflow. Each non-zero factor is at least 2^-1074 (a double) or
//    2^-64 (1 - x for a double x < 1). The per-entry chains below make sure
//    that every R is 0 or at least tau = 2^-14000 (R never grows, so its last
//    value decides, and a chain that ends at 0 is walked again step by step).
//    A product formed by either evaluation is then 0 exactly when one of its
//    factors is 0, and otherwise at least tau x 2^-2200, far above the
//    smallest normal long double (2^-16382). (For the term-by-term side: each
//    of its partial products is at least T_j (1-u)^n_j, since the factors
//    still to come are at most 1, and T_j is at least R_j (1+u)^-n_j.) Every
//    product therefore obeys the standard model fl(a x b) = a b (1 + e),
//    |e| <= u.
// 3. Terms. The term-by-term value of term j is T_j (1 + theta_j), a fast
//    one R_j = T_j (1 + phi_j), both |.| <= gamma(n_j) = n_j u / (1 - n_j u).
//    Their ratio (1 + theta)/(1 + phi) lies within 1 -+ (2 n_j + 1) u (the
//    size limit keeps n_j u below 2^-40), so the term-by-term value lies in
//    R_j [1 - (2 n_j + 1) u, 1 + (2 n_j + 1) u].
//
// Per entry row. R(b) = start x c(b), R(d) = R(d-1) x (S(d-1) x c(d)),
// term = R(d) x X(d): O(nOcc) per entry row, against O(nOcc^2) for the
// terms formed one by one. With the terms in the term-by-term order we
// enclose V itself, not just bound it:
// 4. Each term j gets an enclosure [lo_j, hi_j] = R_j -+ R_j (2 n_j + 4) u,
//    computed in long double; the 3u beyond item 3 cover the rounding of the
//    product R_j x (2 n_j + 4) u and of the difference or sum, so
//    lo_j <= term-by-term value <= hi_j.
// 5. Addition rounded to nearest is monotone in both operands. Starting, as
//    V does, from 0, and adding in the term-by-term order lo_j to one running
//    sum and hi_j to another, each rounded exactly as the term-by-term sum
//    is rounded, every partial sum of V stays between the two running sums
//    (induction on j: s_j = fl(s_{j-1} + t_j) with lo <= s_{j-1}, lo_j <= t_j
//    gives fl(lo + lo_j) <= s_j). So lo <= V <= hi, with no allowance for
//    the summation at all: the ends drift apart only by the terms' own
//    enclosures and by at most one unit in the last place per addition in
//    the unlucky case, typically far less.
// 6. Decision. Rounding to double is monotone: when lo and hi round to the
//    same double, V rounds to it too, and that double is exactly what the
//    term-by-term evaluation returns. Otherwise we decline, and the caller
//    evaluates term by term.
//
// The size limit (at most 2^24 terms, at most 2^20 occasions) keeps all the
// (1 +- u)^M and (1 +- gamma) factors below within 1 +- 2^-38.
//
// Entry-free designs. When no factor depends on the entry occasion (designs
// by occasion or constant, the usual case), the terms of all entries fold
// into one recursion per class, O(nOcc) per class instead of O(nOcc^2):
//   A(d) = (A(d-1) x S(d-1) + start(d)) x c(d),   the start only for d <= bLast,
// so that A(d) = sum over b <= d of start(b) x prod S(b..d-1) x prod c(b..d),
// and F = sum over classes and d >= dFirst of A(d) x X(d). Its additions are
// not those of the term-by-term order, so here we bound |V - F| instead:
//  - No underflow: the factor table admits the recursion only when every
//    non-zero factor is at least 2^-(15000 / (2 nOcc + 2)), so every non-zero
//    term, and every partial product of either evaluation, exceeds 2^-15001.
//  - Adding non-negative numbers a_1 .. a_M from 0 in order gives s_M with
//    |s_M - sum a_j| <= u x sum_i s_i over the partial sums (each rounding
//    errs by at most u times its result).
//  - A contribution of entry b reaches A(d) x X(d) through at most
//    3(d-b)+3 roundings (fl(x + y) of non-negative x, y scales both parts by
//    the same 1 + e), so |F - P| <= u (3 H + 3 P) + u Wf, with
//    H = sum_j (d-b) T_j and Wf the running total of F's own partial sums.
//  - The term-by-term side contributes u (2 H + 2 P) for its products
//    (n_j <= 2(d-b)+2) and u Ws for its sum, Ws = sum_i s_i = sum_j w_j T_j,
//    where w_j is the number of terms from j to the end in the term-by-term
//    order (classes, then entries, then exits):
//      w(k,b,d) = (terms of later classes) + (terms of later entries of k)
//                 + (dLast - d + 1).
//    H and Ws are carried by two more recursions of the same form, one
//    weighting each entry's start by its count of later terms, one adding
//    A(d-1) before each survival factor (which raises every weight d-b by 1).
//    (The term-by-term partial sums exceed the exact ones by at most a
//    factor 1 + 2^-38.)
//  - All of these are sums of non-negative values computed with relative
//    errors below 2^-38, so E = u (Ws + Wf + 5 H + 5 F)(1 + 2^-10) bounds
//    |V - F|. With 4 u F more for the rounding of F -+ E themselves,
//    lo = fl(F - E - 4uF) <= V <= fl(F + E + 4uF) = hi, and the decision
//    proceeds as in 6. This bound grows with the number of terms, so it
//    decides less often than the enclosure.
//  - A coarse form replaces Ws, H and Wf by their largest values, M F,
//    (dLast - bFirst) F and (number of additions) F, and needs A(d) alone,
//    which it forms as A(d-1) x (S(d-1) x c(d)) + start(d) x c(d): the step
//    factor is off the chain, and the counts of roundings are those above.
//    Half the work, an interval a few times wider.
//
// Order of trial: the coarse recursion, the weighted one, the per-entry
// enclosure; the first whose interval rounds to a single double decides,
// and when none does the caller forms the terms one by one.

namespace {

constexpr Extended kTinyChain = 0x1p-14000L;
constexpr std::uint64_t kMaxTerms = std::uint64_t{1} << 24;
constexpr int kMaxOccasions = 1 << 20;
constexpr Extended kUnit = 0x1p-64L;

// Exits of entry b in the path set.
std::int64_t exitCount(const PathSet& p, int b) {
  const int from = b > p.dFirst ? b : p.dFirst;
  return from <= p.dLast ? p.dLast - from + 1 : 0;
}

// Whether every value of the chain of entry row `entry` from b to dLast is
// 0 or at least tau, the chain formed exactly as perEntrySum forms it. Only
// needed when the chain ends at 0, to tell a zero factor from underflow.
bool chainStaysClearOfUnderflow(const FactorTable& f, std::size_t entry, Extended start, const int* values,
                                int stride, int b, int dLast) {
  Extended chain = start * f.captureFactor(entry, b, values[stride * b]);
  if (chain != 0 && chain < kTinyChain) return false;
  for (int d = b + 1; d <= dLast; ++d) {
    chain *= f.surv[entry + static_cast<std::size_t>(d - 1)] * f.captureFactor(entry, d, values[stride * d]);
    if (chain != 0 && chain < kTinyChain) return false;
  }
  return true;
}

// The terms one entry row at a time, each by its chain of running products,
// enclosing V between two running sums (items 1 to 5 above). False when an
// input lies outside the analysis.
bool perEntryEnclosure(const FactorTable& f, const int* values, int stride, const PathSet& paths, Extended* loOut,
                       Extended* hiOut) {
  const int departs = paths.departure == Departure::Leaves ? f.nOcc - 1 : -1;
  Extended lo = 0, hi = 0;
  for (int k = 0; k < f.nClass; ++k) {
    if (!f.weightInRange[k]) return false;
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      if (!f.rowInRange[f.entryIndex(k, b)]) return false;
      Extended start;
      if (paths.withEntryProb) {
        if (!f.entryInRange[b]) return false;
        start = f.startWithEntry[f.entryIndex(k, b)];
      } else {
        start = f.weight[k];
      }
      const std::size_t entry = f.entryRow(k, b);
      const double* surv = f.surv + entry;
      const Extended* leave = f.leave + entry;
      const int dFrom = b > paths.dFirst ? b : paths.dFirst;
      Extended chain = start * f.captureFactor(entry, b, values[stride * b]);
      // Exits before the first one of the set only extend the chain.
      for (int d = b + 1; d < dFrom; ++d) chain *= surv[d - 1] * f.captureFactor(entry, d, values[stride * d]);
      // (2 n + 4) u for the chain at dFrom, n = 2 (dFrom - b) + 1, without a departure factor.
      Extended slack = Extended(4 * (dFrom - b) + 6) * kUnit;
      for (int d = dFrom; d <= paths.dLast; ++d, slack += 4 * kUnit) {
        if (d > b) chain *= surv[d - 1] * f.captureFactor(entry, d, values[stride * d]);
        Extended term = chain, width = slack;
        if (d < departs) {
          term *= leave[d];
          width += 2 * kUnit;
        }
        const Extended spread = term * width;
        lo += term - spread;
        hi += term + spread;
      }
      // The chain never grows (every factor is at most 1), so its last value
      // is its smallest: at least tau, all is well; 0 needs a second look.
      if (chain < kTinyChain && (chain != 0 || !chainStaysClearOfUnderflow(f, entry, start, values, stride, b,
                                                                           paths.dLast)))
        return false;
    }
  }
  *loOut = lo;
  *hiOut = hi;
  return true;
}

// The state of the entry-free recursion of one class.
struct EntryFreeState {
  Extended a = 0;       // A(d)
  Extended aSpan = 0;   // as A(d), each entry b weighted by d - b
  Extended aLater = 0;  // as A(d), each entry b weighted by its count of later terms in other entries
  Extended exitsLeft = 0;
  std::int64_t later = 0;
};

// One occasion d of the recursion. The loop over d is split into runs in
// which kStart (d is an entry of the set) and kExit (d is an exit) are
// fixed, so that no step branches on them.
template <bool kWeighted, bool kStart, bool kExit>
inline void entryFreeStep(const FactorTable& f, const PathSet& p, std::size_t entry, const Extended* start,
                          int startStride, const int* values, int stride, int departs, int d, EntryFreeState& st,
                          Extended& sum, Extended& bound) {
  const Extended c = f.captureFactor(entry, d, values[stride * d]);
  if (!kWeighted) {
    // A(d) = A(d-1) x (S(d-1) x c(d)) + start(d) x c(d): the step factor is
    // formed off the chain, which then waits for one product (and one sum)
    // per occasion. An earlier entry's contribution still passes at most
    // three roundings per occasion, a new one two.
    if (d > p.bFirst) st.a *= f.surv[entry + static_cast<std::size_t>(d - 1)] * c;
    if (kStart) {
      const Extended first = start[startStride * d];
      if (d > p.bFirst) {
        st.a += first * c;
      } else {
        st.a = first * c;
      }
    }
  } else {
    if (d > p.bFirst) {
      const Extended s = f.surv[entry + static_cast<std::size_t>(d - 1)];
      st.aSpan = (st.aSpan + st.a) * s;
      st.a *= s;
      st.aLater *= s;
    }
    if (kStart) {
      const Extended first = start[startStride * d];
      st.a += first;
      st.later -= exitCount(p, d);
      st.aLater += Extended(st.later) * first;
    }
    st.a *= c;
    st.aSpan *= c;
    st.aLater *= c;
  }
  if (kExit && !kWeighted) {
    if (d < departs) {
      sum += st.a * f.leave[entry + static_cast<std::size_t>(d)];
    } else {
      sum += st.a;
    }
  }
  if (kExit && kWeighted) {
    // Weight of the terms ending at d: their own exits from d on, plus the
    // later terms of other entries and classes; and 5 (d - b).
    Extended weight = st.exitsLeft * st.a + st.aLater + 5 * st.aSpan;
    st.exitsLeft -= 1;
    if (d < departs) {
      const Extended x = f.leave[entry + static_cast<std::size_t>(d)];
      sum += st.a * x;
      weight *= x;
    } else {
      sum += st.a;
    }
    bound += weight + sum;
  }
}

// All entries of a class in one recursion (the entry-free case above); the
// caller has checked FactorTable::entryFree. Ws, Wf and 5 H are gathered in
// one accumulator: the x87 register stack holds eight values, and every
// value beyond them would travel through memory at each step.
template <bool kWeighted>
void entryFreeInterval(const FactorTable& f, const int* values, int stride, const PathSet& p, Extended* loOut,
                       Extended* hiOut) {
  const int departs = p.departure == Departure::Leaves ? f.nOcc - 1 : -1;
  std::int64_t perClass = 0;
  for (int b = p.bFirst; b <= p.bLast; ++b) perClass += exitCount(p, b);
  // Runs of d: entries only, neither, entries and exits, exits only.
  const int firstExit = p.bFirst > p.dFirst ? p.bFirst : p.dFirst;
  const int startsEnd = p.bLast < firstExit - 1 ? p.bLast : firstExit - 1;  // last d of the first run
  const int bothEnd = p.bLast < p.dLast ? p.bLast : p.dLast;               // last d with entry and exit
  Extended sum = 0;    // F
  Extended bound = 0;  // Ws + Wf + 5 H
  for (int k = 0; k < f.nClass; ++k) {
    // Every entry row holds the same factors: read them from row 0.
    const std::size_t entry = f.entryRow(k, 0);
    // The start of entry d: start[startStride * d], the class weight alone
    // (stride 0) where the set carries no entry probability.
    const Extended* start = p.withEntryProb ? f.startWithEntry + f.entryIndex(k, 0) : f.weight + k;
    const int startStride = p.withEntryProb ? 1 : 0;
    EntryFreeState st;
    // Terms after those of entry b that are not of b: later entries of k, then later classes.
    st.later = perClass + static_cast<std::int64_t>(f.nClass - 1 - k) * perClass;
    st.exitsLeft = Extended(p.dLast + 1 - firstExit);
    int d = p.bFirst;
    for (; d <= startsEnd; ++d)
      entryFreeStep<kWeighted, true, false>(f, p, entry, start, startStride, values, stride, departs, d, st, sum, bound);
    for (; d < firstExit; ++d)
      entryFreeStep<kWeighted, false, false>(f, p, entry, start, startStride, values, stride, departs, d, st, sum, bound);
    for (; d <= bothEnd; ++d)
      entryFreeStep<kWeighted, true, true>(f, p, entry, start, startStride, values, stride, departs, d, st, sum, bound);
    for (; d <= p.dLast; ++d)
      entryFreeStep<kWeighted, false, true>(f, p, entry, start, startStride, values, stride, departs, d, st, sum, bound);
  }
  if (!kWeighted) {
    // Ws <= M F, Wf <= (additions) F, H <= (dLast - bFirst) F, all up to
    // factors 1 + 2^-30 that the last factor covers.
    const std::int64_t terms = perClass * f.nClass;
    const std::int64_t additions = static_cast<std::int64_t>(p.dLast + 1 - firstExit) * f.nClass;
    bound = Extended(terms + additions + 5 * (p.dLast - p.bFirst)) * sum;
  }
  const Extended margin = (bound + 5 * sum) * kUnit * (1 + 0x1p-10L) + sum * (4 * kUnit);
  *loOut = sum - margin;
  *hiOut = sum + margin;
}

bool withinSizeLimit(const FactorTable& f) {
  if (f.nOcc > kMaxOccasions) return false;
  const std::uint64_t occ = static_cast<std::uint64_t>(f.nOcc);
  return static_cast<std::uint64_t>(f.nClass) * occ * occ <= kMaxTerms;
}

bool decides(Extended lo, Extended hi, double* result) {
  const double below = static_cast<double>(lo);
  if (below != static_cast<double>(hi)) return false;
  *result = below;
  return true;
}

}  // namespace

bool fastSumInterval(FastSumMethod method, const FactorTable& f, const int* row, const PathSet& paths,
                     Extended* lo, Extended* hi) {
  if (paths.undefined || !f.fastSumSound || !withinSizeLimit(f)) return false;
  const int* values = row != nullptr ? row : kNeverCaptured;
  const int stride = row != nullptr ? 1 : 0;
  if (method == FastSumMethod::EntryFree || method == FastSumMethod::EntryFreeCoarse) {
    if (!f.entryFree) return false;
    if (method == FastSumMethod::EntryFree) {
      entryFreeInterval<true>(f, values, stride, paths, lo, hi);
    } else {
      entryFreeInterval<false>(f, values, stride, paths, lo, hi);
    }
    return true;
  }
  return perEntryEnclosure(f, values, stride, paths, lo, hi);
}

FastSumOutcome fastRoundedSum(const FactorTable& f, const int* row, const PathSet& paths, double* result) {
  Extended lo = 0, hi = 0;
  if (fastSumInterval(FastSumMethod::EntryFreeCoarse, f, row, paths, &lo, &hi) && decides(lo, hi, result))
    return FastSumOutcome::ByRecursion;
  if (fastSumInterval(FastSumMethod::EntryFree, f, row, paths, &lo, &hi) && decides(lo, hi, result))
    return FastSumOutcome::ByRecursion;
  if (fastSumInterval(FastSumMethod::PerEntry, f, row, paths, &lo, &hi) && decides(lo, hi, result))
    return FastSumOutcome::ByEnclosure;
  return FastSumOutcome::Undecided;
}

}  // namespace cohmix
