# The limits of the reals table: Wald limits where they hold, checked
# against the profile likelihood where they are known to fail.
#
# A Wald limit on a real's link scale, eta -+ z se, stands for the point
# where the profile log-likelihood has fallen by z^2 / 2 (1.92 at 95%). It
# fails where the log-likelihood is far from quadratic on that scale: N in
# a mixture, whose profile can level off below the maximum by less than
# 1.92 as N grows (a class that could hide more animals); a survival near 1
# with few animals, whose profile stays high up to 1; a class's capture
# probability. There the Wald interval is finite and too short: in 2-class
# fits whose profile of N has no upper limit it printed N 907 [858, 981],
# and a Wald interval of Phi with some 50 animals seen covered 70-84%. The
# check is made on each limit of the reals that can fail so (every N of a
# mixture, and every real whose SE on its link scale exceeds
# .wald_checked_se, a scale on which a real with as much information is
# estimated from a handful of events): the profile log-likelihood is taken
# at the Wald limit, the other coefficients re-maximised. When it has
# fallen by less than the drop whose one-sided tail is .wald_tail_factor
# times the nominal one (1.44 at 95%, a tail of 4.5% for 2.5%), that limit
# does not hold, and the profile limit takes its place, which the row's
# `limits` says. Elsewhere the Wald limit stays, even where the profile's would
# differ: with few animals unseen and p high the profile limits of N and p
# cover less than the Wald ones (README, validation).

.wald_checked_se <- 0.5
.wald_tail_factor <- 1.8

# The fall of the profile log-likelihood at a limit below which the limit
# does not hold, at confidence level `level`.
.wald_failing_drop <- function(level) stats::qnorm(1 - .wald_tail_factor * (1 - level) / 2)^2 / 2

# Whether a real's Wald limits are checked: an N of a mixture, or any other
# real whose SE on its link scale exceeds .wald_checked_se (the Wald limits
# of N on log(N - R) hold in one class, where it is the profile's that fall
# short with few animals unseen).
.wald_suspect <- function(design, parameter, seEta) {
  !is.na(seEta) & ifelse(parameter == "N", design$nClass > 1L, seEta > .wald_checked_se)
}

# The rows of the reals table whose Wald limits are checked: estimated, with
# an SE and finite limits, and suspect (.wald_suspect).
.wald_suspects <- function(fit) {
  tab <- fit$reals
  R <- .N_offset(fit$design)[tab$group]
  seLink <- vapply(seq_len(nrow(tab)), function(i) {
    if (is.na(tab$se[[i]])) return(NA_real_)
    link <- .report_link(tab$parameter[[i]])
    off <- if (tab$parameter[[i]] == "N") R[[i]] else 0
    tab$se[[i]] / link$mu.eta(link$linkfun(tab$estimate[[i]], off), off)
  }, 0)
  given <- !is.na(tab$se) & is.finite(tab$lcl) & is.finite(tab$ucl) & is.na(tab$note)
  which(given & .wald_suspect(fit$design, tab$parameter, seLink))
}

# The Wald limits `wald` (lcl, ucl on the real's scale) of the quantity q
# (.profile_quantity) checked at `level`: the profile log-likelihood at each
# (on the quasi-likelihood's scale when c-hat is above 1), started where
# the first-order profile path puts it (the coefficients' conditional mean
# given the quantity), and the profile limit in place of each that does not
# hold. Returns the limits, the two falls and which sides were replaced.
.wald_or_profile <- function(fit, objective, q, wald, level, metric) {
  beta <- fit$coefficients
  z <- stats::qnorm(1 - (1 - level) / 2)
  th0 <- q$theta(beta)
  a <- drop(q$constraint(th0)$jacobian(beta))
  Va <- drop(fit$vcov %*% a)
  seEta <- sqrt(sum(a * Va))
  drop <- vapply(c(-1, 1), function(side) {
    step <- side * z * seEta
    r <- .profile_point(fit$design, objective, q, th0 + step, beta + step * Va / seEta^2, list(), metric)
    if (is.finite(r$logLik)) (fit$logLik - r$logLik) / fit$chat else Inf
  }, 0)
  fails <- drop < .wald_failing_drop(level)
  out <- list(lcl = wald$lcl, ucl = wald$ucl, drop = drop, fails = fails)
  if (any(fails)) {
    pr <- .profile_limits(fit, objective, q, level, list(), sides = c(-1, 1)[fails], scale = fit$chat)
    if (fails[[1]]) out$lcl <- pr$lower
    if (fails[[2]]) out$ucl <- pr$upper
  }
  out
}

# The reals table of a fit with its Wald limits checked at `level` (the
# table's, 0.95), each suspect row by .wald_or_profile. Returns the fit with
# `reals` updated (limits and the `limits` column) and `limits`, one row per
# checked real: label, the fall of the profile at the lower and upper Wald
# limit, and which limits came from the profile.
.checked_limits <- function(fit, objective, level = 0.95) {
  rows <- .wald_suspects(fit)
  if (!length(rows) || !is.finite(fit$logLik)) return(fit)
  model0 <- .fit_model0(fit)
  metric <- .link_metric(fit$design)
  checked <- lapply(rows, function(i) {
    q <- .profile_quantity(fit, fit$reals$label[[i]], model0)
    if (!is.na(q$note)) return(NULL)
    r <- .wald_or_profile(fit, objective, q, list(lcl = fit$reals$lcl[[i]], ucl = fit$reals$ucl[[i]]), level, metric)
    data.frame(row = i, label = fit$reals$label[[i]], drop_lower = r$drop[[1]], drop_upper = r$drop[[2]],
               profile_lower = r$fails[[1]], profile_upper = r$fails[[2]], lcl = r$lcl, ucl = r$ucl,
               stringsAsFactors = FALSE)
  })
  checked <- do.call(rbind, checked)
  if (is.null(checked)) return(fit)
  at <- checked$row
  fit$reals$lcl[at] <- checked$lcl
  fit$reals$ucl[at] <- checked$ucl
  kind <- .profile_limit_kind(checked$profile_lower, checked$profile_upper)
  fit$reals$limits[at] <- ifelse(is.na(kind), fit$reals$limits[at], kind)
  fit$limits <- checked[c("label", "drop_lower", "drop_upper", "profile_lower", "profile_upper")]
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
  again <- which(tab$label %in% fit$limits$label)
  if (!length(again)) return(ci)
  objective <- .objective(.fit_model(fit, .threads()), fit$gradient)
  model0 <- .fit_model0(fit)
  metric <- .link_metric(fit$design)
  for (j in again) {
    r <- .wald_or_profile(fit, objective, .profile_quantity(fit, tab$label[[j]], model0),
                          list(lcl = ci$lcl[[j]], ucl = ci$ucl[[j]]), level, metric)
    ci$lcl[[j]] <- r$lcl
    ci$ucl[[j]] <- r$ucl
  }
  ci
}

# The fit's note on its profile limits.
.note_profile_limits <- function(fit) {
  lim <- fit$limits
  if (is.null(lim)) return(NULL)
  swap <- lim$profile_lower | lim$profile_upper
  if (!any(swap)) return(NULL)
  sprintf(paste0("%s: the Wald limits do not hold where noted (the profile log-likelihood there falls by less ",
                 "than %.2f, for %.2f), and the profile-likelihood limit is given in their place"),
          paste(lim$label[swap], collapse = ", "), .wald_failing_drop(0.95), stats::qchisq(0.95, 1) / 2)
}
