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
# Realised quantities, posterior expectations given the histories, are in
# derived-realised.R; the SEs, limits and notes of both in derived-vcov.R.
#
# Limits are log-normal (Burnham et al. 1987): for a count with a known
# floor F (R for N, the animals known to be present for a realised N_t,
# 0 otherwise) the excess est - F is taken as log-normal,
#   F + (est - F) / C .. F + (est - F) C,  C = exp(z sqrt(log(1 + se^2 / (est - F)^2))).
# N itself is a parameter of the model, with the link log(N - R): it gets
# the limits of that link (links.R), as in the fit's table.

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
  .check_fit(fit)
  .check_full_likelihood(fit, "cohmix_derived()")
  .check_level(level)
  .check_flag_arg(realised, "realised")
  title <- .model_label(fit$design)
  fit <- .derived_fit(fit)
  design <- fit$design
  data <- fit$data
  beta <- fit$coefficients
  labels <- .derived_group_labels(design)
  losses <- lapply(data$groups, .losses_by_occasion, nOcc = design$nOcc)

  layout <- .expected_layout(design, labels)
  model0 <- .fit_model0(fit)
  f <- function(b) .expected_vector(design, losses, b, model0)
  est <- f(beta)
  J <- .central_differences(f, beta, 1e-5)
  # The floor of each N: R_g, or the largest R of the groups sharing it.
  known <- ifelse(layout$table == "superpopulation", .N_floors(design)[layout$g], 0)
  tab <- .derived_table(fit, layout, est, J, 0, known, level)
  pick <- function(what) {
    out <- tab[layout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(out) <- NULL
    out
  }
  out <- list(expected = pick("expected"), births = pick("births"), growth = pick("growth"),
              recruitment = pick("recruitment"), seniority = pick("seniority"),
              superpopulation = pick("superpopulation"), realised = NULL, knownEntry = NULL,
              caught = .caught_table(design, data, labels))
  out$superpopulation$occasion <- NA_integer_
  # The Jacobians, and the realised counts' conditional covariance, kept for
  # vcov() and cohmix_contrast().
  out$covariance <- .derived_covariance(fit, layout, est, J, tab$note, known)
  if (realised) {
    rt <- .realised_tables(fit, labels, level)
    out[c("realised", "knownEntry")] <- rt[c("realised", "knownEntry")]
    out$covariance <- .bind_covariance(out$covariance, rt$covariance)
  }
  out$level <- level
  out$data <- .data_name(fit)
  out$model <- title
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
  last <- .last_occasion(kk$hist)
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
  nClass <- length(arr$classProb)
  start <- arr$N * outer(arr$entryProb, arr$classProb)  # [cohort, class]
  n <- matrix(0, nOcc, nClass)
  n[1L, ] <- start[1L, ]
  present <- numeric(nOcc)
  present[[1]] <- sum(n)
  for (t in seq_len(nOcc - 1L)) {
    b <- seq_len(t)
    cur <- n[b, , drop = FALSE]
    if (losses[[t]] > 0) {
      caught <- cur * matrix(arr$capture[b, t, ], t, nClass)
      share <- if (sum(caught) > 0) caught / sum(caught) else cur / sum(cur)
      cur <- cur - losses[[t]] * share
    }
    n[b, ] <- cur * matrix(arr$survival[b, t, ], t, nClass)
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
# function whose Jacobian gives the SEs), from the arrays of the model on no
# histories (links and model matrices only, no library call).
.expected_vector <- function(design, losses, beta, model0) {
  G <- design$nGroup
  parts <- lapply(seq_len(G), function(g) {
    arr <- .model_arrays(model0, unname(beta), g)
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

#' @export
print.cohmix_derived <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  cat(sprintf("Derived abundance: %s, %s\n", x$data, x$model))
  cat(sprintf("Intervals: log-normal, %g%%\n", 100 * x$level))
  show <- function(title, tab, occ = TRUE) {
    if (is.null(tab)) return(invisible())
    cat("\n", title, "\n", sep = "")
    out <- .estimate_columns(list(group = tab$group, occasion = tab$occasion), tab, digits)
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
