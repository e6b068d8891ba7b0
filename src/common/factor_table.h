#pragma once

#include <cstddef>

#include "common/extended.h"
#include "common/model_view.h"
#include "common/scratch.h"

namespace cohmix {

// The factors of every path term, prepared once per call from the working
// copies, as the extended values the terms multiply:
//   S(b,t,k), 1 - S(b,t,k), C(b,t,k), 1 - C(b,t,k)
// each entry row (k, b) contiguous in t, so that the products over occasions
// walk one row. 1 - S and 1 - C are formed in extended precision exactly as a
// term forms them, so that every term multiplies the very same values.
// The start products classProb[k] x entryProb[b] are formed once here, in the
// order a term forms them.
//
// For each (k, b) the table also records whether the fast sum may use the
// row: every factor it could read (all t >= b) lies in [0, 1], and so does
// the class weight and (separately) the entry probability. NaN, infinities,
// negative values and values above 1 are left to the term-by-term
// evaluation, whose error analysis the fast sum cannot extend to them.
struct FactorTable {
  int nOcc = 0;
  int nClass = 0;
  const double* surv = nullptr;     // S(b, t, k) at entryRow(k, b) + t, t = b .. nOcc-2 (exact as a double)
  const Extended* leave = nullptr;  // 1 - S(b, t, k), same layout
  // Both capture factors of (b, t, k) side by side: 1 - C at
  // 2*(entryRow(k, b) + t), C right after it, so that a history value picks
  // its factor by an index instead of a branch (captures follow no pattern
  // a branch predictor could learn).
  const Extended* capturePair = nullptr;
  const Extended* startWithEntry = nullptr;  // classProb[k] x entryProb[b] at k*nOcc + b
  const Extended* weight = nullptr;          // classProb[k]
  const unsigned char* rowInRange = nullptr;    // (k, b): all S and C with t >= b in [0, 1]
  const unsigned char* entryInRange = nullptr;  // b: entryProb[b] in [0, 1]
  const unsigned char* weightInRange = nullptr; // k: classProb[k] in [0, 1]
  // True when no factor depends on the entry occasion (S(b,t,k) and
  // C(b,t,k) are the same for every b <= t, as in designs by occasion or
  // constant), every factor, weight, entry probability and start product lies
  // in [0, 1], and each that is not 0 is at least entryFreeFloor(nOcc). The
  // fast sum may then fold all entry occasions into one recursion per class.
  bool entryFree = false;
  // The fast sum's error analysis assumes that extended arithmetic rounds to
  // nearest with the full 64-bit significand. A host could change the x87
  // precision or rounding mode; then only the term-by-term sum is used.
  bool fastSumSound = false;

  std::size_t entryRow(int k, int b) const {
    return (static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(b)) *
           static_cast<std::size_t>(nOcc);
  }
  // The capture factor c(b, t, k) of a row whose value at t is `value`.
  const Extended& captureFactor(std::size_t entry, int t, int value) const {
    return capturePair[2 * (entry + static_cast<std::size_t>(t)) + (value > 0 ? 1 : 0)];
  }
  std::size_t entryIndex(int k, int b) const {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(b);
  }
};

// The smallest non-zero factor the entry-free recursion admits: a term has at
// most 2 nOcc + 2 factors, so every non-zero term and partial product stays
// above 2^-15000, far from the subnormal range of long double (2^-16382).
Extended entryFreeFloor(int nOcc);

// Offsets of the table's arrays inside a call's scratch block.
struct FactorTablePlan {
  std::size_t surv, leave, capturePair, startWithEntry, weight, rowInRange, entryInRange, weightInRange;
};

FactorTablePlan planFactorTable(ScratchPlan& plan, int nOcc, int nClass);

// What a call uses the table for: the fast sum (cohmixLk), which also needs
// the ranges of the factors and whether the entry-free recursion may serve;
// or the terms and passes alone (the gradient, the posteriors, psibd),
// which read the factors only: the table then skips that bookkeeping
// (rowInRange all false, entryFree and fastSumSound false). The factors are
// the same either way.
enum class FactorUse { FastSum, TermsOnly };

// Fills the table from the working copies in `m` (and the host's entry and
// class probabilities it points to).
FactorTable fillFactorTable(const ModelView& m, const ScratchBlock& block, const FactorTablePlan& where,
                            FactorUse use = FactorUse::FastSum);

}  // namespace cohmix
