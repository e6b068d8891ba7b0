/*
 * Weights a row's log probability by its frequency, keeping the product in Extended until
 * updateLogLik rounds the sum.
 */
#include "loglik/log_lik_update.h"

#include <cmath>

namespace cohmix {

double addRowTerm(double logLik, int freq, Extended probability) {
  const double logP = std::log(static_cast<double>(probability));
  return updateLogLik(logLik, Extended(static_cast<double>(freq)) * logP);
}

}  // namespace cohmix
