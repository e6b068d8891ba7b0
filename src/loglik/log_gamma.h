#pragma once

namespace cohmix {

// log|Gamma(x)|. glibc's lgamma stores the sign in a global; the reentrant
// form keeps every call free of shared state.
double logGamma(double x);

}  // namespace cohmix
