# Profile-likelihood limits. The constrained maximisation that they and
# the estimability analysis rest on is the optimiser driver's (fit-optimise.R).
#
# A quantity theta(beta) is profiled on its link scale: the logit of Phi,
# p and the shares pent and pi, log(N - R) for N (per group or in total),
# the coefficient itself for a coefficient. The profile log-likelihood at
# theta0 is the maximum of logL(beta) over the coefficients with
# theta(beta) = theta0; each limit is where it falls
# qchisq(level, 1) / 2 below the maximum (Venzon and Moolgavkar 1988 find
# the same points by a Newton scheme; here each one is a root of the
# profile, bracketed by steps out from the estimate and refined by
# uniroot, every profile point warm-started from the nearest one already
# found).

# How far an endpoint's profile log-likelihood may miss its target (or
# rise above the maximum) and still be reported: a hundredth of a unit,
# half a percent of the drop qchisq(0.95, 1) / 2.
.profile_tolerance <- 0.01

# The largest N at which the log-likelihood still has digits for a
# profile. Its terms log N! - log (N - R)! and (N - R) log P0 are each of
# the order N log N, and their difference in double precision carries a
# rounding error of about 4 eps N log N; beyond the N where that reaches a
# thousandth of a unit, the profile is noise.
.N_digits_limit <- function(R) {
  f <- function(logN) log(4 * .Machine$double.eps) + logN + log(logN) - log(1e-3)
  max(exp(stats::uniroot(f, c(log(10), 100))$root), 2 * R + 10)
}

# Why the real on row `r` of the reals table has no profile: fixed, on an
# interval of length 0, or flat (confounded, not estimable); NA where it
# has one.
.no_profile_note <- function(r) {
  if (r$how %in% c("fixed", "interval 0")) return(r$how)
  if (!is.na(r$note) && r$note %in% c("confounded", "not estimable")) {
    return(sprintf("%s: the profile is flat", r$note))
  }
  NA_character_
}

# The quantity to profile named by `parm`: a real (its label), "N" for the
# total over groups, or a coefficient. Returns theta() on the link scale,
# the constraint that fixes it, the back-transformation, and the limits of
# the search with the value reported when an endpoint reaches one.
.profile_quantity <- function(fit, parm, model0) {
  design <- fit$design
  tab <- fit$reals
  beta <- fit$coefficients
  npar <- length(beta)
  q <- .new_quantity(parm)
  row <- function(par, cell) replace(numeric(npar), par$beta, par$X[cell, ])
  if (parm %in% tab$label) {
    r <- tab[match(parm, tab$label), ]
    par <- design$params[[r$parameter]]
    cell <- match(parm, par$label)
    q$estimate <- r$estimate
    q$note <- .no_profile_note(r)
    if (!is.na(q$note)) return(q)
    link <- .report_link(r$parameter)
    if (!.multinomial(par)) {
      offset <- if (r$parameter == "N") .N_offset(design)[[par$index$g[[cell]]]] else 0
      q <- .linear_real_quantity(q, r$parameter, row(par, cell), offset)
      if (r$parameter == "N") {
        # An N that runs away (a class never caught) has no upper limit.
        if (!is.na(r$note) && grepl("not identifiable", r$note, fixed = TRUE)) {
          q$limits[[2]] <- sum(q$row * beta)
          q$atLimit[[2]] <- Inf
          q$limitNote[[2]] <- paste("no upper limit:", r$note)
        }
      }
    } else {
      # A share of a multinomial set, on its report link (the logit):
      # d logit(v) = dv / (v (1 - v)).
      nm <- r$parameter
      q$theta <- function(b) link$linkfun(.model_reals(model0, b)[[nm]][[cell]])
      q$gradient <- function(b) {
        v <- .model_reals(model0, b)[[nm]][[cell]]
        .model_jacobian(model0, b)[[nm]][cell, ] / link$slope(v)
      }
      q$back <- link$linkinv
      q$limits <- link$search
      q$atLimit <- link$range()
    }
  } else if (parm == "N" && design$nGroup > 1L) {
    total <- .N_total(fit)
    Rtot <- total$floor
    q$estimate <- total$estimate
    # An N on the boundary (at R) is estimated and has a profile; only a
    # confounded or unidentified one makes the total's profile flat.
    if (any(tab$note[tab$parameter == "N"] %in% c("confounded", "not estimable"))) {
      q$note <- "not estimable: the profile is flat"
      return(q)
    }
    link <- .report_link("N")
    q$theta <- function(b) link$linkfun(sum(.model_reals(model0, b)$N), Rtot)
    q$gradient <- function(b) colSums(.model_jacobian(model0, b)$N) / link$slope(sum(.model_reals(model0, b)$N), Rtot)
    q$back <- function(t) link$linkinv(t, Rtot)
    q <- .N_search(q, Rtot)
    # A group's N that runs away leaves the total no upper limit.
    runaway <- grepl("not identifiable", tab$note[tab$parameter == "N"], fixed = TRUE)
    if (any(runaway)) {
      q$limits[[2]] <- q$theta(beta)
      q$atLimit[[2]] <- Inf
      q$limitNote[[2]] <- paste("no upper limit:", tab$note[tab$parameter == "N"][runaway][[1]])
    }
  } else if (parm %in% names(beta)) {
    j <- match(parm, names(beta))
    q$estimate <- beta[[j]]
    ea <- fit$estimability$coefficients
    if (!is.null(ea) && identical(ea$note[[j]], "confounded")) {
      q$note <- "confounded: the profile is flat"
      return(q)
    }
    q$linear <- TRUE
    q$row <- replace(numeric(npar), j, 1)
    q$back <- identity
  } else {
    stop(sprintf("'parm' has '%s', which is neither a real parameter (%s), \"N\" (the total over groups) nor a coefficient",
                 parm, paste(utils::head(tab$label, 6L), collapse = ", ")), call. = FALSE)
  }
  .finish_quantity(q)
}

# A quantity to profile, before it is told what it is.
.new_quantity <- function(parm) {
  list(parm = parm, note = NA_character_, linear = FALSE, limits = c(-Inf, Inf),
       atLimit = c(NA_real_, NA_real_), excursion = 50, maxStep = Inf)
}

# A real of `parameter` with a link of its own (not a share), held on its
# linear predictor `row` (the coefficients' weights), with N's offset R.
# A lambda below survival has no population (the objective is -Inf there),
# which ends the search on that side.
.linear_real_quantity <- function(q, parameter, row, offset = 0) {
  link <- .report_link(parameter)
  q$linear <- TRUE
  q$row <- row
  q$back <- function(t) link$linkinv(t, offset)
  if (parameter == "N") return(.N_search(q, offset))
  q$limits <- link$search
  q$atLimit <- link$range(offset)
  q
}

# The quantity's value on its scale and its constraint, from its row (a
# linear one) or its theta() and gradient().
.finish_quantity <- function(q) {
  if (q$linear) {
    rr <- q$row
    q$theta <- function(b) sum(rr * b)
    q$constraint <- function(t) .linear_constraint(rr, t)
  } else {
    th <- q$theta
    dth <- q$gradient
    q$constraint <- function(t) list(value = th, target = t, linear = FALSE,
                                     jacobian = function(b) matrix(dth(b), 1L))
  }
  q
}

# The search for N, R animals seen: down to N - R = 1e-8 (the lower limit
# R), up to the N where the log-likelihood has digits left. A profile
# still above its target there has no upper limit: Inf, with the reason.
.N_search <- function(q, R) {
  top <- .N_digits_limit(R)
  q$limits <- c(log(1e-8), log(top - R))
  q$atLimit <- c(R, Inf)
  q$excursion <- Inf
  q$maxStep <- 1
  q$limitNote <- c(NA_character_, sprintf(paste0(
    "no upper limit: the profile stays above its target up to N = %.3g, beyond which ",
    "log N! - log (N - R)! has no digits left in double precision"), top))
  q
}

# The profile log-likelihood of the quantity q at theta = t: the maximum
# over the coefficients with q held there, from `start` (its saturated links
# brought inside first, .desaturate).
.profile_point <- function(design, objective, q, t, start, control, metric) {
  r <- .constrained_maximum(objective, .desaturate(design, start, metric), q$constraint(t), control, metric)
  # The constraint can fail to be met again at the optimiser's last point.
  if (is.null(r$beta)) r <- list(beta = start, logLik = -Inf, converged = FALSE, message = "constraint not met")
  r
}

# The profile limits of one quantity: both endpoints (or those of `sides`,
# -1 lower and 1 upper) of {theta: 2 (logL_max - profile) <= scale
# qchisq(level, 1)}, with the profile log-likelihood reached at each; scale
# is the c-hat of a quasi-likelihood (1 for cohmix_profile()) and `tol`
# the relative tolerance of each endpoint on its link scale. `known` may
# hold profile points already found inside the interval (a list of
# theta, beta, logLik): the search on their side starts from them, with a
# first step to where the signed root of the fall, nearly linear in theta,
# reaches its target.
.profile_limits <- function(fit, objective, q, level, control, sides = c(-1, 1), scale = 1, tol = 1e-9,
                            known = NULL) {
  out <- list(parm = q$parm, estimate = q$estimate, lower = NA_real_, upper = NA_real_,
              logLik_lower = NA_real_, logLik_upper = NA_real_, note = q$note)
  llMax <- fit$logLik
  target <- llMax - scale * stats::qchisq(level, 1) / 2
  out$target <- target
  if (!is.na(q$note)) return(out)
  beta <- fit$coefficients
  th0 <- q$theta(beta)
  a <- drop(q$constraint(th0)$jacobian(beta))
  se <- sqrt(max(0, sum(a * (fit$vcov %*% a)) / fit$chat))
  step0 <- if (is.finite(se) && se > 1e-8) 1.2 * stats::qnorm(1 - (1 - level) / 2) * se else 1
  # With N barely above R the SE of log(N - R) is huge (the delta method
  # divides by N - R): a first step of that size lands at N - R of 1e20 or
  # more, where log N! - log (N - R)! and (N - R) log P0 cancel to noise and
  # the log-likelihood means nothing. For N the steps start at most at 1 (a
  # factor e in N - R) and double up to the excursion.
  step0 <- min(step0, q$maxStep)
  metric <- .link_metric(fit$design)
  # Profile points found so far, to warm-start the next from the nearest.
  pts <- c(list(list(theta = th0, beta = beta, logLik = llMax)), known)
  profile <- function(t) {
    near <- pts[[which.min(vapply(pts, function(p) abs(p$theta - t), 0))]]
    r <- .profile_point(fit$design, objective, q, t, near$beta, control, metric)
    if (is.finite(r$logLik)) pts[[length(pts) + 1L]] <<- list(theta = t, beta = r$beta, logLik = r$logLik)
    r$logLik
  }
  # The fall's square root less its target's, sqrt(llMax - profile) -
  # sqrt(llMax - target): nearly linear in theta (exactly so for a
  # quadratic log-likelihood), 0 at the endpoints.
  rootTarget <- sqrt(llMax - target)
  rootOf <- function(ll) min(sqrt(max(0, llMax - ll)), .wall_root) - rootTarget
  notes <- character(0)
  for (side in sides) {
    end <- if (side < 0) "lower" else "upper"
    limit <- q$limits[[if (side < 0) 1L else 2L]]
    tIn <- min(max(th0, q$limits[[1]]), q$limits[[2]])
    # An estimate beyond the search limit (a saturated boundary) is its own
    # endpoint on that side.
    if (side * (th0 - limit) >= 0) {
      why <- q$limitNote[[if (side < 0) 1L else 2L]]
      out[[end]] <- q$atLimit[[if (side < 0) 1L else 2L]]
      out[[paste0("logLik_", end)]] <- llMax
      notes <- c(notes, if (is.null(why) || is.na(why)) sprintf("%s limit at the bound", end) else why)
      next
    }
    h <- step0
    inner <- Filter(function(p) side * (p$theta - th0) > 0 && p$logLik >= target, known)
    if (length(inner)) {
      p <- inner[[which.max(vapply(inner, function(p) side * (p$theta - th0), 0))]]
      tIn <- p$theta
      fall <- max(llMax - p$logLik, 1e-8)
      h <- min(abs(tIn - th0) * (sqrt((llMax - target) / fall) - 1) * 1.05 + 1e-8, q$excursion)
      # Secant steps on the fall's square root from the estimate and that
      # point: nearly linear, it gives the endpoint in two or three profile
      # points; a step that leaves the search or turns back leaves the rest
      # to the bracketing search below. Not for N, whose search walks by
      # steps of at most a factor e in N - R: a long step to where
      # log N! - log (N - R)! loses its digits would mislead the search;
      # nor in a mixture, whose profile has ridges that points warm-started
      # from afar can miss.
      end1 <- if (is.infinite(q$maxStep) && fit$design$nClass == 1L) {
        .secant_endpoint(profile, rootOf, th0, -rootTarget, p$theta, rootOf(p$logLik), side, limit, tol, target)
      }
      if (!is.null(end1)) {
        out[[end]] <- q$back(end1$theta)
        out[[paste0("logLik_", end)]] <- end1$logLik
        next
      }
    }
    tOut <- NA_real_
    llOut <- NA_real_
    for (it in seq_len(40L)) {
      t <- tIn + side * h
      if (side * (t - limit) >= 0) t <- limit
      ll <- profile(t)
      if (ll < target) {
        tOut <- t
        llOut <- ll
        break
      }
      tIn <- t
      if (t == limit || abs(t - th0) > q$excursion) break
      h <- 2 * h
    }
    if (is.na(tOut)) {
      if (tIn == limit) {
        why <- q$limitNote[[if (side < 0) 1L else 2L]]
        # The profile at the limit, found by the search's last step.
        ll <- pts[[which.min(vapply(pts, function(p) abs(p$theta - limit), 0))]]$logLik
        if (is.finite(ll) && ll > llMax + .profile_tolerance) {
          notes <- c(notes, .above_maximum(end, ll - llMax))
          next
        }
        out[[end]] <- q$atLimit[[if (side < 0) 1L else 2L]]
        out[[paste0("logLik_", end)]] <- ll
        notes <- c(notes, if (is.null(why) || is.na(why)) sprintf("%s limit at the bound", end) else why)
      } else {
        notes <- c(notes, sprintf("the profile does not fall to the %s target", end))
      }
      next
    }
    llIn <- pts[[which.min(vapply(pts, function(p) abs(p$theta - tIn), 0))]]$logLik
    # The root of the fall's square root (rootOf), not of the fall itself:
    # nearly quadratic, the fall makes the root finder's secant steps creep.
    # The point out may lie beyond a wall of the model (lambda below its
    # survival), where the profile is -Inf: rootOf takes it as a large
    # number, as uniroot would, without warning the user of it.
    root <- stats::uniroot(function(t) rootOf(profile(t)), sort(c(tIn, tOut)),
                           f.lower = if (tIn < tOut) rootOf(llIn) else rootOf(llOut),
                           f.upper = if (tIn < tOut) rootOf(llOut) else rootOf(llIn),
                           tol = tol * max(1, abs(tOut)), maxiter = 200L)
    # Only an endpoint whose profile log-likelihood meets its target is
    # reported; one that misses it (a noisy or stalled re-maximisation) is
    # NA with the miss shown.
    # The profile there as evaluated (it may lie above the maximum, which
    # rootOf does not tell), or -Inf beyond a wall.
    near <- pts[[which.min(vapply(pts, function(p) abs(p$theta - root$root), 0))]]
    llEnd <- if (near$theta == root$root) near$logLik else if (root$f.root + rootTarget >= .wall_root) -Inf else
      llMax - (root$f.root + rootTarget)^2
    if (!is.finite(llEnd) || llEnd > llMax + .profile_tolerance) {
      notes <- c(notes, .above_maximum(end, llEnd - llMax))
      next
    }
    if (abs(llEnd - target) > .profile_tolerance) {
      notes <- c(notes, sprintf("%s limit not found: the profile log-likelihood there misses its target by %.3g",
                                end, llEnd - target))
      next
    }
    out[[end]] <- q$back(root$root)
    out[[paste0("logLik_", end)]] <- llEnd
  }
  if (length(notes)) out$note <- paste(notes, collapse = "; ")
  out
}

# The square root of the fall that stands for a profile of -Inf, beyond a
# wall of the model.
.wall_root <- 1e150

# An endpoint by secant steps on f = rootOf(profile(theta)) from the points
# (t0, f0) and (t1, f1) on `side` of the estimate: accepted, with the next
# step, when that step would move it by less than `tol` (relative to
# max(1, |theta|)) and its profile meets `target` within .profile_tolerance. NULL when a step
# leaves the search's `limit`, turns back past the estimate, or lands where
# the profile is not finite, or after eight steps.
.secant_endpoint <- function(profile, rootOf, t0, f0, t1, f1, side, limit, tol, target) {
  start <- t0
  for (it in seq_len(8L)) {
    if (!(f1 != f0)) return(NULL)
    t <- t1 - f1 * (t1 - t0) / (f1 - f0)
    if (!is.finite(t) || side * (t - start) <= 0 || side * (t - limit) >= 0) return(NULL)
    ll <- profile(t)
    if (!is.finite(ll)) return(NULL)
    f <- rootOf(ll)
    nextStep <- if (f != f1) f * (t - t1) / (f - f1) else Inf
    if (abs(nextStep) <= tol * max(1, abs(t)) && abs(ll - target) <= .profile_tolerance) {
      # That last step, not taken: its error is of the order of the square
      # of this one's.
      return(list(theta = t - nextStep, logLik = ll))
    }
    t0 <- t1
    f0 <- f1
    t1 <- t
    f1 <- f
  }
  NULL
}

#' Profile-likelihood confidence intervals
#'
#' Intervals for real parameters, N (per group and in total) and
#' coefficients from the profile log-likelihood: the set of values
#' \eqn{\theta_0} of the quantity for which
#' \eqn{2\{\log L(\hat\beta) - \max_{\theta(\beta) = \theta_0} \log L(\beta)\}
#' \le \chi^2_{1}(\mathrm{level})}. Each endpoint is found by
#' re-maximising the log-likelihood over the other coefficients with the
#' quantity held fixed (with the analytic gradient when the fit used it),
#' bracketing the point where the profile falls by
#' \eqn{\chi^2_1(\mathrm{level})/2} and refining it by [uniroot()].
#' Unlike Wald intervals they follow the shape of the likelihood, which
#' matters for N, for small samples and near the boundary.
#'
#' The quantity is held fixed on its link scale: the logit of Phi, p, pent
#' and pi (an entry probability or class weight as a share of its set),
#' log(N - R) for N, where R is the number of animals seen in the group, so
#' that N is never below R. A lower limit for N that reaches R is reported
#' as R; a limit of a probability that reaches 0 or 1 is reported as such.
#' Parameters that are not estimable (see [cohmix_estimability()]) have a
#' flat profile and get `NA`.
#'
#' Only endpoints that were found are reported: an endpoint whose profile
#' log-likelihood misses the target by more than 0.01, or where the profile
#' rises above the fit's maximum, is `NA` with the reason in `note`. The
#' search for N goes up to the N at which \eqn{\log N! - \log (N - R)!}
#' still has digits in double precision (where \eqn{4 \epsilon N \log N}
#' reaches \eqn{10^{-3}}, about \eqn{4.6 	imes 10^{10}}); a profile still
#' above its target there has no upper limit, reported as `Inf` with that
#' reason (as in mixtures where a class may hide unseen animals).
#'
#' @param fit a `cohmix_fit` object.
#' @param parm labels of real parameters (as in `fit$reals$label`, e.g.
#'   `"Phi"`, `"p[3]"`, `"N[male]"`), `"N"` for the total over groups, or
#'   coefficient names; default all reals.
#' @param level confidence level.
#' @param control list passed to [stats::nlminb()] for each re-maximisation.
#' @param threads threads for the evaluations of a large study (see
#'   [cohmix_fit()]); the same results for every number.
#' @return A data frame, one row per `parm`: `parm`, `estimate`, `lower`,
#'   `upper`, `logLik_lower` and `logLik_upper` (the profile log-likelihood
#'   at each endpoint), `target` (the log-likelihood the endpoints aim at,
#'   \eqn{\log L(\hat\beta) - \chi^2_1(\mathrm{level})/2}) and `note`
#'   (a limit at a bound, a flat profile).
#' @references
#' Venzon, D. J. and Moolgavkar, S. H. (1988) A method for computing
#' profile-likelihood-based confidence intervals. *Applied Statistics* 37,
#' 87--94.
#'
#' Cormack, R. M. (1992) Interval estimation for mark-recapture studies of
#' closed populations. *Biometrics* 48, 567--576.
#' @seealso [confint.cohmix_fit()]
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds)
#' cohmix_profile(fit, c("N", "Phi"))
#' @export
cohmix_profile <- function(fit, parm = NULL, level = 0.95, control = list(), threads = NULL) {
  .check_control(control)
  threads <- .threads(threads)
  .check_fit(fit)
  .check_level(level)
  if (is.null(parm)) parm <- fit$reals$label
  if (!is.character(parm) || !length(parm)) stop("'parm' must be a character vector of labels", call. = FALSE)
  if (!is.finite(fit$logLik)) stop("the fit has no finite log-likelihood to profile", call. = FALSE)
  # lambda fitted as recruitment is profiled in its working fit, where no
  # re-maximisation meets a wall (fit-growth.R).
  pf <- .derived_fit(fit)
  objective <- .objective(.fit_model(pf, threads), pf$gradient)
  on.exit(.release_threads(objective$model), add = TRUE)
  model0 <- .fit_model0(pf)
  rows <- lapply(parm, function(p) {
    q <- if (identical(pf, fit)) .profile_quantity(fit, p, model0) else .growth_profile_quantity(fit, p, model0)
    as.data.frame(.profile_limits(pf, objective, q, level, control), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out <- out[c("parm", "estimate", "lower", "upper", "logLik_lower", "logLik_upper", "target", "note")]
  rownames(out) <- NULL
  attr(out, "level") <- level
  out
}

.above_maximum <- function(end, excess) {
  if (!is.finite(excess)) return(sprintf("%s limit not found: the profile log-likelihood is not finite there", end))
  sprintf(paste0("%s limit not found: the profile rises %.3g above the fit's maximum ",
                 "(the fit did not reach its optimum; refit from other starts)"), end, excess)
}

# confint(method = "profile"): the limits as a matrix, the details kept as
# an attribute.
.profile_confint <- function(fit, parm, level, ...) {
  prof <- cohmix_profile(fit, parm, level, ...)
  out <- cbind(prof$lower, prof$upper)
  dimnames(out) <- list(prof$parm, sprintf("%.1f %%", 100 * c((1 - level) / 2, 1 - (1 - level) / 2)))
  attr(out, "profile") <- prof
  out
}
