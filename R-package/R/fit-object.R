# Assembly of the fit object at the optimum, with the information criteria.

# Small-sample AIC (Hurvich and Tsai 1989) with K estimable parameters and
# effective sample size n, the number of animals seen; QAICc divides the
# log-likelihood by c-hat and counts c-hat as one more parameter (Burnham
# and Anderson 2002, p. 69).
.aicc <- function(logLik, K, n, chat = 1) {
  if (chat > 1) K <- K + 1L
  -2 * logLik / chat + 2 * K + if (n - K - 1 > 0) 2 * K * (K + 1) / (n - K - 1) else NA_real_
}

# Animals seen, every history kind included: the effective sample size.
.animals_seen <- function(data) {
  sum(vapply(data$groups, function(g) sum(vapply(g$kinds, function(k) sum(k$freq), 0L)), 0L))
}

# The fit object from the optimum: the Hessian and the estimable parameters
# (fit-hessian.R, estimability.R), the reals with their SEs and limits, the
# convergence verdict and the information criteria, and the model objects
# (the objective's, on the histories, and model0, on none), kept. `before`
# counts the evaluations made elsewhere for this fit (a mixture's one-class
# start).
.finish_fit <- function(call, data, design, objective, model0, beta, best, runs, chat, say, before = 0, walls = NULL,
                        equivalent = NULL) {
  names(beta) <- design$betaNames
  model <- objective$model
  index <- .real_index(design)
  analyse <- function(beta) {
    ll <- -objective$value(beta)
    est <- .distinct_reals(design, .model_reals(model, unname(beta)))
    J <- .real_jacobian(design, unname(beta), model)
    H <- matrix(NA_real_, design$npar, design$npar)
    if (is.finite(ll)) {
      say("Hessian by central differences of the ", objective$kind, " gradient")
      H <- .feasible_hessian(objective, beta)
      if (!is.null(walls)) walls$curvature <- .wall_curvature(objective, beta, walls$constraint, .link_metric(design))
    }
    dimnames(H) <- list(design$betaNames, design$betaNames)
    say("estimable parameters")
    ea <- .estimability(design, objective, H, beta, est, J, index, walls, equivalent)
    list(beta = beta, ll = ll, est = est, J = J, H = H, ea = ea)
  }
  at <- analyse(beta)
  # A real on the boundary is reported at its limit, where the
  # log-likelihood takes its supremum; the optimiser, whose gradient
  # vanishes as the link saturates, can stop short of it (a share of 3e-4,
  # 1.7e-4 below). Such links are taken out to 30 units from their level and
  # the optimiser run from there; kept, with the analysis made again, where
  # it gains. (Not on a bound held by its multiplier.) So too an entry at
  # its limit whose share the model does not identify (noted "not
  # estimable"): written as pent it stopped at 2.3e-7, 2e-6 in logLik below
  # the maximum that its rate, on the boundary at 0 written as f, reached.
  atLimit <- union(at$ea$boundary, at$ea$atLimit)
  if (is.finite(at$ll) && length(atLimit) && is.null(walls)) {
    links <- .saturated_links(design, beta, limit = 0)
    held <- index[index$label %in% atLimit, ]
    out <- which(paste(links$parameter, links$cell) %in% paste(held$parameter, held$cell))
    if (length(out)) {
      r <- .optimise(objective, .moved_links(beta, links, out, 30, .link_metric(design)), list(), say)
      if (r$value < -at$ll - .restart_gain) at <- analyse(r$par)
    }
  }
  beta <- at$beta
  # The optimiser stops where its tolerances are met, which along a weakly
  # determined direction of a model with a confounded ridge can leave a
  # gradient of 1e-4: enough to move the SEs in their third digit, and
  # differently in each writing of the entries (the Hessian of another
  # writing differs by the gradient times the curvature of the map between
  # them). One Newton step on the estimable directions, where it would gain
  # more than 1e-10, takes the optimum the rest of the way; the analysis is
  # made again there. (Not on a bound held by its multiplier.)
  if (is.finite(at$ll) && design$npar && is.null(walls) && all(is.finite(at$ea$vcov))) {
    g <- objective$gradient(beta)
    step <- drop(at$ea$vcov %*% g)
    if (all(is.finite(step)) && 0.5 * sum(g * step) > 1e-10) {
      polished <- beta - step
      if (-objective$value(polished) > at$ll) at <- analyse(polished)
    }
  }
  beta <- at$beta
  ll <- at$ll
  est <- at$est
  J <- at$J
  H <- at$H
  ea <- at$ea
  V <- ea$vcov * chat
  dimnames(V) <- list(design$betaNames, design$betaNames)
  se <- se0 <- sqrt(pmax(0, diag(J %*% V %*% t(J))))
  why <- ifelse(index$how %in% c("fixed", "interval 0"), index$how, ea$note)
  se[!is.na(why)] <- NA_real_
  # An SE that the analysis gave, or refused as flat at the optimum, for a
  # real at the very end of its range, or one of (almost) 0: no limits.
  open <- is.na(why) | why %in% "flat at the optimum"
  vanished <- .vanished_reals(index, est, ifelse(open, se0, NA_real_), .N_offset(design)[index$group])
  why[open & !is.na(vanished)] <- vanished[open & !is.na(vanished)]
  ea$boundary <- union(ea$boundary, index$label[why %in% "boundary"])
  se[!is.na(why)] <- NA_real_
  est <- .boundary_value(index, est, .N_offset(design), why %in% "boundary", .lambda_floor(design, model0, beta, index))
  realTable <- .real_table(design, index, est, se)
  realTable$note <- why
  # Wald limits, until checked where they can fail (.checked_limits).
  realTable$limits <- ifelse(is.na(se), NA_character_, "Wald")
  # nlminb stops with "singular" or "false" convergence on a flat direction
  # (confounded parameters, a saturated boundary). The fit has converged in
  # everything estimable when a Newton step on the estimable directions
  # would gain less than 1e-4 in log-likelihood.
  gain <- NA_real_
  if (is.finite(ll) && design$npar) {
    g <- objective$gradient(beta)
    gain <- 0.5 * sum(g * (ea$vcov %*% g))
  }
  flat <- ea$K < design$npar || length(ea$boundary) || ncol(ea$flatAtOptimum) > 0L
  explained <- !best$converged && grepl("singular|false", best$message) && flat &&
    is.finite(gain) && gain < 1e-4
  converged <- is.finite(ll) && (best$converged || explained)
  n <- .animals_seen(data)
  K <- ea$K
  note <- NULL
  if (explained) {
    note <- sprintf("the optimiser stopped on a flat direction (%s); the estimable part has converged",
                    paste(c(if (length(ea$confounded) || length(ea$unidentified)) "confounded parameters",
                            if (length(ea$boundary) || ea$K == design$npar) "estimates on the boundary"),
                          collapse = ", "))
  }
  structure(list(
    # `model` is the design again, under the name it had first.
    call = call, data = data, design = design, model = design, coefficients = beta, logLik = ll, K = K,
    npar = design$npar, nobs = n, AICc = .aicc(ll, K, n), QAICc = .aicc(ll, K, n, chat), chat = chat, vcov = V, hessian = H,
    estimability = ea[c("K", "eigenvalues", "confounded", "unidentified", "sets", "boundary", "N_identifiable",
                        "N_note", "coefficients", "nullspace", "flat", "interior", "threshold")],
    reals = realTable, jacobian = J, converged = converged, message = best$message, note = note,
    gradient = objective$kind, evaluations = as.integer(before + .model_evaluations(model)),
    optimiser_evaluations = sum(vapply(runs, function(r) r$evaluations, 0L)),
    starts = vapply(runs, function(r) -r$value, 0), model_objects = .kept_models(model, model0)
  ), class = "cohmix_fit", analysis = ea)
}
