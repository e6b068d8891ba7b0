// The span route of the model's evaluation: each group's occasion factors
// from its arrays, the library's span sums on its calls (the group whole or
// its shares, scanned when the model was made), the conditional likelihood
// (or its Poisson form) and the derivatives by occasion chained to the
// coefficients.

#include "model/span_evaluate.h"

#include <cmath>
#include <limits>

#include "gradient/digamma.h"
#include "model/arrays.h"
#include "model/conditional.h"
#include "model/reals.h"

namespace cohmix::model {

namespace {

using cohmix::Extended;

// d logL / d (arrays of group g) by occasion into ws (dN, dEntry, dClass,
// spanDSurv, spanDCap): the rows of every call with m / P(h), the unseen
// with (N - R) / P0, as the kernel's derivatives; conditional: less w d log P0.
void spanDerivatives(const Model& m, int g, Workspace& ws, const cohmix::OccasionFactors& f,
                     const cohmix::SpanShared& s, Extended P0, double conditionalWeight, double poissonN) {
  const std::size_t cells = ws.spanDSurv.size();
  for (double& x : ws.dEntry) x = 0.0;
  for (double& x : ws.dClass) x = 0.0;
  for (std::size_t i = 0; i < cells; ++i) ws.spanDSurv[i] = ws.spanDCap[i] = 0.0;
  double seen = 0.0;
  for (const SpanCall& call : m.spanCalls[g]) seen += static_cast<double>(call.seen);
  const double unseenAnimals = static_cast<double>(Extended(ws.N) - Extended(seen));
  const Extended coef0 = Extended(unseenAnimals) / P0;
  bool first = true;
  for (const SpanCall& call : m.spanCalls[g]) {
    cohmix::addSpanDerivatives(f, s, call.rows.data(), call.rows.size(), first ? coef0 : Extended(0),
                               ws.spanScratch.data(), ws.dEntry.data(), ws.dClass.data(), ws.spanDSurv.data(),
                               ws.spanDCap.data());
    first = false;
  }
  ws.dN = static_cast<double>(cohmix::digamma(Extended(ws.N) + 1) - cohmix::digamma((Extended(ws.N) - seen) + 1) +
                              std::log(static_cast<double>(P0)));
  if (!m.conditional && !m.poisson) return;
  const int nOcc = m.nOcc, nClass = m.nClass;
  double* d0 = ws.spanD0.data();
  for (double& x : ws.spanD0) x = 0.0;
  double* d0Entry = d0;
  double* d0Class = d0 + nOcc;
  double* d0Surv = d0Class + nClass;
  double* d0Cap = d0Surv + cells;
  cohmix::addSpanDerivatives(f, s, nullptr, 0, Extended(1) / P0, ws.spanScratch.data(), d0Entry, d0Class, d0Surv,
                             d0Cap);
  for (int t = 0; t < nOcc; ++t) ws.dEntry[t] -= conditionalWeight * d0Entry[t];
  for (int k = 0; k < nClass; ++k) ws.dClass[k] -= conditionalWeight * d0Class[k];
  for (std::size_t i = 0; i < cells; ++i) {
    ws.spanDSurv[i] -= conditionalWeight * d0Surv[i];
    ws.spanDCap[i] -= conditionalWeight * d0Cap[i];
  }
  ws.dN = m.poisson ? poissonN : 0.0;
}

}  // namespace

Evaluation evaluateBySpans(const Model& m, const double* beta, Workspace& ws, double* gradient,
                           double* groupGradient) {
  m.evaluations.fetch_add(1, std::memory_order_relaxed);
  Evaluation out;
  computeReals(m, beta, ws);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  auto outside = [&] { return outsideModel(m, gradient, nullptr, groupGradient); };
  if (!sizesFinite(m, ws)) return outside();
  clearCells(m, ws);
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillArrays(m, g, ws)) return outside();
    const cohmix::OccasionFactors f =
        cohmix::fillOccasionFactors(m.nOcc, m.nClass, ws.classes.data(), ws.entry.data(), ws.survival.data(),
                                    ws.capture.data(), ws.spanSurv.data(), ws.spanFactors.data());
    const cohmix::SpanShared s = cohmix::spanShared(f, ws.spanShared.data());
    Extended* classProb = ws.spanClassProb.data();
    const std::vector<SpanCall>& calls = m.spanCalls[g];
    double logLik = 0.0;
    if (m.shares[g].empty()) {
      const SpanCall& c = calls[0];
      logLik = cohmix::spanLogLik(f, s, c.rows.data(), c.rows.size(), c.seen, c.logFactorials.data(), ws.N, classProb);
    } else {
      double seen = 0.0;
      for (std::size_t c = 0; c < calls.size(); ++c) {
        const SpanCall& call = calls[c];
        ws.spanShareValue[c] = cohmix::spanLogLik(f, s, call.rows.data(), call.rows.size(), call.seen,
                                                  call.logFactorials.data(), m.shares[g][c].seen, classProb);
        seen += m.shares[g][c].seen;
      }
      const double rest = cohmix::spanLogLik(f, s, nullptr, 0, 0, nullptr, ws.N - seen, classProb);
      logLik = combineShares(m, g, ws.spanShareValue.data(), rest, ws.N);
    }
    const Extended P0 = cohmix::spanUnseenProbability(f, s);
    double conditionalWeight = 0.0, poissonN = 0.0;
    if (m.conditional || m.poisson) {
      const double logP0 = cohmix::spanLogLik(f, s, nullptr, 0, 0, nullptr, 1.0, classProb);
      logLik = conditionalFromFull(logLik, ws.N, m.groupSeen[g], logP0, &conditionalWeight);
      if (m.poisson) logLik = poissonFromConditional(logLik, ws.N, m.groupSeen[g], logP0, &conditionalWeight, &poissonN);
    }
    out.value += logLik;
    if (!gradient && !groupGradient) continue;
    spanDerivatives(m, g, ws, f, s, P0, conditionalWeight, poissonN);
    if (groupGradient) clearCells(m, ws);
    addOccasionsToCells(m, g, ws, ws.spanDSurv.data(), ws.spanDCap.data());
    if (groupGradient) chainToBeta(m, ws, groupGradient + static_cast<std::size_t>(g) * npar);
  }
  if (gradient) {
    if (groupGradient) {
      for (std::size_t j = 0; j < npar; ++j) {
        double sum = 0.0;
        for (int g = 0; g < m.nGroup; ++g) sum += groupGradient[static_cast<std::size_t>(g) * npar + j];
        gradient[j] = sum;
      }
    } else {
      chainToBeta(m, ws, gradient);
    }
  }
  return out;
}

}  // namespace cohmix::model
