#pragma once

// The working memory of one evaluation of the model, one per thread: every
// buffer sized for its model once, so that an evaluation allocates nothing.

#include <vector>

#include "model/model.h"
#include "model/rows.h"

namespace cohmix::model {

// The working memory of one evaluation, sized for its model once. Without
// `cubes` the group's survival and capture arrays (nOcc^2 elements each,
// with their derivatives and the shares') are left empty: the span route
// reads the factors by occasion alone (spanWorkspace).
struct Workspace {
  explicit Workspace(const Model& m, bool cubes = true);
  std::vector<double> eta, work, deta;
  std::vector<double> reals[kParamCount];
  std::vector<double> dcell[kParamCount];
  std::vector<double> surv;  // survival over each Phi cell's interval
  std::vector<double> entry, classes, survival, capture;
  std::vector<double> dEntry, dClass, dSurvival, dCapture;
  // With f or lambda: the group's f, Phi and intervals, d pent / d f,
  // d pent / d Phi (nOcc x (nOcc - 1)) and d pent / d N, and d logL / d Phi
  // through the entries, per Phi cell (added after the chain through Phi^interval).
  std::vector<double> rate, growth, phiT, intervalT, dPentdF, dPentdPhi, dPentdN, dPhiEntry;
  // The conditional likelihood: d log P0 / d (entry, class, survival, capture).
  std::vector<double> dEntry0, dClass0, dSurvival0, dCapture0;
  double N = 0.0;
  double dN = 0.0;
  // Per share of rows: its log-likelihood, status and derivatives
  // (entry, class, survival, capture, one block per share).
  std::vector<double> shareValue;
  std::vector<int> shareStatus;
  std::vector<double> shareDerivatives;
  // The span route (m.spanRoute): a group's S and C by occasion, its
  // occasion factors and shared sums, P_k of a row, each row's P(h), each
  // block's sums and backward products, the sums of log P0's derivatives
  // (the conditional likelihood) and each share's value.
  std::vector<double> spanS, spanC, spanSurv;
  std::vector<cohmix::Extended> spanFactors, spanShared, spanClassProb, spanProbability;
  std::vector<cohmix::Extended> spanBlockExtended, spanUnseenExtended;
  std::vector<double> spanBlockDoubles, spanUnseenDoubles;
  std::vector<double> spanShareValue;
  // The rows' part, where the model has rows (rows.h).
  RowSpace rowSpace;
};

// Whether evaluations of m need the survival and capture cubes: not where
// the span route serves them.
inline bool evaluationCubes(const Model& m) { return !m.spanRoute || m.kernelRoute; }


}  // namespace cohmix::model
