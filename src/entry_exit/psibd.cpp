// The psibd export: for the single-class model, the probability of each
// history, the probability of never being seen, and the posterior table of
// entry occasion x exit occasion scaled to the superpopulation.
//
// Its probabilities are the ordinary-history kernel and the never-seen sum of
// the log-likelihood, evaluated with one class of weight exactly 1, so the
// two routines agree bit for bit.
//
// Unlike the log-likelihood, the table needs every term T(h, b, d) itself,
// and P0 unrounded as a divisor, so nothing here can come from a bound: each
// term is formed once in the defining order, summed into P(h) and then used
// again for its cell.
#include <cmath>
#include <cstdint>
#include <limits>

#include "cohmix.h"
#include "common/call_arrays.h"
#include "common/history_kind.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/path_sum.h"
#include "common/scratch.h"
#include "entry_exit/entry_exit_table.h"

namespace cohmix {
namespace {

// psibd's own arrays, beside the call's working copies in its block.
struct PsibdArrays {
  double* rowProb = nullptr;
  double* table = nullptr;
  Extended* rowTerms = nullptr;       // nOcc x nOcc: the terms of one row
  Extended* unseenTerms = nullptr;    // nOcc x nOcc: the terms of P0
};

struct PsibdPlan {
  std::size_t rowProb, table, rowTerms, unseenTerms;
};

PsibdPlan planPsibd(ScratchPlan& plan, int nHist, int nOcc) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  PsibdPlan p{};
  p.rowProb = reserveArray(plan, sizeof(double), static_cast<std::size_t>(nHist));
  p.table = reserveArray(plan, sizeof(double), occ, occ);
  p.rowTerms = reserveArray(plan, sizeof(Extended), occ, occ);
  p.unseenTerms = reserveArray(plan, sizeof(Extended), occ, occ);
  return p;
}

PsibdArrays psibdArrays(const ScratchBlock& block, const PsibdPlan& where) {
  PsibdArrays a;
  a.rowProb = scratchArray<double>(block, where.rowProb);
  a.table = scratchArray<double>(block, where.table);
  a.rowTerms = scratchArray<Extended>(block, where.rowTerms);
  a.unseenTerms = scratchArray<Extended>(block, where.unseenTerms);
  return a;
}

// A rejected call leaves NaN in every result it can safely reach. The table
// is filled only when an nOcc x nOcc array of doubles could exist at all.
void reject(int nOcc, double* entryExit, double* unseenProb, double* spareOut) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  *spareOut = 0.0;
  *unseenProb = nan;
  if (nOcc < 1) return;
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(occ * occ, sizeof(double), &bytes) ||
      bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    return;
  for (std::size_t c = 0; c < occ * occ; ++c) entryExit[c] = nan;
}

void evaluate(int nHist, const int* freq, int nOcc, const int* hist, double popSize, const double* entryProb,
              const double* survival, const double* capture, double* entryExit, double* histProb,
              double* unseenProb, double* spareOut) {
  if (nOcc < 1 || nHist < 0) return reject(nOcc, entryExit, unseenProb, spareOut);
  // The histories are one ordinary kind (it takes part with any number of
  // rows), the model one class of weight exactly 1.
  HistoryKind histories{1, nHist, freq, hist, nullptr};
  ScratchPlan plan;
  const CallArraysPlan where = planCallArrays(plan, &histories, 1, nOcc, 1);
  const PsibdPlan ownPlan = planPsibd(plan, nHist, nOcc);
  const ScratchBlock block = takeScratch(plan);
  if (!block) return reject(nOcc, entryExit, unseenProb, spareOut);
  const double oneClass = 1.0;
  const CallArrays call =
      fillCallArrays(block, where, &histories, 1, nOcc, 1, &oneClass, entryProb, survival, capture, FactorUse::TermsOnly);
  const PsibdArrays a = psibdArrays(block, ownPlan);
  std::int64_t seen = 0;
  for (int h = 0; h < nHist; ++h) seen += freq[h];
  *spareOut = 0.0;

  // The table needs every term exactly, and P0 enters it unrounded: here
  // each term is formed in the defining order and kept for reuse, and the
  // bounded fast sum has no part.
  const PathKit kit{call.factors, nullptr};
  const std::size_t unseenCount = formTableTerms(kit, nullptr, unseenPaths(nOcc), a.unseenTerms);
  const Extended unseen = sumTerms(a.unseenTerms, unseenCount);

  clearTable(a.table, nOcc);
  for (int h = 0; h < nHist; ++h) {
    const int* row = histories.histWork + histWorkIndex(h, 0, nOcc);
    const PathSet paths = freeEntryPaths(nOcc, scanHistory(row, nOcc));
    const std::size_t count = formTableTerms(kit, row, paths, a.rowTerms);
    a.rowProb[h] = static_cast<double>(sumTerms(a.rowTerms, count));
    addSeenRow(a.table, nOcc, paths, a.rowTerms, freq[h], a.rowProb[h]);
  }
  addUnseenAndScale(a.table, nOcc, a.unseenTerms, popSize, seen, unseen);

  writeTable(a.table, nOcc, entryExit);
  for (int h = 0; h < nHist; ++h) histProb[h] = a.rowProb[h];
  *unseenProb = static_cast<double>(unseen);
}

}  // namespace
}  // namespace cohmix

extern "C" COHMIX_EXPORT void psibd(const int* nHist, const int* freq, const int* nOcc, const int* hist,
                                    const double* popSize, const double* entryProb, const double* survival,
                                    const double* capture, double* entryExit, double* histProb, double* unseenProb,
                                    double* spareOut) {
  try {
    cohmix::evaluate(*nHist, freq, *nOcc, hist, *popSize, entryProb, survival, capture, entryExit, histProb,
                     unseenProb, spareOut);
  } catch (...) {
    cohmix::reject(*nOcc, entryExit, unseenProb, spareOut);
  }
}
