// The gradient of cohmixLk's log-likelihood,
//
//   logL = log N! - log (N-R)! - sum log m(h)! + sum m(h) log P(h) + (N-R) log P0,
//
// so that d logL / d theta = sum m(h)/P(h) dP(h)/dtheta + (N-R)/P0 dP0/dtheta
// for every survival, capture, entry and class parameter theta, and
// d logL / dN = psi(N+1) - psi(N-R+1) + log P0.
//
// The call runs as cohmixLk does (scratch once, working copies, status 9,
// constant term, the row terms of groups 1 to 5, the unseen term), each
// probability coming from a backward pass that the derivatives then reuse
// (gradient/path_gradient.h): per row, P(h) first, then m(h)/P(h) times its
// derivatives added to running sums, one per factor (k, b, t), converted to
// the host layout once at the end.
#include "gradient/gradient.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "cohmix.h"
#include "common/factor_table.h"
#include "common/history_group.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/model_view.h"
#include "common/scratch.h"
#include "common/working_arrays.h"
#include "gradient/digamma.h"
#include "gradient/path_gradient.h"
#include "loglik/constant_term.h"
#include "loglik/log_lik_update.h"
#include "loglik/unseen.h"

namespace cohmix {
namespace {

struct GradientArrays {
  ScratchBlock block;
  double* survWork = nullptr;
  double* capWork = nullptr;
  FactorTablePlan factors{};
  PathGradientPlan gradient{};
};

bool takeWorkingArrays(HistoryGroup* groups, int nOcc, int nClass, GradientArrays& arrays) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  ScratchPlan plan;
  std::size_t histOffset[kGroupCount] = {};
  for (int g = 0; g < kGroupCount; ++g)
    if (participates(groups[g]))
      histOffset[g] = reserveArray(plan, sizeof(int), static_cast<std::size_t>(groups[g].nHist), occ);
  const std::size_t survOffset = reserveArray(plan, sizeof(double), occ - 1, occ - 1, classes);
  const std::size_t capOffset = reserveArray(plan, sizeof(double), occ, occ, classes);
  arrays.factors = planFactorTable(plan, nOcc, nClass);
  arrays.gradient = planPathGradient(plan, nOcc, nClass);
  arrays.block = takeScratch(plan);
  if (!arrays.block) return false;
  for (int g = 0; g < kGroupCount; ++g)
    groups[g].histWork = participates(groups[g]) ? scratchArray<int>(arrays.block, histOffset[g]) : nullptr;
  arrays.survWork = scratchArray<double>(arrays.block, survOffset);
  arrays.capWork = scratchArray<double>(arrays.block, capOffset);
  return true;
}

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

void evaluate(HistoryGroup* groups, int nOcc, int nClass, const int* entryOcc4, double popSize,
              const double* entryProb, const double* classProb, const double* survival, const double* capture,
              const GradientOut& out, GradientRoute route) {
  if (nOcc < 1 || nClass < 0) return reject(out, COHMIX_STATUS_BAD_COUNTS);
  for (int g = 0; g < kGroupCount; ++g)
    if (groups[g].nHist < 0) return reject(out, COHMIX_STATUS_BAD_COUNTS);

  GradientArrays arrays;
  if (!takeWorkingArrays(groups, nOcc, nClass, arrays)) return reject(out, COHMIX_STATUS_NO_SCRATCH);
  for (int g = 0; g < kGroupCount; ++g)
    if (participates(groups[g])) copyHistories(groups[g].hist, groups[g].nHist, nOcc, groups[g].histWork);
  relayCube(survival, nOcc - 1, nClass, arrays.survWork);
  relayCube(capture, nOcc, nClass, arrays.capWork);
  *out.status = COHMIX_STATUS_EVALUATING;

  const ModelView m{nOcc, nClass, classProb, entryProb, arrays.survWork, arrays.capWork};
  const FactorTable factors = fillFactorTable(m, arrays.block, arrays.factors);
  const bool entryFree =
      route == GradientRoute::Auto && factorsFreeOfEntry(nOcc, nClass, arrays.survWork, arrays.capWork);
  PathGradient g = preparePathGradient(factors, entryFree, arrays.block, arrays.gradient);

  const std::int64_t seen = seenCount(groups);
  double logLik = constantTerm(popSize, seen, groups);
  bool undefined = false;
  for (int gi = 0; gi < kGroupCount; ++gi) {
    const HistoryGroup& group = groups[gi];
    if (!participates(group)) continue;
    for (int h = 0; h < group.nHist; ++h) {
      const int* row = group.histWork + histWorkIndex(h, 0, nOcc);
      const PathSet paths =
          historyPaths(group.number, nOcc, scanHistory(row, nOcc), group.number == kGivenEntryGroup ? entryOcc4[h] : 0);
      undefined = undefined || paths.undefined;
      const Extended p = rowProbability(g, row, paths);
      logLik = addRowTerm(logLik, group.freq[h], p);
      // d (m log P) = m/P dP; a row of frequency 0 adds nothing.
      const Extended coef = Extended(group.freq[h]) / p;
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

void cohmixGradient(const int* nHist1, const int* freq1, const int* nHist2, const int* freq2, const int* nHist3,
                    const int* freq3, const int* nHist4, const int* freq4, const int* nHist5, const int* freq5,
                    const int* nOcc, const int* nClass, const int* entryOcc4, const int* hist1, const int* hist2,
                    const int* hist3, const int* hist4, const int* hist5, const double* popSize,
                    const double* entryProb, const double* classProb, const double* survival,
                    const double* capture, const GradientOut& out, GradientRoute route) {
  try {
    HistoryGroup groups[kGroupCount] = {{1, *nHist1, freq1, hist1, nullptr},
                                        {2, *nHist2, freq2, hist2, nullptr},
                                        {3, *nHist3, freq3, hist3, nullptr},
                                        {4, *nHist4, freq4, hist4, nullptr},
                                        {5, *nHist5, freq5, hist5, nullptr}};
    evaluate(groups, *nOcc, *nClass, entryOcc4, *popSize, entryProb, classProb, survival, capture, out, route);
  } catch (...) {
    // Nothing in the evaluation throws; this only keeps the host safe.
    reject(out, COHMIX_STATUS_NO_SCRATCH);
  }
}

}  // namespace cohmix
