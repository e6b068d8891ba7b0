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
#' give N as well; in a mixture, with a limit from the profile likelihood
#' where the Wald limit falls short, as in the fit's table (see "Limits" in
#' [cohmix_fit()]; [tidy.cohmix_fit()] at another level then gives no limits
#' for N).
#'
#' @section Which quantities have an SE:
#' A confounded model leaves some parameters undetermined (see
#' [cohmix_estimability()]), but many functions of them are identified: in
#' Phi(t) p(t) pent(t), p_1, pent_1 and pent_2 are confounded, and so are
#' Phi_{T-1}, p_T and pent_T, yet \eqn{N_2 = N_1 \Phi_1 + B_1}, \eqn{N_3},
#' ..., \eqn{N_{T-1}} and \eqn{B_2}, ..., \eqn{B_{T-2}} do not change along
#' those ridges, while \eqn{N_1}, \eqn{B_1}, \eqn{N_T}, \eqn{B_{T-1}} and N do.
#' A quantity (a derived N_t, B_t, rate or realised count, a contrast of them
#' in [cohmix_contrast()], a real predicted on new design data by
#' [predict.cohmix_fit()]) gets an SE when two things hold of its gradient
#' with respect to the coefficients:
#' \enumerate{
#' \item it is identified: at the random interior point of the estimability
#'   analysis, its gradient taken there has no more than \eqn{10^{-5}} of its
#'   norm in the confounded (null) directions there. Identification is a
#'   property of the model and the histories, so it is judged where the
#'   reals' is, away from the boundary: at an optimum where a ridge ends on
#'   the boundary (\eqn{p_1 = 1}) the ridge's tangent is the saturated link
#'   alone, along which \eqn{N_1} does not move, though it runs along the rest
#'   of the ridge without limit. Identified quantities come out at the
#'   rounding of the differences (\eqn{10^{-9}} or less), the others at
#'   several percent. A realised count, which depends on the data, is taken
#'   there with the number never seen at its expectation \eqn{N P_0}, which
#'   \eqn{N - R} is along a ridge through the maximum.
#' \item the curvature at the optimum determines it: no more than 1\% of its
#'   gradient at the optimum lies along the directions flat there (the
#'   confounded ones, those of reals on the boundary, of an N that runs away,
#'   and any without curvature), on whose complement the delta method takes
#'   its SE. An identified quantity is orthogonal to the ridges' tangents, so
#'   only the boundary can refuse it here.
#' }
#' Otherwise it gets `se = NA` and no interval, with the reason in `note`:
#' `"not estimable: ..."` naming the confounded reals that run along the
#' same ridges, or `"boundary: ..."` naming the reals on the boundary it
#' moves with, e.g. a B_t of 0 from an entry probability at 0 (also given
#' where its SE vanishes only because of them). A quantity determined by
#' fixed parameters has `se = 0` and note `"fixed"`.
#'
#' @section Margins:
#' With several grouping factors (`cohmix_data(groups = c("sex", "site"))`),
#' `by = "site"` gives each table by site, summed over the other factors:
#' the numbers present, the entries and N of the groups at a site added,
#' and the rates of those sums (\eqn{\lambda_t} of a site is its N_{t+1} /
#' N_t, not a mean of the groups' rates). Their SEs are the delta method's on
#' the sums, \eqn{J V J^T}, so that the covariance between the groups'
#' estimates is counted; [cohmix_contrast()] compares the margins
#' (`groups = c("A", "B")`).
#'
#' @section Conditional fits:
#' A fit of the likelihood conditional on the animals seen does not
#' estimate N. Its derived tables are the rates, which N cancels from:
#' `growth`, `recruitment` and `seniority`, per group, functions of Phi and
#' the entry parameters, with their delta-method SEs (where Phi depends on
#' an individual covariate, the rates of the Horvitz-Thompson sums below);
#' and `superpopulation`, each group's N by Horvitz-Thompson
#' (Huggins 1989), \eqn{\hat N = \sum_i 1 / (1 - P_{0,i})} over the
#' animals seen, \eqn{P_{0,i}} the probability that animal i, with its own
#' survival and capture (individual covariates, see [cohmix_fit()]), is
#' never caught, with the parameters' part of its variance by the delta
#' method plus the sampling part \eqn{\sum_i P_{0,i} / (1 - P_{0,i})^2}
#' and a log-normal interval on N - R, and their total. The other tables
#' are `NULL` and the object's element `conditional` says why; margins over
#' groups and data with losses on capture (which take a share of N_t that
#' depends on N) are refused. A CJS fit has no derived table.
#'
#' Where the animals differ (individual covariates or `prev` in the
#' formulas of Phi and p), the entries are still shared by the animals of
#' a group (pent, the one entry model such fits take), and the numbers
#' present and entering follow by the same weighting: each animal i seen
#' stands for \eqn{1 / (1 - P_{0,i})} animals of its covariate values,
#' which enter as its group does and survive as it does, present at t with
#' probability \eqn{\pi_i(1) = p_{ent,1}}, \eqn{\pi_i(t+1) = \pi_i(t)
#' S_i(t) + p_{ent,t+1}}. Then `expected` holds \eqn{\hat N_t = \sum_i
#' \pi_i(t) / (1 - P_{0,i})} and `births` \eqn{\hat B_t = \hat N
#' p_{ent,t+1}}, per group and their total; with one survival per group
#' this is the recurrence above from the Horvitz-Thompson N. Their
#' variance adds, as N's, the delta method's part and the sampling part
#' \eqn{\sum_i P_{0,i} / (1 - P_{0,i})^2 y_i y_i^T}, \eqn{y_i} the
#' vector of \eqn{\pi_i(t)} and \eqn{p_{ent,t+1}} (the covariance that
#' [vcov.cohmix_derived()] and [cohmix_contrast()] use, with the one of N);
#' their limits are log-normal. Where Phi depends on an individual
#' covariate, the animals have no one survival, and `growth`,
#' `recruitment` and `seniority` are the rates of these sums (and of their
#' total), \eqn{\hat N_{t+1} / \hat N_t}, \eqn{\hat B_t / \hat N_t} and
#' \eqn{(\hat N_{t+1} - \hat B_t) / \hat N_{t+1}}, their variance by the
#' delta method through the sums. Without individual variation the
#' likelihood conditional on the animals seen keeps to the rates and N.
#'
#' @param fit a `cohmix_fit` object.
#' @param level confidence level of the intervals.
#' @param realised `FALSE` to skip the realised quantities (they need the
#'   per-history posteriors, one library call per group and coefficient).
#'   A conditional fit has none.
#' @param by optional names of grouping factors: the tables give margins,
#'   sums over the other factors (see Margins), and the total, in place of
#'   each group.
#' @return An object of class `cohmix_derived`, a list of data frames. Every
#'   one has the columns
#' \describe{
#' \item{group}{factor: the group label (or with `by`, the margin's levels,
#'   such as `"A"`), and `"total"` for the sum over groups (only when there
#'   are two groups or more).}
#' \item{occasion}{integer occasion (see each table for its meaning), or,
#'   where the data name their occasions (`cohmix_data(occasions = )`,
#'   dated records), a factor of their names, such as `1983`.}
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
#' Huggins, R. M. (1989) On the statistical analysis of capture
#' experiments. *Biometrika* 76, 133--140.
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
#'
#' # Occasions named by the years of the study.
#' years <- cohmix_fit(cohmix_data(dipper, occasions = 1981:1987), model = list(N = ~1))
#' cohmix_derived(years, realised = FALSE)$growth
#'
#' # Margins: N by an (invented) site, summed over the sexes.
#' csv <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
#' csv$site <- rep(c("A", "B"), length.out = nrow(csv))
#' bySite <- cohmix_fit(cohmix_data(csv, groups = c("sex", "site")), model = list(N = ~sex * site))
#' cohmix_derived(bySite, by = "site", realised = FALSE)$superpopulation
#'
#' # A conditional fit: growth rates without N.
#' cond <- cohmix_fit(cohmix_data(dipper), model = list(lambda = ~time), likelihood = "conditional")
#' cohmix_derived(cond)$growth
#'
#' # Survival that depends on an individual covariate (here an invented
#' # mass): N, N_t and B_t by Horvitz-Thompson weighting.
#' set.seed(1)
#' csv$mass <- round(stats::rnorm(nrow(csv), 20, 2), 1)
#' byMass <- cohmix_fit(cohmix_data(csv, covariates = "mass"),
#'                      model = list(Phi = ~mass, p = ~1, pent = ~1),
#'                      likelihood = "conditional")
#' cohmix_derived(byMass)$expected
#' @export
cohmix_derived <- function(fit, level = 0.95, realised = TRUE, by = NULL) {
  .check_fit(fit)
  .check_level(level)
  .check_flag_arg(realised, "realised")
  if (identical(.likelihood_of(fit$design), "cjs")) .check_full_likelihood(fit, "cohmix_derived()")
  title <- .model_label(fit$design)
  fit <- .derived_fit(fit)
  design <- fit$design
  data <- fit$data
  beta <- fit$coefficients
  losses <- lapply(data$groups, .losses_by_occasion, nOcc = design$nOcc)
  conditional <- identical(.likelihood_of(design), "conditional")
  if (conditional) {
    .check_conditional_rates(losses, by, if (missing(realised)) FALSE else realised)
    realised <- FALSE
  } else if (!is.null(design$rows)) {
    # The full likelihood with prev: the numbers present given the histories
    # need each animal's trap-dependent capture, which the posteriors lack.
    if (!missing(realised) && isTRUE(realised)) {
      stop("'realised' counts of a fit with 'prev' are not available: each animal's capture depends on its history",
           call. = FALSE)
    }
    realised <- FALSE
  }
  units <- .derived_units(design, data, by, total = !conditional)

  layout <- .expected_layout(design, units$labels)
  # The conditional likelihood leaves N out: of the expected quantities,
  # only the rates, which N cancels from, are functions of what it estimates.
  keep <- if (conditional) which(layout$table %in% .rate_tables) else seq_len(nrow(layout))
  # Survival that depends on an individual covariate has no one value for
  # the animals of a group: no rates.
  if (conditional && length(.formula_covariates(data, design$formulas$Phi))) keep <- integer(0)
  layout <- layout[keep, , drop = FALSE]
  model0 <- .fit_model0(fit)
  f <- function(b) .expected_vector(design, losses, b, model0, units)[keep]
  est <- f(beta)
  J <- if (length(keep)) .central_differences(f, beta, 1e-5) else matrix(0, 0L, length(beta))
  interior <- if (length(keep)) .interior_jacobian(fit, f)
  # The floor of each N: R_g, or the largest R of the groups sharing it;
  # of a sum of groups, the sum of their floors.
  known <- ifelse(layout$table == "superpopulation", .unit_floors(design, units)[layout$g], 0)
  tab <- .derived_table(fit, layout, est, J, interior, 0, known, level)
  pick <- function(what) {
    if (!what %in% layout$table) return(NULL)
    out <- tab[layout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(out) <- NULL
    .named_occasions(out, data)
  }
  out <- list(expected = pick("expected"), births = pick("births"), growth = pick("growth"),
              recruitment = pick("recruitment"), seniority = pick("seniority"),
              superpopulation = pick("superpopulation"), realised = NULL, knownEntry = NULL,
              caught = .named_occasions(.caught_table(design, data, units), data))
  if (!is.null(out$superpopulation)) out$superpopulation$occasion[] <- NA
  # Margins sum the groups' N, which have no limits of their own to check.
  if (is.null(by)) out$superpopulation <- .checked_superpopulation(fit, out$superpopulation, level)
  # The Jacobians, and the realised counts' conditional covariance, kept for
  # vcov() and cohmix_contrast().
  out$covariance <- .derived_covariance(fit, layout, est, J, interior, tab$note, known)
  if (realised) {
    rt <- .realised_tables(fit, units, level)
    out[c("realised", "knownEntry")] <- lapply(rt[c("realised", "knownEntry")], .named_occasions, data = data)
    out$covariance <- .bind_covariance(out$covariance, rt$covariance)
  }
  out$level <- level
  out$mixture <- design$nClass > 1L
  out$data <- .data_name(fit)
  out$model <- title
  if (conditional) {
    ht <- .superpopulation_horvitz(fit, level)
    out$superpopulation <- ht$table
    out$covariance <- .bind_covariance(out$covariance, ht$covariance)
    out$conditional <- .conditional_reason
    if (!is.null(design$rows)) {
      # Animals that differ: N_t and B_t by the same weighting as N.
      # Survival of each animal's own: the rates are those of these sums.
      ownSurvival <- length(.formula_covariates(data, design$formulas$Phi)) > 0L
      pr <- .presence_horvitz(fit, level, rates = ownSurvival)
      out[c("expected", "births")] <- pr[c("expected", "births")]
      if (ownSurvival) out[.rate_tables] <- pr[.rate_tables]
      out$covariance <- .bind_horvitz_cross(.bind_covariance(out$covariance, pr$covariance), pr$crossN)
      out$conditional <- .conditional_rows_reason
    }
  }
  structure(out, class = "cohmix_derived")
}

# N in a mixture has the limits of the fit's table and confint(), checked
# against the profile (fit-limits.R): the superpopulation table gives the
# same, per group and in total.
.checked_superpopulation <- function(fit, tab, level) {
  if (is.null(tab) || fit$design$nClass == 1L || !is.finite(fit$logLik)) return(tab)
  rows <- which(!is.na(tab$se))
  if (!length(rows)) return(tab)
  labels <- if (fit$design$nGroup > 1L) c(fit$reals$label[.N_rows(fit)], "N") else "N"
  ci <- confint(fit, labels[rows], level = level)
  tab$lcl[rows] <- ci[, 1]
  tab$ucl[rows] <- ci[, 2]
  tab
}

# The tables of rates, the derived quantities that do not depend on N.
.rate_tables <- c("growth", "recruitment", "seniority")

.conditional_reason <- paste0("the expected numbers present, the entries and the realised counts need N, ",
                              "which the likelihood conditional on the animals seen does not estimate ",
                              "(N itself is by Horvitz-Thompson, from the animals seen)")
.conditional_rows_reason <- paste0("the realised counts need N, which the likelihood conditional on the animals ",
                                   "seen does not estimate (N, the numbers present N_t and the entries B_t are ",
                                   "by Horvitz-Thompson, each animal seen standing for 1 / (1 - P0) animals ",
                                   "of its covariate values)")

# A derived table's occasions by their names, where the data name them.
.named_occasions <- function(tab, data) {
  if (is.null(tab) || is.null(.occasion_labels(data))) return(tab)
  tab$occasion <- .occasion_names(data, tab$occasion)
  tab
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
  if (!is.null(x$conditional)) cat(sprintf("Not derived: %s\n", x$conditional))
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
