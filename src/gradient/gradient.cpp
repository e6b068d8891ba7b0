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

void evaluate(HistoryKind* kinds, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival, const double* capture,
              const GradientOut& out, GradientRoute route) {
  if (!countsAdmissible(kinds, kKindCount, nOcc, nClass)) return reject(out, COHMIX_STATUS_BAD_COUNTS);
  ScratchPlan plan;
  const CallArraysPlan where = planCallArrays(plan, kinds, kKindCount, nOcc, nClass);
  const PathGradientPlan gradientPlan = planPathGradient(plan, nOcc, nClass);
  const ScratchBlock block = takeScratch(plan);
  if (!block) return reject(out, COHMIX_STATUS_NO_SCRATCH);
  const CallArrays call =
      fillCallArrays(block, where, kinds, kKindCount, nOcc, nClass, classProb, entryProb, survival, capture,
                     FactorUse::TermsOnly);
  *out.status = COHMIX_STATUS_EVALUATING;

  const FactorTable& factors = call.factors;
  const bool entryFree =
      route == GradientRoute::Auto && factorsFreeOfEntry(nOcc, nClass, call.model.survWork, call.model.capWork);
  PathGradient g = preparePathGradient(factors, entryFree, block, gradientPlan);

  const std::int64_t seen = seenCount(kinds);
  double logLik = constantTerm(popSize, seen, kinds);
  bool undefined = false;
  for (int j = 0; j < kKindCount; ++j) {
    const HistoryKind& kind = kinds[j];
    if (!participates(kind)) continue;
    for (int h = 0; h < kind.nHist; ++h) {
      const int* row = kind.histWork + histWorkIndex(h, 0, nOcc);
      const PathSet paths =
          historyPaths(kind.number, nOcc, scanHistory(row, nOcc), kind.number == kGivenEntryKind ? entryOcc4[h] : 0);
      undefined = undefined || paths.undefined;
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

void cohmixGradient(const CallDescription& call, const GradientOut& out, GradientRoute route) {
  try {
    std::array<HistoryKind, kKindCount> kinds = hostKinds(call);
    evaluate(kinds.data(), call.nOcc, call.nClass, call.entryOcc4, call.popSize, call.entryProb, call.classProb,
             call.survival, call.capture, out, route);
  } catch (...) {
    // Nothing in the evaluation throws; this only keeps the host safe.
    reject(out, COHMIX_STATUS_NO_SCRATCH);
  }
}

}  // namespace cohmix
