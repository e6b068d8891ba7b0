// The exhaustive summary of the model (Catchpole and Morgan 1997): for each
// group, the log of the expected number of animals with each observed
// history, log(N P(h)), and of the expected number seen, log(N (1 - P0)).
// The likelihood depends on the coefficients only through it, so the rank
// of its Jacobian is the number of estimable directions
// (R/estimability-structural.R).
//
// Each history's term comes from the gradient kernel on that history alone
// with N = 1: the kernel's log N! - log (N - R)! + (N - R) log P0 then
// vanishes (R = 1) and its value is log P(h), its derivatives those of
// log P(h) with respect to every array element. A history of given entry
// is not counted among the animals seen (R = 0), so its call carries
// log P0 once, taken off with the call on no history (N = 1: log P0 and its
// derivatives). The Jacobian is analytic, with no step to choose. The
// histories run on the model's threads, each into its own row of the
// results, so the results do not depend on their number.
//
// Where no cell of a group depends on the entry occasion (designs by
// occasion, by class, constant), its histories take the passes of
// gradient/occasion_paths.h instead: the factors read once for the group,
// then O(nOcc) per history and class for log P(h) and its derivatives with
// respect to the factors of each occasion, which go to the cells through
// them (arrays.h, addOccasionsToCells). Each log P(h), and log P0, is the
// one-history call's to the bit (the same passes, the same roundings);
// the Jacobian is the same up to the order of its sums.
//
// Under the likelihood conditional on the animals seen, N is no parameter
// and the summary is that of the conditional multinomial: log(P(h) / (1 -
// P0)) of each observed history, without the row of the number seen.

#include "model/summary.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "common/history_paths.h"
#include "common/history_scan.h"
#include "gradient/occasion_paths.h"
#include "loglik/log_gamma.h"
#include "loglik/log_lik_update.h"
#include "loglik/unseen.h"
#include "model/arrays.h"
#include "model/conditional.h"
#include "model/reals.h"
#include "model/rows.h"

namespace cohmix::model {

namespace {

// A kind 2 to 5 of one row goes to the library with a zero-frequency twin
// (it ignores such a kind when it has one row).
bool needsTwin(int kind) { return kind > 0; }

// Whether row i of kind j is an observed history: every row but the
// zero-frequency twins of single-row kinds.
bool observedRow(const Kinds& k, int j, int i) { return i == 0 || k.freq[j][i] != 0; }

// The observed histories of a group, kind by kind: their kind and row.
void observedRows(const Kinds& k, std::vector<int>& kindOf, std::vector<int>& rowOf) {
  kindOf.clear();
  rowOf.clear();
  for (int j = 0; j < kKinds; ++j)
    for (int i = 0; i < k.nHist[j]; ++i)
      if (observedRow(k, j, i)) {
        kindOf.push_back(j);
        rowOf.push_back(i);
      }
}

// One history alone: the kinds of one row (with its twin where needed),
// built in the buffers of the caller.
struct OneHistory {
  explicit OneHistory(int nOcc) : hist(2 * static_cast<std::size_t>(nOcc)) {}
  Kinds kinds{};
  std::vector<int> hist;
  int freq[2] = {1, 0};
  int entry[2] = {0, 0};

  void set(const Kinds& from, int j, int i, int nOcc) {
    for (int t = 0; t < kKinds; ++t) {
      kinds.nHist[t] = 0;
      kinds.freq[t] = nullptr;
      kinds.hist[t] = nullptr;
    }
    kinds.entryOcc4 = nullptr;
    const int rows = needsTwin(j) ? 2 : 1;
    const std::size_t n = static_cast<std::size_t>(from.nHist[j]);
    for (int t = 0; t < nOcc; ++t) {
      const int v = from.hist[j][static_cast<std::size_t>(t) * n + i];
      for (int r = 0; r < rows; ++r) hist[static_cast<std::size_t>(t) * rows + r] = v;
    }
    kinds.nHist[j] = rows;
    kinds.freq[j] = freq;
    kinds.hist[j] = hist.data();
    if (j == 3) {
      entry[0] = entry[1] = from.entryOcc4[i];
      kinds.entryOcc4 = entry;
    }
  }
};


// row(r, slot) for r in 0 .. n-1 on the model's pool, in runs of
// consecutive rows: a row of the summary writes its Jacobian's row, one
// element per column, and rows taken one by one on different threads would
// share the cache lines of every column.
template <typename Row>
void forEachRow(const Model& m, int n, Row row) {
  constexpr int kRun = 32;
  m.pool.run((n + kRun - 1) / kRun, [&](int c, int slot) {
    const int to = (c + 1) * kRun < n ? (c + 1) * kRun : n;
    for (int r = c * kRun; r < to; ++r) row(r, slot);
  });
}

// What a call on one history alone with N = 1 gives as its log-likelihood
// (the twin, where there is one, adds 0 log P): the constant log 1! - log
// (1 - R)! - sum log m! is 0, the row term log P, the unseen term (1 - R)
// log P0, R = 1 but for a history of given entry. P0 is the unseen
// probability as the library forms it.
double oneHistoryLogLik(cohmix::Extended p, cohmix::Extended p0, bool givenEntry, bool twin) {
  const double seen = givenEntry ? 0.0 : 1.0;
  double logLik = cohmix::updateLogLik(cohmix::logGamma(2.0), -cohmix::Extended(cohmix::logGamma(2.0 - seen)));
  if (!givenEntry) logLik = cohmix::updateLogLik(logLik, -cohmix::Extended(cohmix::logGamma(2.0)));
  logLik = cohmix::addRowTerm(logLik, 1, p);
  if (twin) logLik = cohmix::addRowTerm(logLik, 0, p);
  return cohmix::addUnseenTerm(logLik, 1.0, givenEntry ? 0 : 1, p0);
}

// Derivatives with respect to one group's arrays, the survival and capture
// ones summed over the entries (occasion_paths.h).
struct OccasionGradient {
  explicit OccasionGradient(const Model& m)
      : entry(static_cast<std::size_t>(m.nOcc)),
        classes(static_cast<std::size_t>(m.nClass)),
        surv(static_cast<std::size_t>(m.nOcc) * static_cast<std::size_t>(m.nClass)),
        cap(surv.size()) {}
  std::vector<double> entry, classes, surv, cap;
  void clear() {
    for (std::vector<double>* v : {&entry, &classes, &surv, &cap})
      for (double& x : *v) x = 0.0;
  }
  // this += w x other.
  void add(double w, const OccasionGradient& other) {
    for (std::size_t i = 0; i < entry.size(); ++i) entry[i] += w * other.entry[i];
    for (std::size_t i = 0; i < classes.size(); ++i) classes[i] += w * other.classes[i];
    for (std::size_t i = 0; i < surv.size(); ++i) surv[i] += w * other.surv[i];
    for (std::size_t i = 0; i < cap.size(); ++i) cap[i] += w * other.cap[i];
  }
};

// What each thread of the occasion route works in.
struct OccasionSlot {
  explicit OccasionSlot(const Model& m)
      : values(static_cast<std::size_t>(m.nOcc)),
        passes(cohmix::occasionPassesExtended(m.nOcc, m.nClass)),
        d(m),
        grad(static_cast<std::size_t>(m.npar)) {}
  std::vector<int> values;
  std::vector<cohmix::Extended> passes;
  OccasionGradient d;
  std::vector<double> grad;
};

// Row `row` of the Jacobian from d (derivatives of the summary entry with
// respect to group g's arrays) and d/dN = 1 / N.
void occasionJacobianRow(const Model& m, int g, int nSum, int row, double N, Workspace& ws,
                         const OccasionGradient& d, std::vector<double>& grad, double* jacobian) {
  for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] = d.entry[t];
  for (int k = 0; k < m.nClass; ++k) ws.dClass[k] = d.classes[k];
  ws.dN = 1.0 / N;
  clearCells(m, ws);
  addOccasionsToCells(m, g, ws, d.surv.data(), d.cap.data());
  chainToBeta(m, ws, grad.data());
  for (std::size_t b = 0; b < grad.size(); ++b) jacobian[b * static_cast<std::size_t>(nSum) + row] = grad[b];
}

// The summary entries of group g from `row` on (its observed histories,
// then, under the full likelihood, the number seen) by the occasion
// passes; spaces hold group g's arrays. Returns the entries written.
int occasionSummary(const Model& m, int g, int nSum, int row, std::vector<Workspace>& spaces,
                    std::vector<OccasionSlot>& slots, double* value, double* jacobian) {
  using cohmix::Extended;
  Workspace& ws0 = spaces[0];
  const int nOcc = m.nOcc, nClass = m.nClass;
  std::vector<double> survFactors(static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass));
  std::vector<Extended> factorMemory(cohmix::occasionFactorsExtended(nOcc, nClass));
  const cohmix::OccasionFactors f =
      cohmix::fillOccasionFactors(nOcc, nClass, ws0.classes.data(), ws0.entry.data(), ws0.survival.data(),
                                  ws0.capture.data(), survFactors.data(), factorMemory.data());
  const double N = ws0.N;
  // The never-seen animal: P0, log P0 as the call on no history at N = 1
  // gives it, and d log P0.
  OccasionSlot& s0 = slots[0];
  cohmix::OccasionPasses passes0 = cohmix::occasionPasses(s0.passes.data(), nOcc, nClass);
  const cohmix::PathSet unseenSet = cohmix::unseenPaths(nOcc);
  const Extended P0 = cohmix::occasionRowPasses(f, nullptr, unseenSet, passes0);
  const double logP0 = cohmix::addUnseenTerm(
      cohmix::updateLogLik(cohmix::logGamma(2.0), -Extended(cohmix::logGamma(2.0))), 1.0, 0, P0);
  OccasionGradient d0(m);
  d0.clear();
  cohmix::addOccasionDerivatives(f, nullptr, unseenSet, passes0, Extended(1) / P0, d0.entry.data(),
                                 d0.classes.data(), d0.surv.data(), d0.cap.data());
  const Kinds& k = m.groups[g].kinds;
  std::vector<int> kindOf, rowOf;
  observedRows(k, kindOf, rowOf);
  const int n = static_cast<int>(kindOf.size());
  const double seenWeight = std::exp(logP0) / -std::expm1(logP0);
  forEachRow(m, n, [&](int r, int slot) {
    OccasionSlot& s = slots[slot];
    const int j = kindOf[r], i = rowOf[r];
    const std::size_t rows = static_cast<std::size_t>(k.nHist[j]);
    for (int t = 0; t < nOcc; ++t) s.values[t] = k.hist[j][static_cast<std::size_t>(t) * rows + i];
    const bool given = j == 3;
    const cohmix::PathSet paths = cohmix::historyPaths(j + 1, nOcc, cohmix::scanHistory(s.values.data(), nOcc),
                                                       given ? k.entryOcc4[i] : 0);
    double* out = jacobian != nullptr ? jacobian + row + r : nullptr;
    if (paths.undefined) {
      value[row + r] = kNaN;
      if (out)
        for (int b = 0; b < m.npar; ++b) out[static_cast<std::size_t>(b) * nSum] = kNaN;
      return;
    }
    cohmix::OccasionPasses passes = cohmix::occasionPasses(s.passes.data(), nOcc, nClass);
    const Extended P = cohmix::occasionRowPasses(f, s.values.data(), paths, passes);
    double logP = oneHistoryLogLik(P, P0, given, needsTwin(j));
    if (given) logP -= logP0;
    if (m.conditional) {
      value[row + r] = logP - logSeenProbability(logP0);
    } else {
      value[row + r] = std::log(N) + logP;
    }
    if (!out) return;
    s.d.clear();
    cohmix::addOccasionDerivatives(f, s.values.data(), paths, passes, Extended(1) / P, s.d.entry.data(),
                                   s.d.classes.data(), s.d.surv.data(), s.d.cap.data());
    // (A history of given entry: its call's unseen term is taken off the
    // value above; its derivatives are those of log P(h) alone already.)
    if (m.conditional) {
      // log P(h) - log(1 - P0): adds P0 / (1 - P0) d log P0; no log N term.
      s.d.add(seenWeight, d0);
      occasionJacobianRow(m, g, nSum, row + r, std::numeric_limits<double>::infinity(), spaces[slot], s.d, s.grad,
                          jacobian);
      return;
    }
    occasionJacobianRow(m, g, nSum, row + r, N, spaces[slot], s.d, s.grad, jacobian);
  });
  if (m.conditional) return n;
  // log(N (1 - P0)): d log(1 - P0) = -P0 / (1 - P0) d log P0.
  const double p0 = std::exp(logP0);
  value[row + n] = std::log(N) + std::log1p(-p0);
  if (jacobian) {
    OccasionGradient d(m);
    d.clear();
    d.add(-p0 / (1.0 - p0), d0);
    occasionJacobianRow(m, g, nSum, row + n, N, ws0, d, s0.grad, jacobian);
  }
  return n + 1;
}
}  // namespace

int summaryLength(const Model& m) {
  if (m.rows) return rowSummaryLength(m);
  int n = 0;
  for (const GroupView& gv : m.groups) {
    for (int j = 0; j < kKinds; ++j)
      for (int i = 0; i < gv.kinds.nHist[j]; ++i)
        if (observedRow(gv.kinds, j, i)) ++n;
    if (!m.conditional) ++n;
  }
  return n;
}

int exhaustiveSummary(const Model& m, const double* beta, double* value, double* jacobian, SummaryRoute route) {
  if (m.rows) return rowSummary(m, beta, value, jacobian);
  const int nSum = summaryLength(m);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  // One workspace, history buffer and gradient per thread, made before any runs.
  // Where every group goes by the occasion passes, only the first
  // workspace holds the survival and capture arrays (the factors are read
  // from it once per group); the others chain rows to the coefficients.
  const int slotCount = m.pool.size();
  bool byOccasions = route == SummaryRoute::Auto;
  for (int g = 0; g < m.nGroup && byOccasions; ++g) byOccasions = cellsFreeOfEntry(m, g);
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slotCount));
  for (int s = 0; s < slotCount; ++s) {
    spaces.emplace_back(m, s == 0 || !byOccasions);
    computeReals(m, beta, spaces.back());
  }
  std::vector<OneHistory> ones(static_cast<std::size_t>(slotCount), OneHistory(m.nOcc));
  std::vector<std::vector<double>> grads(static_cast<std::size_t>(slotCount), std::vector<double>(npar));
  // The derivatives of log P0 (the call on no history with N = 1).
  std::vector<double> d0Entry(static_cast<std::size_t>(m.nOcc)), d0Class(static_cast<std::size_t>(m.nClass)),
      d0Survival(m.nSurv), d0Capture(m.nCap);
  // One row of the Jacobian from the array derivatives in ws.d*: d/dN is
  // that of log N alone.
  auto jacobianRow = [&](int g, int row, double N, Workspace& ws, std::vector<double>& grad) {
    ws.dN = 1.0 / N;
    clearCells(m, ws);
    addToCells(m, g, ws);
    chainToBeta(m, ws, grad.data());
    for (std::size_t b = 0; b < npar; ++b) jacobian[b * static_cast<std::size_t>(nSum) + row] = grad[b];
  };
  std::vector<int> kindOf, rowOf;
  int row = 0;
  std::vector<OccasionSlot> slots;
  for (int g = 0; g < m.nGroup; ++g) {
    fillArrays(m, g, spaces[0]);
    for (std::size_t s = 1; s < spaces.size(); ++s) {
      if (byOccasions) {
        fillSizeClassesEntries(m, g, spaces[s]);
      } else {
        fillArrays(m, g, spaces[s]);
      }
    }
    if (route == SummaryRoute::Auto && cellsFreeOfEntry(m, g)) {
      if (slots.empty())
        for (int s = 0; s < slotCount; ++s) slots.emplace_back(m);
      row += occasionSummary(m, g, nSum, row, spaces, slots, value, jacobian);
      continue;
    }
    Workspace& ws0 = spaces[0];
    const double N = ws0.N;
    const cohmix::CallDescription call0 = describe(m.noRows, m.nOcc, m.nClass, unitArrays(ws0));
    double logP0 = 0.0, dN0 = 0.0;
    int status = callGradient(call0, &logP0, &dN0, d0Entry.data(), d0Class.data(), d0Survival.data(), d0Capture.data());
    if (status != 0) return status;
    // The observed histories of the group; each is evaluated alone, on
    // any thread, into its own row of the results.
    const Kinds& k = m.groups[g].kinds;
    observedRows(k, kindOf, rowOf);
    const int n = static_cast<int>(kindOf.size());
    std::vector<int> rowStatus(static_cast<std::size_t>(n), 0);
    forEachRow(m, n, [&](int r, int slot) {
      Workspace& ws = spaces[slot];
      OneHistory& one = ones[slot];
      const int j = kindOf[r];
      one.set(k, j, rowOf[r], m.nOcc);
      const cohmix::CallDescription call = describe(one.kinds, m.nOcc, m.nClass, unitArrays(ws));
      double logP = 0.0, dN = 0.0;
      rowStatus[r] = callGradient(call, &logP, &dN, ws.dEntry.data(), ws.dClass.data(), ws.dSurvival.data(),
                                  ws.dCapture.data());
      if (rowStatus[r] != 0) return;
      if (j == 3) {  // given entry: not counted as seen, its call carries log P0
        logP -= logP0;
        for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] -= d0Entry[t];
        for (int c = 0; c < m.nClass; ++c) ws.dClass[c] -= d0Class[c];
        for (std::size_t e = 0; e < m.nSurv; ++e) ws.dSurvival[e] -= d0Survival[e];
        for (std::size_t e = 0; e < m.nCap; ++e) ws.dCapture[e] -= d0Capture[e];
      }
      if (m.conditional) {
        // log P(h) - log(1 - P0): d/d array adds P0 / (1 - P0) d log P0;
        // no log N term (N = infinity in jacobianRow).
        const double w = std::exp(logP0) / -std::expm1(logP0);
        value[row + r] = logP - logSeenProbability(logP0);
        if (jacobian) {
          for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] += w * d0Entry[t];
          for (int c = 0; c < m.nClass; ++c) ws.dClass[c] += w * d0Class[c];
          for (std::size_t e = 0; e < m.nSurv; ++e) ws.dSurvival[e] += w * d0Survival[e];
          for (std::size_t e = 0; e < m.nCap; ++e) ws.dCapture[e] += w * d0Capture[e];
          jacobianRow(g, row + r, std::numeric_limits<double>::infinity(), ws, grads[slot]);
        }
        return;
      }
      value[row + r] = std::log(N) + logP;
      if (jacobian) jacobianRow(g, row + r, N, ws, grads[slot]);
    });
    for (int st : rowStatus)
      if (st != 0) return st;
    row += n;
    if (m.conditional) continue;
    // log(N (1 - P0)): d log(1 - P0) = -P0 / (1 - P0) d log P0.
    const double P0 = std::exp(logP0);
    value[row] = std::log(N) + std::log1p(-P0);
    if (jacobian) {
      const double w = -P0 / (1.0 - P0);
      for (int t = 0; t < m.nOcc; ++t) ws0.dEntry[t] = w * d0Entry[t];
      for (int c = 0; c < m.nClass; ++c) ws0.dClass[c] = w * d0Class[c];
      for (std::size_t e = 0; e < m.nSurv; ++e) ws0.dSurvival[e] = w * d0Survival[e];
      for (std::size_t e = 0; e < m.nCap; ++e) ws0.dCapture[e] = w * d0Capture[e];
      jacobianRow(g, row, N, ws0, grads[0]);
    }
    ++row;
  }
  return 0;
}

}  // namespace cohmix::model
