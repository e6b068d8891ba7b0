# The Hessian of minus the log-likelihood at the optimum, and the central
# differences that it and the derived quantities' Jacobians are taken by.

# Hessian of minus the log-likelihood with respect to beta. An objective
# with the analytic gradient brings its own (.objective: central differences
# of the gradient, computed by the model object in compiled code, its
# columns on the model's threads; 2 npar gradient calls). Otherwise: central
# differences of the objective's gradient in R, or second differences of
# its value.
.hessian_beta <- function(objective, beta) {
  n <- length(beta)
  if (n == 0L) return(matrix(0, 0L, 0L))
  if (is.function(objective$hessian)) return(objective$hessian(beta))
  if (objective$kind == "analytic") {
    H <- .central_differences(objective$gradient, beta, 1e-5)
    return((H + t(H)) / 2)
  }
  f <- objective$value
  h <- 1e-4 * pmax(1, abs(beta))
  H <- matrix(NA_real_, n, n)
  f0 <- f(beta)
  for (i in seq_len(n)) {
    ei <- replace(numeric(n), i, h[i])
    H[i, i] <- (f(beta + ei) - 2 * f0 + f(beta - ei)) / h[i]^2
    if (i > 1L) for (j in seq_len(i - 1L)) {
      ej <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (f(beta + ei + ej) - f(beta + ei - ej) - f(beta - ei + ej) +
                               f(beta - ei - ej)) / (4 * h[i] * h[j])
    }
  }
  H
}

# Central differences of a function f (scalar or vector valued) at x, one
# column per coordinate; the step scales with the magnitude of each
# coordinate so that large coefficients are not perturbed below their
# rounding. At a point on a wall of the model (a lambda at its survival,
# where a step one way has no population) a step whose values are not all
# finite, or that the model refuses, is not taken: that column is the
# one-sided difference on the other side, the derivative within the model.
.central_differences <- function(f, x, rel) {
  f0 <- NULL
  at <- function() {
    if (is.null(f0)) f0 <<- f(x)
    f0
  }
  inside <- function(z) tryCatch(f(z), error = function(e) NA_real_)
  cols <- lapply(seq_along(x), function(i) {
    h <- rel * max(1, abs(x[i]))
    xp <- x
    xm <- x
    xp[i] <- x[i] + h
    xm[i] <- x[i] - h
    up <- inside(xp)
    down <- inside(xm)
    if (all(is.finite(up)) && all(is.finite(down))) return((up - down) / (2 * h))
    if (all(is.finite(up))) return((up - at()) / h)
    if (all(is.finite(down))) return((at() - down) / h)
    (f(xp) - f(xm)) / (2 * h)
  })
  if (!length(cols)) return(matrix(0, length(f(x)), 0L))
  do.call(cbind, cols)
}

# The Hessian of minus the log-likelihood at beta where some step of the
# compiled central differences may leave the model (a lambda at its
# survival; a capture probability within a step of 1, which the step rounds
# to 1 while N - R > 0 leaves unseen animals no way to be missed): theirs
# where every entry is finite, else central differences of the gradient in
# R, one-sided where a step leaves the model, symmetrised.
.feasible_hessian <- function(objective, beta) {
  H <- .hessian_beta(objective, beta)
  if (all(is.finite(H))) return(H)
  H <- .central_differences(objective$gradient, beta, 1e-5)
  (H + t(H)) / 2
}
