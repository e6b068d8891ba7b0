#pragma once

namespace cohmix {

// Every sum and product inside one probability is carried in the platform's
// extended type (the x87 80-bit format on x86-64, 64-bit significand). A value
// is rounded to double only where the model says so: when a probability is
// stored or its logarithm is taken, and at every update of logLik.
using Extended = long double;

}  // namespace cohmix
