#pragma once

#include "common/factor_table.h"
#include "common/path_set.h"

namespace cohmix {

// The double to which the term-by-term sum of `paths` for history `row`
// rounds, decided from a cheaper evaluation of the same sum and a rigorous
// bound on how far the term-by-term sum can lie from it. Returns false when
// the bound does not decide the rounding, or when the inputs fall outside
// what the bound covers (Undecided); the caller then evaluates the sum term
// by term. Otherwise says which of the two proofs below decided.
// O(nClass x nOcc) per entry occasion, against O(nClass x nOcc^2) for the
// terms formed one by one; O(nClass x nOcc) in all for designs in which no
// factor depends on the entry occasion.
enum class FastSumOutcome { Undecided, ByRecursion, ByEnclosure };
FastSumOutcome fastRoundedSum(const FactorTable& f, const int* row, const PathSet& paths, double* result);

// The two ways of proving where the term-by-term sum lies: one recursion per
// class with a bound on its distance (entry-free designs only), and the
// terms of each entry row by running products, enclosed in the term-by-term
// order. fastRoundedSum tries EntryFreeCoarse, EntryFree, PerEntry in turn.
// EntryFreeCoarse is the recursion with the weights of its bound replaced by
// their largest values: half the work, a wider interval.
enum class FastSumMethod { EntryFree, EntryFreeCoarse, PerEntry };

// The interval [lo, hi] that `method` proves the term-by-term sum to lie in
// (the decision above rounds its two ends). False when the inputs fall
// outside what the method covers.
bool fastSumInterval(FastSumMethod method, const FactorTable& f, const int* row, const PathSet& paths,
                     Extended* lo, Extended* hi);

}  // namespace cohmix
