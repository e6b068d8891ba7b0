#pragma once

#include "common/extended.h"

namespace cohmix {

// psi(x) = d/dx log|Gamma(x)|, the derivative of the log-gamma the constant
// term uses, in extended precision. NaN at the poles (0, -1, -2, ...) and for
// NaN or -Inf; +Inf at +Inf.
Extended digamma(Extended x);

}  // namespace cohmix
