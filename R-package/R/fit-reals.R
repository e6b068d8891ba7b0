# The Hessian at the optimum, the covariance of the coefficients and the
# standard errors and Wald intervals of the reals.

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

# The reals as one vector: the distinct reals of every parameter, in order.
.distinct_reals <- function(design, reals) {
  unlist(lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    reals[[nm]][!duplicated(par$real)]
  }), use.names = FALSE)
}

# The class weights of a one-class model are 1 by definition.
.reported_parameters <- function(design) {
  nms <- .design_parameters(design)
  # N drops out of the conditional likelihood: it is not a parameter there.
  if (identical(design$likelihood, "conditional")) nms <- setdiff(nms, "N")
  if (design$nClass > 1L) nms else setdiff(nms, "pi")
}

# Jacobian of the distinct reals with respect to beta, one row per real:
# the model's analytic derivatives of its cells (links times model
# matrices, the multinomial logit's shares included; no library call).
.real_jacobian <- function(design, beta, model = .model_object(design)) {
  J <- .model_jacobian(model, beta)
  out <- do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    J[[nm]][!duplicated(design$params[[nm]]$real), , drop = FALSE]
  }))
  if (is.null(out)) matrix(0, 0L, design$npar) else out
}

# The distinct reals: one row per distinct real of each parameter, with how
# it is determined and the first cell that carries it.
.real_index <- function(design) {
  do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    first <- !duplicated(par$real)
    how <- ifelse(par$structural, "interval 0", ifelse(!is.na(par$fixed), "fixed",
                  ifelse(par$baseline, "reference", "estimated")))
    data.frame(parameter = nm, label = par$label[first], how = how[first], group = par$index$g[first],
               cell = which(first), stringsAsFactors = FALSE)
  }))
}

# Wald intervals on each real's link scale, back-transformed (links.R).
.real_table <- function(design, index, est, se, level = 0.95) {
  ci <- .real_intervals(index$parameter, est, se, level, .N_offset(design)[index$group])
  data.frame(index[c("parameter", "label", "how", "group")], estimate = est, se = se,
             lcl = ci$lcl, ucl = ci$ucl, stringsAsFactors = FALSE)
}

# Directions of the coefficients along which a quantity has no SE: the
# confounded ones and those flat at the optimum (reals on the boundary, a
# runaway N), as one orthonormal basis (npar x d).
.flat_directions <- function(fit) {
  flat <- fit$estimability$flat
  if (is.null(flat)) matrix(0, length(fit$coefficients), 0L) else flat
}
