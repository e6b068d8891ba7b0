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
# with Phi ~ time), or a formula with fewer coefficients than reals
# (lambda ~ Time), has no such coordinate: its bound is the active
# constraint of an optimum, taken by the package's constrained maximisation
# (.growth_walls in fit-optimise.R).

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
  lower <- rep(NA_real_, nrow(index))
  S <- .model_reals(model0F, unname(bF))$Phi[map$cells$phi]^map$cells$interval
  lower[isLambda] <- S[match(index$cell[isLambda], map$cells$rep)]
  est <- .boundary_value(index, est, .N_offset(design), why %in% "boundary", lower)
  realTable <- .real_table(design, index, est, se)
  realTable$note <- why

  # The analysis in lambda's words and coordinates.
  relabel <- stats::setNames(index$label, fitF$reals$label)
  sets <- .name_sets(list(sets = lapply(ea$sets, function(s) unname(relabel[s]))))
  NulS <- .orthonormal(map$jacobian(ea$structural$beta, model0F) %*% ea$structural$nullspace, n)
  Nul <- .orthonormal(Jopt %*% fitF$estimability$nullspace, n)
  # A lambda on the boundary moves its own coefficients' direction: its f
  # has a vanishing derivative there, which the mapped directions lose.
  onB <- which(isLambda & why %in% "boundary")
  lambdaDirections <- vapply(onB, function(i) {
    d <- numeric(n)
    d[map$cells$beta] <- solve(map$cells$X, as.numeric(map$cells$rep == index$cell[[i]]))
    d
  }, numeric(n))
  flat <- .flat_space(Nul, NulS, cbind(Jopt %*% ea$flatAtOptimum, matrix(lambdaDirections, n)), n)
  rownames(Nul) <- rownames(flat) <- design$betaNames
  estimability <- fitF$estimability
  estimability[c("confounded", "unidentified", "sets")] <- sets[c("confounded", "unidentified", "sets")]
  estimability$boundary <- index$label[why %in% "boundary"]
  estimability$coefficients <- .coefficient_notes(NulS, flat, design$betaNames)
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
    if (r$how %in% c("fixed", "interval 0")) {
      q$note <- r$how
      return(q)
    }
    if (!is.na(r$note) && r$note %in% c("confounded", "not estimable")) {
      q$note <- sprintf("%s: the profile is flat", r$note)
      return(q)
    }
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
