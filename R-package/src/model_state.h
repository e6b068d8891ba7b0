#pragma once

// The model made from, and found in, the state list of R/model-object.R.

#include <R.h>
#include <Rinternals.h>

#include "model/model.h"

namespace cohmix_r {

// The external pointer to a new model of `state` (the list without its
// engine field); its protected value keeps the state alive. Stops with an R
// error on the first field that is not as the model reads it.
SEXP makeModel(SEXP state);

// The model of a state list that carries its engine.
const cohmix::model::Model& modelOf(SEXP state);

}  // namespace cohmix_r
