# S3 methods for fits: coefficients, covariances, likelihood, prediction,
# confidence limits, refitting and nested comparisons.

#' Methods for cohmix fits
#'
#' `coef()` gives the coefficients (link scale); `vcov()` their covariance
#' (or, with `reals = TRUE`, that of the distinct real parameters);
#' `logLik()` the maximised log-likelihood with attributes `df` (the number
#' of estimable parameters K) and `nobs` (animals seen), so that [AIC()]
#' and [BIC()] count estimable parameters; `update()` refits with changed
#' arguments (formulas in `model` replace only the parameters they name).
#'
#' `print()` shows what to read first: the status of the fit, the
#' log-likelihood, K, AICc (QAICc when c-hat is above 1), the confounded
#' parameters and those on the boundary, and the table of real parameters
#' with SEs, intervals and the reason where an SE is missing. `summary()`
#' adds the number of evaluations, the log-likelihood of each start and the
#' coefficients with their SEs and Wald tests.
#'
#' @param object,x a `cohmix_fit` object (for `print()` of a summary, the
#'   `summary.cohmix_fit` object).
#' @param reals `TRUE` for the covariance of the real parameters.
#' @param model a named list of formulas replacing those of the fit.
#' @param ... further arguments: for `update()`, arguments of
#'   [cohmix_fit()] to change.
#' @return `coef()`: named numeric vector. `vcov()`: a matrix. `logLik()`:
#'   an object of class `logLik`. `nobs()`: the number of animals seen.
#'   `update()`: a new `cohmix_fit`. `summary()`: an object of class
#'   `summary.cohmix_fit`, a list of `fit` (the fit), `coefficients` (a data
#'   frame, one row per coefficient: `estimate`, `se`, `z` and `p.value` of
#'   the Wald test of 0, and `note`, why the SE is `NA`: `"confounded"` or
#'   `"boundary"`) and `reals` (as in the fit). `print()`: its argument,
#'   invisibly.
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2),
#'                       group_names = c("male", "female"))
#' fit <- cohmix_fit(birds)
#' coef(fit)
#' logLik(fit)
#' fit2 <- update(fit, model = list(Phi = ~group))
#' anova(fit, fit2)
#' summary(fit2)
#' @name cohmix_fit-methods
NULL

#' @rdname cohmix_fit-methods
#' @export
coef.cohmix_fit <- function(object, ...) object$coefficients

#' @rdname cohmix_fit-methods
#' @export
vcov.cohmix_fit <- function(object, reals = FALSE, ...) {
  .check_flag_arg(reals, "reals")
  if (!reals) return(object$vcov)
  V <- object$jacobian %*% object$vcov %*% t(object$jacobian)
  bad <- !is.na(object$reals$note)
  V[bad, ] <- NA_real_
  V[, bad] <- NA_real_
  dimnames(V) <- list(object$reals$label, object$reals$label)
  V
}

#' @rdname cohmix_fit-methods
#' @export
logLik.cohmix_fit <- function(object, ...) {
  structure(object$logLik, df = object$K, nobs = object$nobs, class = "logLik")
}

#' @rdname cohmix_fit-methods
#' @export
nobs.cohmix_fit <- function(object, ...) object$nobs

#' @rdname cohmix_fit-methods
#' @export
update.cohmix_fit <- function(object, model = NULL, ...) {
  given <- names(list(...))
  if (...length() && is.null(given)) given <- rep("", ...length())
  unknown <- setdiff(given, c(names(formals(cohmix_fit)), ""))
  if (length(unknown) || any(given == "")) {
    stop(sprintf("update() changes arguments of cohmix_fit() given by name (%s); got %s",
                 paste(setdiff(names(formals(cohmix_fit)), "model"), collapse = ", "),
                 if (length(unknown)) paste(sQuote(unknown, FALSE), collapse = ", ") else "an unnamed argument"),
         call. = FALSE)
  }
  call <- object$call
  formulas <- object$design$formulas
  if (!is.null(model)) {
    given <- .model_formulas(model)
    # A new parameterisation of the entries replaces the old one.
    entry <- intersect(.entry_parameters, names(model))
    if (length(entry)) formulas <- formulas[setdiff(names(formulas), setdiff(.entry_parameters, entry))]
    for (nm in names(model)) formulas[[nm]] <- given[[nm]]
  }
  args <- list(...)
  if (is.null(args$data)) args$data <- object$data
  defaults <- list(nClass = object$design$nClass, intervals = object$design$intervals,
                   tcov = object$design$tcov, fixed = object$design$fixedSpec, gradient = object$gradient,
                   chat = object$chat, likelihood = .likelihood_of(object$design),
                   N_scale = .N_scale_of(object$design))
  for (nm in names(defaults)) if (!nm %in% names(args)) args[nm] <- list(defaults[[nm]])
  # N has no formula in the conditional likelihood.
  if (identical(args$likelihood, "conditional")) formulas$N <- NULL
  # Nor N, the entries or the classes in the CJS likelihood.
  if (identical(args$likelihood, "cjs")) formulas <- formulas[c("Phi", "p")]
  fit <- do.call(cohmix_fit, c(list(model = formulas), args))
  call$model <- formulas
  fit$call <- call
  fit
}

# The coefficient table: estimate, SE (NA for coefficients in the near-null
# space or along a direction flat at a boundary, with the reason), Wald z
# and p-value.
.beta_table <- function(fit) {
  se <- sqrt(pmax(0, diag(fit$vcov)))
  note <- fit$estimability$coefficients$note
  if (is.null(note)) note <- rep(NA_character_, length(se))
  se[!is.na(note)] <- NA_real_
  z <- fit$coefficients / se
  data.frame(estimate = fit$coefficients, se = se, z = z, p.value = 2 * stats::pnorm(-abs(z)), note = note,
             row.names = names(fit$coefficients), stringsAsFactors = FALSE)
}

#' Predicted real parameters
#'
#' The real parameters of a fit, cell by cell, with delta-method SEs and 95%
#' intervals computed on the link scale and back-transformed.
#'
#' @param object a `cohmix_fit` object.
#' @param parameter one of `"Phi"`, `"p"`, `"pent"` (or `"f"`, `"lambda"`,
#'   `"gamma"` for a fit that has them in its place), `"N"`, `"pi"`.
#' @param newdata `NULL` for the cells of the fit, or a data frame of design
#'   data (Phi, p, f, lambda, gamma and N only), e.g. new values of a time
#'   covariate.
#' @param level confidence level of the intervals.
#' @param ... unused.
#' @return A data frame of the design data with columns `estimate`, `se`,
#'   `lcl`, `ucl` (and `note`, the reason where the SE is missing); for the
#'   fit's own cells, first the column `real`, the label of the real each
#'   cell belongs to, as in the fit's table. Phi is survival per unit of
#'   time; f and lambda are per interval, gamma at the occasion after it.
#'   Intervals are Wald intervals on the link scale (logit for Phi, p, pent,
#'   pi and gamma; log for f and lambda;
#'   log(N - R) for N), back-transformed, with a limit that does not hold
#'   replaced by the profile's, as in the fit's table (see "Limits" in
#'   [cohmix_fit()]).
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds, model = list(Phi = ~Time))
#' predict(fit, "Phi", newdata = data.frame(Time = c(0, 3, 6), group = "all"))
#' @export
predict.cohmix_fit <- function(object, parameter = c("Phi", "p", "pent", "N", "pi"), newdata = NULL,
                               level = 0.95, ...) {
  parameter <- .match_choice(parameter, "parameter", .design_parameters(object$design))
  if (parameter == "N") .check_full_likelihood(object, "predict(fit, \"N\")")
  .check_level(level)
  par <- object$design$params[[parameter]]
  if (is.null(newdata)) {
    rows <- object$reals[object$reals$parameter == parameter, , drop = FALSE]
    i <- par$real
    dd <- par$dd
    if (parameter == "pi" && object$design$nClass == 1L) dd$class <- NULL
    est <- rows$estimate[i]
    se <- rows$se[i]
    ci <- .table_limits(object, which(object$reals$parameter == parameter)[i], level)
    out <- data.frame(real = par$label, dd, estimate = est, se = se, lcl = ci$lcl, ucl = ci$ucl,
                      note = rows$note[i], stringsAsFactors = FALSE)
    rownames(out) <- NULL
    return(out)
  }
  if (!parameter %in% c("Phi", "p", "f", "lambda", "gamma", "N")) {
    stop(sprintf("'newdata' serves Phi, p, f, lambda, gamma and N; %s is a multinomial set, predicted for the fit's cells only",
                 parameter), call. = FALSE)
  }
  if (!is.data.frame(newdata)) stop("'newdata' must be a data frame of design data", call. = FALSE)
  if (parameter == "N") {
    # N = R_g + exp(eta): every row needs its group, whatever the formula.
    glev <- object$design$groupLevels
    gv <- object$design$groupVar
    if (!"group" %in% names(newdata) && gv %in% names(newdata)) newdata$group <- newdata[[gv]]
    if (!"group" %in% names(newdata)) {
      stop(sprintf("'newdata' for N needs a column 'group'%s with the fit's groups (%s)",
                   if (gv != "group") sprintf(" (or '%s')", gv) else "", paste(glev, collapse = ", ")),
           call. = FALSE)
    }
    bad <- !as.character(newdata$group) %in% glev
    if (any(bad)) {
      stop(sprintf("'newdata$group' has %s, not a group of the fit (%s)",
                   paste(sQuote(unique(as.character(newdata$group[bad])), FALSE), collapse = ", "),
                   paste(glev, collapse = ", ")), call. = FALSE)
    }
  }
  X <- .new_model_matrix(par, newdata)
  b <- object$coefficients[par$beta]
  V <- object$vcov[par$beta, par$beta, drop = FALSE]
  eta <- drop(X %*% b)
  seEta <- sqrt(pmax(0, rowSums((X %*% V) * X)))
  # A row whose linear predictor is not identified (it moves along a
  # confounded direction at the fit's interior point) or not determined at
  # the optimum (along a direction flat there) has no SE, as a derived
  # quantity has none (derived-vcov.R); its gradient is the row itself.
  Xfull <- matrix(0, nrow(X), object$npar)
  Xfull[, par$beta] <- X
  ok <- .derived_estimable(Xfull, Xfull, .flat_directions(object), .interior_nullspace(object))
  flat <- !ok$identified | !ok$determined | (is.finite(seEta) & seEta < .vanishing_se)
  seEta[flat] <- NA_real_
  # The real, its SE and its Wald limits from the linear predictor, on the
  # parameter's link (N's offset the floor of each row's group).
  offset <- 0
  if (parameter == "N") {
    g <- match(as.character(newdata$group), object$design$groupLevels)
    if (anyNA(g)) stop("'newdata' for N needs a column 'group' of the fit's groups", call. = FALSE)
    offset <- .N_offset(object$design)[g]
  }
  link <- .report_link(parameter)
  ci <- .eta_limits(link, eta, seEta, level, offset)
  # Wald limits where they hold, as in the fit's table (fit-limits.R).
  check <- which(.wald_suspect(object$design, rep(parameter, length(eta)), seEta) & is.finite(ci$lcl) &
                   is.finite(ci$ucl))
  if (length(check) && is.finite(object$logLik)) {
    objective <- .objective(.fit_model(object, .threads()), object$gradient)
    off <- rep_len(offset, length(eta))
    qs <- lapply(check, function(i) {
      .finish_quantity(.linear_real_quantity(.new_quantity(parameter), parameter, Xfull[i, ], off[[i]]))
    })
    res <- .checked_quantities(object, objective, qs, lapply(check, function(i) {
      list(lcl = ci$lcl[[i]], ucl = ci$ucl[[i]])
    }), level)
    ci$lcl[check] <- vapply(res, `[[`, 0, "lcl")
    ci$ucl[check] <- vapply(res, `[[`, 0, "ucl")
  }
  out <- data.frame(newdata, estimate = link$linkinv(eta, offset), se = seEta * link$mu.eta(eta, offset),
                    lcl = ci$lcl, ucl = ci$ucl)
  out$note <- ifelse(!ok$identified, "not estimable", ifelse(flat, "boundary", NA_character_))
  out
}

# The model matrix of a parameter's formula on new design data, with the
# fit's factor levels and the columns the fit kept.
.new_model_matrix <- function(par, newdata) {
  tt <- stats::delete.response(par$terms)
  need <- setdiff(all.vars(tt), names(newdata))
  if (length(need)) {
    stop(sprintf("'newdata' lacks the column%s %s of the %s formula", if (length(need) > 1L) "s" else "",
                 paste(sQuote(need, FALSE), collapse = ", "), par$name), call. = FALSE)
  }
  for (v in names(par$xlev)) {
    if (!v %in% names(newdata)) next
    given <- as.character(newdata[[v]])
    unknown <- unique(given[!is.na(given) & !given %in% par$xlev[[v]]])
    if (length(unknown)) {
      stop(sprintf("'newdata$%s' has %s, not a level the %s formula was fitted with (%s)", v,
                   paste(sQuote(unknown, FALSE), collapse = ", "), par$name,
                   paste(par$xlev[[v]], collapse = ", ")), call. = FALSE)
    }
    newdata[[v]] <- factor(given, levels = par$xlev[[v]])
  }
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass)
  for (v in par$single) if (v %in% names(mf)) mf[[v]] <- rep(1, nrow(mf))
  X <- stats::model.matrix(tt, mf)
  X[, par$keep, drop = FALSE]
}

#' Confidence intervals for real parameters and coefficients
#'
#' Wald intervals (the default) are computed on the link scale and
#' back-transformed; where the fit finds a Wald limit does not hold (see
#' "Limits" in [cohmix_fit()], checked again at `level`), the profile's
#' replaces it, as in the fit's table. Profile-likelihood intervals (`method = "profile"`) are
#' given by [cohmix_profile()]: each endpoint is where the profile
#' log-likelihood falls by `qchisq(level, 1) / 2`, the other coefficients
#' re-maximised; N is never below the number of animals seen. Parameters
#' that are not estimable get `NA` (see [cohmix_estimability()]).
#'
#' @param object a `cohmix_fit` object.
#' @param parm labels of real parameters (as in `object$reals$label`, e.g.
#'   `"Phi"`, `"p[3]"`, `"N"`) or coefficient names; default all reals.
#'   With several groups, `"N"` is the total over groups.
#' @param level confidence level.
#' @param method `"wald"` or `"profile"`.
#' @param ... passed to [cohmix_profile()] (`control`).
#' @return A matrix with one row per parameter and columns for the lower and
#'   upper limits; for profiles, attribute `"profile"` holds the table of
#'   [cohmix_profile()] (profile log-likelihood at each endpoint, notes).
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds)
#' confint(fit, c("Phi", "p", "N"))
#' @export
confint.cohmix_fit <- function(object, parm = NULL, level = 0.95, method = c("wald", "profile"), ...) {
  method <- .match_choice(method, "method", c("wald", "profile"))
  .check_level(level)
  if (!is.null(parm) && (!is.character(parm) || anyNA(parm))) {
    stop(sprintf("'parm' must be labels of reals or coefficient names (character); got %s", .shown(parm)),
         call. = FALSE)
  }
  if (method == "profile") return(.profile_confint(object, parm, level, ...))
  tab <- object$reals
  if (is.null(parm)) parm <- tab$label
  beta <- .beta_table(object)
  out <- t(vapply(parm, function(p) {
    if (p %in% tab$label) {
      unlist(.table_limits(object, match(p, tab$label), level), use.names = FALSE)
    } else if (p %in% rownames(beta)) {
      unlist(.difference_limits(beta[p, "estimate"], beta[p, "se"], level), use.names = FALSE)
    } else if (p == "N" && object$design$nGroup > 1L) {
      # The total over groups, on its link log(N - R) as each group's N;
      # in a mixture checked against its profile, as each group's N is.
      total <- .N_total(object)
      ci <- .N_limits(total$estimate, total$se, total$floor, level)
      if (object$design$nClass > 1L && is.finite(ci$lcl) && is.finite(ci$ucl) && is.finite(object$logLik)) {
        ci <- .wald_or_profile(object, .objective(.fit_model(object, .threads()), object$gradient),
                               .profile_quantity(object, "N", .fit_model0(object)), ci, level)[c("lcl", "ucl")]
      }
      unlist(ci, use.names = FALSE)
    } else {
      stop(sprintf("'parm' has '%s', which is neither a real parameter (%s) nor a coefficient", p,
                   paste(utils::head(tab$label, 6L), collapse = ", ")), call. = FALSE)
    }
  }, numeric(2)))
  colnames(out) <- sprintf("%.1f %%", 100 * c((1 - level) / 2, 1 - (1 - level) / 2))
  out
}

#' Likelihood-ratio test of nested fits
#'
#' The statistic \eqn{2(\log L_2 - \log L_1)} of two nested fits of the same
#' data, referred to a chi-squared distribution with the difference in the
#' numbers of estimable parameters K as degrees of freedom. That reference
#' does not hold when the smaller model lies on the boundary of the larger
#' one, as a model with fewer mixture classes does (a class weight of 0, and
#' the capture and survival of the missing class not identified): compare
#' numbers of classes by AICc ([cohmix_models()]) or by a bootstrap. A fit
#' that failed or did not converge is refused. When the fit with more
#' parameters has the lower log-likelihood (a negative statistic), the
#' models are not nested and a warning says so. When both have the same K
#' there is no test: `LR` is `NA`, and a warning says so. Two fits of the
#' same formulas (a covariate coded as a factor and as a number) are told
#' apart in the row names by their place in the call, `[fit 1]` and
#' `[fit 2]`.
#'
#' @param object,... two `cohmix_fit` objects on the same data, the first
#'   nested in the second (or the other way round: they are ordered by K).
#' @return A data frame of class `anova`, one row per fit (named by its
#'   model formulas), in increasing order of K: `logLik`, `K`, and on the
#'   second row the likelihood-ratio statistic `LR` (`NA` when `df` is 0),
#'   its degrees of freedom `df` (difference in K) and the chi-squared
#'   `p.value` (`NA` when `df` is 0).
#' @seealso [cohmix_models()] for non-nested models and model sets.
#' @examples
#' birds <- cohmix_data(dipper, groups = "sex")
#' flood <- data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0)))
#' fit0 <- cohmix_fit(birds, model = list(N = ~sex))
#' fit1 <- cohmix_fit(birds, model = list(Phi = ~flood, N = ~sex), tcov = flood)
#' anova(fit0, fit1)
#' @export
anova.cohmix_fit <- function(object, ...) {
  fits <- c(list(object), list(...))
  if (length(fits) != 2L || !all(vapply(fits, inherits, NA, "cohmix_fit"))) {
    stop("anova() compares two cohmix_fit objects", call. = FALSE)
  }
  .check_same_data(fits, "anova()")
  failed <- !vapply(fits, function(f) is.finite(f$logLik) && isTRUE(f$converged), NA)
  if (any(failed)) {
    stop(sprintf("anova() needs two converged fits; %s (%s)", if (all(failed)) "neither is" else
      paste(c("the first", "the second")[failed], "is not"), paste(vapply(fits[failed], .fit_status, ""),
                                                                  collapse = "; ")), call. = FALSE)
  }
  position <- order(vapply(fits, function(f) f$K, 0L))
  fits <- fits[position]
  ll <- vapply(fits, function(f) f$logLik, 0)
  K <- vapply(fits, function(f) f$K, 0L)
  stat <- c(NA, 2 * (ll[[2]] - ll[[1]]))
  if (K[[2]] == K[[1]]) {
    # Two different models with as many parameters are not nested: the
    # statistic has no reference distribution.
    warning(sprintf(paste0("the fits have the same number of estimable parameters (K = %d): they are not ",
                           "nested, and there is no test (compare them by AICc with cohmix_models())"), K[[1]]),
            call. = FALSE)
    stat[[2]] <- NA_real_
  } else if (stat[[2]] < -1e-4) {
    # A model nested in another never fits better: a negative statistic
    # (beyond the optimiser's tolerance) says the fits are not nested, or
    # the larger one stopped short of its maximum.
    warning(sprintf(paste0("the fit with more parameters (K = %d) has the lower log-likelihood (LR = %.4g): ",
                           "the models are not nested, or that fit missed its maximum; the test does not apply ",
                           "(compare non-nested models by AICc with cohmix_models())"), K[[2]], stat[[2]]),
            call. = FALSE)
  }
  df <- c(NA, K[[2]] - K[[1]])
  out <- data.frame(logLik = ll, K = K,
                    LR = stat, df = df, p.value = c(NA, if (df[[2]] > 0) stats::pchisq(stat[[2]], df[[2]],
                                                                                      lower.tail = FALSE)
                                                    else NA_real_))
  # Two fits of the same formulas (a covariate coded two ways) are told
  # apart by their place in the call.
  labels <- vapply(fits, function(f) .model_label(f$design), "")
  if (anyDuplicated(labels)) labels <- sprintf("%s [fit %d]", labels, position)
  rownames(out) <- labels
  structure(out, heading = "Likelihood-ratio test of nested cohmix fits\n", class = c("anova", "data.frame"))
}

#' @importFrom stats coef vcov logLik nobs confint predict update anova simulate
NULL
