// Posterior class, entry and exit of every row, and the mixture's entry x
// exit table. Every term T_k(h, b, d) is formed once, in the defining order
// and by the same code as the log-likelihood's exact sums
// (common/path_term.h), kept for the row, summed into P_k(h) and P(h), and
// then used again for the row's posteriors and its cells. The table is
// filled by psibd's own updates (entry_exit/entry_exit_table.h) from the
// classes' terms of each cell summed first, so that for one class of weight
// 1 it is psibd's table to the last bit.
#include "posterior/posterior.h"

#include <array>
#include <limits>

#include "cohmix.h"
#include "common/call_arrays.h"
#include "common/extended.h"
#include "common/factor_table.h"
#include "common/history_kind.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/path_term.h"
#include "common/scratch.h"
#include "entry_exit/entry_exit_table.h"

namespace cohmix {
namespace {

// The posterior's own arrays, beside the call's working copies in its block.
struct PosteriorArrays {
  Extended* terms = nullptr;      // T_k(b, d) of one row at entryRow(k, b) + d
  Extended* classSum = nullptr;   // P_k of one row
  Extended* mixed = nullptr;      // sum_k T_k(b, d) of one row, its set's cells in order (b outer, then d)
  Extended* unseenMixed = nullptr;  // the same for the never-seen animal
  Extended* margin = nullptr;     // 2 x nOcc: sums over d (entry) and over b (exit)
  double* table = nullptr;        // nOcc x nOcc, row-major
};

struct PosteriorPlan {
  std::size_t terms, classSum, mixed, unseenMixed, margin, table;
};

PosteriorPlan planPosterior(ScratchPlan& plan, int nOcc, int nClass) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  PosteriorPlan p{};
  p.terms = reserveArray(plan, sizeof(Extended), classes, occ, occ);
  p.classSum = reserveArray(plan, sizeof(Extended), classes);
  p.mixed = reserveArray(plan, sizeof(Extended), occ, occ);
  p.unseenMixed = reserveArray(plan, sizeof(Extended), occ, occ);
  p.margin = reserveArray(plan, sizeof(Extended), 2, occ);
  p.table = reserveArray(plan, sizeof(double), occ, occ);
  return p;
}

PosteriorArrays posteriorArrays(const ScratchBlock& block, const PosteriorPlan& where) {
  PosteriorArrays a;
  a.terms = scratchArray<Extended>(block, where.terms);
  a.classSum = scratchArray<Extended>(block, where.classSum);
  a.mixed = scratchArray<Extended>(block, where.mixed);
  a.unseenMixed = scratchArray<Extended>(block, where.unseenMixed);
  a.margin = scratchArray<Extended>(block, where.margin);
  a.table = scratchArray<double>(block, where.table);
  return a;
}

// Forms every term of `paths` for `row` (nullptr: never captured) once:
// P_k into classSum, sum_k T_k(b, d) into mixed (the set's cells in the
// order the table takes them), and returns P, the terms summed in the
// defining order.
Extended formRowTerms(const FactorTable& f, const int* row, const PathSet& paths, PosteriorArrays& a,
                      Extended* mixed) {
  const int* values = row != nullptr ? row : kNeverCaptured;
  const int stride = row != nullptr ? 1 : 0;
  Extended total = 0;
  for (int k = 0; k < f.nClass; ++k) {
    Extended classTotal = 0;
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      const Extended start = paths.withEntryProb ? f.startWithEntry[f.entryIndex(k, b)] : f.weight[k];
      const int dFrom = firstExit(paths, b);
      if (dFrom > paths.dLast) continue;
      Extended* out = a.terms + f.entryRow(k, b);
      int d = dFrom;
      entryTerms(f, k, b, start, values, stride, dFrom, paths.dLast, paths.departure, [&](Extended term) {
        out[d++] = term;
        classTotal += term;
        total += term;
      });
    }
    a.classSum[k] = classTotal;
  }
  for (int b = paths.bFirst; b <= paths.bLast; ++b)
    for (int d = firstExit(paths, b); d <= paths.dLast; ++d) {
      Extended cell = 0;
      for (int k = 0; k < f.nClass; ++k) cell += a.terms[f.entryRow(k, b) + static_cast<std::size_t>(d)];
      *mixed++ = cell;
    }
  return total;
}

// Posteriors of entry and exit from the mixed terms of a set, P its sum:
// entry[b * stride], exit[d * stride] (stride: the rows of the output).
void writeMargins(int nOcc, const PathSet& paths, const Extended* mixed, Extended p, Extended* margin,
                  double* entry, double* exit, std::size_t stride) {
  Extended* byEntry = margin;
  Extended* byExit = margin + nOcc;
  for (int t = 0; t < nOcc; ++t) byEntry[t] = byExit[t] = 0;
  for (int b = paths.bFirst; b <= paths.bLast; ++b)
    for (int d = firstExit(paths, b); d <= paths.dLast; ++d) {
      const Extended cell = *mixed++;
      byEntry[b] += cell;
      byExit[d] += cell;
    }
  for (int t = 0; t < nOcc; ++t) {
    entry[stride * static_cast<std::size_t>(t)] = static_cast<double>(byEntry[t] / p);
    exit[stride * static_cast<std::size_t>(t)] = static_cast<double>(byExit[t] / p);
  }
}

void evaluate(HistoryKind* kinds, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival, const double* capture,
              const PosteriorOut& out) {
  if (!countsAdmissible(kinds, kKindCount, nOcc, nClass)) {
    *out.status = COHMIX_STATUS_BAD_COUNTS;
    return;
  }
  ScratchPlan plan;
  const CallArraysPlan where = planCallArrays(plan, kinds, kKindCount, nOcc, nClass);
  const PosteriorPlan ownPlan = planPosterior(plan, nOcc, nClass);
  const ScratchBlock block = takeScratch(plan);
  if (!block) {
    *out.status = COHMIX_STATUS_NO_SCRATCH;
    return;
  }
  const CallArrays call =
      fillCallArrays(block, where, kinds, kKindCount, nOcc, nClass, classProb, entryProb, survival, capture,
                     FactorUse::TermsOnly);
  PosteriorArrays a = posteriorArrays(block, ownPlan);
  *out.status = COHMIX_STATUS_EVALUATING;

  const FactorTable& f = call.factors;
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // The never-seen animal first: its mixed terms wait for the table's last update.
  const PathSet unseenSet = unseenPaths(nOcc);
  const Extended unseen = formRowTerms(f, nullptr, unseenSet, a, a.unseenMixed);
  for (int k = 0; k < nClass; ++k) out.unseenClass[k] = static_cast<double>(a.classSum[k]);
  writeMargins(nOcc, unseenSet, a.unseenMixed, unseen, a.margin, out.unseenEntry, out.unseenExit, 1);

  clearTable(a.table, nOcc);
  const std::size_t nRows = static_cast<std::size_t>(
      posteriorRowCount(kinds[0].nHist, kinds[1].nHist, kinds[2].nHist, kinds[3].nHist, kinds[4].nHist));
  std::size_t r = 0;
  for (int j = 0; j < kKindCount; ++j) {
    const HistoryKind& kind = kinds[j];
    if (!participates(kind)) continue;
    for (int h = 0; h < kind.nHist; ++h, ++r) {
      const int* row = kind.histWork + histWorkIndex(h, 0, nOcc);
      const bool given = kind.number == kGivenEntryKind;
      const PathSet paths = historyPaths(kind.number, nOcc, scanHistory(row, nOcc), given ? entryOcc4[h] : 0);
      double* entry = out.entry + r;
      double* exit = out.exit + r;
      if (paths.undefined) {
        for (int k = 0; k < nClass; ++k) out.rowClass[r + nRows * static_cast<std::size_t>(k)] = nan;
        for (std::size_t t = 0; t < occ; ++t) entry[nRows * t] = exit[nRows * t] = nan;
        continue;
      }
      const Extended p = formRowTerms(f, row, paths, a, a.mixed);
      for (int k = 0; k < nClass; ++k)
        out.rowClass[r + nRows * static_cast<std::size_t>(k)] = static_cast<double>(a.classSum[k]);
      writeMargins(nOcc, paths, a.mixed, p, a.margin, entry, exit, nRows);
      if (given) {
        // Its entry is known, whatever the terms say.
        for (std::size_t t = 0; t < occ; ++t) entry[nRows * t] = 0.0;
        entry[nRows * static_cast<std::size_t>(paths.bFirst)] = 1.0;
        continue;
      }
      // The cells of the row, as psibd updates them: m(h) / P(h) with P(h) the
      // stored double.
      addSeenRow(a.table, nOcc, paths, a.mixed, kind.freq[h], static_cast<double>(p));
    }
  }
  addUnseenAndScale(a.table, nOcc, a.unseenMixed, popSize, seenCount(kinds), unseen);
  writeTable(a.table, nOcc, out.entryExit);
  *out.status = COHMIX_STATUS_DONE;
}

}  // namespace

std::int64_t posteriorRowCount(int nHist1, int nHist2, int nHist3, int nHist4, int nHist5) {
  const int counts[kKindCount] = {nHist1, nHist2, nHist3, nHist4, nHist5};
  std::int64_t rows = 0;
  for (int j = 0; j < kKindCount; ++j) {
    if (counts[j] < 0) return -1;
    if (participates(HistoryKind{j + 1, counts[j], nullptr, nullptr, nullptr})) rows += counts[j];
  }
  return rows;
}

void cohmixPosterior(const CallDescription& call, const PosteriorOut& out) {
  try {
    std::array<HistoryKind, kKindCount> kinds = hostKinds(call);
    evaluate(kinds.data(), call.nOcc, call.nClass, call.entryOcc4, call.popSize, call.entryProb, call.classProb,
             call.survival, call.capture, out);
  } catch (...) {
    // Nothing in the evaluation throws; this only keeps the host safe.
    *out.status = COHMIX_STATUS_NO_SCRATCH;
  }
}

}  // namespace cohmix
