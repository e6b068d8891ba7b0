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
  const Extended* surv = nullptr;   // S(b, t, k) at entryRow(k, b) + t, t = b .. nOcc-2
  const Extended* leave = nullptr;  // 1 - S(b, t, k), same layout
  const Extended* cap = nullptr;    // C(b, t, k), t = b .. nOcc-1
  const Extended* miss = nullptr;   // 1 - C(b, t, k)
  const Extended* startWithEntry = nullptr;  // classProb[k] x entryProb[b] at k*nOcc + b
  const Extended* weight = nullptr;          // classProb[k]
  const unsigned char* rowInRange = nullptr;    // (k, b): all S and C with t >= b in [0, 1]
  const unsigned char* entryInRange = nullptr;  // b: entryProb[b] in [0, 1]
  const unsigned char* weightInRange = nullptr; // k: classProb[k] in [0, 1]

  std::size_t entryRow(int k, int b) const {
    return (static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(b)) *
           static_cast<std::size_t>(nOcc);
  }
  std::size_t entryIndex(int k, int b) const {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(nOcc) + static_cast<std::size_t>(b);
  }
};

// Offsets of the table's arrays inside a call's scratch block.
struct FactorTablePlan {
  std::size_t surv, leave, cap, miss, startWithEntry, weight, rowInRange, entryInRange, weightInRange;
};

FactorTablePlan planFactorTable(ScratchPlan& plan, int nOcc, int nClass);

// Fills the table from the working copies in `m` (and the host's entry and
// class probabilities it points to).
FactorTable fillFactorTable(const ModelView& m, const ScratchBlock& block, const FactorTablePlan& where);

}  // namespace cohmix
