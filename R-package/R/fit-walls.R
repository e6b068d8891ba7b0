# lambda held on its bound lambda = S where no coordinate of its own takes
# the bound away (lambda ~ 1 with survival by interval): the active
# constraint, its curvature and the floor of the reported lambda.

# The slack below which a cell of lambda is taken to the bound: log(lambda /
# S) under 1e-2 where the optimiser stopped. Held there, a cell whose
# multiplier has the wrong sign is released again, so that the value only
# bounds which cells are tried.
.wall_slack <- 1e-2
# The bound is met at log(lambda / S) = .wall_margin, not 0: a constraint
# met to 1e-10 in log might fall short of S by as much, beyond the rounding
# the model takes for lambda = S (recruitment_map.h); f = 1e-9 S is 0 in
# every number reported.
.wall_margin <- 1e-9

# The cells of lambda that can meet the bound: over an interval of positive
# length, estimated or fixed; their Phi cell and interval, and one key per
# distinct (lambda real, survival) pair.
.wall_cells <- function(design) {
  par <- design$params$lambda
  cells <- which(!par$structural)
  phi <- vapply(cells, function(c) design$maps[[par$index$g[[c]]]]$phi[[par$index$t[[c]]]], 0L)
  interval <- design$intervals[par$index$t[cells]]
  key <- paste(par$real[cells], design$params$Phi$real[phi], interval)
  list(cell = cells, phi = phi, interval = interval, key = key)
}

# log(lambda / S) of the wall cells `w` (.wall_cells) at beta, and its
# gradient, through the model object `model`.
.wall_values <- function(model, w, beta) {
  r <- .model_reals(model, unname(beta))
  log(r$lambda[w$cell]) - w$interval * log(r$Phi[w$phi])
}
.wall_gradient <- function(model, w, beta) {
  r <- .model_reals(model, unname(beta))
  J <- .model_jacobian(model, unname(beta))
  J$lambda[w$cell, , drop = FALSE] / r$lambda[w$cell] - w$interval * J$Phi[w$phi, , drop = FALSE] / r$Phi[w$phi]
}

# The constraint that holds the wall cells `which` (positions in `w`) on
# the bound, one row per distinct key, independent rows only.
.wall_constraint <- function(model, w, which, beta) {
  which <- which[!duplicated(w$key[which])]
  G <- .wall_gradient(model, w, beta)[which, , drop = FALSE]
  q <- qr(t(G))
  which <- which[sort(q$pivot[seq_len(q$rank)])]
  list(value = function(b) .wall_values(model, w, b)[which],
       jacobian = function(b) .wall_gradient(model, w, b)[which, , drop = FALSE],
       target = rep(.wall_margin, length(which)), linear = FALSE, cells = which)
}

# The run `run` of the optimiser (as .optimise gives it) on a lambda design
# without working coordinates, taken to the bound where it ends there or
# short of it: the cells within .wall_slack of it held at lambda = S by the
# constrained maximisation, each released whose multiplier is negative (the
# likelihood rises inside), others taken in that the maximisation brings to
# the bound. Returns the run, and `walls`: the constraint held (NULL when
# the optimum is inside).
.growth_walls <- function(design, objective, run, control) {
  if (!identical(design$entry, "lambda") || !is.finite(run$value)) return(list(run = run, walls = NULL))
  model <- objective$model
  w <- .wall_cells(design)
  if (!length(w$cell)) return(list(run = run, walls = NULL))
  metric <- .link_metric(design)
  before <- objective$count()
  held <- which(.wall_values(model, w, run$par) < .wall_slack)
  beta <- run$par
  walls <- NULL
  best <- NULL
  for (iter in seq_len(2L * length(w$cell) + 2L)) {
    if (!length(held)) break
    constraint <- .wall_constraint(model, w, held, beta)
    r <- tryCatch(.constrained_maximum(objective, beta, constraint, control, metric), error = function(e) NULL)
    if (is.null(r) || !is.finite(r$logLik)) break
    chart <- .constraint_chart(objective, r$beta, constraint, metric)
    mu <- chart$multipliers(numeric(ncol(chart$Z)))
    if (any(mu < 0)) {
      # Released where the likelihood rises inside: the others stay held.
      held <- setdiff(held, constraint$cells[mu < 0])
      beta <- r$beta
      next
    }
    best <- r
    walls <- constraint
    # Cells the maximisation brought to the bound join those held.
    near <- setdiff(which(.wall_values(model, w, r$beta) < .wall_slack), held)
    near <- near[!w$key[near] %in% w$key[held]]
    if (!length(near)) break
    held <- c(held, near)
    beta <- r$beta
  }
  if (is.null(best) || -best$logLik > run$value + .restart_gain) {
    # Nothing held on the bound beats the run: from where the releases left
    # it, the optimiser runs free again.
    if (!identical(beta, run$par)) {
      again <- .optimise(objective, beta, control, function(...) NULL, design)
      if (again$value < run$value - .restart_gain) {
        again$evaluations <- objective$count() - before + run$evaluations
        return(list(run = again, walls = NULL))
      }
    }
    return(list(run = run, walls = NULL))
  }
  out <- list(par = best$beta, value = -best$logLik, converged = best$converged,
              evaluations = run$evaluations + objective$count() - before,
              message = if (best$converged) "converged, with lambda held at survival" else best$message)
  list(run = out, walls = list(constraint = walls, lambdaCells = w$cell[walls$cells]))
}

# The curvature of -logL along the bound held by `constraint` at beta, as
# a function of an orthonormal basis Z of directions along it (Z' H Z for
# the Hessian H of -logL restricted to the bound): central differences of
# the gradient on the constraint's chart, met to 1e-13, in the chart's
# coordinates u, carried to Z through the chart's tangent T = d beta / d u.
.wall_curvature <- function(objective, beta, constraint, metric) {
  chart <- .constraint_chart(objective, beta, constraint, metric, tol = 1e-13)
  k <- ncol(chart$Z)
  Hu <- if (k) .central_differences(chart$gradient, numeric(k), 1e-5) else matrix(0, 0L, 0L)
  Hu <- (Hu + t(Hu)) / 2
  T <- chart$tangent(numeric(k))
  function(Z) {
    C <- qr.solve(T, Z)
    crossprod(C, Hu %*% C)
  }
}

# The lower end of each lambda real of the reals index at beta: the largest
# survival over the intervals it covers (lambda >= S on each); NA for the
# other rows.
.lambda_floor <- function(design, model, beta, index) {
  out <- rep(NA_real_, nrow(index))
  if (!identical(design$entry, "lambda")) return(out)
  w <- .wall_cells(design)
  if (!length(w$cell)) return(out)
  phi <- .model_reals(model, unname(beta))$Phi
  S <- phi[w$phi]^w$interval
  floor <- tapply(S, design$params$lambda$real[w$cell], max)
  rows <- which(index$parameter == "lambda")
  out[rows] <- floor[as.character(seq_along(rows))]
  out
}
