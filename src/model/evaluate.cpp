// The model's evaluation: reals from coefficients through the links, each
// group's arrays from the reals, the library on each group, and the
// derivatives chained back from the arrays to the coefficients.

#include "model/evaluate.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gradient/digamma.h"
#include "loglik/log_gamma.h"
#include "model/arrays.h"
#include "model/conditional.h"
#include "model/reals.h"
#include "model/rows.h"
#include "model/span_evaluate.h"

namespace cohmix::model {

namespace {

// Group g's log-likelihood and its derivatives (into ws.d*) by shares of its
// rows. Each share's call is made with N equal to its own number seen, R_c,
// so that it gives log R_c! - sum log m! + sum m log P(h) and the
// derivatives of its rows alone; a call on no rows with N - R gives
// (N - R) log P0, its derivatives and, as d/dN, log P0. Then
//   logL = sum_c (L_c - log R_c!) + log N! - log (N - R)! + (N - R) log P0,
//   d/dN = psi(N + 1) - psi(N - R + 1) + log P0,
// summed in share order whatever thread made each share.
int groupByShares(const Model& m, int g, Workspace& ws, double* logLik, bool rowThreads) {
  const std::vector<RowShare>& shares = m.shares[g];
  const int n = static_cast<int>(shares.size());
  const std::size_t block = static_cast<std::size_t>(m.nOcc + m.nClass) + m.nSurv + m.nCap;
  const NaturalArrays arrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()};
  auto share = [&](int c, int) {
    double* d = ws.shareDerivatives.data() + static_cast<std::size_t>(c) * block;
    NaturalArrays a = arrays;
    a.N = shares[c].seen;
    double dN = 0.0;
    ws.shareStatus[c] = callGradient(describe(shares[c].kinds, m.nOcc, m.nClass, a), &ws.shareValue[c], &dN, d,
                                     d + m.nOcc, d + m.nOcc + m.nClass, d + m.nOcc + m.nClass + m.nSurv);
  };
  if (rowThreads) {
    m.pool.run(n, share);
  } else {
    for (int c = 0; c < n; ++c) share(c, 0);
  }
  double seen = 0.0;
  for (int c = 0; c < n; ++c) seen += shares[c].seen;
  NaturalArrays rest = arrays;
  rest.N = ws.N - seen;
  double logP0 = 0.0, unseen = 0.0;
  const int status = callGradient(describe(m.noRows, m.nOcc, m.nClass, rest), &unseen, &logP0, ws.dEntry.data(),
                                  ws.dClass.data(), ws.dSurvival.data(), ws.dCapture.data());
  if (status != 0) return status;
  for (int c = 0; c < n; ++c) {
    if (ws.shareStatus[c] != 0) return ws.shareStatus[c];
    const double* d = ws.shareDerivatives.data() + static_cast<std::size_t>(c) * block;
    for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] += d[t];
    for (int k = 0; k < m.nClass; ++k) ws.dClass[k] += d[m.nOcc + k];
    for (std::size_t i = 0; i < m.nSurv; ++i) ws.dSurvival[i] += d[m.nOcc + m.nClass + i];
    for (std::size_t i = 0; i < m.nCap; ++i) ws.dCapture[i] += d[m.nOcc + m.nClass + m.nSurv + i];
  }
  *logLik = combineShares(m, g, ws.shareValue.data(), unseen, ws.N);
  ws.dN = static_cast<double>(cohmix::digamma(static_cast<cohmix::Extended>(ws.N) + 1) -
                              cohmix::digamma(static_cast<cohmix::Extended>(rest.N) + 1) + logP0);
  return 0;
}

}  // namespace

Evaluation outsideModel(const Model& m, double* gradient, double* groupValue, double* groupGradient) {
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  Evaluation out;
  out.value = -std::numeric_limits<double>::infinity();
  if (gradient)
    for (std::size_t j = 0; j < npar; ++j) gradient[j] = kNaN;
  for (int g = 0; g < m.nGroup; ++g) {
    if (groupValue) groupValue[g] = out.value;
    if (groupGradient)
      for (std::size_t j = 0; j < npar; ++j) groupGradient[g * npar + j] = kNaN;
  }
  return out;
}

double combineShares(const Model& m, int g, const double* shareValues, double restValue, double N) {
  const std::vector<RowShare>& shares = m.shares[g];
  long double total = 0.0L;
  double seen = 0.0;
  for (std::size_t c = 0; c < shares.size(); ++c) {
    total += static_cast<long double>(shareValues[c]) - cohmix::logGamma(shares[c].seen + 1);
    seen += shares[c].seen;
  }
  total += static_cast<long double>(cohmix::logGamma(N + 1)) - cohmix::logGamma((N - seen) + 1) + restValue;
  return static_cast<double>(total);
}

Evaluation evaluate(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue,
                    double* groupGradient, bool rowThreads) {
  if (m.spanRoute && !m.kernelRoute)
    return evaluateBySpans(m, beta, ws, gradient, groupValue, groupGradient, rowThreads);
  return evaluateByKernel(m, beta, ws, gradient, groupValue, groupGradient, rowThreads);
}

bool startEvaluation(const Model& m, const double* beta, Workspace& ws) {
  m.evaluations.fetch_add(1, std::memory_order_relaxed);
  computeReals(m, beta, ws);
  return sizesFinite(m, ws);
}

Evaluation evaluateByKernel(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue,
                            double* groupGradient, bool rowThreads) {
  Evaluation out;
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  auto outside = [&] { return outsideModel(m, gradient, groupValue, groupGradient); };
  if (!startEvaluation(m, beta, ws)) return outside();
  if (m.rows) computeRowReals(m, beta, ws, rowThreads);
  clearCells(m, ws);
  clearRowCells(m, ws, rowThreads);
  // Every value comes from the gradient kernel: at long studies it costs a
  // fraction of the exact value-only routine, and the fit maximises it.
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillArrays(m, g, ws)) return outside();
    double logLik = 0.0;
    // A model of rows takes its rows on the pool by chunks; a group in one
    // call takes its rows on the pool by pivots (the bits of one thread); a
    // group in shares, its shares.
    int status = 0;
    if (m.rows) {
      if (groupGradient) clearRowCells(m, ws, rowThreads);
      status = rowGroup(m, g, ws, &logLik, rowThreads);
    } else if (!m.shares[g].empty()) {
      status = groupByShares(m, g, ws, &logLik, rowThreads);
    } else if (rowThreads && m.pool.size() > 1) {
      status = callGradientOnThreads(groupCall(m, g, ws), m.pool, &logLik, &ws.dN, ws.dEntry.data(), ws.dClass.data(),
                                     ws.dSurvival.data(), ws.dCapture.data());
    } else {
      status = callGradient(groupCall(m, g, ws), &logLik, &ws.dN, ws.dEntry.data(), ws.dClass.data(),
                            ws.dSurvival.data(), ws.dCapture.data());
    }
    if (status == 0 && (m.conditional || m.poisson) && !m.rows) status = conditionOnSeen(m, g, ws, &logLik);
    if (status != 0) {
      out.status = status;
      return out;
    }
    out.value += logLik;
    if (groupValue) groupValue[g] = logLik;
    if (groupGradient) {
      clearCells(m, ws);
      addToCells(m, g, ws);
      chainToBeta(m, ws, groupGradient + g * npar);
      rowChainToBeta(m, ws, groupGradient + g * npar, rowThreads);
    } else if (gradient) {
      addToCells(m, g, ws);
    }
  }
  if (gradient) {
    if (groupGradient) {
      for (std::size_t j = 0; j < npar; ++j) {
        double s = 0.0;
        for (int g = 0; g < m.nGroup; ++g) s += groupGradient[g * npar + j];
        gradient[j] = s;
      }
    } else {
      chainToBeta(m, ws, gradient);
      rowChainToBeta(m, ws, gradient, rowThreads);
    }
  }
  return out;
}

int values(const Model& m, const double* points, int nPoint, double* out) {
  const std::size_t nn = static_cast<std::size_t>(m.npar);
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) spaces.emplace_back(m, evaluationCubes(m));
  std::vector<int> status(static_cast<std::size_t>(nPoint), 0);
  m.pool.run(nPoint, [&](int k, int slot) {
    const Evaluation e = evaluate(m, points + static_cast<std::size_t>(k) * nn, spaces[slot], nullptr);
    status[k] = e.status;
    out[k] = e.value;
  });
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

}  // namespace cohmix::model
