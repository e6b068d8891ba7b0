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
#' }
#' A contrast involving a quantity without an SE (not estimable, or on the
#' boundary: see the `note` of the derived tables) gets `se = NA` and the
#' reason.
#'
#' @param x a `cohmix_derived` object, or a `cohmix_fit` (then derived with
#'   `realised = FALSE`).
#' @param type `"difference"`, `"ratio"` or `"trend"`.
#' @param occasions for a difference or a ratio, the two occasions compared
#'   (second minus, or over, first), or one occasion when two `groups` are
#'   compared; for a trend, the occasions over which it runs (default all).
#' @param groups the group (or for a difference or ratio, two groups); default
#'   the total over groups when there are several, else the one group.
#' @param table the table: `"expected"` (N_t, default), `"births"` (B_t),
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
#' @export
cohmix_contrast <- function(x, type = c("difference", "ratio", "trend"), occasions = NULL, groups = NULL,
                            table = "expected", level = NULL) {
  if (inherits(x, "cohmix_fit")) x <- cohmix_derived(x, realised = FALSE)
  cv <- .covariance_of(x)
  type <- .match_choice(type, "type", c("difference", "ratio", "trend"))
  # The tables the derived object holds a covariance for: the expected ones,
  # and the realised counts when it was derived with them.
  table <- .match_choice(table, "table", intersect(c("expected", "births", "growth", "recruitment", "seniority",
                                                     "superpopulation", "realised", "knownEntry"),
                                                   unique(cv$table)))
  if (table == "superpopulation") {
    if (type == "trend") stop("the superpopulation size N has no occasions: no trend", call. = FALSE)
    if (!is.null(occasions)) stop("the superpopulation size N has no occasions: leave 'occasions' out", call. = FALSE)
    occasions <- NA_integer_
  }
  if (is.null(level)) level <- x$level
  .check_level(level)
  labels <- unique(cv$group)
  if (is.null(groups)) groups <- if ("total" %in% labels) "total" else labels[[1]]
  groups <- as.character(groups)
  if (!all(groups %in% labels)) {
    stop(sprintf("'groups' must be among %s; got %s", paste(labels, collapse = ", "),
                 paste(groups, collapse = ", ")), call. = FALSE)
  }
  have <- sort(unique(cv$occasion[cv$table == table]))
  if (is.null(occasions)) occasions <- if (type == "trend") have else have[c(1L, length(have))]
  if (table != "superpopulation" && (!is.numeric(occasions) || anyNA(occasions) || !all(occasions %in% have))) {
    stop(sprintf("'occasions' must be occasions of the table '%s' (%d to %d)", table, min(have), max(have)),
         call. = FALSE)
  }
  pick <- function(g, t) which(cv$table == table & cv$group == g & (cv$occasion %in% t))

  if (type == "trend") {
    if (length(groups) != 1L) stop("a trend runs within one group: give one of 'groups'", call. = FALSE)
    if (length(occasions) < 2L || anyDuplicated(occasions)) {
      stop("a trend needs at least two distinct occasions", call. = FALSE)
    }
    rows <- vapply(occasions, function(t) pick(groups, t), 0L)
    time <- cv$time[occasions]
    w <- (time - mean(time)) / sum((time - mean(time))^2)
    est <- cv$estimate[rows]
    b <- sum(w * log(est))
    grad <- w / est
    label <- sprintf("trend of log %s[%s] over occasions %s", table, groups, .occasion_span(occasions))
    se <- .contrast_se(cv, rows, grad)
    # The slope with its Wald limits, and its exponential, back-transformed
    # from the log scale.
    ci <- .difference_limits(b, se$se, level)
    rate <- .eta_limits(.links$log, b, se$se, level)
    out <- data.frame(contrast = c(label, sprintf("rate of change, exp(trend), per unit of time")),
                      estimate = c(b, .links$log$linkinv(b)), se = c(se$se, .links$log$mu.eta(b) * se$se),
                      lcl = c(ci$lcl, rate$lcl), ucl = c(ci$ucl, rate$ucl), note = se$note, stringsAsFactors = FALSE)
    limits <- list(kind = c("difference", "rate"), centre = c(b, b), se = c(se$se, se$se))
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
      se <- .contrast_se(cv, rows, c(-1, 1))
      ci <- .difference_limits(d, se$se, level)
      out <- data.frame(contrast = paste(terms[[2]], "-", terms[[1]]), estimate = d, se = se$se,
                        lcl = ci$lcl, ucl = ci$ucl, note = se$note, stringsAsFactors = FALSE)
      limits <- list(kind = "difference", centre = d, se = se$se)
    } else {
      r <- est[[2]] / est[[1]]
      # The SE of log r; the ratio's is r times it.
      se <- .contrast_se(cv, rows, c(-1 / est[[1]], 1 / est[[2]]))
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

# sqrt(a' J V J' a) for the quantities `rows` with gradient `a`, or NA and
# why.
.contrast_se <- function(cv, rows, a) {
  V <- .derived_vcov_rows(cv, rows)
  if (anyNA(V) || any(!is.finite(a))) {
    bad <- rows[is.na(diag(V)) | !is.finite(a)]
    why <- if (length(bad)) cv$note[bad[[1]]] else NA_character_
    if (is.na(why)) why <- "no covariance"
    return(list(se = NA_real_, note = sprintf("%s: %s", cv$term[if (length(bad)) bad[[1]] else rows[[1]]], why)))
  }
  list(se = sqrt(max(0, drop(t(a) %*% V %*% a))), note = NA_character_)
}

.occasion_span <- function(occ) {
  if (all(diff(occ) == 1L)) sprintf("%d-%d", min(occ), max(occ)) else paste(occ, collapse = ",")
}

#' @rdname cohmix_contrast
#' @param digits significant digits.
#' @param ... unused.
#' @export
print.cohmix_contrast <- function(x, digits = 4, ...) {
  cat(sprintf("Contrasts of derived abundance (delta method; %g%% intervals)\n", 100 * attr(x, "level")))
  print(.estimate_columns(list(contrast = x$contrast), x, digits), row.names = FALSE, right = FALSE)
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
