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

# The check of a Wald limit starts with a screen of a few evaluations of
# the log-likelihood, all the reals' points in one batch on the model's
# threads. Every point on the constraint theta = t (theta the real's linear
# predictor) has a log-likelihood no higher than the profile's there: a
# lower bound. Two such points are taken at each Wald limit t: on the
# first-order profile path,
#   beta_hat + V a (t - theta_hat) / (a' V a)
# (a the gradient of theta, V the covariance of the coefficients), and
# with the real moved alone, the other reals held (the link metric); the
# higher gives the fall d, an upper bound of the profile's fall there
# (divided by c-hat). Then, per side:
#   d < z^2 / 2: the profile has not fallen to its target either, and the
#     Wald limit falls short for certain. Its profile limit is searched
#     for from that point, or, where a point at the end of the profile's
#     search (a logit of +-15, N - R at its extremes) is higher than the
#     target too, it is the end of the link's range (Phi's upper limit 1,
#     N's Inf), without a profile point: the profile stays above its
#     target all the way, as the search would find, unless it dips and
#     rises again between the two.
#   d well beyond the target: the Wald limit holds if re-maximising cannot
#     bring the profile back to the target. A Newton step on the
#     constraint estimates that gain from the gradient g at the point,
#     g' P g / 2, P = V - V a a' V / (a' V a) (divided by c-hat squared);
#     the Wald limit is kept where d - .screen_margin gain is still
#     (1 + .screen_band) times the target. The margin is wide because the
#     estimate can be far off: on the 30 vole nights, where the optimiser's
#     point is not quite the maximum, a gain estimated at 0.004 was 0.29.
#   otherwise the profile at the Wald limit decides, as without the screen.
# The first two are proofs (the first up to the dip between the points); the
# second rests on the margin. Quantities that are not linear in the
# coefficients (the total N of groups, a class weight of three or more
# classes) are not screened.
.screen_band <- 0.5
.screen_margin <- 4

# Profiles stop when they have taken .wald_check_budget times the
# optimiser's own evaluations of the fit, or more where the model is small:
# .wald_check_work evaluations per coefficient, but no more than
# .wald_check_cells history-occasions of work in all (an evaluation walks
# each distinct history over the occasions), so that in a long study the
# check costs a small multiple of the fit (the 30 vole nights take some
# 19,000 evaluations of 145 histories, within the budget; 200 occasions
# of 1,227 histories would take minutes). A profile point takes one to two
# evaluations per coefficient. N of a mixture is checked first, then the
# most imprecise reals; those the screen did not settle when the budget is
# spent keep their Wald limits, said to be unchecked.
.wald_check_budget <- 2
.wald_check_work <- 5e6
.wald_check_cells <- 2e8
# A model of more than .wald_check_coefficients coefficients (a long
# study: Phi(~time) p(~time) over 100 occasions has 298) is not checked: a
# profile point re-maximises every other coefficient, and the optimiser's
# own linear algebra, growing as their square, would make the checks take
# many times the fit. Its suspect limits stay Wald's, said to be unchecked;
# cohmix_profile() gives the profile limits of the reals asked for.
.wald_check_coefficients <- 150L
.wald_check_evaluations <- function(fit) {
  cells <- max(1, NROW(fit$data$histories)) * fit$design$nOcc
  max(min(.wald_check_work / max(1, fit$npar), .wald_check_cells / cells),
      .wald_check_budget * fit$optimiser_evaluations)
}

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

# The screen of the quantities `qs` (.profile_quantity) at `level`: per
# quantity and side (columns lower, upper) the fall of the log-likelihood
# at the path point of its Wald limit (Inf beyond the profile's search),
# divided by c-hat, and the side's verdict: "holds" (its Wald limit is
# kept), "short" (the path point is higher than the target, so is the
# profile: the Wald limit falls short for certain), "bound" (short, and a
# point at the end of the search is higher than the target too: the
# profile limit is the end of the link's range), or NA (the profile
# decides). `points` keeps each side's path point (theta, beta, logLik).
.screen_limits <- function(fit, objective, qs, level) {
  beta <- unname(fit$coefficients)
  V <- fit$vcov
  metric <- .link_metric(fit$design)
  z <- stats::qnorm(1 - (1 - level) / 2)
  target <- .wald_failing_drop(level)
  k <- length(qs)
  drop <- matrix(NA_real_, k, 2L)
  verdict <- matrix(NA_character_, k, 2L)
  points <- lapply(seq_len(k), function(j) list(NULL, NULL))
  # Points on the constraint theta = t: along the first-order profile path,
  # and moving the real alone in the link metric (the other reals held);
  # each is a lower bound of the profile there, the higher the better.
  along <- function(q, t, direction, from = beta) from + direction * (t - sum(q$row * from)) / sum(q$row * direction)
  batch <- list()
  add <- function(b, j, s, what) batch[[length(batch) + 1L]] <<- list(beta = b, j = j, s = s, what = what)
  for (j in seq_len(k)) {
    q <- qs[[j]]
    if (!is.na(q$note) || !isTRUE(q$linear)) next
    Va <- drop(V %*% q$row)
    se <- sqrt(sum(q$row * Va))
    if (!is.finite(se) || se <= 0) next
    th0 <- sum(q$row * beta)
    alone <- drop(solve(metric, q$row))
    for (s in 1:2) {
      side <- c(-1, 1)[[s]]
      t <- th0 + side * z * se
      # A Wald limit at or beyond the end of the profile's search (a logit
      # of 15) reaches as far as the profile could: it holds.
      if (side * (t - q$limits[[s]]) >= 0) {
        drop[j, s] <- Inf
        verdict[j, s] <- "holds"
        next
      }
      path <- along(q, t, Va)
      add(path, j, s, "wald")
      add(along(q, t, alone), j, s, "wald")
      if (is.finite(q$limits[[s]])) {
        # At the end of the search: the path's point, and the real moved
        # alone from the optimum and from the path's point at the Wald
        # limit (a survival taken on to 1 where the others have followed
        # it to its Wald limit).
        end <- q$limits[[s]]
        add(along(q, end, Va), j, s, "end")
        add(along(q, end, alone), j, s, "end")
        add(along(q, end, alone, path), j, s, "end")
      }
    }
  }
  if (!length(batch)) return(list(drop = drop, verdict = verdict, points = points))
  ll <- .log_likelihoods(objective, do.call(cbind, lapply(batch, `[[`, "beta")))
  fall <- (fit$logLik - ll) / fit$chat
  what <- vapply(batch, `[[`, "", "what")
  of <- vapply(batch, function(x) 2L * x$j + x$s, 0)
  for (m in which(what == "wald" & !duplicated(of))) {
    j <- batch[[m]]$j
    s <- batch[[m]]$s
    # The higher of the side's two points at the Wald limit.
    both <- which(what == "wald" & of == of[[m]])
    m <- both[[which.max(replace(ll[both], !is.finite(ll[both]), -Inf))]]
    if (!is.finite(ll[[m]])) next
    d <- fall[[m]]
    drop[j, s] <- d
    points[[j]][[s]] <- list(theta = sum(qs[[j]]$row * batch[[m]]$beta), beta = batch[[m]]$beta, logLik = ll[[m]])
    # Above the maximum: the fit's optimum is not the maximum there; the
    # profile says so.
    if (d < -.profile_tolerance) next
    if (d < target) {
      verdict[j, s] <- "short"
      endFall <- fall[what == "end" & of == of[[m]]]
      if (any(is.finite(endFall) & endFall < target) && !any(endFall < -.profile_tolerance, na.rm = TRUE)) {
        verdict[j, s] <- "bound"
      }
      next
    }
    g <- -objective$gradient(batch[[m]]$beta)
    if (!all(is.finite(g))) next
    a <- qs[[j]]$row
    Va <- drop(V %*% a)
    Pg <- drop(V %*% g) - Va * sum(Va * g) / sum(a * Va)
    gain <- 0.5 * sum(g * Pg) / fit$chat^2
    if (d - .screen_margin * gain >= (1 + .screen_band) * target) {
      verdict[j, s] <- "holds"
    }
  }
  list(drop = drop, verdict = verdict, points = points)
}

# The Wald limits `walds` (a list of lcl, ucl on the real's scale) of the
# quantities `qs` checked at `level`: screened (.screen_limits), and where
# the screen does not settle a side, the profile log-likelihood at the Wald
# limit (on the quasi-likelihood's scale when c-hat is above 1) and the
# profile limit in its place if it does not hold. Profiles stop once they
# have taken `budget` evaluations. Returns per quantity the limits, the two
# falls, which sides were replaced, whether the check was made and the
# screen's verdict on each side.
.checked_quantities <- function(fit, objective, qs, walds, level, budget = Inf) {
  metric <- .factored_metric(fit$design)
  screen <- .screen_limits(fit, objective, qs, level)
  start <- objective$count()
  lapply(seq_along(qs), function(j) {
    wald <- walds[[j]]
    verdict <- screen$verdict[j, ]
    out <- list(lcl = wald$lcl, ucl = wald$ucl, drop = screen$drop[j, ], fails = verdict %in% c("short", "bound"),
                checked = TRUE, verdict = verdict)
    if (all(verdict %in% c("holds", "bound"))) {
      ends <- qs[[j]]$atLimit
      if (verdict[[1]] == "bound") out$lcl <- ends[[1]]
      if (verdict[[2]] == "bound") out$ucl <- ends[[2]]
      return(out)
    }
    unchecked <- list(lcl = wald$lcl, ucl = wald$ucl, drop = c(NA_real_, NA_real_), fails = c(FALSE, FALSE),
                      checked = FALSE, verdict = verdict)
    if (objective$count() - start >= budget) return(unchecked)
    # A check that cannot be made (a re-maximisation that fails) leaves the
    # Wald limits, said to be unchecked.
    tryCatch(.wald_or_profile_at(fit, objective, qs[[j]], wald, level, metric, unchecked,
                                 list(drop = screen$drop[j, ], verdict = verdict, points = screen$points[[j]])),
             error = function(e) unchecked)
  })
}

# One quantity's Wald limits checked (.checked_quantities).
.wald_or_profile <- function(fit, objective, q, wald, level) {
  .checked_quantities(fit, objective, list(q), list(wald), level)[[1L]]
}

# The sides the screen did not settle, checked against the profile: a side
# the screen found short starts the profile's search from its path point.
.wald_or_profile_at <- function(fit, objective, q, wald, level, metric, unchecked, screen) {
  beta <- fit$coefficients
  z <- stats::qnorm(1 - (1 - level) / 2)
  th0 <- q$theta(beta)
  a <- drop(q$constraint(th0)$jacobian(beta))
  Va <- drop(fit$vcov %*% a)
  seEta <- sqrt(sum(a * Va))
  if (!is.finite(th0) || !is.finite(seEta) || seEta <= 0) return(unchecked)
  # The profile point is started where the first-order profile path puts
  # it and, in a mixture, whose surface has ridges that a linear start can
  # miss by far (N's profile at 1081 found 33.7 below the maximum from
  # there, 1.1 by the profile's own walk), also from the optimum itself;
  # the higher maximum counts.
  at <- lapply(1:2, function(s) {
    side <- c(-1, 1)[[s]]
    step <- side * z * seEta
    v <- screen$verdict[[s]]
    if (v %in% "holds") return(list(theta = th0 + step, logLik = fit$logLik - fit$chat * screen$drop[[s]]))
    # A side short for certain starts the search from its path point; in a
    # mixture the profile point is found as below, from the optimum too.
    if (v %in% "bound" || (v %in% "short" && fit$design$nClass == 1L)) return(screen$points[[s]])
    if (side * (th0 + step - q$limits[[s]]) >= 0) return(list(theta = th0 + step, logLik = -Inf))
    starts <- c(list(beta + step * Va / seEta^2), if (fit$design$nClass > 1L) list(beta))
    best <- NULL
    for (st in starts) {
      r <- .profile_point(fit$design, objective, q, th0 + step, st, list(), metric)
      if (is.null(best) || (is.finite(r$logLik) && !(r$logLik <= best$logLik))) best <- r
    }
    list(theta = th0 + step, beta = best$beta, logLik = best$logLik)
  })
  drop <- vapply(at, function(p) if (is.finite(p$logLik)) (fit$logLik - p$logLik) / fit$chat else Inf, 0)
  fails <- (drop < .wald_failing_drop(level) & !screen$verdict %in% "holds") | screen$verdict %in% c("short", "bound")
  out <- list(lcl = wald$lcl, ucl = wald$ucl, drop = drop, fails = fails, checked = TRUE, verdict = screen$verdict)
  bound <- screen$verdict %in% "bound"
  if (bound[[1]]) out$lcl <- q$atLimit[[1]]
  if (bound[[2]]) out$ucl <- q$atLimit[[2]]
  search <- fails & !bound
  if (any(search)) {
    # The limit to a millionth on its link scale, enough for a table, from
    # the points at the Wald limits.
    pr <- .profile_limits(fit, objective, q, level, list(), sides = c(-1, 1)[search], scale = fit$chat, tol = 1e-6,
                          known = at[search & is.finite(drop)])
    if (search[[1]]) out$lcl <- pr$lower
    if (search[[2]]) out$ucl <- pr$upper
  }
  out
}

# The reals table of a fit with its Wald limits checked at `level` (the
# table's, 0.95), the suspect rows screened in one batch and profiled where
# the screen does not settle them (.checked_quantities). Returns the fit
# with `reals` updated (limits and the `limits` column) and `limits`, one
# row per checked real: label, the fall of the log-likelihood at the lower
# and upper Wald limit (at the screen's path point, or the profile's where
# it was taken), which limits came from the profile, whether the check was
# made and the screen's verdicts (.screen_limits). With `check` FALSE the
# suspect rows keep their Wald limits, marked unchecked.
.checked_limits <- function(fit, objective, level = 0.95, check = TRUE) {
  rows <- .wald_suspects(fit)
  if (!length(rows) || !is.finite(fit$logLik)) return(fit)
  model0 <- .fit_model0(fit)
  budget <- .wald_check_evaluations(fit)
  qs <- lapply(rows, function(i) .profile_quantity(fit, fit$reals$label[[i]], model0))
  keep <- vapply(qs, function(q) is.na(q$note), NA)
  rows <- rows[keep]
  qs <- qs[keep]
  if (!length(rows)) return(fit)
  walds <- lapply(rows, function(i) list(lcl = fit$reals$lcl[[i]], ucl = fit$reals$ucl[[i]]))
  check <- check && length(fit$coefficients) <= .wald_check_coefficients
  res <- if (check) .checked_quantities(fit, objective, qs, walds, level, budget) else lapply(walds, function(w) {
    list(lcl = w$lcl, ucl = w$ucl, drop = c(NA_real_, NA_real_), fails = c(FALSE, FALSE), checked = FALSE,
         verdict = c(NA_character_, NA_character_))
  })
  checked <- do.call(rbind, lapply(seq_along(rows), function(j) {
    r <- res[[j]]
    i <- rows[[j]]
    data.frame(row = i, label = fit$reals$label[[i]], drop_lower = r$drop[[1]], drop_upper = r$drop[[2]],
               profile_lower = r$fails[[1]], profile_upper = r$fails[[2]], lcl = r$lcl, ucl = r$ucl,
               checked = r$checked, screen_lower = r$verdict[[1]], screen_upper = r$verdict[[2]],
               stringsAsFactors = FALSE)
  }))
  at <- checked$row
  fit$reals$lcl[at] <- checked$lcl
  fit$reals$ucl[at] <- checked$ucl
  kind <- .profile_limit_kind(checked$profile_lower, checked$profile_upper)
  kind[!checked$checked] <- "Wald, unchecked"
  fit$reals$limits[at] <- ifelse(is.na(kind), fit$reals$limits[at], kind)
  fit$limits <- checked[c("label", "drop_lower", "drop_upper", "profile_lower", "profile_upper", "checked",
                          "screen_lower", "screen_upper")]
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
  res <- .checked_quantities(pf, objective, lapply(again, function(j) .profile_quantity(pf, tab$label[[j]], model0)),
                             lapply(again, function(j) list(lcl = ci$lcl[[j]], ucl = ci$ucl[[j]])), level)
  ci$lcl[again] <- vapply(res, `[[`, 0, "lcl")
  ci$ucl[again] <- vapply(res, `[[`, 0, "ucl")
  ci
}
