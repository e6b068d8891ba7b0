/*
 * Calls lgamma_r with a local for the sign, which is dropped.
 */
#include "loglik/log_gamma.h"

#include <math.h>

namespace cohmix {

double logGamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

}  // namespace cohmix
