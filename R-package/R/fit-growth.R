# The growth rate lambda maximised in a coordinate where no step meets a
# wall.
#
# lambda_t = S_t + f_t must keep the recruitment f_t >= 0: a lambda below
# survival has no population behind it, and the log-likelihood there is
# -Inf (recruitment_map.h). On the log link of lambda that bound is a wall at
# a finite linear predictor: an optimiser runs into it and stops short of
# the maximum ("false convergence"), and the central differences of the
# Hessian step across it, so that a maximum with some f_t at 0 lost every
# SE. In log(lambda - S) = log f the same bound lies at -Inf, as a
# probability's does on its logit.
#
# Where the formula of lambda lets the model be written so, the fit is made
# on the design of f with lambda's formula, which is then the same model:
# each distinct real of lambda covers intervals of one survival (the same
# real of Phi over intervals of the same length) and has a coefficient of
# its own (lambda ~ time; lambda ~ 1 with Phi ~ 1 and equal intervals;
# lambda ~ sex * time with Phi ~ sex * time), and no cell of lambda is
# fixed. Then (Phi, lambda) -> (Phi, f = lambda - S) maps the feasible part
# of the one parameter space onto the whole of the other, and the two
# formulas describe the same distributions. The optimiser, the Hessian and
# the estimability analysis run on f; the fit reports lambda: its
# coefficients are those whose linear predictors give lambda = S + f on each
# distinct real, their covariance is the f fit's mapped by the Jacobian of
# that map (delta method), and a lambda whose f is on the boundary is on the
# boundary, at S. The confounded sets, K and N are the f fit's, named in
# lambda's words.
#
# A lambda real that covers intervals of different survival (lambda ~ 1
# with Phi ~ time), a formula with fewer coefficients than reals
# (lambda ~ Time) or a fixed lambda has no such coordinate: its bound is an
# active constraint of the optimum (.growth_walls). The fit is made on
# lambda's own design; where it ends at the bound, or short of it, it is
# maximised again with the bound's cells held on it (lambda = S: the
# package's constrained maximisation), each released again whose Lagrange
# multiplier says the likelihood rises inside; the lambda reals held are on
# the boundary, at S, and the SEs of the others are those of the likelihood
# on the bound, its curvature along the bound (.wall_curvature).

# The design of f that fits the lambda design `design` (NULL where lambda's
# formula does not allow it, or the design has no lambda).
.growth_working <- function(design, data) {
  if (!identical(design$entry, "lambda")) return(NULL)
  map <- .growth_cells(design)
  if (is.null(map)) return(NULL)
  formulas <- design$formulas
  names(formulas)[names(formulas) == "lambda"] <- "f"
  fixed <- design$fixedSpec
  if (!is.null(fixed)) names(fixed)[names(fixed) == "lambda"] <- "f"
  work <- .cohmix_design(data, formulas, design$nClass, design$intervals, design$tcov, fixed,
                         .likelihood_of(design), .N_scale_of(design))
  if (!identical(unname(work$params$f$X), unname(design$params$lambda$X))) return(NULL)
  work
}

# The cells of lambda's distinct estimated reals, one each (`rep`), with
# the Phi cell and the interval of each; NULL where a real covers intervals
# of different survival, the formula has fewer coefficients than reals, or
# a cell of lambda is fixed.
.growth_cells <- function(design) {
  par <- design$params$lambda
  if (any(!is.na(par$fixed))) return(NULL)
  est <- which(par$estimated)
  if (!length(est)) return(NULL)
  phiCell <- vapply(seq_along(par$real), function(c) {
    design$maps[[par$index$g[[c]]]]$phi[[par$index$t[[c]]]]
  }, 0L)
  survival <- paste(design$params$Phi$real[phiCell], design$intervals[par$index$t])
  one <- tapply(survival[est], par$real[est], function(s) length(unique(s)) == 1L)
  if (!all(one)) return(NULL)
  rep <- est[!duplicated(par$real[est])]
  if (length(rep) != ncol(par$X)) return(NULL)
  list(rep = rep, phi = phiCell[rep], interval = design$intervals[par$index$t[rep]], X = par$X[rep, , drop = FALSE],
       beta = par$beta)
}

# The map from the working design's coefficients b (f) to lambda's:
# lambda = S + f on each distinct real, its linear predictors log lambda
# solved for lambda's coefficients; `jacobian` its derivative (npar x npar),
# through the model on no histories of the working design (model0).
.growth_map <- function(design) {
  cells <- .growth_cells(design)
  npar <- design$npar
  parts <- function(b, model0) {
    r <- .model_reals(model0, unname(b))
    phi <- r$Phi[cells$phi]
    S <- phi^cells$interval
    list(r = r, phi = phi, S = S, lambda = S + r$f[cells$rep])
  }
  # lambda of each distinct real and d log lambda / d b.
  lambda <- function(b, model0) {
    p <- parts(b, model0)
    J <- .model_jacobian(model0, unname(b))
    # d S / d Phi = interval Phi^(interval - 1), 0 over an interval of 0.
    slope <- ifelse(cells$interval == 0, 0, cells$interval * p$phi^(cells$interval - 1))
    list(value = p$lambda, dlog = (slope * J$Phi[cells$phi, , drop = FALSE] + J$f[cells$rep, , drop = FALSE]) / p$lambda)
  }
  beta <- function(b, model0) {
    out <- unname(b)
    out[cells$beta] <- solve(cells$X, log(parts(b, model0)$lambda))
    out
  }
  jacobian <- function(b, model0) {
    M <- diag(npar)
    M[cells$beta, ] <- solve(cells$X, lambda(b, model0)$dlog)
    M
  }
  list(beta = beta, jacobian = jacobian, lambda = lambda, cells = cells)
}

# A start given in lambda's coefficients, written in the working design's:
# f = lambda - S on each distinct real, kept inside (at least 1e-3 of S).
.growth_start <- function(design, work, start) {
  cells <- .growth_cells(design)
  r <- .model_reals(.model_object(design), unname(start))
  S <- r$Phi[cells$phi]^cells$interval
  f <- pmax(r$lambda[cells$rep] - S, 1e-3 * S, 1e-8)
  out <- unname(start)
  out[cells$beta] <- solve(cells$X, log(f))
  out
}

# The fit of lambda's design from the fit `fitF` of its working design:
# coefficients, covariance and flat directions mapped, the reals table and
# the estimability analysis in lambda's words, the model objects of
# lambda's design (on the histories `ed`, with `threads`). The f fit is kept
# as `working`, for the refits of the bootstrap and the profiles.
.growth_fit <- function(fitF, design, ed, threads) {
  ea <- attr(fitF, "analysis")
  model <- .model_object(design, ed, threads)
  model0 <- .model_object(design)
  model0F <- .fit_model0(fitF)
  map <- .growth_map(design)
  bF <- fitF$coefficients
  beta <- stats::setNames(map$beta(bF, model0F), design$betaNames)
  Jopt <- map$jacobian(bF, model0F)
  n <- design$npar
  V <- Jopt %*% fitF$vcov %*% t(Jopt)
  dimnames(V) <- list(design$betaNames, design$betaNames)

  # The reals: the f fit's notes by position (the two designs have the same
  # cells and the same distinct reals), lambda on the boundary at S.
  index <- .real_index(design)
  est <- .distinct_reals(design, .model_reals(model, unname(beta)))
  J <- .real_jacobian(design, unname(beta), model)
  why <- fitF$reals$note
  se <- sqrt(pmax(0, diag(J %*% V %*% t(J))))
  se[!is.na(why)] <- NA_real_
  isLambda <- index$parameter == "lambda" & index$how == "estimated"
  est <- .boundary_value(index, est, .N_offset(design), why %in% "boundary", .lambda_floor(design, model0, beta, index))
  realTable <- .real_table(design, index, est, se)
  realTable$note <- why
  # The limits the working fit checked (survival, capture, N, class
  # weights: the same reals in both writings, row by row).
  realTable$limits <- ifelse(is.na(se), NA_character_, "Wald")
  same <- !isLambda & !is.na(se)
  realTable[same, c("lcl", "ucl", "limits")] <- fitF$reals[same, c("lcl", "ucl", "limits")]

  # The analysis in lambda's words and coordinates.
  relabel <- stats::setNames(index$label, fitF$reals$label)
  sets <- .name_sets(list(sets = lapply(ea$sets, function(s) unname(relabel[s]))))
  NulS <- .orthonormal(map$jacobian(ea$interior$beta, model0F) %*% ea$interior$nullspace, n)
  Nul <- .orthonormal(Jopt %*% fitF$estimability$nullspace, n)
  # A lambda on the boundary moves its own coefficients' direction: its f
  # has a vanishing derivative there, which the mapped directions lose.
  onB <- which(isLambda & why %in% "boundary")
  lambdaDirections <- vapply(onB, function(i) {
    d <- numeric(n)
    d[map$cells$beta] <- solve(map$cells$X, as.numeric(map$cells$rep == index$cell[[i]]))
    d
  }, numeric(n))
  # Flat at the optimum, as the f fit's; whether a quantity is identified
  # at all is judged at the interior point, mapped to lambda's coefficients.
  flat <- .orthonormal(cbind(Nul, Jopt %*% ea$flatAtOptimum, matrix(lambdaDirections, n)), n)
  rownames(Nul) <- rownames(flat) <- design$betaNames
  estimability <- fitF$estimability
  estimability[c("confounded", "unidentified", "sets")] <- sets[c("confounded", "unidentified", "sets")]
  estimability$boundary <- index$label[why %in% "boundary"]
  estimability$coefficients <- .coefficient_notes(NulS, .orthonormal(cbind(flat, NulS), n), design$betaNames)
  estimability$interior <- list(beta = stats::setNames(map$beta(ea$interior$beta, model0F), design$betaNames),
                                nullspace = NulS)
  estimability$nullspace <- Nul
  estimability$flat <- flat

  objective <- .objective(model, fitF$gradient)
  H <- .feasible_hessian(objective, unname(beta))
  dimnames(H) <- list(design$betaNames, design$betaNames)
  fit <- fitF
  attr(fit, "analysis") <- NULL
  fit[c("design", "model", "coefficients", "vcov", "hessian", "estimability", "reals", "jacobian")] <-
    list(design, design, beta, V, H, estimability, realTable, J)
  fit$evaluations <- fitF$evaluations + as.integer(.model_evaluations(model))
  fit$model_objects <- .kept_models(model, model0)
  fitF$call <- NULL
  attr(fitF, "analysis") <- NULL
  fit$working <- fitF
  fit
}

# The fit whose coefficients the derived quantities of `fit` are
# differentiated in: a growth rate fitted as recruitment has them from its
# working fit, the same model in coordinates without a wall (on the
# boundary, lambda's own coordinate moves N_t at first order where log f
# does not move it at all), with lambda's labels for the notes; any other
# fit is its own.
.derived_fit <- function(fit) {
  w <- fit$working
  if (is.null(w)) return(fit)
  w$call <- fit$call
  w$reals$label <- fit$reals$label
  w
}

# The quantity `parm` of a lambda fit as its working fit profiles it: a
# lambda real on its log scale, log(S + f), or a coefficient of lambda, as
# functions of the working coefficients (with their gradients through the
# map); any other real or coefficient is the working fit's own, under the
# same label. `model0` is the working fit's model on no histories.
.growth_profile_quantity <- function(fit, parm, model0) {
  w <- .derived_fit(fit)
  map <- .growth_map(fit$design)
  tab <- fit$reals
  row <- which(tab$parameter == "lambda" & tab$label == parm)
  coefficient <- match(parm, names(fit$coefficients)[map$cells$beta])
  if (!length(row) && is.na(coefficient)) return(.profile_quantity(w, parm, model0))
  q <- list(parm = parm, note = NA_character_, linear = FALSE, limits = c(-Inf, Inf), atLimit = c(NA_real_, NA_real_),
            excursion = 50, maxStep = Inf)
  if (length(row)) {
    r <- tab[row, ]
    r$cell <- .real_index(fit$design)$cell[[row]]
    q$estimate <- r$estimate
    q$note <- .no_profile_note(r)
    if (!is.na(q$note)) return(q)
    k <- match(r$cell, map$cells$rep)
    link <- .report_link("lambda")
    q$theta <- function(b) log(map$lambda(b, model0)$value[[k]])
    q$gradient <- function(b) map$lambda(b, model0)$dlog[k, ]
    q$back <- link$linkinv
    q$limits <- link$search
    q$atLimit <- link$range()
  } else {
    j <- map$cells$beta[[coefficient]]
    q$estimate <- fit$coefficients[[j]]
    q$theta <- function(b) map$beta(b, model0)[[j]]
    q$gradient <- function(b) map$jacobian(b, model0)[j, ]
    q$back <- identity
  }
  th <- q$theta
  dth <- q$gradient
  q$constraint <- function(t) list(value = th, target = t, linear = FALSE, jacobian = function(b) matrix(dth(b), 1L))
  q
}

# ---- lambda on the bound lambda = S -------------------------------------------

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

# ---- Rates with a coefficient for each cell, maximised as entries ------------

# Whether a design writes its entries as rates f or gamma with a
# coefficient of its own for every cell (f ~ time, gamma ~ time * group)
# and no cell fixed: the model is then that of pent ~ time (in each group),
# the same distributions, and the fit is maximised there (.maximise), from
# the starts the pent fit would take: one model, one maximum, whichever way
# its entries are written. (The rates' own coordinates compress parts of
# the space the maximum may lie in: gamma's at N_1 = 0, where a gamma fit
# stopped 0.1 below the maximum pent reached.)
.saturated_rates <- function(design) {
  entry <- design$entry
  if (!entry %in% c("f", "gamma")) return(FALSE)
  par <- design$params[[entry]]
  est <- which(par$estimated)
  all(is.na(par$fixed)) && length(est) > 0L && ncol(par$X) == length(est) && !anyDuplicated(par$real[est])
}

# The design of pent that writes the same model as the rates design
# `design` (.saturated_rates): pent ~ time in each group, fixed at 0 at the
# occasion after an interval of length 0 (no animal enters over it).
.entries_design <- function(design, data) {
  formulas <- design$formulas
  formulas[[design$entry]] <- NULL
  formulas$pent <- if (design$nGroup > 1L) ~time * group else ~time
  fixed <- design$fixedSpec
  closed <- which(design$intervals == 0)
  if (length(closed)) fixed$pent <- data.frame(time = closed + 1L, value = 0)
  .cohmix_design(data, formulas, design$nClass, design$intervals, design$tcov, fixed, .likelihood_of(design),
                 .N_scale_of(design))
}

# The expected numbers present N_t (nOcc) and the rates f_t (nOcc - 1) of
# group g from its entries `pent` and N, survival S over each interval and
# losses L on capture: N_1 = N pent_1, f_t = N pent_{t+1} / N_t,
# N_{t+1} = (N_t - L_t) S_t + N pent_{t+1} (recruitment_map.h).
.rates_of_entries <- function(pent, N, S, L) {
  n <- length(pent)
  present <- numeric(n)
  present[[1]] <- N * pent[[1]]
  f <- numeric(n - 1L)
  for (t in seq_len(n - 1L)) {
    B <- N * pent[[t + 1L]]
    f[[t]] <- B / present[[t]]
    present[[t + 1L]] <- (present[[t]] - L[[t]]) * S[[t]] + B
  }
  list(present = present, f = f)
}

# The coefficients of the rates design `design` that write the model of the
# pent design `entries` at its coefficients beta: Phi, p, N and pi as they
# are, each rate from the entries (f, or gamma = S / (S + f)) on its link.
# An entry below e^-30 of its group's largest is taken at that share first
# (the animals it stands for number below 1e-11, 0 in every number
# reported): an entry of 1e-263 at the first occasion would write the next
# rate as 1e108, beyond the reach of the rates' own arithmetic. Where the
# entries put a rate at 0 (a seniority at 1) to every digit its link is held
# at 40 from 0, where the rate is 0 as well; elsewhere the link is kept as it
# comes, within 700 of 0 (a seniority of 1e-30 over an interval of survival
# 1e-31 writes a rate of 0.1: its logit is needed).
.rates_from_entries <- function(design, entries, beta, model0) {
  entry <- design$entry
  par <- design$params[[entry]]
  r <- .model_reals(model0, unname(beta))
  eta <- numeric(length(par$real))
  for (g in seq_len(design$nGroup)) {
    a <- .model_arrays(model0, unname(beta), g)
    m <- design$maps[[g]]
    S <- r$Phi[m$phi]^design$intervals
    pent <- a$entryProb
    free <- is.na(entries$params$pent$fixed[entries$params$pent$index$g == g])
    pent[free] <- pmax(pent[free], exp(-30) * max(pent[free]))
    rates <- .rates_of_entries(pent / sum(pent), a$N, S, m$losses)
    cells <- which(par$index$g == g)
    v <- if (entry == "f") pmax(log(rates$f), -40) else pmin(stats::qlogis(S / (S + rates$f)), 40)
    eta[cells] <- pmin(pmax(v[par$index$t[cells]], -700), 700)
  }
  out <- unname(beta)
  est <- which(par$estimated)
  out[par$beta] <- solve(par$X[est, , drop = FALSE], eta[est])
  out
}

# A start given in the rates design's coefficients, written in the pent
# design's: the entries it gives, with its Phi, p, N and pi.
.entries_start <- function(design, entries, start) {
  model0 <- .model_object(design)
  r <- .model_reals(model0, unname(start))
  pent <- numeric(nrow(entries$params$pent$dd))
  for (g in seq_len(design$nGroup)) {
    pent[entries$params$pent$index$g == g] <- .model_arrays(model0, unname(start), g)$entryProb
  }
  reals <- list(Phi = r$Phi, p = r$p, pent = pent, N = r$N, pi = r$pi)
  .beta_for_reals(entries, reals)
}
