/*
 * Adds the never-captured animals' term; when popSize equals seen, a zero P0 still gives NaN, from
 * 0 x -inf.
 */
#include "loglik/unseen.h"

#include <cmath>

#include "loglik/log_lik_update.h"

namespace cohmix {

double addUnseenTerm(double logLik, double popSize, std::int64_t seen, Extended unseen) {
  const double unseenAnimals = static_cast<double>(Extended(popSize) - seen);
  const double logP0 = std::log(static_cast<double>(unseen));
  return updateLogLik(logLik, Extended(unseenAnimals) * logP0);
}

}  // namespace cohmix
