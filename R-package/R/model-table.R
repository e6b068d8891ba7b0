# Model tables: fits of one data set ranked by AICc (QAICc), with Akaike
# weights, and model-averaged reals and N with unconditional SEs (and N_t,
# derived-average.R).

#' Model selection and model averaging
#'
#' A table of fits of the same data, ranked by AICc (or QAICc when a c-hat
#' is given), with Akaike weights; and the real parameters and the
#' abundance averaged over the models with those weights, with
#' unconditional standard errors.
#'
#' @section Information criteria:
#' \eqn{\mathrm{AICc} = -2 \log L + 2K + 2K(K+1)/(n - K - 1)} (Hurvich and
#' Tsai 1989), where K is the number of estimable parameters of the fit
#' (see [cohmix_estimability()]: confounded directions are not counted,
#' reals on the boundary are) and the effective sample size n is the number
#' of animals seen, every history kind included. The animals are the
#' independent units of the likelihood (one multinomial draw of a history
#' each), so n counts them, not captures or occasions; the unseen animals
#' are not counted, being estimated. With a c-hat above 1,
#' \eqn{\mathrm{QAICc} = -2 \log L / \hat c + 2K + 2K(K+1)/(n - K - 1)} with
#' K counting c-hat as one more parameter (Burnham and Anderson 2002,
#' p. 69). The Akaike weight of model i is \eqn{w_i \propto \exp(-\Delta_i /
#' 2)}.
#'
#' @section Same data:
#' The log-likelihood includes the constant \eqn{-\sum \log m!} over the
#' counts m of identical histories, which depends on how the histories are
#' pooled: fits of the same animals grouped differently (by sex in one, not
#' at all in another) have log-likelihoods that do not compare. Such sets,
#' and fits of different animals, are refused.
#'
#' @section Model averaging:
#' Every real parameter (cell by cell: group, occasion, class, entry
#' occasion) and N (per group and in total) is averaged over the models,
#' \eqn{\bar\theta = \sum_i w_i \hat\theta_i}, with the unconditional SE
#' \eqn{\sum_i w_i \sqrt{\widehat{\mathrm{var}}(\hat\theta_i) +
#' (\hat\theta_i - \bar\theta)^2}} (Burnham and Anderson 2002, eq. 4.9); SEs of a fit with
#' a c-hat other than the table's are rescaled to it. A model in which the
#' quantity is not estimable (confounded) is left out and the weights of the
#' others renormalised; the column `weight` gives the total weight of the
#' models used. When those carry less than half the weight, the average
#' rests on thin support: its note says how much weight it rests on, and
#' print() names such an N. A model in which it is on the boundary contributes its
#' estimate, but the SE is then `NA`. The limits of the reals and N are
#' computed on their link scale (as in the fit's table: logit, log for f and
#' lambda, log(N - R)) from the unconditional SE and back-transformed, so
#' that a table of one fit gives that fit's limits. The expected abundance
#' at each occasion (N_t, see [cohmix_derived()]) is averaged likewise, by
#' [cohmix_average_derived()], with the log-normal limits of the derived
#' tables. Classes of models with different numbers of
#' classes are not the same classes: their Phi, p and pi are not averaged.
#'
#' @param ... `cohmix_fit` objects, or one list of them; names (of the
#'   arguments or of the list) label the models, and the model formulas
#'   otherwise.
#' @param chat c-hat for QAICc and for the SEs; default the fits' own (which
#'   must then agree).
#' @param average `FALSE` to skip the model averaging (the table only).
#' @param level confidence level of the limits of the averages.
#' @return An object of class `cohmix_models`, a list:
#' \describe{
#' \item{table}{data frame ranked by the criterion: `model`, `K`, `logLik`,
#'   `AICc`, `dAICc` and `weight` (with a c-hat above 1, `QAICc` and
#'   `dQAICc` in place of `AICc` and `dAICc`), `minus2logL` (-2 log L) and
#'   `deviance` (from the saturated model, the removals of losses on
#'   capture included: see Deviance in [tidy.cohmix_fit()]; `NA` with
#'   histories of kinds left, knownEntry or fixedEntry).}
#' \item{reals}{data frame of model-averaged reals: `parameter`, `label`, the
#'   design columns `group`, `time`, `class`, `entry` (`NA` where they do not
#'   apply), `estimate`, `se` (unconditional), `lcl`, `ucl`, `weight` (total
#'   weight of the models used) and `note`.}
#' \item{N}{the same for N of each group and, with several groups, the
#'   total (`group = "total"`).}
#' \item{abundance}{the same for the expected abundance at each occasion,
#'   column `occasion` (as [cohmix_average_derived()] gives it); `NULL` when
#'   it is not available.}
#' \item{fits}{the fits, named as in the table.}
#' \item{chat}{the c-hat used.}
#' \item{criterion}{`"AICc"` or `"QAICc"`.}
#' \item{level}{the confidence level of the limits.}
#' }
#' @references
#' Burnham, K. P. and Anderson, D. R. (2002) *Model Selection and Multimodel
#' Inference*, 2nd ed. Springer.
#'
#' Hurvich, C. M. and Tsai, C.-L. (1989) Regression and time series model
#' selection in small samples. *Biometrika* 76, 297--307.
#' @seealso [cohmix_fit()], [anova.cohmix_fit()]
#' @examples
#' birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")),
#'                       groups = "sex")
#' fits <- list(
#'   "Phi(.) p(.)" = cohmix_fit(birds, model = list(N = ~sex)),
#'   "Phi(sex) p(.)" = cohmix_fit(birds, model = list(Phi = ~sex, N = ~sex)),
#'   "Phi(.) p(sex)" = cohmix_fit(birds, model = list(p = ~sex, N = ~sex))
#' )
#' ms <- cohmix_models(fits)
#' ms
#' ms$N
#' @export
cohmix_models <- function(..., chat = NULL, average = TRUE, level = 0.95) {
  fits <- list(...)
  if (length(fits) == 1L && is.list(fits[[1]]) && !inherits(fits[[1]], "cohmix_fit")) fits <- fits[[1]]
  .model_table(fits, chat, average, level)
}

# The model table of a list of fits; `derived`, when given, holds each fit's
# expected derived table (cohmix_derived(fit, realised = FALSE), or the
# error it gave), made where the fit was.
.model_table <- function(fits, chat = NULL, average = TRUE, level = 0.95, derived = NULL) {
  .check_flag_arg(average, "average")
  .check_level(level)
  if (!length(fits) || !all(vapply(fits, inherits, NA, "cohmix_fit"))) {
    stop("'...' must be cohmix_fit objects, or one list of them", call. = FALSE)
  }
  .check_same_data(fits, "cohmix_models()")
  labels <- names(fits)
  if (is.null(labels)) labels <- rep("", length(fits))
  auto <- vapply(fits, function(f) .model_label(f$design, likelihood = FALSE), "")
  labels[is.na(labels) | labels == ""] <- auto[is.na(labels) | labels == ""]
  labels <- make.unique(labels, sep = " #")
  names(fits) <- labels
  chats <- vapply(fits, function(f) f$chat, 0)
  if (is.null(chat)) {
    if (length(unique(chats)) > 1L) {
      stop(sprintf("the fits have different c-hat (%s); give 'chat' for the table",
                   paste(format(unique(chats)), collapse = ", ")), call. = FALSE)
    }
    chat <- chats[[1]]
  }
  .check_chat(chat)
  ll <- vapply(fits, function(f) f$logLik, 0)
  K <- vapply(fits, function(f) as.integer(f$K), 0L)
  n <- vapply(fits, function(f) .animals_seen(f$data), 0)
  ic <- vapply(seq_along(fits), function(i) .aicc(ll[[i]], K[[i]], n[[i]], chat), 0)
  delta <- ic - min(ic)
  w <- exp(-delta / 2)
  w <- w / sum(w)
  ord <- order(ic)
  crit <- if (chat > 1) "QAICc" else "AICc"
  table <- data.frame(model = labels, K = K, logLik = ll, ic = ic, delta = delta, weight = w,
                      stringsAsFactors = FALSE)[ord, ]
  names(table)[4:5] <- c(crit, paste0("d", crit))
  # -2 log L and the deviance (gof-statistics.R, ?tidy.cohmix_fit).
  table$minus2logL <- -2 * table$logLik
  table$deviance <- vapply(fits[ord], .deviance, 0)
  rownames(table) <- NULL
  notConverged <- labels[!vapply(fits, function(f) isTRUE(f$converged), NA)]
  if (length(notConverged)) {
    warning(sprintf("not converged: %s; their rows and weights are unreliable",
                    paste(notConverged, collapse = ", ")), call. = FALSE)
  }
  out <- list(table = table, reals = NULL, N = NULL, abundance = NULL, fits = fits[ord], chat = chat,
              criterion = crit, level = level)
  if (isTRUE(average)) {
    weights <- w[ord]
    inflate <- sqrt(chat / chats[ord])
    out$reals <- .average_reals(fits[ord], weights, inflate, level)
    # The conditional likelihood has no N to average.
    if (.likelihood_of(fits[[1]]$design) == "full") {
      out$N <- .average_N(fits[ord], weights, inflate, level)
      # N_t where every model's derived table can be had, with the same cells.
      out$abundance <- tryCatch(.average_derived(fits[ord], weights, inflate, "expected", level, derived[ord]),
                                error = function(e) NULL)
    }
  }
  structure(out, class = "cohmix_models")
}

# Rows of each real parameter cell of a fit, keyed by the design values
# that identify the cell across models: group, entry occasion, occasion,
# class. A cell finds its real through the design's map from cells to
# distinct reals (never through labels). Phi and p of a model that does not depend on entry are repeated
# for every entry occasion when another model of the set does.
.cell_rows <- function(fit, nm, byEntry) {
  design <- fit$design
  par <- design$params[[nm]]
  tab <- fit$reals[fit$reals$parameter == nm, , drop = FALSE]
  ix <- par$index
  row <- par$real
  cells <- data.frame(g = ix$g, b = if (is.null(ix$b)) NA_integer_ else ix$b,
                      t = if (is.null(ix$t)) NA_integer_ else ix$t,
                      k = if (is.null(ix$k)) NA_integer_ else ix$k, row = row)
  if (nm %in% c("Phi", "p") && byEntry && anyNA(cells$b)) {
    cells <- do.call(rbind, lapply(seq_len(design$nOcc), function(b) {
      cc <- cells[cells$t >= b, , drop = FALSE]
      cc$b <- rep(b, nrow(cc))
      cc
    }))
  }
  if (design$nClass == 1L) cells$k <- NA_integer_
  limits <- if (is.null(tab$limits)) rep(NA_character_, nrow(tab)) else tab$limits
  list(key = paste(cells$g, cells$b, cells$t, cells$k), g = cells$g, b = cells$b, t = cells$t,
       k = cells$k, estimate = tab$estimate[cells$row], se = tab$se[cells$row], note = tab$note[cells$row],
       real = which(fit$reals$parameter == nm)[cells$row],
       profiled = !is.na(limits[cells$row]) & limits[cells$row] != "Wald")
}

# Weighted average with Burnham and Anderson's unconditional SE; models in
# which the quantity is not estimable are left out.
.average_one <- function(est, se, note, w) {
  use <- is.finite(est) & (is.na(note) | note == "boundary")
  if (!any(use)) return(list(estimate = NA_real_, se = NA_real_, weight = 0, note = "not estimable in any model"))
  wu <- w[use] / sum(w[use])
  bar <- sum(wu * est[use])
  s <- if (anyNA(se[use])) NA_real_ else sum(wu * sqrt(se[use]^2 + (est[use] - bar)^2))
  why <- character(0)
  if (!all(use)) {
    # The average then speaks for the models that estimate the quantity
    # only; when they carry less than half the weight, it rests on thin
    # support and says how thin.
    why <- c(why, if (sum(w[use]) < 0.5) {
      sprintf("estimable only in models with %s of the weight (the others left out)", .weight_percent(sum(w[use])))
    } else "left out where not estimable")
  }
  if (anyNA(se[use])) why <- c(why, "on the boundary in a model (no SE)")
  list(estimate = bar, se = s, weight = sum(w[use]),
       note = if (length(why)) paste(why, collapse = "; ") else NA_character_)
}

.weight_percent <- function(w) {
  if (w < 0.001) "less than 0.1%" else sprintf("%.*f%%", if (w < 0.1) 1L else 0L, 100 * w)
}

.average_reals <- function(fits, w, inflate, level) {
  first <- fits[[1]]$design
  nClass <- vapply(fits, function(f) f$design$nClass, 0L)
  sameClasses <- length(unique(nClass)) == 1L
  byEntry <- vapply(c(Phi = "Phi", p = "p"), function(nm) {
    any(vapply(fits, function(f) isTRUE(f$design$byEntry[[nm]]), NA))
  }, NA)
  # The entries are averaged on the parameterisation every fit shares
  # (pent, f, lambda or gamma); the derived tables average them whatever it is.
  entries <- unique(vapply(fits, function(f) .design_parameters(f$design)[[3]], ""))
  entry <- if (length(entries) == 1L) entries else character(0)
  params <- c("Phi", "p", entry, if (sameClasses && nClass[[1]] > 1L) "pi")
  if (!sameClasses) params <- entry
  out <- list()
  for (nm in params) {
    rows <- lapply(seq_along(fits), function(i) {
      r <- .cell_rows(fits[[i]], nm, if (nm %in% names(byEntry)) byEntry[[nm]] else FALSE)
      r$se <- r$se * inflate[[i]]
      r
    })
    keys <- unique(rows[[1]]$key)
    if (!all(vapply(rows, function(r) setequal(unique(r$key), keys), NA))) next
    first1 <- match(keys, rows[[1]]$key)
    cell <- data.frame(lapply(rows[[1]][c("g", "b", "t", "k")], `[`, first1))
    # Each cell's estimate, SE and note in every model: keys x models.
    across <- function(what) {
      matrix(vapply(rows, function(r) r[[what]][match(keys, r$key)], rows[[1]][[what]][first1]), length(keys))
    }
    est <- across("estimate")
    se <- across("se")
    note <- across("note")
    avg <- lapply(seq_along(keys), function(j) .average_one(est[j, ], se[j, ], note[j, ], w))
    est <- vapply(avg, `[[`, 0, "estimate")
    se <- vapply(avg, `[[`, 0, "se")
    ci <- .real_limits(nm, est, se, level)
    note <- vapply(avg, `[[`, "", "note")
    # Where a model found the Wald limits of the cell's real do not hold
    # (fit-limits.R): a cell that rests on that one model has its limits;
    # an average over several keeps the Wald limits of the unconditional SE
    # and says so.
    profiled <- across("profiled")
    real <- across("real")
    for (j in which(rowSums(profiled[, w > 0, drop = FALSE]) > 0)) {
      alone <- which(w > 0)
      if (length(alone) == 1L && inflate[[alone]] == 1) {
        own <- .table_limits(fits[[alone]], real[j, alone], level)
        ci$lcl[[j]] <- own$lcl
        ci$ucl[[j]] <- own$ucl
      } else {
        note[[j]] <- paste(c(if (!is.na(note[[j]])) note[[j]],
                             "Wald limits, which do not hold in a model (see its fit's profile limits)"), collapse = "; ")
      }
    }
    lab <- .average_labels(nm, cell, first, .occasion_labels(fits[[1]]$data))
    out[[nm]] <- data.frame(parameter = nm, label = lab, group = first$groupLevels[cell$g], time = cell$t,
                            class = cell$k, entry = cell$b, estimate = est, se = se, lcl = ci$lcl,
                            ucl = ci$ucl, weight = vapply(avg, `[[`, 0, "weight"), note = note,
                            stringsAsFactors = FALSE)
  }
  res <- do.call(rbind, out)
  if (!is.null(res)) rownames(res) <- NULL
  res
}

# Labels of averaged cells, one per cell, by the fit's own labelling: the
# parameter and, in brackets, the design values that vary among its cells
# (group, entry "b2", occasion, class "c1").
.average_labels <- function(nm, cell, design, occasionLabels = NULL) {
  dd <- data.frame(group = factor(design$groupLevels[cell$g], levels = design$groupLevels))
  if (!all(is.na(cell$b))) dd$entry <- factor(cell$b, levels = seq_len(design$nOcc))
  if (!all(is.na(cell$t))) dd$time <- factor(cell$t, levels = seq_len(design$nOcc))
  if (!all(is.na(cell$k))) dd$class <- factor(cell$k, levels = seq_len(max(cell$k)))
  n <- nrow(dd)
  .cell_labels(nm, dd, seq_len(n), ~1, rep(TRUE, n), rep("", n), occasionLabels)
}

# N of each group and the total (.N_total, its SE in each fit from the
# covariance of the N reals).
.average_N <- function(fits, w, inflate, level) {
  design <- fits[[1]]$design
  G <- design$nGroup
  per <- lapply(seq_along(fits), function(i) {
    f <- fits[[i]]
    rows <- .N_rows(f)
    est <- f$reals$estimate[rows]
    se <- f$reals$se[rows] * inflate[[i]]
    note <- f$reals$note[rows]
    if (G > 1L) {
      total <- .N_total(f, inflate[[i]])
      est <- c(est, total$estimate)
      se <- c(se, total$se)
      note <- c(note, if (all(is.na(note))) NA_character_ else
        if (any(note %in% c("confounded", "not estimable"), na.rm = TRUE)) "not estimable" else "boundary")
    }
    list(estimate = est, se = se, note = note)
  })
  m <- G + (G > 1L)
  avg <- lapply(seq_len(m), function(j) {
    .average_one(vapply(per, function(p) p$estimate[[j]], 0), vapply(per, function(p) p$se[[j]], 0),
                 vapply(per, function(p) p$note[[j]], ""), w)
  })
  est <- vapply(avg, `[[`, 0, "estimate")
  se <- vapply(avg, `[[`, 0, "se")
  ci <- .N_limits(est, se, .N_floors(design), level)
  note <- vapply(avg, `[[`, "", "note")
  # N of a mixture may have limits from the profile (fit-limits.R): resting
  # on one such model, the average has its limits; over several, the Wald
  # limits of the unconditional SE, said so.
  mixed <- vapply(fits, function(f) f$design$nClass > 1L, NA) & w > 0
  if (any(mixed)) {
    alone <- which(w > 0)
    if (length(alone) == 1L && inflate[[alone]] == 1) {
      labels <- if (G > 1L) c(fits[[alone]]$reals$label[.N_rows(fits[[alone]])], "N") else "N"
      own <- confint(fits[[alone]], labels, level = level)
      ci <- list(lcl = unname(own[, 1]), ucl = unname(own[, 2]))
    } else {
      note <- ifelse(is.na(note), "Wald limits, which may not hold in a mixture (see its fit's profile limits)",
                     paste0(note, "; Wald limits, which may not hold in a mixture"))
    }
  }
  group <- c(design$groupLevels, if (G > 1L) "total")
  out <- data.frame(parameter = "N", label = if (G > 1L) paste0("N[", group, "]") else "N", group = group,
                    estimate = est, se = se, lcl = ci$lcl, ucl = ci$ucl,
                    weight = vapply(avg, `[[`, 0, "weight"), note = note,
                    stringsAsFactors = FALSE)
  rownames(out) <- NULL
  out
}

# The confidence level of a model table's limits (0.95 for a table made
# before it had one).
.models_level <- function(x) if (is.null(x$level)) 0.95 else x$level

#' @rdname cohmix_models
#' @param x a `cohmix_models` object.
#' @param digits significant digits.
#' @export
print.cohmix_models <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  tab <- x$table
  likelihood <- .likelihood_of(x$fits[[1]]$design)
  cat(sprintf("Model selection by %s%s, %d model%s%s\n", x$criterion,
              if (x$chat > 1) sprintf(" (c-hat %.3g)", x$chat) else "", nrow(tab),
              if (nrow(tab) == 1L) "" else "s",
              switch(likelihood, conditional = ", likelihood conditional on the animals seen",
                     cjs = ", CJS likelihood (conditional on first capture)", "")))
  shown <- data.frame(model = tab$model, K = tab$K, logLik = sprintf("%.3f", tab$logLik),
                      crit = sprintf("%.3f", tab[[x$criterion]]),
                      delta = sprintf("%.3f", tab[[paste0("d", x$criterion)]]),
                      weight = sprintf("%.3f", tab$weight), stringsAsFactors = FALSE)
  names(shown)[4:5] <- c(x$criterion, paste0("d", x$criterion))
  print(shown, row.names = FALSE, right = FALSE)
  why <- vapply(x$fits, function(f) .deviance_reason(f$data, f$design), "")
  for (w in unique(why[!is.na(why)])) {
    cat(sprintf("Deviance NA (%s): %s\n", paste(tab$model[why %in% w], collapse = ", "), w))
  }
  if (!is.null(x$N)) {
    cat(sprintf("\nModel-averaged N (unconditional SE; %g%% interval from log(N - R)):\n", 100 * .models_level(x)))
    N <- x$N
    print(.estimate_columns(list(N = N$label), N, digits, weight = sprintf("%.3f", N$weight)),
          row.names = FALSE, right = TRUE)
    thin <- N$weight < 0.5 & N$weight > 0
    if (any(thin)) {
      cat(sprintf("Note: %s rest%s on models carrying %s of the weight: N is not estimable in the others\n",
                  paste(N$label[thin], collapse = ", "), if (sum(thin) > 1L) "" else "s",
                  paste(vapply(N$weight[thin], .weight_percent, ""), collapse = ", ")))
    }
  }
  if (!is.null(x$reals)) cat("\nModel-averaged reals in $reals", if (!is.null(x$abundance)) ", abundance in $abundance",
                             "\n", sep = "")
  invisible(x)
}

#' @rdname cohmix_models
#' @param row.names,optional unused (for the generic).
#' @export
as.data.frame.cohmix_models <- function(x, row.names = NULL, optional = FALSE, ...) x$table
