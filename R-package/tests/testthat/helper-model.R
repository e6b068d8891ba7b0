# The tests' shortcuts to a design's model object (inside the package, each
# consumer is handed the one the fit keeps: .fit_model, .fit_model0).

# Real value of every cell of every parameter at coefficients `beta`, from
# the model on no histories.
.real_cells <- function(design, beta) cohmix:::.model_reals(cohmix:::.model_object(design), beta)

# The exhaustive summary at beta (estimability-structural.R) on the
# histories `ed`: log(N P(h)) of each observed history, then log(N (1 - P0)),
# per group.
.exhaustive_summary <- function(design, ed, beta) {
  cohmix:::.model_summary(cohmix:::.model_object(design, ed), unname(beta))$value
}

# Log-likelihood at beta (the gradient kernel's value), or with `gradient`
# list(value, gradient = d logL / d beta), by the model's value call, as
# the optimiser's objective makes it (.objective).
.model_value <- function(model, beta, gradient = FALSE) .Call(cohmix:::cohmix_model_value, model, beta, gradient)
