#pragma once

// The working memory of one evaluation of the model, one per thread: every
// buffer sized for its model once, so that an evaluation allocates nothing.

#include <vector>

#include "model/model.h"

namespace cohmix::model {

// The working memory of one evaluation, sized for its model once.
struct Workspace {
  explicit Workspace(const Model& m);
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
  // The span route (m.spanRoute): the occasion factors of a group, its
  // shared sums and the reverse passes' scratch, P_k of a row, the
  // derivatives by occasion (survival, capture; with the conditional
  // likelihood those of log P0 besides), and each share's value.
  std::vector<double> spanSurv;
  std::vector<cohmix::Extended> spanFactors, spanShared, spanScratch, spanClassProb;
  std::vector<double> spanDSurv, spanDCap, spanD0;
  std::vector<double> spanShareValue;
};


}  // namespace cohmix::model
