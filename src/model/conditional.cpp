// The conditional likelihood of a group from its full one and the
// probability P0 of never being caught.

#include "model/conditional.h"

#include <cmath>

#include "loglik/log_gamma.h"
#include "model/arrays.h"

namespace cohmix::model {

// The conditional log-likelihood of group g from its full one (in
// *logLik, derivatives in ws.d*, at the N of ws): with R the animals the
// call counts as seen and P0 the probability of never being caught,
//   log Lc = sum m log(P(h) / (1 - P0)) - sum log m! + log R!
//          = log L - [log N! - log (N - R)! - log R!] - (N - R) log P0 - R log(1 - P0),
// so that N drops out (d/dN = 0). log P0 and its derivatives come from the
// library on no rows at N = 1, the one way the model obtains P0.
//
// The Poisson form multiplies the conditional likelihood by the Poisson
// probability of the R animals seen, mean mu = N (1 - P0):
//   log Lp = log Lc + R log mu - mu - log R!
//          = sum m log(N P(h)) - N (1 - P0) - sum log m!,
// the likelihood of the exhaustive summary alone; d/dN = R / N - (1 - P0),
// and d/d array -[N (1 - P0) - R] d log P0.
double conditionalFromFull(double logLik, double N, double R, double logP0, double* w) {
  const double logSeen = logSeenProbability(logP0);
  const long double constant = static_cast<long double>(cohmix::logGamma(N + 1)) - cohmix::logGamma(N - R + 1) -
                               cohmix::logGamma(R + 1);
  // d/d array: dL - [(N - R) - R P0 / (1 - P0)] d log P0.
  const double P0 = std::exp(logP0);
  *w = (N - R) - R * P0 / (-std::expm1(logP0));
  return static_cast<double>(static_cast<long double>(logLik) - constant - static_cast<long double>(N - R) * logP0 -
                             static_cast<long double>(R) * logSeen);
}

double poissonFromConditional(double logLikConditional, double N, double R, double logP0, double* w, double* dN) {
  const double mu = N * -std::expm1(logP0);
  *w = mu - R;
  *dN = R / N + std::expm1(logP0);
  return static_cast<double>(static_cast<long double>(logLikConditional) +
                             static_cast<long double>(R) * (std::log(N) + logSeenProbability(logP0)) - mu -
                             cohmix::logGamma(R + 1));
}

int conditionOnSeen(const Model& m, int g, Workspace& ws, double* logLik) {
  const double R = m.groupSeen[g];
  double logP0 = 0.0, unused = 0.0;
  const int status = callGradient(describe(m.noRows, m.nOcc, m.nClass, unitArrays(ws)), &logP0, &unused,
                                  ws.dEntry0.data(), ws.dClass0.data(), ws.dSurvival0.data(), ws.dCapture0.data());
  if (status != 0) return status;
  double w = 0.0;
  *logLik = conditionalFromFull(*logLik, ws.N, R, logP0, &w);
  ws.dN = 0.0;
  if (m.poisson) *logLik = poissonFromConditional(*logLik, ws.N, R, logP0, &w, &ws.dN);
  for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] -= w * ws.dEntry0[t];
  for (int k = 0; k < m.nClass; ++k) ws.dClass[k] -= w * ws.dClass0[k];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.dSurvival[i] -= w * ws.dSurvival0[i];
  for (std::size_t i = 0; i < m.nCap; ++i) ws.dCapture[i] -= w * ws.dCapture0[i];
  return 0;
}

}  // namespace cohmix::model
