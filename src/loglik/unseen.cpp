#include "loglik/unseen.h"

#include <cmath>

#include "common/path_sum.h"
#include "loglik/log_lik_update.h"

namespace cohmix {

PathSet unseenPaths(int nOcc) {
  // d runs from each entry b: the set's dFirst = 0 is raised to b per entry.
  return PathSet{0, nOcc - 1, 0, nOcc - 1, true, Departure::Leaves};
}

Extended unseenProbability(const ModelView& m) { return sumPaths(m, nullptr, unseenPaths(m.nOcc)); }

double addUnseenTerm(double logLik, double popSize, std::int64_t seen, Extended unseen) {
  const double unseenAnimals = static_cast<double>(Extended(popSize) - seen);
  const double logP0 = std::log(static_cast<double>(unseen));
  return updateLogLik(logLik, Extended(unseenAnimals) * logP0);
}

}  // namespace cohmix
