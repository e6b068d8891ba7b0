# The limits of the reals table: Wald limits where they hold, the profile
# likelihood's where a Wald limit is known to fall short.
#
# A Wald limit on a real's link scale, eta -+ z se, stands for the point
# where the profile log-likelihood has fallen by z^2 / 2 (1.92 at 95%). It
# falls short where the log-likelihood is far from quadratic on that scale:
# N in a mixture, whose profile can level off below the maximum by less
# than 1.92 as N grows (a class that could hide more animals), and with it
# the class weights and the capture of each class; a survival near 1 with
# few animals, whose profile stays high up to 1; any real estimated from a
# handful of events. There the Wald interval is too short: in 2-class fits
# whose profile of N has no upper limit it printed N 907 [858, 981], and
# the Wald interval of a survival of 0.97 with some 50 animals seen covered
# 70-84%. The limits of those reals are checked (the survival and capture
# probabilities whose SE on the link scale exceeds .wald_checked_se, a
# scale on which a probability rests on some ten events, and in a mixture
# N and the class weights as well): the profile log-likelihood is taken at
# each Wald limit, the other coefficients re-maximised. Where it has not
# fallen to its target, the profile limit lies further out, and it takes
# the Wald limit's place; the row's `limits` says so. A checked row thus
# has, on each side, the outer of the two limits: a rule that kept a Wald
# limit the profile found a little short (a fall of 1.44 instead of 1.92,
# say) would keep it in just the fits whose estimate lies furthest from
# the truth, and there the intervals missed it in most (README,
# validation). Unchecked rows keep their Wald limits: with few animals
# unseen and p high, the profile limits of N cover less than the Wald ones,
# and the entries' Wald limits cover as they should.

.wald_checked_se <- 0.3

# The checks stop when they have taken .wald_check_budget times the
# optimiser's own evaluations of the fit, or .wald_check_work evaluations
# per coefficient if more. A profile point takes one to two evaluations per
# coefficient, each the dearer the larger the model: 30 vole nights of
# Phi(~time) p(~time) (88 coefficients) are checked whole in some 40000
# evaluations, while in a model of 300 a profile point costs a third of
# the fit itself. N of a mixture is checked first, then the most imprecise
# reals; those left keep their Wald limits, said to be unchecked.
.wald_check_budget <- 10
.wald_check_work <- 5e6

# The fall of the profile log-likelihood at a limit below which the limit
# falls short, at confidence level `level`: its target.
.wald_failing_drop <- function(level) stats::qchisq(level, 1) / 2

# Whether a real's Wald limits are checked: the survival and capture
# probabilities whose SE on the link scale exceeds .wald_checked_se, and in
# a mixture N and the class weights as well. The Wald limits of N on
# log(N - R) hold in one class (it is the profile's that fall short there
# with few animals unseen), and those of the entries hold too (README,
# validation).
.wald_suspect <- function(design, parameter, seEta) {
  !is.na(seEta) & ((parameter %in% c("Phi", "p") & seEta > .wald_checked_se) |
                     (design$nClass > 1L & parameter %in% c("Phi", "p", "N", "pi")))
}

# The rows of the reals table whose Wald limits are checked: estimated, with
# an SE and finite limits, and suspect (.wald_suspect).
.wald_suspects <- function(fit) {
  tab <- fit$reals
  R <- .N_offset(fit$design)[tab$group]
  seLink <- rep(NA_real_, nrow(tab))
  for (nm in unique(tab$parameter)) {
    i <- tab$parameter == nm
    seLink[i] <- .link_se(.report_link(nm), tab$estimate[i], tab$se[i], if (nm == "N") R[i] else 0)
  }
  given <- !is.na(tab$se) & is.finite(tab$lcl) & is.finite(tab$ucl) & is.na(tab$note)
  rows <- which(given & .wald_suspect(fit$design, tab$parameter, seLink))
  # N of a mixture first, then the most imprecise.
  rows[order(tab$parameter[rows] != "N", -seLink[rows])]
}

# The Wald limits `wald` (lcl, ucl on the real's scale) of the quantity q
# (.profile_quantity) checked at `level`: the profile log-likelihood at each
# (on the quasi-likelihood's scale when c-hat is above 1), and the profile
# limit in place of each that does not hold. Returns the limits, the two
# falls, which sides were replaced and whether the check was made.
.wald_or_profile <- function(fit, objective, q, wald, level, metric) {
  unchecked <- list(lcl = wald$lcl, ucl = wald$ucl, drop = c(NA_real_, NA_real_), fails = c(FALSE, FALSE),
                    checked = FALSE)
  # A check that cannot be made (a re-maximisation that fails) leaves the
  # Wald limits, said to be unchecked.
  tryCatch(.wald_or_profile_at(fit, objective, q, wald, level, metric, unchecked), error = function(e) unchecked)
}

.wald_or_profile_at <- function(fit, objective, q, wald, level, metric, unchecked) {
  beta <- fit$coefficients
  z <- stats::qnorm(1 - (1 - level) / 2)
  th0 <- q$theta(beta)
  a <- drop(q$constraint(th0)$jacobian(beta))
  Va <- drop(fit$vcov %*% a)
  seEta <- sqrt(sum(a * Va))
  if (!is.finite(th0) || !is.finite(seEta) || seEta <= 0) return(unchecked)
  # A Wald limit at or beyond the end of the profile's search (a logit of
  # 15) reaches as far as the profile could: it holds. The profile point is
  # started where the first-order profile path puts it (the coefficients'
  # conditional mean given the quantity) and, in a mixture, whose surface
  # has ridges that a linear start can miss by far (N's profile at 1081
  # found 33.7 below the maximum from there, 1.1 by the profile's own
  # walk), also from the optimum itself; the higher maximum counts.
  at <- lapply(c(-1, 1), function(side) {
    step <- side * z * seEta
    if (side * (th0 + step - q$limits[[(side + 3) / 2]]) >= 0) return(list(theta = th0 + step, logLik = -Inf))
    starts <- c(list(beta + step * Va / seEta^2), if (fit$design$nClass > 1L) list(beta))
    best <- NULL
    for (s in starts) {
      r <- .profile_point(fit$design, objective, q, th0 + step, s, list(), metric)
      if (is.null(best) || (is.finite(r$logLik) && !(r$logLik <= best$logLik))) best <- r
    }
    list(theta = th0 + step, beta = best$beta, logLik = best$logLik)
  })
  drop <- vapply(at, function(p) if (is.finite(p$logLik)) (fit$logLik - p$logLik) / fit$chat else Inf, 0)
  fails <- drop < .wald_failing_drop(level)
  out <- list(lcl = wald$lcl, ucl = wald$ucl, drop = drop, fails = fails, checked = TRUE)
  if (any(fails)) {
    # The limit to a millionth on its link scale, enough for a table, from
    # the profile points at the Wald limits.
    pr <- .profile_limits(fit, objective, q, level, list(), sides = c(-1, 1)[fails], scale = fit$chat, tol = 1e-6,
                          known = at[fails & is.finite(drop)])
    if (fails[[1]]) out$lcl <- pr$lower
    if (fails[[2]]) out$ucl <- pr$upper
  }
  out
}

# The reals table of a fit with its Wald limits checked at `level` (the
# table's, 0.95), each suspect row by .wald_or_profile; with `check` FALSE
# the suspect rows keep their Wald limits, marked unchecked. Returns the fit with
# `reals` updated (limits and the `limits` column) and `limits`, one row per
# checked real: label, the fall of the profile at the lower and upper Wald
# limit, and which limits came from the profile.
.checked_limits <- function(fit, objective, level = 0.95, check = TRUE) {
  rows <- .wald_suspects(fit)
  if (!length(rows) || !is.finite(fit$logLik)) return(fit)
  model0 <- .fit_model0(fit)
  metric <- .factored_metric(fit$design)
  budget <- objective$count() + max(.wald_check_work / max(1, fit$npar), .wald_check_budget * fit$optimiser_evaluations)
  if (!check) budget <- -Inf
  checked <- lapply(rows, function(i) {
    q <- .profile_quantity(fit, fit$reals$label[[i]], model0)
    if (!is.na(q$note)) return(NULL)
    wald <- list(lcl = fit$reals$lcl[[i]], ucl = fit$reals$ucl[[i]])
    r <- if (objective$count() < budget) .wald_or_profile(fit, objective, q, wald, level, metric) else
      list(lcl = wald$lcl, ucl = wald$ucl, drop = c(NA_real_, NA_real_), fails = c(FALSE, FALSE), checked = FALSE)
    data.frame(row = i, label = fit$reals$label[[i]], drop_lower = r$drop[[1]], drop_upper = r$drop[[2]],
               profile_lower = r$fails[[1]], profile_upper = r$fails[[2]], lcl = r$lcl, ucl = r$ucl,
               checked = r$checked, stringsAsFactors = FALSE)
  })
  checked <- do.call(rbind, checked)
  if (is.null(checked)) return(fit)
  at <- checked$row
  fit$reals$lcl[at] <- checked$lcl
  fit$reals$ucl[at] <- checked$ucl
  kind <- .profile_limit_kind(checked$profile_lower, checked$profile_upper)
  kind[!checked$checked] <- "Wald, unchecked"
  fit$reals$limits[at] <- ifelse(is.na(kind), fit$reals$limits[at], kind)
  fit$limits <- checked[c("label", "drop_lower", "drop_upper", "profile_lower", "profile_upper", "checked")]
  fit
}

# How the limits came from the profile (the `limits` column of the reals):
# "profile" for both, "profile lower" or "profile upper" for one (the other
# is Wald's); NA for neither. A limit the profile did not find is NA.
.profile_limit_kind <- function(lower, upper) {
  ifelse(lower & upper, "profile", ifelse(lower, "profile lower", ifelse(upper, "profile upper", NA_character_)))
}

# Limits of rows of the reals table at `level`: the table's at 0.95; at
# another level the Wald limits, those of the rows the fit checked
# (fit$limits) checked again at that level. confint() and predict() give
# these.
.table_limits <- function(fit, rows, level) {
  tab <- fit$reals[rows, , drop = FALSE]
  if (level == 0.95) return(list(lcl = tab$lcl, ucl = tab$ucl))
  ci <- .real_limits(tab$parameter, tab$estimate, tab$se, level, .N_offset(fit$design)[tab$group])
  again <- which(tab$label %in% fit$limits$label[!(fit$limits$checked %in% FALSE)])
  if (!length(again)) return(ci)
  # A lambda fitted as recruitment is checked in its working fit, as the
  # fit checked it (its checked reals are survival, capture, N and the class
  # weights, the same in both writings).
  pf <- .derived_fit(fit)
  objective <- .objective(.fit_model(pf, .threads()), pf$gradient)
  model0 <- .fit_model0(pf)
  metric <- .factored_metric(pf$design)
  for (j in again) {
    r <- .wald_or_profile(pf, objective, .profile_quantity(pf, tab$label[[j]], model0),
                          list(lcl = ci$lcl[[j]], ucl = ci$ucl[[j]]), level, metric)
    ci$lcl[[j]] <- r$lcl
    ci$ucl[[j]] <- r$ucl
  }
  ci
}
