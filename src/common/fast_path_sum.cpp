#include "common/fast_path_sum.h"

#include <cstdint>

namespace cohmix {

// Why the fast sum may stand in for the term-by-term sum.
//
// The term-by-term evaluation V forms every term T(k,b,d) as the product,
// left to right, of start = classProb[k] x entryProb[b] (one value, shared by
// both evaluations), d-b survival factors, the departure factor when there is
// one and d-b+1 capture factors, and adds the terms from 0 in loop order. The
// fast evaluation F forms the same terms with the same factors (the very same
// long double values: 1 - S and 1 - C come from one table) but in another
// order: R(b) = start x c(b), R(d) = R(d-1) x (S(d-1) x c(d)), term = R(d) x X(d),
// and adds them from 0 in the same loop order. Both round the final extended
// sum to double once. Let u = 2^-64 (the unit roundoff of the 64-bit
// significand), n_j the number of roundings in term j (2(d-b)+1, plus 1 with
// a departure factor, the same in both evaluations), M the number of terms,
// T_j the exact product of term j's factors.
//
// 1. Range. Every factor is in [0, 1] and finite (checked per entry row via
//    the factor table; otherwise we decline). So every term and every
//    partial product lies in [0, 1], partial sums in [0, M].
// 2. No underflow. Each non-zero factor is at least 2^-1074 (a double) or
//    2^-64 (1 - x for a double x < 1). The fast chain checks that every R is
//    0 or at least tau = 2^-14000; a product formed by either evaluation is
//    then 0 exactly when one of its factors is 0, and otherwise at least
//    tau x 2^-2200, far above the smallest normal long double (2^-16382). (For
//    the term-by-term side: each of its partial products is at least
//    T_j (1-u)^n_j, since the factors still to come are at most 1, and T_j is
//    at least R_j (1+u)^-n_j.) Every operation therefore obeys the standard
//    model fl(a op b) = (a op b)(1 + e), |e| <= u, with no subnormal in sight.
// 3. Terms. The term-by-term value of term j is T_j (1 + theta_j), the fast
//    one R_j = T_j (1 + phi_j), both |.| <= gamma(n_j) = n_j u / (1 - n_j u).
// 4. Sums. Adding non-negative numbers a_1 .. a_M from 0 in order gives s_M
//    with |s_M - sum a_j| <= u x sum_i s_i over the computed partial sums
//    (each rounding errs by at most u times its result). For the fast sum the
//    s_i are at hand: their running total is W. The term-by-term partial
//    sums are at most kappa times the fast ones, with
//    kappa <= (1+u)^M (1-u)^-M (1+gamma)/(1-gamma) <= 1 + 2^-36 under the
//    size limit below.
// 5. So |V - F| <= u kappa W + u W + 2 u (1 + 2^-36) G, where
//    G = sum_j n_j R_j is accumulated alongside, and W and G, themselves
//    computed sums of non-negative values, undershoot their exact values by
//    at most a factor (1-u)^(M+1). Altogether |V - F| <= 2u (W + G)(1 + 2^-34).
// 6. Decision. D = (W + G) 2^-63 (1 + 2^-20) + F 2^-62 exceeds that bound by
//    more than the rounding of F - D and F + D themselves (at most u F each),
//    so lo = fl(F - D) <= V <= fl(F + D) = hi. Rounding to double is
//    monotone: when lo and hi round to the same double, V rounds to it too,
//    and that double is exactly what the term-by-term evaluation returns.
//    Otherwise we decline and the caller evaluates term by term.
//
// The size limit (at most 2^24 terms, at most 2^20 occasions) keeps all the
// (1 +- u)^M factors within 1 +- 2^-38.

namespace {

constexpr Extended kTinyChain = 0x1p-14000L;
constexpr std::uint64_t kMaxTerms = std::uint64_t{1} << 24;
constexpr int kMaxOccasions = 1 << 20;

}  // namespace

bool fastRoundedSum(const FactorTable& f, const int* row, const PathSet& paths, double* result) {
  if (paths.undefined) return false;
  const int nOcc = f.nOcc;
  if (nOcc > kMaxOccasions) return false;
  const std::uint64_t occ = static_cast<std::uint64_t>(nOcc);
  if (static_cast<std::uint64_t>(f.nClass) * occ * occ > kMaxTerms) return false;
  const int last = nOcc - 1;
  const int departs = paths.departure == Departure::Leaves ? last : -1;

  Extended sum = 0;         // F
  Extended partials = 0;    // W: the running total of the partial sums
  Extended weighted = 0;    // G: sum of n_j x term_j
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
      const Extended* surv = f.surv + entry;
      const Extended* leave = f.leave + entry;
      const Extended* cap = f.cap + entry;
      const Extended* miss = f.miss + entry;
      const int dFrom = b > paths.dFirst ? b : paths.dFirst;
      Extended chain = start * ((row != nullptr && row[b] > 0) ? cap[b] : miss[b]);
      if (chain != 0 && chain < kTinyChain) return false;
      for (int d = b; d <= paths.dLast; ++d) {
        if (d > b) {
          const Extended step = surv[d - 1] * ((row != nullptr && row[d] > 0) ? cap[d] : miss[d]);
          chain *= step;
          if (chain != 0 && chain < kTinyChain) return false;
        }
        if (d < dFrom) continue;
        const bool leaves = d < departs;
        const Extended term = leaves ? chain * leave[d] : chain;
        const int roundings = 2 * (d - b) + 1 + (leaves ? 1 : 0);
        sum += term;
        partials += sum;
        weighted += Extended(roundings) * term;
      }
    }
  }
  const Extended margin = (partials + weighted) * 0x1p-63L * (1 + 0x1p-20L) + sum * 0x1p-62L;
  const double lo = static_cast<double>(sum - margin);
  const double hi = static_cast<double>(sum + margin);
  if (lo != hi) return false;
  *result = lo;
  return true;
}

}  // namespace cohmix
