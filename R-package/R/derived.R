# Derived abundance of a fit. Two different questions have two different
# answers here, and both are given:
#
# Expected quantities (POPAN's derived parameters) are functions of the
# parameters alone: what a population with these entry, survival and loss
# processes holds on average.
#   N_1     = N pent_1
#   B_t     = N pent_{t+1}                 entries between occasions t and t+1
#   N_{t+1} = (N_t - L_t) S_t + B_t        L_t the losses on capture at t (data),
#                                          S_t = Phi^interval
#   lambda_t = N_{t+1} / N_t
# With classes or survival by entry occasion, the recurrence runs on every
# (entry cohort, class) share of the population: cohort b of class k starts
# with N pi_k pent_b animals and survives with its own S(b, t, k). The losses
# at t, whose cohort and class are unknown, are shared among the cohorts and
# classes in proportion to the animals each is expected to have caught at t,
# n(b, k) C(b, t, k); with one class and no entry effect this is the
# recurrence above. Their SEs come from the delta method on the coefficients.
#
# Realised quantities are posterior expectations given the histories: the
# number of the N animals present at t,
#   sum_h m(h) P(b <= t <= d | h) + (N - R) P(b <= t <= d | never seen),
# from each history's entry and exit posteriors (posterior.R). Their error
# has two parts that add: the conditional variance of the count given the
# parameters (each animal is present or not independently given its
# history: sum m q (1 - q), and (N - R) q0 (1 - q0) for the unseen), and the
# delta-method variance of the posterior expectation itself. The count of
# unseen animals, N - R, needs no variance term of its own: given the
# parameters it is known, and the error of the estimated N is already in the
# delta part (the derivative with respect to log(N - R)); adding it again
# would count it twice. Animals of the history kind "knownEntry" are
# conditioned on their entry and are not among the N; they are left out of
# both answers, and their own presence is reported apart.
#
# Intervals are log-normal (Burnham et al. 1987): for a count with a known
# floor F (R for N, the animals known to be present for a realised N_t,
# 0 otherwise) the excess est - F is taken as log-normal,
#   F + (est - F) / C .. F + (est - F) C,  C = exp(z sqrt(log(1 + se^2 / (est - F)^2))).
# N itself is a parameter of the model, with the link log(N - R): it gets
# the interval of that link (N_interval.R), as in the fit's table.

#' Derived abundance of a fit: expected and realised
#'
#' The POPAN-style derived parameters of a fitted superpopulation model
#' (Schwarz and Arnason 1996; Crosbie and Manly 1985), per group and summed
#' over groups, and the realised number of animals present at each occasion
#' given the capture histories.
#'
#' @section Which answer to which question:
#' \describe{
#' \item{`expected`, `births`, `growth`, `recruitment`, `seniority`, `superpopulation`}{answer "how many
#'   animals does a population with these parameters hold?". They are
#'   functions of the parameters alone (the recurrence \eqn{N_1 = N
#'   p_{ent,1}}, \eqn{B_t = N p_{ent,t+1}}, \eqn{N_{t+1} = (N_t - L_t) S_t +
#'   B_t}, with \eqn{L_t} the losses on capture at t and \eqn{S_t =
#'   \Phi^{interval}}), and their SEs are those of the parameter estimates
#'   (delta method). Use them to compare occasions, groups and studies, or to
#'   describe the population process (growth rates).}
#' \item{`realised`}{answers "how many of the N animals of this
#'   superpopulation were present at occasion t?". It is the posterior
#'   expectation of that count given the histories (each history's entry x
#'   exit posterior, plus the never-seen animals' share), and its SE adds the
#'   uncertainty about which animals were present to that of the parameters.
#'   Use it to report the number of animals that were there. At the
#'   maximum-likelihood estimate of a model with free entry probabilities it
#'   has the same value as the expected N_t at the first occasion, but a
#'   different (usually smaller) SE: it is a statement about these animals,
#'   not about the process.}
#' }
#'
#' @section Growth and recruitment:
#' \eqn{\lambda_t}, \eqn{f_t} and \eqn{\gamma_{t+1}} describe interval t,
#' from occasion t to t + 1, whatever its length: they are rates per
#' interval, not per unit of time, and \eqn{\lambda_t = S_t + f_t} with
#' \eqn{S_t = \Phi^{interval}} when nothing is lost on capture. They are
#' computed from the expected numbers present and entering, the same for
#' every model of the entries. Over an interval of length 0 (two occasions
#' of one closed period, with pent fixed at 0 on the second) there is no
#' recruitment: \eqn{f_t = 0}, \eqn{\lambda_t = 1} and \eqn{\gamma_{t+1} =
#' 1}.
#'
#' @section Method:
#' With mixtures, the recurrence runs per class, starting from \eqn{N
#' \pi_k}, and the classes are summed; when survival depends on the entry
#' occasion it runs per entry cohort. The losses at t are shared among
#' classes and cohorts in proportion to the animals each is expected to have
#' caught at t. Animals of the history kind `"knownEntry"` are not among the
#' N (they are conditioned on their entry): they are left out of every table
#' but `knownEntry`.
#'
#' Intervals are log-normal. For N the excess over the R animals seen is
#' log-normal (Chao 1987; Burnham et al. 1987), and likewise for the realised
#' count over the animals known to be present at t (caught at or before t
#' and at or after t); the expected counts, lambda and f have est / C .. est x C,
#' seniority a logit-scale interval.
#' Here \eqn{C = \exp(z \sqrt{\log(1 + \mathrm{se}^2 / (\mathrm{est} - F)^2)})}
#' for a floor F (the animals known present, or 0). N, a parameter of the
#' model with the link \eqn{\log(N - R)}, gets the Wald interval on that
#' link, \eqn{R + (N - R) \exp(\pm z\,\mathrm{se} / (N - R))}: the
#' interval that [print()], [confint()], [predict()] and [cohmix_models()]
#' give N as well.
#'
#' A quantity whose SE cannot be had gets `se = NA` and no interval, with the
#' reason in `note`: it moves along a direction of the coefficients that the
#' data do not determine (`"not estimable: ..."` with the confounded
#' parameters), or its SE vanishes only because parameters lie on the
#' boundary (`"boundary: ..."`, e.g. a B_t of 0 from an entry probability at
#' 0). A quantity determined by fixed parameters has `se = 0` and note
#' `"fixed"`.
#'
#' @param fit a `cohmix_fit` object.
#' @param level confidence level of the intervals.
#' @param realised `FALSE` to skip the realised quantities (they need the
#'   per-history posteriors, one library call per group and coefficient).
#' @return An object of class `cohmix_derived`, a list of data frames. Every
#'   one has the columns
#' \describe{
#' \item{group}{factor: the group label, and `"total"` for the sum over
#'   groups (only when there are two groups or more).}
#' \item{occasion}{integer occasion (see each table for its meaning).}
#' \item{estimate}{the estimate.}
#' \item{se}{its standard error (delta method; see Method).}
#' \item{lcl, ucl}{the log-normal confidence interval at `level`.}
#' \item{note}{`NA`, or why `se` is `NA` (or 0).}
#' }
#' The tables:
#' \describe{
#' \item{expected}{the expected number present at occasion t, N_t.}
#' \item{births}{B_t at `occasion` t: the expected entries between occasions
#'   t and t + 1 (animals first present at t + 1), t = 1 .. nOcc - 1.}
#' \item{growth}{\eqn{\lambda_t = N_{t+1} / N_t} at `occasion` t.}
#' \item{recruitment}{the per-capita recruitment \eqn{f_t = B_t / N_t} at
#'   `occasion` t: the animals entering between t and t + 1 per animal
#'   present at t.}
#' \item{seniority}{the seniority \eqn{\gamma_t} at `occasion` t = 2 ..
#'   nOcc: the expected share of the animals present at t that were present
#'   at t - 1, \eqn{(N_t - B_{t-1}) / N_t}, which is \eqn{S_{t-1} N_{t-1} /
#'   N_t} without losses on capture (Pradel 1996). Its interval is a Wald
#'   interval on the logit scale.}
#' \item{superpopulation}{the superpopulation size N, the number of animals
#'   that are ever present (gross: before any loss on capture); `occasion`
#'   is `NA`.}
#' \item{realised}{the realised number present at t among the N animals, with
#'   the SE described above; `NULL` when `realised = FALSE`.}
#' \item{knownEntry}{the realised number present at t among the animals of
#'   kind `"knownEntry"` (`NULL` when there are none).}
#' \item{caught}{columns `group`, `occasion`, `caught`: the animals of the
#'   superpopulation caught at t.}
#' }
#' and `level`, `data` (the name of the data set), `model` (a label of
#' the model) and `covariance` (what [vcov.cohmix_derived()] and
#' [cohmix_contrast()] need: the Jacobian of the expected quantities with
#' respect to the coefficients, and the coefficients' covariance).
#' @references
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#'
#' Pradel, R. (1996) Utilization of capture-mark-recapture for the study of
#' recruitment and population growth rate. *Biometrics* 52, 703--709.
#'
#' Crosbie, S. F. and Manly, B. F. J. (1985) Parsimonious modelling of
#' capture-mark-recapture studies. *Biometrics* 41, 385--398.
#'
#' Burnham, K. P., Anderson, D. R., White, G. C., Brownie, C. and Pollock,
#' K. H. (1987) *Design and Analysis Methods for Fish Survival Experiments
#' Based on Release-Recapture*. American Fisheries Society Monograph 5.
#'
#' Chao, A. (1987) Estimating the population size for capture-recapture data
#' with unequal catchability. *Biometrics* 43, 783--791.
#' @seealso [cohmix_posterior()] for the per-history posteriors,
#'   [cohmix_plot_abundance()] to draw the tables.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
#' der <- cohmix_derived(fit)
#' der
#' der$expected
#' der$realised
#' @export
cohmix_derived <- function(fit, level = 0.95, realised = TRUE) {
  if (!inherits(fit, "cohmix_fit")) stop("'fit' must be a cohmix_fit object", call. = FALSE)
  .check_full_likelihood(fit, "cohmix_derived()")
  .check_level(level)
  if (!isTRUE(realised) && !isFALSE(realised)) stop("'realised' must be TRUE or FALSE", call. = FALSE)
  design <- fit$model
  data <- fit$data
  beta <- fit$coefficients
  labels <- .derived_group_labels(design)
  losses <- lapply(data$groups, .losses_by_occasion, nOcc = design$nOcc)

  layout <- .expected_layout(design, labels)
  model <- .model_object(design)
  f <- function(b) .expected_vector(design, losses, b, model)
  est <- f(beta)
  J <- .central_differences(f, beta, 1e-5)
  # The floor of each N: R_g, or the largest R of the groups sharing it.
  floor <- .N_offset(design)
  R <- c(floor, if (length(labels) > design$nGroup) sum(floor))
  known <- ifelse(layout$table == "superpopulation", R[layout$g], 0)
  tab <- .derived_table(fit, layout, est, J, 0, known, level)
  pick <- function(what) {
    out <- tab[layout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(out) <- NULL
    out
  }
  senior <- layout$table == "seniority"
  tab[senior, c("lcl", "ucl")] <- .logit_ci(tab$estimate[senior], tab$se[senior], level)
  out <- list(expected = pick("expected"), births = pick("births"), growth = pick("growth"),
              recruitment = pick("recruitment"), seniority = pick("seniority"),
              superpopulation = pick("superpopulation"), realised = NULL, knownEntry = NULL,
              caught = .caught_table(design, data, labels))
  out$superpopulation$occasion <- NA_integer_
  # The Jacobians, and the realised counts' conditional covariance, kept for
  # vcov() and cohmix_contrast().
  out$covariance <- .derived_covariance(fit, layout, est, J, tab$note)
  if (realised) {
    rt <- .realised_tables(fit, labels, level)
    out[c("realised", "knownEntry")] <- rt[c("realised", "knownEntry")]
    out$covariance <- .bind_covariance(out$covariance, rt$covariance)
  }
  out$level <- level
  out$data <- .data_name(fit)
  out$model <- .model_label(design)
  structure(out, class = "cohmix_derived")
}

# Group labels of the derived tables: the groups, then the total when there
# is more than one.
.derived_group_labels <- function(design) {
  lev <- design$groupLevels
  if (length(lev) > 1L) lev <- c(lev, if ("total" %in% lev) "(total)" else "total")
  lev
}

# The data set as the call of the fit names it (an expression such as
# `dipper`); "data" where the call holds the object itself.
.data_name <- function(fit) {
  d <- fit$call$data
  if (!is.name(d) && !is.call(d)) return("data")
  text <- paste(deparse(d, width.cutoff = 60L), collapse = " ")
  if (nchar(text) > 60L) text <- paste0(substr(text, 1L, 57L), "...")
  text
}

# Losses on capture at each occasion: the animals of kind "loss" whose last
# capture was there.
.losses_by_occasion <- function(group, nOcc) {
  kk <- group$kinds$loss
  if (!length(kk$freq)) return(numeric(nOcc))
  last <- nOcc + 1L - max.col(kk$hist[, nOcc:1, drop = FALSE], ties.method = "first")
  vapply(seq_len(nOcc), function(t) sum(as.numeric(kk$freq[last == t])), 0)
}

# Animals of the superpopulation (every kind but knownEntry) caught at each
# occasion, per group and in total.
.caught_table <- function(design, data, labels) {
  nOcc <- design$nOcc
  per <- lapply(data$groups, function(g) {
    kinds <- g$kinds[history_kinds != "knownEntry"]
    Reduce(`+`, lapply(kinds, function(k) colSums(k$hist * k$freq)), numeric(nOcc))
  })
  if (length(labels) > length(per)) per <- c(per, list(Reduce(`+`, per)))
  data.frame(group = factor(rep(labels, each = nOcc), levels = labels),
             occasion = rep(seq_len(nOcc), length(labels)), caught = unlist(per, use.names = FALSE))
}

# Expected numbers present (nOcc) and entries (nOcc - 1) of one group's
# arrays, by the cohort x class recurrence described at the top.
.expected_recurrence <- function(arr, losses) {
  nOcc <- length(arr$entryProb)
  K <- length(arr$classProb)
  start <- arr$N * outer(arr$entryProb, arr$classProb)  # [cohort, class]
  n <- matrix(0, nOcc, K)
  n[1L, ] <- start[1L, ]
  present <- numeric(nOcc)
  present[[1]] <- sum(n)
  for (t in seq_len(nOcc - 1L)) {
    b <- seq_len(t)
    cur <- n[b, , drop = FALSE]
    if (losses[[t]] > 0) {
      caught <- cur * matrix(arr$capture[b, t, ], t, K)
      share <- if (sum(caught) > 0) caught / sum(caught) else cur / sum(cur)
      cur <- cur - losses[[t]] * share
    }
    n[b, ] <- cur * matrix(arr$survival[b, t, ], t, K)
    n[t + 1L, ] <- start[t + 1L, ]
    present[[t + 1L]] <- sum(n)
  }
  list(present = present, births = arr$N * arr$entryProb[-1L])
}

# Layout of the expected vector: per group label, N_t, B_t, lambda_t, N,
# f_t, gamma_{t+1}.
.expected_layout <- function(design, labels) {
  nOcc <- design$nOcc
  one <- function(g) data.frame(
    table = c(rep("expected", nOcc), rep("births", nOcc - 1L), rep("growth", nOcc - 1L), "superpopulation",
              rep("recruitment", nOcc - 1L), rep("seniority", nOcc - 1L)),
    g = g, occasion = c(seq_len(nOcc), seq_len(nOcc - 1L), seq_len(nOcc - 1L), NA_integer_,
                        seq_len(nOcc - 1L), seq_len(nOcc)[-1L]),
    stringsAsFactors = FALSE)
  out <- do.call(rbind, lapply(seq_along(labels), one))
  out$group <- factor(labels[out$g], levels = labels)
  out
}

# The expected quantities at coefficients `beta`, in the layout order (the
# function whose Jacobian gives the SEs; links and model matrices only, no
# library call).
.expected_vector <- function(design, losses, beta, model = .model_object(design)) {
  G <- design$nGroup
  parts <- lapply(seq_len(G), function(g) {
    arr <- .model_arrays(model, unname(beta), g)
    r <- .expected_recurrence(arr, losses[[g]])
    list(present = r$present, births = r$births, N = arr$N)
  })
  if (G > 1L) {
    parts[[G + 1L]] <- list(present = Reduce(`+`, lapply(parts, `[[`, "present")),
                            births = Reduce(`+`, lapply(parts, `[[`, "births")),
                            N = sum(vapply(parts, `[[`, 0, "N")))
  }
  unlist(lapply(parts, function(p) {
    nt <- p$present
    rates <- .recruitment_rates(nt, p$births)
    c(nt, p$births, rates$lambda, p$N, rates$f, rates$gamma)
  }), use.names = FALSE)
}

# Estimates, SEs, intervals and notes of derived quantities: J their
# Jacobian with respect to the coefficients, condVar a variance that adds to
# the delta-method one (realised counts), known the known lower bound of
# each count.
.derived_table <- function(fit, layout, est, J, condVar, known, level) {
  n <- length(est)
  condVar <- rep_len(condVar, n)
  V <- fit$vcov
  note <- rep(NA_character_, n)
  se <- rep(NA_real_, n)
  if (!length(V) || anyNA(V)) {
    note[] <- if (length(V)) "no covariance (the Hessian is not finite)" else NA_character_
    if (!length(V)) se <- sqrt(pmax(condVar, 0))
  } else {
    se <- sqrt(pmax(rowSums((J %*% V) * J) + condVar, 0))
    note <- .derived_notes(fit, J, est, se, condVar)
    se[!is.na(note) & note != "fixed"] <- NA_real_
    se[!is.na(note) & note == "fixed"] <- 0
  }
  bad <- !is.finite(est)
  se[bad] <- NA_real_
  note[bad & is.na(note)] <- "not defined (division by an expected count of 0)"
  ci <- .lognormal_ci(est, se, known, level)
  sp <- layout$table == "superpopulation"
  if (any(sp)) {
    ciN <- .N_interval(est[sp], se[sp], known[sp], level)
    ci$lcl[sp] <- ciN$lcl
    ci$ucl[sp] <- ciN$ucl
  }
  data.frame(layout, estimate = est, se = se, lcl = ci$lcl, ucl = ci$ucl, note = note,
             stringsAsFactors = FALSE)
}

# Why a derived quantity has no SE (NA where it has one). A gradient with
# more than 1% of its norm in the near-null space of the Hessian moves the
# quantity along a direction the data do not determine; the reals that move
# along the same direction name the cause. An SE that vanishes (below 1e-6
# of the estimate) is exact when the gradient and the conditional variance
# are exactly 0 (fixed parameters), and otherwise an artefact of parameters
# on the boundary (as the fit judges them, cohmix_estimability()).
.derived_notes <- function(fit, J, est, se, condVar) {
  n <- length(est)
  note <- rep(NA_character_, n)
  norm <- sqrt(rowSums(J^2))
  reals <- fit$reals
  # Reals on the boundary, as the fit judges them (cohmix_estimability()).
  free <- reals$how %in% c("estimated", "reference")
  atBoundary <- free & reals$note %in% "boundary"
  reals$note[atBoundary] <- "boundary"
  flagged <- which(reals$note %in% c("boundary", "not estimable"))
  Nul <- .flat_directions(fit)
  if (ncol(Nul)) {
    P <- J %*% Nul
    share <- sqrt(rowSums(P^2)) / pmax(norm, 1e-300)
    Pr <- fit$jacobian[flagged, , drop = FALSE] %*% Nul
    Pr <- Pr / pmax(sqrt(rowSums(Pr^2)), 1e-300)
    for (i in which(norm > 0 & share > 0.01)) {
      a <- P[i, ] / sqrt(sum(P[i, ]^2))
      involved <- flagged[abs(drop(Pr %*% a)) > 0.2]
      note[i] <- .flat_reason(reals, involved)
    }
  }
  tiny <- is.na(note) & is.finite(se) & se <= 1e-6 * pmax(1, abs(est))
  boundary <- reals$label[atBoundary]
  exact <- tiny & norm == 0 & condVar == 0 & !length(boundary)
  note[exact] <- "fixed"
  note[tiny & !exact] <- if (length(boundary)) {
    paste("boundary:", paste(boundary, collapse = ", "))
  } else {
    "SE indistinguishable from 0"
  }
  note
}

.flat_reason <- function(reals, involved) {
  if (!length(involved)) return("not estimable")
  why <- reals$note[involved]
  parts <- vapply(c("boundary", "not estimable"), function(w) {
    if (!any(why == w)) return(NA_character_)
    paste0(w, ": ", paste(reals$label[involved][why == w], collapse = ", "))
  }, "")
  paste(parts[!is.na(parts)], collapse = "; ")
}




# Log-normal interval for a count with known floor F: the excess est - F is
# log-normal, F + (est - F) / C .. F + (est - F) C. With F = 0 this is the
# customary est / C .. est C; it never goes below the floor.
.lognormal_ci <- function(est, se, known = 0, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  excess <- est - known
  C <- exp(z * sqrt(log1p((se / excess)^2)))
  lcl <- ifelse(excess > 0, known + excess / C, known)
  ucl <- ifelse(excess > 0, known + excess * C, known)
  lcl[is.na(se)] <- NA_real_
  ucl[is.na(se)] <- NA_real_
  list(lcl = lcl, ucl = ucl)
}

# Realised numbers present, per group and in total, and the known-entry
# animals' presence. Returns list(realised, knownEntry).
.realised_tables <- function(fit, labels, level) {
  design <- fit$model
  data <- fit$data
  ed <- .engine_data(data)
  model <- .model_object(design, ed, threads = .threads_for(design, ed, .threads()))
  nOcc <- design$nOcc
  G <- design$nGroup
  layout <- data.frame(table = "realised", g = rep(seq_along(labels), each = nOcc),
                       occasion = rep(seq_len(nOcc), length(labels)), stringsAsFactors = FALSE)
  layout$group <- factor(labels[layout$g], levels = labels)
  cols <- c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")
  at <- .realised_parts(design, data, model, fit$coefficients, detail = TRUE)
  J <- .realised_jacobian(design, data, model, fit$coefficients)
  total <- function(v) if (G > 1L) c(v, Reduce(`+`, split(v, rep(seq_len(G), each = nOcc)))) else v
  n <- length(labels) * nOcc
  out <- list()
  tab <- .derived_table(fit, layout, at$vector[seq_len(n)], J[seq_len(n), , drop = FALSE],
                        total(at$condVar), total(at$known), level)
  out$realised <- .whole_limits(tab[cols])
  out$covariance <- .derived_covariance(fit, layout, at$vector[seq_len(n)], J[seq_len(n), , drop = FALSE],
                                        tab$note, at$condCov)
  if (any(vapply(data$groups, function(g) length(g$kinds$knownEntry$freq) > 0L, NA))) {
    rows <- n + seq_len(n)
    ke <- .derived_table(fit, layout, at$vector[rows], J[rows, , drop = FALSE],
                         total(at$knownCondVar), total(at$knownFloor), level)
    out$knownEntry <- .whole_limits(ke[cols])
    rownames(out$knownEntry) <- NULL
    layout$table <- "knownEntry"
    out$covariance <- .bind_covariance(out$covariance,
                                       .derived_covariance(fit, layout, at$vector[rows], J[rows, , drop = FALSE],
                                                           ke$note, at$knownCondCov))
  } else {
    out["knownEntry"] <- list(NULL)
  }
  rownames(out$realised) <- NULL
  out
}

# d (realised parts' vector) / d beta: analytic from the model where no cell
# depends on the entry occasion (the presence of each history and its
# derivatives, in one pass per history), central differences of the
# posterior tables otherwise. Rows as .realised_parts' vector: per group and
# in total (several groups), the superpopulation's counts, then those of the
# animals of given entry.
.realised_jacobian <- function(design, data, model, beta) {
  beta <- unname(beta)
  d <- .model_realised(model, beta)
  if (is.null(d)) {
    f <- function(b) .realised_parts(design, data, model, b)$vector
    return(.central_differences(f, beta, 1e-5))
  }
  G <- design$nGroup
  nOcc <- design$nOcc
  total <- function(J) {
    if (G == 1L) return(J)
    rbind(J, Reduce(`+`, lapply(seq_len(G), function(g) J[(g - 1L) * nOcc + seq_len(nOcc), , drop = FALSE])))
  }
  rbind(total(d$seen), total(d$known))
}

# A realised count is a whole number: its limits are rounded outward. This
# matters where few animals are unaccounted for: with the floor F known, the
# count is often F itself, which the log-normal excess never reaches.
.whole_limits <- function(tab) {
  tab$lcl <- floor(tab$lcl + 1e-9)
  tab$ucl <- ceiling(tab$ucl - 1e-9)
  tab
}

# Realised counts at coefficients `beta`: `vector` holds, per group, the
# posterior expected number of the N animals present at each occasion (and,
# in total, their sum), then the same for the known-entry animals. With
# detail, also the conditional variances given the parameters and the
# floors (animals known to be present: caught at or before and at or after
# t).
.realised_parts <- function(design, data, model, beta, detail = FALSE) {
  beta <- unname(beta)
  G <- design$nGroup
  nOcc <- design$nOcc
  est <- known <- condVar <- knownEst <- knownVar <- knownFloor <- condCov <- knownCov <- vector("list", G)
  for (g in seq_len(G)) {
    post <- .history_posterior(design, data, model, beta, g, table = detail)
    q <- .presence(post$entry, post$exit)
    q0 <- .presence(matrix(post$unseenEntry, 1L), matrix(post$unseenExit, 1L))[1L, ]
    m <- post$freq
    sup <- post$kind != "knownEntry"
    unseen <- post$N - design$R[[g]]
    if (unseen <= 0) q0 <- numeric(nOcc)
    est[[g]] <- colSums(m[sup] * q[sup, , drop = FALSE]) + unseen * q0
    knownEst[[g]] <- colSums(m[!sup] * q[!sup, , drop = FALSE])
    if (detail) {
      v <- m * q * (1 - q)
      condVar[[g]] <- colSums(v[sup, , drop = FALSE]) + unseen * q0 * (1 - q0)
      knownVar[[g]] <- colSums(v[!sup, , drop = FALSE])
      joint <- .joint_presence(post$entryExit)
      condCov[[g]] <- .presence_covariance(joint, m[sup], q[sup, , drop = FALSE], unseen, q0, condVar[[g]])
      knownCov[[g]] <- .known_entry_covariance(m[!sup], post$entry[!sup, , drop = FALSE],
                                               post$exit[!sup, , drop = FALSE], q[!sup, , drop = FALSE],
                                               knownVar[[g]])
      span <- .known_present(post$hist, post$kind, post$entry0)
      known[[g]] <- colSums(m[sup] * span[sup, , drop = FALSE])
      knownFloor[[g]] <- colSums(m[!sup] * span[!sup, , drop = FALSE])
    }
  }
  total <- function(x) if (G > 1L) c(unlist(x), Reduce(`+`, x)) else unlist(x)
  out <- list(vector = c(total(est), total(knownEst)))
  if (detail) {
    out$condVar <- unlist(condVar)
    out$known <- unlist(known)
    out$knownCondVar <- unlist(knownVar)
    out$knownFloor <- unlist(knownFloor)
    out$condCov <- .with_total(condCov)
    out$knownCondCov <- .with_total(knownCov)
  }
  out
}

# The conditional covariance of the realised counts across occasions, given
# the parameters. Animals are independent given the parameters, so it is a
# sum over animals of Cov(present at t, present at t'), and over groups
# block-diagonal; the total over groups (when there are several) is the sum
# of the blocks and covaries with each group by that group's block.
.with_total <- function(blocks) {
  G <- length(blocks)
  nOcc <- nrow(blocks[[1]])
  n <- (G + (G > 1L)) * nOcc
  out <- matrix(0, n, n)
  at <- function(g) (g - 1L) * nOcc + seq_len(nOcc)
  for (g in seq_len(G)) out[at(g), at(g)] <- blocks[[g]]
  if (G > 1L) {
    tot <- Reduce(`+`, blocks)
    out[at(G + 1L), at(G + 1L)] <- tot
    for (g in seq_len(G)) {
      out[at(g), at(G + 1L)] <- blocks[[g]]
      out[at(G + 1L), at(g)] <- blocks[[g]]
    }
  }
  out
}

# E[number present at both t and t'] among the animals that count toward
# the superpopulation, from the expected entry x exit table E (counts, entry
# b as row, exit d as column): an animal is present at t and at t' >= t
# when b <= t and d >= t', so the count is the sum of E over b <= min(t, t')
# and d >= max(t, t').
.joint_presence <- function(E) {
  nOcc <- nrow(E)
  # C[b', d'] = sum of E[b, d] over b <= b' and d >= d'.
  C <- apply(E, 2L, cumsum)
  if (nOcc > 1L) C <- t(apply(C, 1L, function(r) rev(cumsum(rev(r)))))
  dim(C) <- c(nOcc, nOcc)
  idx <- cbind(as.vector(pmin(row(C), col(C))), as.vector(pmax(row(C), col(C))))
  matrix(C[idx], nOcc, nOcc)
}

# Cov(present at t, present at t') summed over the seen animals (frequencies
# m, presence posteriors q, one row per history) and the unseen ones (N - R
# animals of presence posterior q0): the joint count less the products of
# the marginals. Its diagonal is the variance the tables give (`diagonal`),
# kept to the bit so that vcov() and the tables' SEs agree.
.presence_covariance <- function(joint, m, q, unseen, q0, diagonal) {
  out <- joint - crossprod(q * sqrt(m)) - unseen * tcrossprod(q0)
  diag(out) <- diagonal
  out
}

# The same for the animals of known entry: present at t and t' >= t when
# b <= t and d >= t'; b being known (its posterior a point mass), that is
# P(b <= t) P(d >= t').
.known_entry_covariance <- function(m, entry, exit, q, diagonal) {
  nOcc <- length(diagonal)
  out <- matrix(0, nOcc, nOcc)
  if (length(m)) {
    upto <- upper.tri(diag(nOcc), diag = TRUE) * 1   # column t sums occasions 1..t
    Fb <- entry %*% upto                            # P(b <= t)
    stay <- exit %*% t(upto)                        # P(d >= t)
    M <- crossprod(Fb * m, stay)                    # [t, u]: sum m P(b <= t) P(d >= u)
    joint <- ifelse(row(M) <= col(M), M, t(M))
    out <- joint - crossprod(q * sqrt(m))
  }
  diag(out) <- diagonal
  out
}

# P(present at t) = P(b <= t) - P(d < t) from marginal entry and exit
# posteriors (rows), since d < t implies b < t.
.presence <- function(entry, exit) {
  nOcc <- ncol(entry)
  upto <- upper.tri(diag(nOcc), diag = TRUE) * 1  # column t sums occasions 1..t
  Fb <- entry %*% upto
  Fd <- exit %*% upto
  q <- Fb - cbind(0, Fd[, -nOcc, drop = FALSE])
  pmin(pmax(q, 0), 1)
}

# 0/1 matrix: the animal is known to be present at t (from its first capture,
# or its known entry, to its last capture).
.known_present <- function(hist, kind, entry) {
  nOcc <- ncol(hist)
  if (!nrow(hist)) return(matrix(0, 0L, nOcc))
  f <- max.col(hist, ties.method = "first")
  l <- nOcc + 1L - max.col(hist[, nOcc:1, drop = FALSE], ties.method = "first")
  start <- ifelse(kind == "knownEntry" & !is.na(entry), pmin(entry, f), f)
  occ <- matrix(seq_len(nOcc), nrow(hist), nOcc, byrow = TRUE)
  (occ >= start & occ <= l) * 1
}

#' @export
print.cohmix_derived <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  cat(sprintf("Derived abundance: %s, %s\n", x$data, x$model))
  cat(sprintf("Intervals: log-normal, %g%%\n", 100 * x$level))
  show <- function(title, tab, occ = TRUE) {
    if (is.null(tab)) return(invisible())
    cat("\n", title, "\n", sep = "")
    out <- data.frame(group = tab$group, occasion = tab$occasion,
                      estimate = .format_number(tab$estimate, digits), se = .format_number(tab$se, digits),
                      lcl = .format_number(tab$lcl, digits), ucl = .format_number(tab$ucl, digits),
                      note = ifelse(is.na(tab$note), "", tab$note), stringsAsFactors = FALSE)
    if (!occ) out$occasion <- NULL
    if (length(unique(tab$group)) == 1L) out$group <- NULL
    print(out, row.names = FALSE, right = TRUE)
  }
  show("Superpopulation N:", x$superpopulation, occ = FALSE)
  show("Expected number present N_t (from the parameters):", x$expected)
  show("Expected entries B_t between occasions t and t+1:", x$births)
  show("Growth rate lambda_t = N_{t+1} / N_t:", x$growth)
  show("Per-capita recruitment f_t = B_t / N_t:", x$recruitment)
  show("Seniority gamma_t: share of N_t present at t-1:", x$seniority)
  show("Realised number present at t among the N animals (given the histories):", x$realised)
  show("Known-entry animals present at t (not among the N):", x$knownEntry)
  invisible(x)
}
