// The gradient of cohmixLk's log-likelihood,
//
//   logL = log N! - log (N-R)! - sum log m(h)! + sum m(h) log P(h) + (N-R) log P0,
//
// so that d logL / d theta = sum m(h)/P(h) dP(h)/dtheta + (N-R)/P0 dP0/dtheta
// for every survival, capture, entry and class parameter theta, and
// d logL / dN = psi(N+1) - psi(N-R+1) + log P0.
//
// The call runs as cohmixLk does (scratch once, working copies, status 9,
// constant term, the row terms of kinds 1 to 5, the unseen term), each
// probability coming from a backward pass that the derivatives then reuse
// (gradient/path_gradient.h): per row, P(h) first, then m(h)/P(h) times its
// derivatives added to running sums, one per factor (k, b, t), converted to
// the host layout once at the end.
#include "gradient/gradient.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "cohmix.h"
#include "common/call_arrays.h"
#include "common/factor_table.h"
#include "common/history_kind.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/scratch.h"
#include "gradient/digamma.h"
#include "gradient/path_gradient.h"
#include "loglik/constant_term.h"
#include "loglik/log_lik_update.h"
#include "loglik/unseen.h"

namespace cohmix {
namespace {

void reject(const GradientOut& out, int why) {
  *out.logLik = std::numeric_limits<double>::quiet_NaN();
  *out.status = why;
}

// The sums, per factor, into the host's layouts: dS and dC per cell, and
// d start(k, b) = classProb[k] x entryProb[b] split into its two factors.
void writeDerivatives(const FactorTable& f, const GradientSums& s, const double* entryProb, const double* classProb,
                      bool undefined, const GradientOut& out) {
  const int nOcc = f.nOcc, nClass = f.nClass;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto value = [&](Extended x) { return undefined ? nan : static_cast<double>(x); };
  for (int b = 0; b < nOcc; ++b) {
    Extended d = 0;
    for (int k = 0; k < nClass; ++k) d += Extended(classProb[k]) * s.start[f.entryIndex(k, b)];
    out.entryProb[b] = value(d);
  }
  for (int k = 0; k < nClass; ++k) {
    Extended d = s.weight[k];
    for (int b = 0; b < nOcc; ++b) d += Extended(entryProb[b]) * s.start[f.entryIndex(k, b)];
    out.classProb[k] = value(d);
    for (int t = 0; t < nOcc; ++t)
      for (int b = 0; b < nOcc; ++b) {
        const bool used = b <= t;
        const std::size_t cell = f.entryRow(k, b) + static_cast<std::size_t>(t);
        out.capture[hostCubeIndex(b, t, k, nOcc)] = used ? value(s.cap[cell]) : 0.0;
        if (t < nOcc - 1 && b < nOcc - 1)
          out.survival[hostCubeIndex(b, t, k, nOcc - 1)] = used ? value(s.surv[cell]) : 0.0;
      }
  }
}

// The rows of a call taken on lent threads: each row's path set, the rows
// of the entry-free route ordered by pivot (in their own order within one),
// the pieces (runs of pivots of about equal work), each thread's own
// backward sums and class terms, and each row's P.
struct RowPlan {
  std::size_t paths, rowProb, order, pivotStart, pieceStart, routeBack, classProb, gradients;
};

struct RowJob {
  PathGradient* slots;      // one per thread: the call's sums, the thread's own routeBack and classProb
  const HistoryKind* kinds;
  const int* kindOf;        // per row: its kind's index
  const int* rowOf;         // per row: its row in the kind
  const PathSet* paths;
  Extended* rowProb;
  const int* order;         // rows of the entry-free route by pivot
  const int* pivotStart;    // nOcc + 1
  const int* pieceStart;    // pivots of each piece
  int nOcc;
};

void rowPiece(void* arg, int i, int slot) {
  const RowJob& job = *static_cast<const RowJob*>(arg);
  PathGradient& g = job.slots[slot];
  for (int p = job.pieceStart[i]; p < job.pieceStart[i + 1]; ++p)
    for (int k = job.pivotStart[p]; k < job.pivotStart[p + 1]; ++k) {
      const int r = job.order[k];
      const HistoryKind& kind = job.kinds[job.kindOf[r]];
      const int h = job.rowOf[r];
      const int* row = kind.histWork + histWorkIndex(h, 0, job.nOcc);
      const Extended p0 = rowProbability(g, row, job.paths[r]);
      job.rowProb[r] = p0;
      const Extended coef = Extended(kind.freq[h]) / p0;
      if (coef != 0) addRowGradient(g, row, job.paths[r], coef);
    }
}

void evaluate(HistoryKind* kinds, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival, const double* capture,
              const GradientOut& out, GradientRoute route, const RowRunner* runner) {
  if (!countsAdmissible(kinds, kKindCount, nOcc, nClass)) return reject(out, COHMIX_STATUS_BAD_COUNTS);
  ScratchPlan plan;
  const CallArraysPlan where = planCallArrays(plan, kinds, kKindCount, nOcc, nClass);
  const PathGradientPlan gradientPlan = planPathGradient(plan, nOcc, nClass);
  // Lent threads serve only the entry-free route, decided below from the
  // factors; their arrays are planned whenever threads are offered.
  const int threads = runner != nullptr && runner->slots > 1 && route == GradientRoute::Auto ? runner->slots : 1;
  std::size_t rows = 0;
  for (int j = 0; j < kKindCount; ++j)
    if (participates(kinds[j])) rows += static_cast<std::size_t>(kinds[j].nHist);
  const std::size_t occ = static_cast<std::size_t>(nOcc), slots = static_cast<std::size_t>(threads);
  const std::size_t maxPieces = 4 * slots;
  RowPlan rowPlan{};
  if (threads > 1) {
    rowPlan.paths = reserveArray(plan, sizeof(PathSet), rows);
    rowPlan.rowProb = reserveArray(plan, sizeof(Extended), rows);
    rowPlan.order = reserveArray(plan, sizeof(int), rows, 3);  // order, kindOf, rowOf
    rowPlan.pivotStart = reserveArray(plan, sizeof(int), occ + 1);
    rowPlan.pieceStart = reserveArray(plan, sizeof(int), maxPieces + 1);
    rowPlan.routeBack = reserveArray(plan, sizeof(double), slots, occ, static_cast<std::size_t>(nClass));
    rowPlan.classProb = reserveArray(plan, sizeof(Extended), slots, static_cast<std::size_t>(nClass));
    rowPlan.gradients = reserveArray(plan, sizeof(PathGradient), slots);
  }
  const ScratchBlock block = takeScratch(plan);
  if (!block) return reject(out, COHMIX_STATUS_NO_SCRATCH);
  const CallArrays call =
      fillCallArrays(block, where, kinds, kKindCount, nOcc, nClass, classProb, entryProb, survival, capture,
                     FactorUse::TermsOnly);
  *out.status = COHMIX_STATUS_EVALUATING;

  const FactorTable& factors = call.factors;
  const bool entryFree =
      route != GradientRoute::PerEntry && factorsFreeOfEntry(nOcc, nClass, call.model.survWork, call.model.capWork);
  PathGradient g = preparePathGradient(factors, entryFree, block, gradientPlan);
  g.shareParts = route == GradientRoute::Auto;

  const std::int64_t seen = seenCount(kinds);
  double logLik = constantTerm(popSize, seen, kinds);
  bool undefined = false;
  auto pathsOf = [&](const HistoryKind& kind, int h) {
    const int* row = kind.histWork + histWorkIndex(h, 0, nOcc);
    return historyPaths(kind.number, nOcc, scanHistory(row, nOcc), kind.number == kGivenEntryKind ? entryOcc4[h] : 0);
  };
  // On lent threads: the rows of the entry-free route first, pivot by
  // pivot; below, every row's P joins logLik in order, and the other rows
  // are differentiated in order on this thread.
  Extended* rowProb = nullptr;
  const PathSet* rowPaths = nullptr;
  if (threads > 1 && entryFree && rows > 0) {
    PathSet* paths = scratchArray<PathSet>(block, rowPlan.paths);
    rowProb = scratchArray<Extended>(block, rowPlan.rowProb);
    int* order = scratchArray<int>(block, rowPlan.order);
    int* kindOf = order + rows;
    int* rowOf = kindOf + rows;
    int* pivotStart = scratchArray<int>(block, rowPlan.pivotStart);
    int* pieceStart = scratchArray<int>(block, rowPlan.pieceStart);
    for (std::size_t t = 0; t <= occ; ++t) pivotStart[t] = 0;
    std::size_t r = 0;
    for (int j = 0; j < kKindCount; ++j) {
      if (!participates(kinds[j])) continue;
      for (int h = 0; h < kinds[j].nHist; ++h, ++r) {
        kindOf[r] = j;
        rowOf[r] = h;
        paths[r] = pathsOf(kinds[j], h);
        if (entryFreeRoute(g, paths[r])) ++pivotStart[paths[r].bLast + 1];
      }
    }
    // Counts to starts; a pivot p costs about its rows times nOcc - p.
    double work = 0;
    for (int t = 0; t < nOcc; ++t) {
      work += static_cast<double>(pivotStart[t + 1]) * (nOcc - t);
      pivotStart[t + 1] += pivotStart[t];
    }
    // The rows of each pivot in their order: each start moves on as its rows
    // are placed, to the next pivot's start, then all move back one.
    for (std::size_t i = 0; i < rows; ++i)
      if (entryFreeRoute(g, paths[i])) order[pivotStart[paths[i].bLast]++] = static_cast<int>(i);
    for (int t = nOcc; t > 0; --t) pivotStart[t] = pivotStart[t - 1];
    pivotStart[0] = 0;
    // Runs of pivots of about equal work, at most maxPieces.
    int pieces = 0;
    pieceStart[0] = 0;
    double done = 0;
    for (int t = 0; t < nOcc; ++t) {
      done += static_cast<double>(pivotStart[t + 1] - pivotStart[t]) * (nOcc - t);
      const bool full = done >= work * (pieces + 1) / static_cast<double>(maxPieces);
      if (t == nOcc - 1 || (full && static_cast<std::size_t>(pieces + 1) < maxPieces)) pieceStart[++pieces] = t + 1;
    }
    // Each thread: the call's factors and sums, its own backward sums and class terms.
    PathGradient* slotGradients = scratchArray<PathGradient>(block, rowPlan.gradients);
    for (std::size_t t = 0; t < slots; ++t) {
      new (slotGradients + t) PathGradient(g);
      slotGradients[t].routeBack = scratchArray<double>(block, rowPlan.routeBack) + t * occ * static_cast<std::size_t>(nClass);
      slotGradients[t].classProb = scratchArray<Extended>(block, rowPlan.classProb) + t * static_cast<std::size_t>(nClass);
    }
    RowJob job{slotGradients, kinds, kindOf, rowOf, paths, rowProb, order, pivotStart, pieceStart, nOcc};
    runner->run(runner->context, pieces, rowPiece, &job);
    rowPaths = paths;
  }
  std::size_t r = 0;
  for (int j = 0; j < kKindCount; ++j) {
    const HistoryKind& kind = kinds[j];
    if (!participates(kind)) continue;
    for (int h = 0; h < kind.nHist; ++h, ++r) {
      const int* row = kind.histWork + histWorkIndex(h, 0, nOcc);
      const PathSet paths = rowPaths != nullptr ? rowPaths[r] : pathsOf(kind, h);
      undefined = undefined || paths.undefined;
      if (rowProb != nullptr && entryFreeRoute(g, paths)) {
        logLik = addRowTerm(logLik, kind.freq[h], rowProb[r]);
        continue;
      }
      const Extended p = rowProbability(g, row, paths);
      logLik = addRowTerm(logLik, kind.freq[h], p);
      // d (m log P) = m/P dP; a row of frequency 0 adds nothing.
      const Extended coef = Extended(kind.freq[h]) / p;
      if (coef != 0) addRowGradient(g, row, paths, coef);
    }
  }
  const PathSet unseenSet = unseenPaths(nOcc);
  const Extended unseen = rowProbability(g, nullptr, unseenSet);
  const double unseenAnimals = static_cast<double>(Extended(popSize) - seen);
  const Extended unseenCoef = Extended(unseenAnimals) / unseen;
  if (unseenCoef != 0) addRowGradient(g, nullptr, unseenSet, unseenCoef);
  foldEntryFreeSums(g);

  writeDerivatives(factors, g.sums, entryProb, classProb, undefined, out);
  const Extended dN = digamma(Extended(popSize) + 1) - digamma((Extended(popSize) - seen) + 1) +
                      std::log(static_cast<double>(unseen));
  *out.popSize = undefined ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(dN);
  *out.status = COHMIX_STATUS_DONE;
  *out.logLik = addUnseenTerm(logLik, popSize, seen, unseen);
}

}  // namespace

namespace {

void guardedCall(const CallDescription& call, const GradientOut& out, GradientRoute route, const RowRunner* runner) {
  try {
    std::array<HistoryKind, kKindCount> kinds = hostKinds(call);
    evaluate(kinds.data(), call.nOcc, call.nClass, call.entryOcc4, call.popSize, call.entryProb, call.classProb,
             call.survival, call.capture, out, route, runner);
  } catch (...) {
    // Nothing in the evaluation throws; this only keeps the host safe.
    reject(out, COHMIX_STATUS_NO_SCRATCH);
  }
}

}  // namespace

void cohmixGradient(const CallDescription& call, const GradientOut& out, GradientRoute route) {
  guardedCall(call, out, route, nullptr);
}

void cohmixGradientOnThreads(const CallDescription& call, const GradientOut& out, const RowRunner& runner) {
  guardedCall(call, out, GradientRoute::Auto, &runner);
}

}  // namespace cohmix
