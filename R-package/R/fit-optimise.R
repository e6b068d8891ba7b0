# The optimiser driver: the objective over the model object, one run of
# the optimiser from a start, and the constrained maximisation that
# profiles and the estimability analysis (a runaway N, sets pinned by the
# boundary) rest on.

# The objective of the optimiser, -logL(beta), with its gradient, over the
# model object `model`. Each evaluation is one .Call of the model: on the
# dipper the library takes a few microseconds, and every R call around it
# counts. With the analytic gradient each new point costs one call that
# gives the value and the gradient together: the optimiser asks for the
# gradient at about three in four of the points it evaluates, right after
# their value, and the library's gradient costs well under two value calls.
# A value request always evaluates (it is nearly always a new point); a
# gradient request reuses the last evaluation when it was made at the same
# point. With the numeric gradient the value still comes from the gradient
# kernel, which at long studies costs a fraction of the exact value-only
# routine. The value call gives the log-likelihood at beta (the gradient
# kernel's value), with `gradient` list(value, gradient = d logL / d beta),
# and -Inf (an NA gradient) where a step of the optimiser leaves the
# feasible region (N overflowing, say). `count()` gives the optimiser's
# evaluations, the model's own counter (.model_evaluations) every call.
.objective <- function(model, gradient) {
  count <- 0L
  if (gradient == "analytic") {
    at <- NULL
    last <- NULL
    value <- function(beta) {
      count <<- count + 1L
      last <<- .Call(cohmix_model_value, model, beta, TRUE)
      at <<- beta
      v <- last[[1L]]
      if (is.finite(v)) -v else Inf
    }
    grad <- function(beta) {
      if (!identical(at, beta)) value(beta)
      -last[[2L]]
    }
  } else {
    value <- function(beta) {
      count <<- count + 1L
      v <- .Call(cohmix_model_value, model, beta, FALSE)
      if (is.finite(v)) -v else Inf
    }
    grad <- function(beta) drop(.central_differences(value, beta, 1e-6))
  }
  out <- list(value = value, gradient = grad, kind = gradient, count = function() count, model = model)
  if (gradient == "analytic") out$hessian <- function(beta) .model_hessian(model, unname(beta), 1e-5)
  out
}

# The optimiser path of a design (fit-growth.R): where the writing of the
# entries has coordinates without a wall or with more room (lambda as f,
# rates with a coefficient per cell as pent), the maximum is taken there
# and written back. From `starts` (coefficients of `design`, NULL for the
# automatic ones, a mixture's spread among them), each run of the optimiser
# with its restarts; the best taken to lambda's bound where it ends there.
# Returns the design the estimability analysis runs on (`analysis`: the
# design, or lambda's working design of f), the objective and the model on
# no histories there, the optimum `beta` in its coefficients, the best run
# and all runs, the bound held (`walls`), the evaluations made on other
# models (`before`), lambda's working design (`work`, or NULL) and the
# writing of the model the maximum was taken in (`equivalent`: design,
# objective and optimum; NULL where it is the analysis design itself).
.maximise <- function(design, data, ed, gradient, starts, control, say, threads = 1L, n_starts = 1L, seed = 1L,
                      designs = .optimiser_designs(design, data)) {
  work <- designs$work
  analysis <- if (is.null(work)) design else work
  entries <- designs$entries
  opt <- if (is.null(entries)) analysis else entries
  model0 <- .model_object(opt)
  objective <- .objective(.model_object(opt, ed, threads), gradient)
  if (is.null(starts)) {
    starts <- if (design$nClass == 1L) list(.start_values(opt, data, model0)) else
      .mixture_starts(opt, data, ed, gradient, n_starts, seed, control, say)
  } else {
    if (is.numeric(starts)) starts <- list(starts)
    for (s in starts) {
      if (!is.numeric(s) || length(s) != design$npar) {
        stop(sprintf("'starts' must hold numeric vectors of length %d (the coefficients)", design$npar),
             call. = FALSE)
      }
    }
    starts <- lapply(starts, function(s) {
      if (!is.null(work)) s <- .growth_start(design, work, s)
      if (!is.null(entries)) s <- .entries_start(analysis, entries, s)
      s
    })
  }
  runs <- lapply(seq_along(starts), function(i) {
    r <- .optimise(objective, starts[[i]], control, say, opt, cells = NROW(data$histories) * design$nOcc)
    say(sprintf("start %d of %d: logLik %.4f after %d evaluations", i, length(starts), -r$value,
                r$evaluations))
    r
  })
  values <- vapply(runs, function(r) r$value, 0)
  best <- runs[[if (all(!is.finite(values))) 1L else which.min(values)]]
  walled <- .growth_walls(opt, objective, best, control)
  best <- walled$run
  beta <- .order_classes(opt, best$par, objective$model)
  before <- if (is.null(attr(starts, "evaluations"))) 0 else attr(starts, "evaluations")
  equivalent <- NULL
  if (!is.null(entries)) {
    .release_threads(objective$model)
    equivalent <- list(design = entries, objective = objective, beta = beta)
    before <- before + .model_evaluations(objective$model)
    beta <- .rates_from_entries(analysis, entries, beta, model0)
    model0 <- .model_object(analysis)
    objective <- .objective(.model_object(analysis, ed, threads), gradient)
  }
  list(analysis = analysis, objective = objective, model0 = model0, beta = beta, best = best, runs = runs,
       walls = walled$walls, before = before, work = work, equivalent = equivalent)
}

# The designs of a design's optimiser path on `data` (.maximise): `work`,
# lambda's working design of f (fit-growth.R), and `entries`, the design of
# pent the maximum is taken in where the rates have a coefficient per cell;
# each NULL where there is none.
.optimiser_designs <- function(design, data) {
  work <- .growth_working(design, data)
  analysis <- if (is.null(work)) design else work
  list(work = work, entries = if (.saturated_rates(analysis)) .entries_design(analysis, data))
}

# One run of nlminb from `start`, never returning a point worse than the
# start (the mixture guarantee rests on it), nor one outside the model: nlminb
# may end on a trial point whose log-likelihood is -Inf (a capture
# probability rounded to 1 with animals unseen) while reporting the best value
# it saw, and the run then ends on the best point it evaluated. With the
# design, a run that ends with links saturated (a probability at 0 or 1 to
# the last digit, a share at 0) is run again from the same point with those
# links brought back inside (.desaturate): at a saturated link the gradient
# vanishes, and the optimiser may have stopped there on its way, short of a
# maximum across that boundary (Phi[2] at 1 with the maximum at Phi[1] at 0
# instead, say). The second run is kept when it ends higher by more than
# .restart_gain, and may be followed so by others (up to .restarts in all);
# a run that gains no more than that leaves the one before it standing, to
# the bit. Then each link still saturated is moved alone well inside (to
# +-2 on its link scale) and run from there: a real at its limit can be a
# maximum of its own, below one inside (p[5] at 1, 0.18 below the maximum
# with p[5] at 0.69). That run is kept when it ends higher by more than
# .other_maximum, a gain no run of the optimiser leaves in the maximum it
# stops at (fit-object.R calls a fit converged whose Newton step would gain
# less); below it, the first maximum stands, to the bit. Each such run costs
# about a fit, and a long study can have tens of reals at a limit: the
# search stops once it has walked .other_maximum_work history-occasions
# (`cells` per evaluation: distinct histories times occasions; 0 for no
# limit), as the checks of the limits do. The 30 vole nights search all of
# their 16 links (a maximum 0.18 higher than the first); 100 occasions of
# 1,125 histories a few.
.optimise <- function(objective, start, control, say, design = NULL, cells = 0) {
  before <- objective$count()
  v0 <- objective$value(start)
  if (!is.finite(v0)) {
    return(list(par = start, value = Inf, converged = FALSE, evaluations = objective$count() - before,
                message = "log-likelihood not finite at the start"))
  }
  ctl <- utils::modifyList(list(eval.max = 3000L, iter.max = 2000L), control)
  run <- function(from, v) {
    best <- list(par = from, value = v)
    outside <- list()
    value <- function(beta) {
      x <- objective$value(beta)
      if (x < best$value) best <<- list(par = beta, value = x)
      if (!is.finite(x)) outside[[length(outside) + 1L]] <<- beta
      x
    }
    o <- stats::nlminb(from, value, gradient = objective$gradient, control = ctl)
    if (any(vapply(outside, identical, NA, o$par))) {
      o$par <- best$par
      o$objective <- best$value
    }
    if (!(o$objective <= v)) {
      o$par <- from
      o$objective <- v
    }
    o
  }
  # The run from `from` in place of o where it gains more than .other_maximum.
  better <- function(o, from) {
    v <- objective$value(from)
    if (!is.finite(v)) return(o)
    again <- run(from, v)
    if (again$objective < o$objective - .other_maximum) again else o
  }
  o <- run(start, v0)
  if (is.null(design)) {
    return(list(par = o$par, value = o$objective, converged = o$convergence == 0L,
                evaluations = objective$count() - before, message = o$message))
  }
  metric <- .link_metric(design)
  for (restart in seq_len(.restarts)) {
    if (!is.finite(o$objective)) break
    inside <- .desaturate(design, o$par, metric)
    vInside <- objective$value(inside)
    if (identical(inside, o$par) || !is.finite(vInside)) break
    again <- run(inside, vInside)
    if (!(again$objective < o$objective - .restart_gain)) break
    o <- again
  }
  rows <- if (is.finite(o$objective)) .saturated_links(design, o$par)$C else matrix(0, 0L, 0L)
  searched <- objective$count()
  for (i in seq_len(nrow(rows))) {
    if ((objective$count() - searched) * cells > .other_maximum_work) break
    # The link, if still saturated where the runs before have left o.
    now <- .saturated_links(design, o$par)
    j <- which(vapply(seq_len(now$n), function(k) identical(now$C[k, ], rows[i, ]), NA))
    if (length(j)) o <- better(o, .moved_links(o$par, now, j[[1]], 2, metric))
  }
  list(par = o$par, value = o$objective, converged = o$convergence == 0L,
       evaluations = objective$count() - before, message = o$message)
}

# The gain in log-likelihood a second run of the optimiser must make to
# replace the first: above the first's own convergence noise; and the most
# runs after the first.
.restart_gain <- 1e-8
.restarts <- 4L
# The gain that makes the run from a saturated link moved inside another
# maximum, higher than the one the optimiser stopped at.
.other_maximum <- 1e-4
.other_maximum_work <- 2e8

# Constraints F(beta) = target: value(beta) gives F, jacobian(beta) its
# k x npar derivative; linear ones are C beta = target.
.linear_constraint <- function(C, target) {
  C <- matrix(C, ncol = length(C) / length(target))
  list(value = function(beta) drop(C %*% beta), jacobian = function(beta) C, target = target, linear = TRUE)
}

# Maximum of -objective over beta subject to a constraint (or none), on
# the constraint's chart (.constraint_chart): the optimiser moves u freely.
.constrained_maximum <- function(objective, start, constraint, control = list(), metric = NULL) {
  ctl <- utils::modifyList(list(eval.max = 3000L, iter.max = 2000L), control)
  if (is.null(constraint)) {
    o <- stats::nlminb(start, objective$value, gradient = objective$gradient, control = ctl)
    v0 <- objective$value(start)
    if (!(o$objective <= v0)) o <- list(par = start, objective = v0, convergence = 1L, message = "no progress")
    return(list(beta = o$par, logLik = -o$objective, converged = o$convergence == 0L, message = o$message))
  }
  chart <- .constraint_chart(objective, start, constraint, metric)
  u0 <- numeric(ncol(chart$Z))
  v0 <- chart$value(u0)
  if (!is.finite(v0)) {
    return(list(beta = start, logLik = -Inf, converged = FALSE, message = "constraint not met at the start"))
  }
  if (!ncol(chart$Z)) return(list(beta = chart$at(u0), logLik = -v0, converged = TRUE, message = "no free coefficient"))
  o <- stats::nlminb(u0, chart$value, gradient = chart$gradient, control = ctl)
  if (!(o$objective <= v0)) {
    o$par <- u0
    o$objective <- v0
  }
  chart$forget()
  list(beta = chart$at(o$par), logLik = -o$objective, converged = o$convergence == 0L, message = o$message)
}

# The chart of the coefficients that meet a constraint F(beta) = target
# near `start`: beta = start + Z u + A s, where the columns of A span the
# constraint's normals at the start and Z the rest; u moves freely, and s
# solves the constraint for each u (at once when the constraint is linear,
# by Newton's method to `tol` otherwise). The gradient in u is that of the
# objective through the implicit solution s(u):
#   d/du = Z'g - (G Z)' (G A)^-T A'g,   G = dF/dbeta,
# and the Lagrange multipliers of the constraints at u are (G A)^-T A'g
# (g the gradient of the objective, -logL: at a constrained minimum
# g = G' mu). `tangent(u)` is d beta / d u, Z - A (G A)^-1 G Z.
#
# `metric` (a positive definite npar x npar matrix, default the identity)
# sets the direction A = metric^-1 G' along which a constraint is met:
# with the link metric (.link_metric) a fixed real moves alone and the
# other reals keep their values, which makes a good start.
.constraint_chart <- function(objective, start, constraint, metric = NULL, tol = 1e-10) {
  G0 <- constraint$jacobian(start)
  k <- nrow(G0)
  q <- qr(t(G0))
  if (q$rank < k) stop("constraints are not independent", call. = FALSE)
  Q <- qr.Q(q, complete = TRUE)
  Z <- Q[, -seq_len(k), drop = FALSE]
  A <- if (is.null(metric)) Q[, seq_len(k), drop = FALSE] else .metric_solve(metric, t(G0))
  # Z u and Z'x by the k reflections of the QR factorisation, in O(npar k),
  # rather than by the npar x (npar - k) matrix Z, in O(npar^2): at every
  # evaluation of the optimiser on the chart, with hundreds of coefficients
  # the products would cost more than the evaluation itself.
  outside <- seq_len(k)
  Zu <- function(u) qr.qy(q, c(numeric(k), u))
  Zt <- function(x) qr.qty(q, x)[-outside, , drop = FALSE]
  state <- new.env()
  state$s <- numeric(k)
  solveS <- function(u) {
    base <- start + Zu(u)
    s <- state$s
    tol <- tol * max(1, abs(constraint$target))
    for (it in seq_len(if (isTRUE(constraint$linear)) 2L else 60L)) {
      b <- base + drop(A %*% s)
      F <- constraint$value(b) - constraint$target
      if (!all(is.finite(F))) return(NULL)
      if (max(abs(F)) < tol) {
        state$s <- s
        return(b)
      }
      GA <- constraint$jacobian(b) %*% A
      step <- tryCatch(solve(GA, F), error = function(e) NULL)
      if (is.null(step) || !all(is.finite(step))) return(NULL)
      # Halve a step that does not reduce the violation.
      for (half in 0:30) {
        sNew <- s - step / 2^half
        Fn <- constraint$value(base + drop(A %*% sNew)) - constraint$target
        if (all(is.finite(Fn)) && max(abs(Fn)) < max(abs(F))) break
      }
      s <- sNew
    }
    b <- base + drop(A %*% s)
    if (max(abs(constraint$value(b) - constraint$target)) < 1e3 * tol) {
      state$s <- s
      return(b)
    }
    NULL
  }
  at <- function(u) {
    if (!identical(state$u, u)) {
      state$u <- u
      state$beta <- solveS(u)
    }
    state$beta
  }
  value <- function(u) {
    b <- at(u)
    if (is.null(b)) Inf else objective$value(b)
  }
  gradient <- function(u) {
    b <- at(u)
    if (is.null(b)) return(rep(NA_real_, length(u)))
    g <- objective$gradient(b)
    out <- drop(Zt(as.matrix(g)))
    if (!isTRUE(constraint$linear)) {
      G <- constraint$jacobian(b)
      out <- out - drop(Zt(t(G)) %*% solve(t(G %*% A), crossprod(A, g)))
    }
    out
  }
  multipliers <- function(u) {
    b <- at(u)
    drop(solve(t(constraint$jacobian(b) %*% A), crossprod(A, objective$gradient(b))))
  }
  tangent <- function(u) {
    if (isTRUE(constraint$linear)) return(Z)
    G <- constraint$jacobian(at(u))
    Z - A %*% solve(G %*% A, G %*% Z)
  }
  list(Z = Z, A = A, at = at, value = value, gradient = gradient, multipliers = multipliers, tangent = tangent,
       forget = function() state$u <- NULL)
}

# The metric of the link scale: |delta|^2 = sum over estimated cells of the
# squared change of their linear predictors, X'X block by block.
.link_metric <- function(design) {
  M <- matrix(0, design$npar, design$npar)
  for (par in design$params) {
    if (!length(par$beta)) next
    X <- par$X[par$estimated, , drop = FALSE]
    rows <- design$rows[[paste0(par$name, "Par")]]
    if (!is.null(rows) && nrow(rows$X)) {
      # A model of rows (design-rows.R) reports its cells at the covariates'
      # means, where a covariate's column barely varies: the metric is that
      # of the rows' own cells, at the scale of the cells reported.
      M[par$beta, par$beta] <- crossprod(rows$X) * max(1, nrow(X)) / nrow(rows$X)
    } else {
      M[par$beta, par$beta] <- crossprod(X)
    }
  }
  M + diag(1e-8 * max(1, max(diag(M))), design$npar)
}

# The link metric with its Cholesky factor, taken once, for the profiles
# (the estimability analysis's, the checked limits'): each of their charts
# and desaturations solves with it (.metric_solve), dozens of times with
# hundreds of coefficients. The fit's own maximum keeps the metric's plain
# solve, and with it its path.
.factored_metric <- function(design) {
  M <- .link_metric(design)
  structure(M, cholesky = if (nrow(M)) chol(M))
}

# metric^-1 B: by the metric's Cholesky factor where it has one
# (.factored_metric), else by solve().
.metric_solve <- function(metric, B) {
  R <- attr(metric, "cholesky")
  if (is.null(R)) return(solve(metric, B))
  backsolve(R, backsolve(R, B, transpose = TRUE))
}

# A start with no saturated link: the linear predictors of a link beyond
# +-8 on a side where it saturates (the logit of Phi, p and gamma, log f and log(N - R)
# below -8), and those of shares more than 8 below their set's largest, are
# brought to those limits (moving the other reals as little as
# possible, in the link metric). At a saturated link the gradient vanishes
# and an optimiser would never leave the boundary, although a profile
# point away from the estimate may need it to; the log-likelihood changes
# by a negligible amount.
.desaturate <- function(design, beta, metric, limit = 8) {
  links <- .saturated_links(design, beta, limit)
  if (!links$n) return(beta)
  .moved_links(beta, links, seq_len(links$n), limit, metric)
}

# The links of `design` saturated at beta, beyond `limit` on a side where
# they saturate: `C` their rows (linear predictor = C beta), `from` the
# level each is measured from (a share: its set's largest linear predictor;
# else 0), `side` the side it lies on (+1, -1), `parameter` and `cell` the
# cell each is the link of, `n` their number.
.saturated_links <- function(design, beta, limit = 8) {
  C <- list()
  from <- side <- numeric(0)
  parameter <- character(0)
  cell <- integer(0)
  for (par in design$params) {
    if (!length(par$beta)) next
    est <- which(par$estimated)
    X <- par$X[est, , drop = FALSE]
    eta <- drop(X %*% beta[par$beta])
    if (.multinomial(par)) {
      # Relative to the largest linear predictor of the set (the reference has 0).
      top <- vapply(est, function(c) max(0, eta[par$set[est] == par$set[[c]]]), 0)
      hit <- which(eta < top - limit)
      from <- c(from, top[hit])
      side <- c(side, rep(-1, length(hit)))
    } else {
      # The sides on which the link saturates (links.R).
      sat <- .links[[par$link]]$saturates
      hit <- which((sat[[1]] & eta < -limit) | (sat[[2]] & eta > limit))
      from <- c(from, numeric(length(hit)))
      side <- c(side, ifelse(eta[hit] > 0, 1, -1))
    }
    for (j in hit) {
      r <- numeric(design$npar)
      r[par$beta] <- X[j, ]
      C[[length(C) + 1L]] <- r
    }
    parameter <- c(parameter, rep(par$name, length(hit)))
    cell <- c(cell, est[hit])
  }
  list(C = if (length(C)) do.call(rbind, C) else matrix(0, 0L, design$npar), from = from, side = side,
       parameter = parameter, cell = cell, n = length(C))
}

# beta with the links `which` of `links` (.saturated_links) moved to `to` on
# their side of their level, the other reals moved as little as possible in
# the link metric.
.moved_links <- function(beta, links, which, to, metric) {
  C <- links$C[which, , drop = FALSE]
  target <- links$from[which] + links$side[which] * to
  q <- qr(t(C))
  keep <- q$pivot[seq_len(q$rank)]
  C <- C[keep, , drop = FALSE]
  MinvCt <- .metric_solve(metric, t(C))
  beta + drop(MinvCt %*% solve(C %*% MinvCt, target[keep] - drop(C %*% beta)))
}
