# Results as data: as.data.frame() for every table of the package, and
# tidy()/glance() with broom's column names (term, estimate, std.error,
# conf.low, conf.high; logLik, AIC, nobs), so that results go straight into
# plots and reports. tidy() and glance() are methods of the generics
# package's generics, registered when that package is loaded; cohmix does
# not depend on it.

#' Results as data frames
#'
#' `as.data.frame()` of a fit gives its real parameters (or its
#' coefficients), of a derived table all its tables stacked, of a
#' goodness-of-fit test its tests, of a model set or table its selection
#' table.
#'
#' @param x a `cohmix_fit`, `cohmix_derived`, `cohmix_gof` or
#'   `cohmix_contrast` object.
#' @param row.names,optional unused (for the generic).
#' @param what for a fit: `"reals"` (default; the table `x$reals`) or
#'   `"coefficients"` (estimate, SE, z, p-value and note of each
#'   coefficient).
#' @param ... unused.
#' @return A data frame. For a derived table: the columns `table`
#'   (`"expected"`, `"births"`, `"growth"`, `"superpopulation"`,
#'   `"realised"`), `group`, `occasion`, `estimate`, `se`, `lcl`, `ucl` and
#'   `note`.
#' @seealso [tidy.cohmix_fit()] for broom's column names.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(N = ~1))
#' head(as.data.frame(fit))
#' as.data.frame(fit, what = "coefficients")
#' head(as.data.frame(cohmix_derived(fit, realised = FALSE)))
#' as.data.frame(cohmix_gof(cohmix_data(dipper)))
#' @name as.data.frame.cohmix
NULL

#' @rdname as.data.frame.cohmix
#' @export
as.data.frame.cohmix_fit <- function(x, row.names = NULL, optional = FALSE, what = c("reals", "coefficients"),
                                     ...) {
  what <- .match_choice(what, "what", c("reals", "coefficients"))
  if (what == "reals") {
    out <- x$reals
    rownames(out) <- NULL
    return(out)
  }
  b <- .beta_table(x)
  data.frame(term = rownames(b), b, row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname as.data.frame.cohmix
#' @export
as.data.frame.cohmix_derived <- function(x, row.names = NULL, optional = FALSE, ...) {
  tables <- c("expected", "births", "growth", "recruitment", "seniority", "superpopulation", "realised")
  parts <- lapply(tables[tables %in% names(x)], function(nm) {
    t <- x[[nm]]
    if (is.null(t)) return(NULL)
    data.frame(table = nm, t[c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")],
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

#' @rdname as.data.frame.cohmix
#' @export
as.data.frame.cohmix_gof <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$tests
  rownames(out) <- NULL
  out
}

#' Tidy and glance: results in broom's columns
#'
#' Methods for the generics `tidy()` and `glance()` of the \pkg{generics}
#' package (used by \pkg{broom}), registered when \pkg{generics} is loaded;
#' cohmix does not need it otherwise. `tidy()` gives one row per estimate
#' with the columns `term`, `estimate`, `std.error`, `conf.low`,
#' `conf.high` and more that say what the term is; `glance()` one row per
#' model with `logLik`, `AIC`, `AICc`, `deviance`, `df` (the number of
#' estimable parameters K) and `nobs` (the animals seen).
#'
#' For a fit, `tidy()` gives the real parameters (default) or the
#' coefficients, with Wald intervals at `conf.level` computed on the link
#' scale (see [confint.cohmix_fit()]). For derived abundance it gives every
#' derived quantity with its interval as the tables make it (see
#' [cohmix_derived()]), at `conf.level`; for a model set or table, the
#' model-averaged N and reals with unconditional SEs and their intervals at
#' `conf.level`, and `glance()` the selection table; for a contrast
#' ([cohmix_contrast()]), the contrasts with their limits at `conf.level`.
#'
#' @section Deviance:
#' The one deviance of the package (`glance()`, the model tables of
#' [cohmix_models()] and [cohmix_model_set()], and the statistic of
#' [cohmix_bootstrap()]) is twice the log-likelihood of the saturated model
#' less that of the fit. The saturated model makes each group a multinomial
#' of its `R_g` seen animals over their distinct histories (within kinds),
#' every history at its observed proportion and no animal unseen:
#' \eqn{\log L_{sat} = \sum_g [\log R_g! - \sum_h \log m_h! + \sum_h m_h
#' \log(m_h / R_g)]}. The model's probability of a history leaves out the
#' chance of its removals (losses on capture): with `r_t` the group's
#' observed share of losses among the animals caught at `t`, a history has
#' the factor \eqn{\rho_h} = `1 - r_t` for every capture at which it was
#' released and `r_l` for a removal at its last capture `l`. These factors
#' are constants of the likelihood; put back, the probabilities of all the
#' possible histories sum to one with the unseen animals, so that
#' \deqn{D = 2 [\log L_{sat} - \log L - \sum_h m_h \log \rho_h] \ge 0.}
#' Without losses every \eqn{\rho_h} is 1. The differences of the
#' deviances of two fits are their likelihood-ratio statistics, and the ratio
#' of a fit's deviance to the mean of its parametric bootstrap's is the
#' bootstrap's c-hat. For a fit of the likelihood conditional on the animals
#' seen, \eqn{\log L} is that conditional one (the same saturated model,
#' which has no unseen animal). The deviance is `NA` when the data hold
#' histories of kinds "left", "knownEntry" or "fixedEntry": their
#' probabilities are not cells of one multinomial with the others (an
#' ordinary history's probability already counts every fate after its last
#' capture and every entry up to its first); and when the formulas use
#' individual covariates, which give each animal a probability of its own,
#' so that no multinomial of histories bounds the likelihood. `summary()`
#' of such a fit and `print()` of a model table say why.
#'
#' @param x a `cohmix_fit`, `cohmix_derived`, `cohmix_models` or
#'   `cohmix_contrast` object.
#' @param parameters for a fit: `"reals"` or `"coefficients"`.
#' @param conf.level confidence level of the intervals; for derived
#'   abundance, model tables and contrasts, default the level they were made
#'   at (at another level their limits are made anew, as they make them).
#' @param ... unused.
#' @return A data frame (a tibble only if the caller converts it).
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(N = ~1))
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   print(generics::tidy(fit))
#'   print(generics::glance(fit))
#' }
#' @name tidy.cohmix_fit
NULL

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::tidy
tidy.cohmix_fit <- function(x, parameters = c("reals", "coefficients"), conf.level = 0.95, ...) {
  parameters <- .match_choice(parameters, "parameters", c("reals", "coefficients"))
  .check_level(conf.level, "conf.level")
  if (parameters == "coefficients") {
    b <- .beta_table(x)
    ci <- confint(x, parm = rownames(b), level = conf.level)
    return(data.frame(term = rownames(b), estimate = b$estimate, std.error = b$se, statistic = b$z,
                      p.value = b$p.value, conf.low = ci[, 1], conf.high = ci[, 2], note = b$note,
                      row.names = NULL, stringsAsFactors = FALSE))
  }
  r <- x$reals
  ci <- confint(x, parm = r$label, level = conf.level)
  data.frame(term = r$label, parameter = r$parameter, estimate = r$estimate, std.error = r$se,
             conf.low = ci[, 1], conf.high = ci[, 2], note = r$note, row.names = NULL, stringsAsFactors = FALSE)
}

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::glance
glance.cohmix_fit <- function(x, ...) {
  ll <- x$logLik
  K <- as.integer(x$K)
  data.frame(logLik = ll, AIC = -2 * ll + 2 * K, AICc = x$AICc, deviance = .deviance(x), df = K,
             nobs = as.integer(x$nobs), chat = x$chat, converged = isTRUE(x$converged))
}

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::tidy
tidy.cohmix_derived <- function(x, conf.level = x$level, ...) {
  .check_level(conf.level, "conf.level")
  d <- as.data.frame(x)
  term <- ifelse(is.na(d$occasion), paste0(d$table, "[", d$group, "]"),
                 paste0(d$table, "[", d$occasion, ",", d$group, "]"))
  if (conf.level != x$level) {
    # The tables' limits at another level, from each quantity's floor. N of
    # a mixture has its limits checked against the fit's profile, which the
    # derived object does not hold: derive again at that level.
    cv <- .covariance_of(x)
    ci <- .derived_limits(d$table, d$estimate, d$se, cv$floor[match(term, cv$term)], conf.level)
    d$lcl <- ci$lcl
    d$ucl <- ci$ucl
    if (isTRUE(x$mixture)) {
      sp <- d$table == "superpopulation"
      d$lcl[sp] <- d$ucl[sp] <- NA_real_
      d$note[sp] <- ifelse(is.na(d$note[sp]), sprintf("limits at %g: cohmix_derived(fit, level = %g)", conf.level,
                                                      conf.level), d$note[sp])
    }
  }
  data.frame(term = term, table = d$table, group = as.character(d$group), occasion = d$occasion,
             estimate = d$estimate, std.error = d$se, conf.low = d$lcl, conf.high = d$ucl, note = d$note,
             stringsAsFactors = FALSE)
}

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::tidy
tidy.cohmix_models <- function(x, conf.level = .models_level(x), ...) {
  .check_level(conf.level, "conf.level")
  parts <- list(x$N, x$reals)
  parts <- parts[!vapply(parts, is.null, NA)]
  if (!length(parts)) stop("the model table was made with average = FALSE: nothing averaged to tidy", call. = FALSE)
  if (conf.level != .models_level(x)) {
    # The averages' limits at another level, as cohmix_models() makes them.
    parts <- lapply(parts, function(t) {
      floor <- if (identical(t$parameter[[1]], "N")) .N_floors(x$fits[[1]]$design) else 0
      ci <- .real_limits(t$parameter, t$estimate, t$se, conf.level, floor)
      t$lcl <- ci$lcl
      t$ucl <- ci$ucl
      t
    })
  }
  out <- do.call(rbind, lapply(parts, function(t) {
    data.frame(term = t$label, parameter = t$parameter, group = as.character(t$group), estimate = t$estimate,
               std.error = t$se, conf.low = t$lcl, conf.high = t$ucl, weight = t$weight, note = t$note,
               stringsAsFactors = FALSE)
  }))
  rownames(out) <- NULL
  out
}

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::glance
glance.cohmix_models <- function(x, ...) {
  t <- x$table
  ll <- t$logLik
  data.frame(model = t$model, logLik = ll, AIC = -2 * ll + 2 * t$K, t[c(x$criterion, paste0("d", x$criterion))],
             weight = t$weight, deviance = t$deviance, df = t$K,
             nobs = vapply(x$fits[t$model], function(f) as.integer(f$nobs), 0L),
             row.names = NULL, check.names = FALSE, stringsAsFactors = FALSE)
}
