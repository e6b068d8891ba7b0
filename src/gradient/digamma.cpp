#include "gradient/digamma.h"

#include <cmath>
#include <limits>

namespace cohmix {

Extended digamma(Extended x) {
  if (std::isnan(x) || x == std::numeric_limits<Extended>::infinity()) return x;
  if (x <= 0 && x == std::floor(x)) return std::numeric_limits<Extended>::quiet_NaN();
  Extended result = 0;
  if (x < Extended(0.5)) {
    // Reflection, psi(x) = psi(1 - x) - pi / tan(pi x). tan has period pi, so
    // its argument is reduced to the fraction of x first (exact), which keeps
    // it accurate for large negative x.
    const Extended pi = 3.141592653589793238462643383279502884L;
    result = -pi / std::tan(pi * (x - std::floor(x)));
    x = 1 - x;
  }
  // psi(x) = psi(x + 1) - 1/x up to x >= 20, then the asymptotic series
  //   log x - 1/(2x) - sum_n B_2n / (2n x^2n)
  // whose first omitted term is below 1e-21 there.
  for (; x < 20; x += 1) result -= 1 / x;
  const Extended r = 1 / (x * x);
  const Extended series =
      r * (Extended(1) / 12 -
           r * (Extended(1) / 120 -
                r * (Extended(1) / 252 -
                     r * (Extended(1) / 240 - r * (Extended(1) / 132 - r * (Extended(691) / 32760 - r / 12))))));
  return result + (std::log(x) - Extended(0.5) / x - series);
}

}  // namespace cohmix
