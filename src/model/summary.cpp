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
// Under the likelihood conditional on the animals seen, N is no parameter
// and the summary is that of the conditional multinomial: log(P(h) / (1 -
// P0)) of each observed history, without the row of the number seen.

#include "model/summary.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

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

int exhaustiveSummary(const Model& m, const double* beta, double* value, double* jacobian) {
  if (m.rows) return rowSummary(m, beta, value, jacobian);
  const int nSum = summaryLength(m);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  // One workspace, history buffer and gradient per thread, made before any runs.
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) {
    spaces.emplace_back(m);
    computeReals(m, beta, spaces.back());
  }
  std::vector<OneHistory> ones(static_cast<std::size_t>(slots), OneHistory(m.nOcc));
  std::vector<std::vector<double>> grads(static_cast<std::size_t>(slots), std::vector<double>(npar));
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
  for (int g = 0; g < m.nGroup; ++g) {
    for (Workspace& ws : spaces) fillArrays(m, g, ws);
    Workspace& ws0 = spaces[0];
    const double N = ws0.N;
    const cohmix::CallDescription call0 = describe(m.noRows, m.nOcc, m.nClass, unitArrays(ws0));
    double logP0 = 0.0, dN0 = 0.0;
    int status = callGradient(call0, &logP0, &dN0, d0Entry.data(), d0Class.data(), d0Survival.data(), d0Capture.data());
    if (status != 0) return status;
    // The observed histories of the group; each is evaluated alone, on
    // any thread, into its own row of the results.
    const Kinds& k = m.groups[g].kinds;
    kindOf.clear();
    rowOf.clear();
    for (int j = 0; j < kKinds; ++j)
      for (int i = 0; i < k.nHist[j]; ++i)
        if (observedRow(k, j, i)) {
          kindOf.push_back(j);
          rowOf.push_back(i);
        }
    const int n = static_cast<int>(kindOf.size());
    std::vector<int> rowStatus(static_cast<std::size_t>(n), 0);
    m.pool.run(n, [&](int r, int slot) {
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
