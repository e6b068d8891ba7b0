// The span route of the model's evaluation: each group's occasion factors
// from its cells, the rows' passes block by block (on the model's threads
// where asked), each call's value from the rows' P(h), the blocks' sums
// carried back to the factors, the conditional likelihood (or its Poisson
// form), and the derivatives by occasion chained to the coefficients.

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

// Group g's value from its rows' P(h) and P0: its one call's, or as
// groupByShares combines its shares' calls (each at N = R_c, then the call
// on no rows at N - R).
double groupValueOf(const Model& m, int g, Workspace& ws, Extended P0) {
  const SpanGroup& sg = m.spanGroups[g];
  const cohmix::SpanRow* rows = sg.rows.data();
  const Extended* prob = ws.spanProbability.data();
  const double* logFactorials = sg.logFactorials.data();
  if (m.shares[g].empty())
    return cohmix::spanLogLikOf(rows, sg.rows.size(), sg.callSeen[0], logFactorials, ws.N, prob, P0);
  double* shareValue = ws.spanShareValue.data();
  double seen = 0.0;
  for (std::size_t c = 0; c + 1 < sg.callStart.size(); ++c) {
    const std::size_t from = sg.callStart[c], n = sg.callStart[c + 1] - from;
    shareValue[c] = cohmix::spanLogLikOf(rows + from, n, sg.callSeen[c], logFactorials + from, m.shares[g][c].seen,
                                         prob + from, P0);
    seen += m.shares[g][c].seen;
  }
  const double rest = cohmix::spanLogLikOf(nullptr, 0, 0, nullptr, ws.N - seen, nullptr, P0);
  return combineShares(m, g, shareValue, rest, ws.N);
}

}  // namespace

Evaluation evaluateBySpans(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue,
                           double* groupGradient, bool rowThreads) {
  Evaluation out;
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  auto outside = [&] { return outsideModel(m, gradient, groupValue, groupGradient); };
  if (!startEvaluation(m, beta, ws)) return outside();
  clearCells(m, ws);
  const bool derivatives = gradient != nullptr || groupGradient != nullptr;
  const int nOcc = m.nOcc, nClass = m.nClass;
  const std::size_t blockExtended = cohmix::spanSumsExtended(nOcc, nClass) + static_cast<std::size_t>(nOcc) * nClass;
  const std::size_t blockDoubles = cohmix::spanSumsDoubles(nOcc, nClass);
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillOccasionArrays(m, g, ws)) return outside();
    const cohmix::OccasionFactors f =
        cohmix::fillOccasionFactorsByOccasion(nOcc, nClass, ws.classes.data(), ws.entry.data(), ws.spanS.data(),
                                              ws.spanC.data(), ws.spanSurv.data(), ws.spanFactors.data());
    const cohmix::SpanShared s = cohmix::spanShared(f, ws.spanShared.data());
    const SpanGroup& sg = m.spanGroups[g];
    const int blocks = static_cast<int>(sg.blockStart.size()) - 1;
    // Block i: its rows' P(h) and, with derivatives, its own sums; the
    // blocks share nothing they write, so that any thread may take any.
    auto block = [&](int i, int) {
      Extended* ext = ws.spanBlockExtended.data() + static_cast<std::size_t>(i) * blockExtended;
      double* dbl = ws.spanBlockDoubles.data() + static_cast<std::size_t>(i) * blockDoubles;
      cohmix::SpanSums sums;
      if (derivatives) sums = cohmix::spanSums(nOcc, nClass, ext, dbl);
      const std::size_t from = sg.blockStart[i], to = sg.blockStart[i + 1];
      cohmix::spanRowPasses(f, s, sg.rows.data() + from, to - from, ext + cohmix::spanSumsExtended(nOcc, nClass),
                            ws.spanProbability.data() + from, derivatives ? &sums : nullptr);
    };
    if (rowThreads && blocks > 1 && m.pool.size() > 1) {
      m.pool.run(blocks, block);
    } else {
      for (int i = 0; i < blocks; ++i) block(i, 0);
    }
    const Extended P0 = cohmix::spanUnseenProbability(f, s);
    double logLik = groupValueOf(m, g, ws, P0);
    double conditionalWeight = 0.0, poissonN = 0.0;
    if (m.conditional || m.poisson) {
      const double logP0 = cohmix::spanLogLikOf(nullptr, 0, 0, nullptr, 1.0, nullptr, P0);
      logLik = conditionalFromFull(logLik, ws.N, m.groupSeen[g], logP0, &conditionalWeight);
      if (m.poisson) logLik = poissonFromConditional(logLik, ws.N, m.groupSeen[g], logP0, &conditionalWeight, &poissonN);
    }
    out.value += logLik;
    if (groupValue) groupValue[g] = logLik;
    if (!derivatives) continue;
    // The blocks' sums into block 0's, in block order; then the never-seen
    // animal (N - R) / P0 and the reverse passes.
    cohmix::SpanSums total{};
    for (int i = 0; i < blocks; ++i) {
      Extended* ext = ws.spanBlockExtended.data() + static_cast<std::size_t>(i) * blockExtended;
      double* dbl = ws.spanBlockDoubles.data() + static_cast<std::size_t>(i) * blockDoubles;
      const std::size_t cells = static_cast<std::size_t>(nOcc) * nClass;
      const cohmix::SpanSums sums{ext, ext + cells, ext + 2 * cells, ext + 3 * cells, dbl, dbl + cells};
      if (i == 0) {
        total = sums;
      } else {
        cohmix::addSpanSums(nOcc, nClass, sums, total);
      }
    }
    double seen = 0.0;
    for (std::int64_t c : sg.callSeen) seen += static_cast<double>(c);
    const double unseenAnimals = static_cast<double>(Extended(ws.N) - Extended(seen));
    for (double& x : ws.dEntry) x = 0.0;
    for (double& x : ws.dClass) x = 0.0;
    cohmix::finishSpanDerivatives(f, s, Extended(unseenAnimals) / P0, total, ws.dEntry.data(), ws.dClass.data());
    ws.dN = static_cast<double>(cohmix::digamma(Extended(ws.N) + 1) - cohmix::digamma((Extended(ws.N) - seen) + 1) +
                                std::log(static_cast<double>(P0)));
    if (m.conditional || m.poisson) {
      // Less w d log P0: the never-seen animal alone with coefficient 1 / P0.
      cohmix::SpanSums unseen =
          cohmix::spanSums(nOcc, nClass, ws.spanUnseenExtended.data(), ws.spanUnseenDoubles.data());
      for (double& x : ws.dEntry0) x = 0.0;
      for (double& x : ws.dClass0) x = 0.0;
      cohmix::finishSpanDerivatives(f, s, Extended(1) / P0, unseen, ws.dEntry0.data(), ws.dClass0.data());
      for (int t = 0; t < nOcc; ++t) ws.dEntry[t] -= conditionalWeight * ws.dEntry0[t];
      for (int k = 0; k < nClass; ++k) ws.dClass[k] -= conditionalWeight * ws.dClass0[k];
      for (std::size_t i = 0; i < static_cast<std::size_t>(nOcc) * nClass; ++i) {
        total.dSurv[i] -= conditionalWeight * unseen.dSurv[i];
        total.dCap[i] -= conditionalWeight * unseen.dCap[i];
      }
      ws.dN = m.poisson ? poissonN : 0.0;
    }
    if (groupGradient) clearCells(m, ws);
    addOccasionsToCells(m, g, ws, total.dSurv, total.dCap);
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
