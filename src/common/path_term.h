#pragma once

#include "common/extended.h"
#include "common/model_view.h"

namespace cohmix {

// Whether a path ends with the departure factor X(b, d, k) = 1 - S(b, d, k)
// (the animal does not survive from d to d+1). At d = nOcc-1 the animal is
// still present at the end and X = 1 either way.
enum class Departure { Leaves, NotModelled };

// The start of every term of class k and entry row b: the class weight, times
// the entry probability of b when the group carries one.
Extended startProduct(const ModelView& m, int k, int b, bool withEntryProb);

// Probability of one path of class k that enters at b and is last present at
// d >= b, showing the captures of `row` on b .. d (row == nullptr: never
// captured):
//   start x prod_{t=b}^{d-1} S(b,t,k) x X(b,d,k) x prod_{t=b}^{d} c(b,t,k),
// c = C when the row shows a capture at t, 1 - C otherwise. The factors are
// multiplied in exactly that order, in extended precision; the order fixes
// the result to the last bit.
Extended pathTerm(const ModelView& m, int k, const int* row, Extended start, int b, int d, Departure departure);

}  // namespace cohmix
