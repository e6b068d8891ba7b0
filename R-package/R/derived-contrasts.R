# Contrasts of expected derived quantities with delta-method SEs: the
# difference and the ratio of two of them (two occasions, or two groups),
# and the trend of log N_t over occasions. Each is a function g of the
# quantities, whose SE is sqrt(a' J V J' a), a the gradient of g, J and V as
# in derived-vcov.R.

#' Contrasts of derived abundance: differences, ratios, trends
#'
#' Compares expected derived quantities of a fit (see [cohmix_derived()]):
#' the difference or the ratio of two of them, e.g. N_t in two years or in
#' two groups, or the trend of N_t over occasions, each with its
#' delta-method SE from the covariance of the quantities
#' ([vcov.cohmix_derived()]).
#'
#' \describe{
#' \item{`"difference"`}{\eqn{x_2 - x_1}; Wald interval \eqn{\pm z} SE.}
#' \item{`"ratio"`}{\eqn{x_2 / x_1}; the SE is that of the ratio, the
#'   interval is computed on the log scale, \eqn{\exp(\log r \pm z\,
#'   \mathrm{SE}(\log r))}.}
#' \item{`"trend"`}{the least-squares slope of \eqn{\log x_t} on the time of
#'   the occasions (the sum of the intervals before each, so a slope per
#'   unit of time), \eqn{b = \sum_t w_t \log x_t} with \eqn{w_t = (T_t -
#'   \bar T) / \sum (T_t - \bar T)^2}; and \eqn{\exp(b)}, the mean rate of
#'   change per unit of time, with the interval \eqn{\exp(b \pm z\,
#'   \mathrm{SE}(b))}. The slope summarises the fitted N_t; it is not a
#'   model with a trend.}
#' \item{`"product"`}{\eqn{\prod_t x_t} over `occasions`, of the growth
#'   table by default: the growth over the span, \eqn{\prod \lambda_t =
#'   N_{last+1} / N_{first}} without losses on capture. The interval is
#'   computed on the log scale, from the SE of \eqn{\sum \log x_t}.}
#' \item{`"mean"`}{the geometric mean \eqn{(\prod_t x_t)^{1/k}} of the k
#'   quantities, the mean growth per interval; likewise on the log scale.}
#' }
#' A product or a mean of two `groups` adds a third row, their ratio (second
#' over first), with its SE from the covariance of the two.
#' A contrast involving a quantity without an SE (not estimable, or on the
#' boundary: see the `note` of the derived tables) gets `se = NA` and the
#' reason.
#'
#' @param x a `cohmix_derived` object, or a `cohmix_fit` (then derived with
#'   `realised = FALSE`).
#' @param type `"difference"`, `"ratio"`, `"trend"`, `"product"` or
#'   `"mean"`.
#' @param occasions for a difference or a ratio, the two occasions compared
#'   (second minus, or over, first), or one occasion when two `groups` are
#'   compared; for a trend, a product or a mean, the occasions over which it
#'   runs (default all). Occasion numbers or, where the data name their
#'   occasions, their names (`c(1982, 1986)`).
#' @param groups the group (or for a difference, a ratio, a product or a
#'   mean, two groups); default the total over groups when there are
#'   several, else the one group. With margins (`by`), their labels, such as
#'   `c("A", "B")`.
#' @param by for a fit, grouping factors whose margins to compare: the
#'   fit is derived with `cohmix_derived(x, by = by)`.
#' @param table the table: `"expected"` (N_t; the default, but
#'   `"growth"` for a product, a mean, and a conditional fit), `"births"` (B_t),
#'   `"growth"` (lambda_t), `"recruitment"` (f_t), `"seniority"` (gamma_t),
#'   `"superpopulation"` (N, to compare two groups; no `occasions`), or, when
#'   `x` was derived with its realised counts, `"realised"` (their SE adds
#'   the covariance of which animals were present; see
#'   [vcov.cohmix_derived()]).
#' @param level confidence level; default the level of the derived table.
#' @return A data frame of class `cohmix_contrast`: `contrast`, `estimate`,
#'   `se`, `lcl`, `ucl` and `note`; a trend has two rows, the slope and its
#'   exponential.
#' @references
#' Seber, G. A. F. (1982) *The Estimation of Animal Abundance and Related
#' Parameters*, 2nd ed. Griffin (the delta method, p. 7--9).
#' @seealso [vcov.cohmix_derived()]
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(N = ~1))
#' der <- cohmix_derived(fit, realised = FALSE)
#' cohmix_contrast(der, "difference", occasions = c(2, 6))
#' cohmix_contrast(der, "ratio", occasions = c(2, 6))
#' cohmix_contrast(der, "trend", occasions = 2:7)
#'
#' # N of females and males.
#' birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")),
#'                      groups = "sex")
#' bySex <- cohmix_fit(birds, model = list(N = ~sex))
#' cohmix_contrast(bySex, "difference", groups = c("F", "M"), table = "superpopulation")
#'
#' # Growth over the study and per year, of each sex and their ratio.
#' cohmix_contrast(bySex, "product", groups = c("F", "M"), occasions = 2:6)
#' cohmix_contrast(bySex, "mean", groups = c("F", "M"), occasions = 2:6)
#'
#' # A conditional fit has growth rates and their contrasts, without N.
#' cond <- cohmix_fit(birds, model = list(Phi = ~sex, lambda = ~sex), likelihood = "conditional")
#' cohmix_contrast(cond, "ratio", groups = c("F", "M"), occasions = 3)
#' @export
cohmix_contrast <- function(x, type = c("difference", "ratio", "trend", "product", "mean"), occasions = NULL,
                            groups = NULL, table = NULL, level = NULL, by = NULL) {
  if (inherits(x, "cohmix_fit")) {
    x <- if (is.null(by)) cohmix_derived(x, realised = FALSE) else cohmix_derived(x, realised = FALSE, by = by)
  } else if (!is.null(by)) {
    stop("'by' goes with a fit; a derived object has its margins already (cohmix_derived(fit, by = ))",
         call. = FALSE)
  }
  cv <- .covariance_of(x)
  type <- .match_choice(type, "type", c("difference", "ratio", "trend", "product", "mean"))
  if (is.null(table)) table <- if (type %in% c("product", "mean") || !is.null(x$conditional)) "growth" else "expected"
  # The tables the derived object holds a covariance for: the expected ones,
  # and the realised counts when it was derived with them.
  if (!is.null(x$conditional) && table %in% c("expected", "births", "realised", "knownEntry") &&
      !table %in% cv$table) {
    stop(sprintf("'table' = \"%s\": %s; the tables of this conditional fit are %s", table, x$conditional,
                 paste(sprintf("\"%s\"", unique(cv$table)), collapse = ", ")), call. = FALSE)
  }
  table <- .match_choice(table, "table", intersect(c("expected", "births", "growth", "recruitment", "seniority",
                                                     "superpopulation", "realised", "knownEntry"),
                                                   unique(cv$table)))
  if (table == "superpopulation") {
    if (type %in% c("trend", "product", "mean")) {
      stop(sprintf("the superpopulation size N has no occasions: no %s", type), call. = FALSE)
    }
    if (!is.null(occasions)) stop("the superpopulation size N has no occasions: leave 'occasions' out", call. = FALSE)
    occasions <- NA_integer_
  }
  if (is.null(level)) level <- x$level
  .check_level(level)
  labels <- unique(cv$group[cv$table == table])
  if (is.null(groups)) groups <- if ("total" %in% labels) "total" else labels[[1]]
  groups <- as.character(groups)
  if (!all(groups %in% labels)) {
    stop(sprintf("'groups' must be among %s; got %s", paste(labels, collapse = ", "),
                 paste(groups, collapse = ", ")), call. = FALSE)
  }
  names <- cv$labels
  have <- sort(unique(cv$occasion[cv$table == table]))
  if (is.null(occasions)) occasions <- if (type %in% c("trend", "product", "mean")) have else have[c(1L, length(have))]
  occasions <- .occasion_numbers(occasions, names)
  if (table != "superpopulation" && (!is.numeric(occasions) || anyNA(occasions) || !all(occasions %in% have))) {
    shown <- if (is.null(names)) have else names[have]
    stop(sprintf("'occasions' must be occasions of the table '%s' (%s to %s)", table, shown[[1]],
                 shown[[length(shown)]]), call. = FALSE)
  }
  pick <- function(g, t) which(cv$table == table & cv$group == g & (cv$occasion %in% t))

  if (type %in% c("trend", "product", "mean")) {
    if (length(occasions) < 2L || anyDuplicated(occasions)) {
      stop(sprintf("a %s needs at least two distinct occasions", type), call. = FALSE)
    }
    span <- .occasion_span(occasions, names)
  }
  if (type == "trend") {
    if (length(groups) != 1L) stop("a trend runs within one group: give one of 'groups'", call. = FALSE)
    rows <- vapply(occasions, function(t) pick(groups, t), 0L)
    time <- cv$time[occasions]
    w <- (time - mean(time)) / sum((time - mean(time))^2)
    est <- cv$estimate[rows]
    b <- sum(w * log(est))
    label <- sprintf("trend of log %s[%s] over occasions %s", table, groups, span)
    se <- .contrast_se(cv, rows, function(x) w / x)
    # The slope with its Wald limits, and its exponential, back-transformed
    # from the log scale.
    ci <- .difference_limits(b, se$se, level)
    rate <- .eta_limits(.links$log, b, se$se, level)
    out <- data.frame(contrast = c(label, sprintf("rate of change, exp(trend), per unit of time")),
                      estimate = c(b, .links$log$linkinv(b)), se = c(se$se, .links$log$mu.eta(b) * se$se),
                      lcl = c(ci$lcl, rate$lcl), ucl = c(ci$ucl, rate$ucl), note = se$note, stringsAsFactors = FALSE)
    limits <- list(kind = c("difference", "rate"), centre = c(b, b), se = c(se$se, se$se))
  } else if (type %in% c("product", "mean")) {
    out <- .product_contrast(cv, table, groups, occasions, type, span, pick, level)
    limits <- attr(out, "limits")
  } else {
    if (length(groups) == 2L && length(occasions) == 1L) occasions <- rep(occasions, 2L)
    if (length(groups) == 1L) groups <- rep(groups, 2L)
    if (length(occasions) != 2L || length(groups) != 2L) {
      stop(sprintf("a %s compares two quantities: give two 'occasions', or two 'groups' and one occasion",
                   type), call. = FALSE)
    }
    rows <- c(pick(groups[[1]], occasions[[1]]), pick(groups[[2]], occasions[[2]]))
    est <- cv$estimate[rows]
    terms <- cv$term[rows]
    if (type == "difference") {
      d <- est[[2]] - est[[1]]
      se <- .contrast_se(cv, rows, function(x) c(-1, 1))
      ci <- .difference_limits(d, se$se, level)
      out <- data.frame(contrast = paste(terms[[2]], "-", terms[[1]]), estimate = d, se = se$se,
                        lcl = ci$lcl, ucl = ci$ucl, note = se$note, stringsAsFactors = FALSE)
      limits <- list(kind = "difference", centre = d, se = se$se)
    } else {
      r <- est[[2]] / est[[1]]
      # The SE of log r; the ratio's is r times it.
      se <- .contrast_se(cv, rows, function(x) c(-1 / x[[1]], 1 / x[[2]]))
      ci <- .ratio_limits(r, se$se, level)
      out <- data.frame(contrast = paste(terms[[2]], "/", terms[[1]]), estimate = r, se = r * se$se,
                        lcl = ci$lcl, ucl = ci$ucl, note = se$note, stringsAsFactors = FALSE)
      limits <- list(kind = "ratio", centre = r, se = se$se)
    }
  }
  attr(out, "level") <- level
  # How each row's limits are made, for limits at another level (tidy()).
  attr(out, "limits") <- limits
  class(out) <- c("cohmix_contrast", "data.frame")
  out
}

# The product of a table's quantities over occasions (for lambda_t, the
# growth over the whole span, N_last / N_first without losses on capture),
# or their geometric mean (the mean growth per interval), per group; with
# two groups also the ratio of the second's to the first's. Each is
# exp(sum_t a_t log x_t), a_t = 1 (product) or 1 / k (mean of k), whose log
# has the gradient g_t = a_t / x_t in the quantities (.contrast_se); the
# limits are those of the log back-transformed, and the SE of the quantity is it times that of its log.
.product_contrast <- function(cv, table, groups, occasions, type, span, pick, level) {
  if (length(groups) > 2L) stop(sprintf("a %s is of one group, or of two to compare", type), call. = FALSE)
  a <- if (type == "product") 1 else 1 / length(occasions)
  what <- if (type == "product") "product" else "geometric mean"
  one <- function(rows) list(rows = rows, logEst = sum(a * log(cv$estimate[rows])))
  parts <- lapply(groups, function(g) one(vapply(occasions, function(t) pick(g, t), 0L)))
  rowOf <- function(label, logEst, rows, grad) {
    se <- .contrast_se(cv, rows, grad)
    est <- exp(logEst)
    ci <- .ratio_limits(est, se$se, level)
    row <- data.frame(contrast = label, estimate = est, se = est * se$se, lcl = ci$lcl, ucl = ci$ucl,
                      note = se$note, stringsAsFactors = FALSE)
    attr(row, "logSE") <- se$se
    row
  }
  rows <- lapply(seq_along(groups), function(i) {
    rowOf(sprintf("%s of %s[%s] over occasions %s", what, table, groups[[i]], span), parts[[i]]$logEst,
          parts[[i]]$rows, function(x) a / x)
  })
  if (length(groups) == 2L) {
    rows <- c(rows, list(rowOf(sprintf("ratio of the %ss, %s / %s", what, groups[[2]], groups[[1]]),
                               parts[[2]]$logEst - parts[[1]]$logEst, c(parts[[1]]$rows, parts[[2]]$rows),
                               function(x) c(-a / x[seq_along(occasions)], a / x[-seq_along(occasions)]))))
  }
  out <- do.call(rbind, rows)
  # Limits on the log scale, as a ratio's: a record for limits at another level.
  attr(out, "limits") <- list(kind = rep("ratio", nrow(out)), centre = out$estimate,
                              se = vapply(rows, attr, 0, "logSE"))
  out
}

# sqrt(a' (J V J' + C) a) for the quantities `rows` with gradient `a` (a
# function of their estimates), or NA and why. The contrast is judged as
# each quantity is (.derived_estimable): by its own gradient with respect
# to the coefficients, a' J at the optimum and a' J at the interior point
# (with `a` at the quantities' values there), so that a contrast of
# quantities without an SE of their own can have one, and the reverse.
.contrast_se <- function(cv, rows, a) {
  est <- cv$estimate[rows]
  V <- cv$vcov
  if (!length(V) || anyNA(V) || any(!is.finite(est)) || any(!is.finite(a(est)))) {
    bad <- rows[!is.finite(est) | !is.na(cv$note[rows]) & cv$note[rows] != "fixed"]
    why <- if (length(bad)) cv$note[bad[[1]]] else NA_character_
    if (is.na(why)) why <- "no covariance"
    return(list(se = NA_real_, note = sprintf("%s: %s", cv$term[if (length(bad)) bad[[1]] else rows[[1]]], why)))
  }
  J <- cv$jacobian[rows, , drop = FALSE]
  g <- t(a(est)) %*% J
  gInt <- if (!is.null(cv$interior)) {
    estInt <- cv$interior$estimate[rows]
    if (all(is.finite(a(estInt)))) t(a(estInt)) %*% cv$interior$jacobian[rows, , drop = FALSE]
  }
  none <- matrix(0, ncol(J), 0L)
  ok <- .derived_estimable(g, gInt, if (is.null(cv$flat)) none else cv$flat,
                           if (is.null(cv$nullspace)) none else cv$nullspace)
  if (!ok$identified || !ok$determined) {
    bad <- rows[!is.na(cv$note[rows]) & cv$note[rows] != "fixed"]
    why <- if (ok$identified) "boundary" else "not estimable"
    return(list(se = NA_real_, note = if (length(bad)) sprintf("%s: %s", cv$term[bad[[1]]], cv$note[bad[[1]]]) else why))
  }
  C <- if (is.null(cv$condCov)) 0 else cv$condCov[rows, rows, drop = FALSE]
  list(se = sqrt(max(0, drop(g %*% V %*% t(g)) + drop(t(a(est)) %*% C %*% a(est)))), note = NA_character_)
}

# Occasions as a contrast's label names them: a run as "2-6", others
# listed; by their names where the data name them.
.occasion_span <- function(occ, labels = NULL) {
  if (all(diff(occ) == 1L)) return(.ranges(occ, labels))
  paste(if (is.null(labels)) occ else labels[occ], collapse = ",")
}

# Occasions of a contrast given by number or, where the data name their
# occasions, by name: their numbers.
.occasion_numbers <- function(occasions, labels) {
  if (!is.null(labels) && length(occasions) && !anyNA(occasions) && all(as.character(occasions) %in% labels)) {
    return(match(as.character(occasions), labels))
  }
  occasions
}

#' @rdname cohmix_contrast
#' @param digits significant digits.
#' @param ... unused.
#' @export
print.cohmix_contrast <- function(x, digits = 4, ...) {
  cat(sprintf("Contrasts of derived abundance (delta method; %g%% intervals)\n", 100 * attr(x, "level")))
  tab <- .estimate_columns(list(contrast = x$contrast), x, digits)
  # Long names of contrasts would wrap the table: then they are listed,
  # numbered, above a table of the numbers.
  oldWidth <- options(width = 10000L)
  lines <- utils::capture.output(print(tab, row.names = FALSE, right = FALSE))
  options(oldWidth)
  if (max(nchar(lines)) > getOption("width")) {
    key <- sprintf("[%d]", seq_len(nrow(tab)))
    cat(paste(format(key), x$contrast), sep = "\n")
    tab$contrast <- key
    lines <- utils::capture.output(print(tab, row.names = FALSE, right = FALSE))
  }
  cat(lines, sep = "\n")
  invisible(x)
}

#' @rdname tidy.cohmix_fit
#' @exportS3Method generics::tidy
tidy.cohmix_contrast <- function(x, conf.level = attr(x, "level"), ...) {
  .check_level(conf.level, "conf.level")
  lcl <- x$lcl
  ucl <- x$ucl
  if (conf.level != attr(x, "level")) {
    lim <- attr(x, "limits")
    if (is.null(lim)) {
      stop(sprintf("these contrasts keep no record of how their limits were made; make them at level %g",
                   conf.level), call. = FALSE)
    }
    for (i in seq_along(lim$kind)) {
      ci <- switch(lim$kind[[i]],
                   difference = .difference_limits(lim$centre[[i]], lim$se[[i]], conf.level),
                   ratio = .ratio_limits(lim$centre[[i]], lim$se[[i]], conf.level),
                   rate = .eta_limits(.links$log, lim$centre[[i]], lim$se[[i]], conf.level))
      lcl[[i]] <- ci$lcl
      ucl[[i]] <- ci$ucl
    }
  }
  data.frame(term = x$contrast, estimate = x$estimate, std.error = x$se, conf.low = lcl, conf.high = ucl,
             note = x$note, stringsAsFactors = FALSE)
}
