# Goodness of fit of the Cormack-Jolly-Seber part of the model: the four
# component tests of Pradel, Gimenez & Lebreton (2005), per group.
#
# Conditional on first capture, the superpopulation model is a CJS model:
# every animal alive and released at i has the same chance of being seen
# again and the same distribution of its next capture, whatever its past.
# Each test checks one consequence of that on a contingency table per
# occasion, built from the histories:
#   3.SR  caught at i: new vs old                  x  seen again or not
#   3.SM  caught at i, seen again: new vs old      x  occasion of next capture
#   2.CT  known alive at i: caught at i or not     x  next seen at i+1 or later
#   2.CL  known alive at i, not seen at i+1:
#         caught at i or not                       x  occasion of next capture
# A loss on capture (or an animal that left after its last capture) leaves
# the CJS experiment at its last capture l: it is caught at l but not
# released, so it is kept out of the 3.SR and 3.SM tables at l, where it
# would look like an animal that died; before l it is an ordinary animal.

#' Goodness-of-fit tests of the CJS part (TESTs 3.SR, 3.SM, 2.CT, 2.CL)
#'
#' Runs, on each group of the data (e.g. each sex), the four component tests
#' of the Cormack-Jolly-Seber model of Pradel, Gimenez & Lebreton (2005), as
#' in U-CARE (Choquet et al. 2009). Conditional on first capture, the
#' superpopulation model of cohmix is a CJS model, so these tests check the
#' homogeneity of survival and capture among animals alive at the same
#' time; they say nothing about entries.
#'
#' @section Tables: Occasions are `1..T`. At occasion `i`, "new" animals are
#'   those first caught at `i`, "old" those caught before `i`; "seen again"
#'   means caught at some occasion after `i`, and the "next capture" is the
#'   first such occasion.
#'   \describe{
#'     \item{TEST 3.SR, `i = 2..T-1`}{the animals caught and released at
#'       `i`. Rows new, old; columns seen again, never seen again. 2 x 2.}
#'     \item{TEST 3.SM, `i = 2..T-2`}{the animals caught and released at `i`
#'       and seen again. Rows new, old; columns the occasion of the next
#'       capture, `i+1..T`. (At `i = T-1` the only next occasion is `T`: no
#'       contrast, so that occasion is not listed.)}
#'     \item{TEST 2.CT, `i = 2..T-2`}{the animals first caught at or before
#'       `i` and seen again after `i`. Rows caught at `i` (the newly marked
#'       included), not caught at `i`; columns next seen at `i+1`, next seen
#'       later. 2 x 2.}
#'     \item{TEST 2.CL, `i = 2..T-3`}{the animals first caught at or before
#'       `i`, not caught at `i+1` and seen again later. Rows caught at `i`,
#'       not caught at `i`; columns the occasion of the next capture,
#'       `i+2..T`.}
#'   }
#'
#' @section Losses on capture: an animal of history kind "loss" (removed at
#'   its last capture `l`) or "left" (left the population after `l`) counts
#'   as caught at `l` and is never seen again, but it was not released at
#'   `l`: it is left out of the 3.SR and 3.SM tables at `l` (it could not be
#'   seen again, so its fate says nothing about survival after `l`). Before
#'   `l` it enters every table like any other animal; it never enters a
#'   2.CT or 2.CL table at `l` or later, since it is not seen after `l`.
#'   Histories of kinds "knownEntry" and "fixedEntry" are ordinary
#'   histories here: the tests condition on first capture.
#'
#' @section Pooling: in the 3.SM and 2.CL tables, the columns (occasions of
#'   next capture, in time order) that hold no animal are dropped first.
#'   Then, as long as more than two columns remain and some expected count
#'   (row total x column total / table total) is below 2, the column with
#'   the smallest total (the latest one among ties) is merged with its
#'   neighbour in time of smaller total (the later one among ties). The
#'   merged column covers the occasions from the first to the last of the
#'   two, and is labelled so in `$tables` (e.g. `"5-7"`).
#'
#' @section Statistics: A component whose table (after pooling) has an
#'   empty row, an empty column, or a single column, is not computed: it is
#'   reported with `statistic`, `p.value`, `signed` and `method` `NA` and
#'   `df = 0`. Otherwise:
#'   \itemize{
#'     \item if every expected count is at least 2, Pearson's chi-square
#'       without continuity correction, with `df = (r - 1)(c - 1)`
#'       (`method = "chisq"`);
#'     \item otherwise Fisher's exact test (two-sided), `method = "fisher"`.
#'       Its statistic is the chi-square value with the same upper-tail
#'       p-value and `df = (r - 1)(c - 1)`: `qchisq(p, df, lower.tail =
#'       FALSE)`, so that components add up. After pooling, Fisher's test is
#'       only needed on 2 x 2 tables, where this is the 1-df value.
#'   }
#'   A test's statistic and df are the sums over its computed components,
#'   with an upper-tail chi-square p-value (`NA` when no component was
#'   computed). The overall test (`test = "total"`) is the sum of the four
#'   tests' statistics and dfs.
#'
#' @section Directional statistics: For 3.SR and 2.CT, each computed
#'   component also gets a signed root, `signed = s * sqrt(statistic)`, with
#'   `s` the sign of `E - O` for the cell (new, seen again) of 3.SR and
#'   (caught at `i`, next seen at `i+1`) of 2.CT, `O` the observed and `E`
#'   the expected count (`s = 0` when they are equal). Thus 3.SR is
#'   \emph{positive} when newly marked animals are seen again less often
#'   than old ones (an excess of transients), and 2.CT is \emph{negative}
#'   when animals caught at `i` are next seen at `i+1` more often than those
#'   not caught (trap-happiness; positive for trap-shyness). The test's
#'   `signed` value is the sum of its components' signed roots divided by
#'   the square root of their number; under the model it is approximately
#'   standard normal, so e.g. 3.SR above 1.64 points to transients at the
#'   5\% level (one-sided). It is `NA` for 3.SM, 2.CL and the total.
#'
#' @section Primary periods (robust design): where the intervals between
#'   some occasions are 0 (the population closed between them, as in the
#'   nights of a month), the occasions separated by no time form one primary
#'   period, and the tests run between the primary periods: each history is
#'   collapsed to "caught in the period" (caught on any of its occasions), an
#'   animal lost on capture or gone after its last capture being so after
#'   the period of that capture. The tests then check the open part of the
#'   design, survival and capture from period to period, whose
#'   overdispersion c-hat is meant to take up. Run across the occasions of
#'   a period they would also set the captures of its nights against each
#'   other (a response to capture within the period, say): for the meadow
#'   voles, c-hat is 1.97 night by night and 1.46 between the months. Under
#'   the model both hold their level (table in the README, "Checks of
#'   SEs, intervals and p-values"). The intervals are the fit's, or
#'   `intervals` for a data object; the output says so (`$notes`, printed),
#'   and `$periods` gives the period of every occasion. Without zero
#'   intervals every occasion is its own period.
#'
#' @section Mixtures: the tests check the one-class CJS model. Of a fit with
#'   several classes they test its data all the same, and say that they
#'   assume one class: a heterogeneity of capture or survival that the
#'   classes describe shows up here as lack of fit, so that their c-hat is
#'   not the overdispersion left over by the mixture model. The parametric
#'   bootstrap of the fit ([cohmix_bootstrap()]) tests the mixture model
#'   itself.
#'
#' @param data a `cohmix_data` object, or a `cohmix_fit` object (its data
#'   are tested, over the primary periods of its intervals).
#' @param intervals for a `cohmix_data` object, the intervals between its
#'   occasions, as in [cohmix_fit()] (default all 1): zeros make primary
#'   periods (see Primary periods). Not for a fit, whose intervals are used.
#' @return An object of class `cohmix_gof`, a list with
#'   \describe{
#'     \item{`tests`}{data frame, one row per group and test (`"3.SR"`,
#'       `"3.SM"`, `"2.CT"`, `"2.CL"`, `"total"`): `group`, `test`,
#'       `statistic` (chi-square), `df`, `p.value`, `signed` (directional
#'       statistic, 3.SR and 2.CT only).}
#'     \item{`components`}{data frame, one row per group, test and occasion
#'       `i`: `group`, `test`, `occasion`, `statistic`, `df`, `p.value`,
#'       `signed` (3.SR and 2.CT only), `method` (`"chisq"`, `"fisher"`, or
#'       `NA` when not computed).}
#'     \item{`tables`}{the contingency tables after pooling, as integer
#'       matrices: `tables[[group]][[test]][[as.character(i)]]`.}
#'     \item{`chat`}{c-hat over all groups: the sum of the groups' overall
#'       statistics divided by the sum of their dfs (`NA` when the df is 0).
#'       A variance inflation factor for quasi-likelihood (QAIC, inflated
#'       standard errors).}
#'     \item{`nOcc`}{number of occasions of the tables: the primary periods.}
#'     \item{`periods`}{the primary period of each occasion of the data.}
#'     \item{`notes`}{what the reader must know about what was tested:
#'       primary periods, a mixture fit tested as one class.}
#'   }
#' @references
#' Pradel, R., Gimenez, O. & Lebreton, J.-D. (2005). Principles and
#' interest of GOF tests for multistate capture-recapture models. Animal
#' Biodiversity and Conservation 28, 189-204.
#'
#' Choquet, R., Lebreton, J.-D., Gimenez, O., Reboulet, A.-M. & Pradel, R.
#' (2009). U-CARE: Utilities for performing goodness of fit tests and
#' manipulating CApture-REcapture data. Ecography 32, 1071-1074.
#'
#' Burnham, K. P., Anderson, D. R., White, G. C., Brownie, C. & Pollock,
#' K. H. (1987). Design and analysis methods for fish survival experiments
#' based on release-recapture. American Fisheries Society Monograph 5.
#' @examples
#' d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), ngroups = 2),
#'                  group_names = c("male", "female"))
#' g <- cohmix_gof(d)
#' g
#' g$components[g$components$test == "3.SR", ]
#'
#' # Meadow voles: 5 nights a month, closed within the month. The tests run
#' # between the 6 months.
#' voles <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
#' cohmix_gof(voles, intervals = rep(c(0, 0, 0, 0, 1), 6)[-30])
#' @export
cohmix_gof <- function(data, intervals = NULL) {
  nClass <- 1L
  if (inherits(data, "cohmix_fit")) {
    if (!is.null(intervals)) {
      stop("'intervals' is for a cohmix_data object; a fit's tests use the fit's own intervals", call. = FALSE)
    }
    intervals <- data$design$intervals
    if (!is.null(data$design$nClass)) nClass <- data$design$nClass
    data <- data$data
  }
  if (!inherits(data, "cohmix_data")) {
    stop("'data' must be a cohmix_data object or a cohmix_fit object", call. = FALSE)
  }
  periods <- .primary_periods(.check_intervals(intervals, data$nOcc))
  out <- .gof_run(.gof_split(data, periods), max(periods))
  out$periods <- periods
  out$notes <- .gof_notes(periods, nClass)
  out
}

# The primary period of each occasion: occasions that no time separates
# (an interval of 0 between them) are one period.
.primary_periods <- function(intervals) cumsum(c(1L, intervals > 0))

# What the reader of the tests needs to know about what they tested.
.gof_notes <- function(periods, nClass) {
  notes <- character(0)
  P <- max(periods)
  if (P < length(periods)) {
    notes <- c(notes, sprintf(paste0(
      "the intervals of 0 make %d primary periods of the %d occasions (%s): the tests run between the ",
      "periods, an animal counting as caught in a period when it was caught on any of its occasions"),
      P, length(periods), .period_spans(periods)))
  }
  if (P < 3L) {
    notes <- c(notes, sprintf("with %d %s no component can be computed: the tests need 3 at least", P,
                              if (P < length(periods)) "primary periods" else "occasions"))
  }
  if (nClass > 1L) {
    notes <- c(notes, sprintf(paste0(
      "the fit has %d classes, but these tests assume one (the CJS model): heterogeneity between the classes ",
      "shows here as lack of fit, and their c-hat is not the overdispersion left over by the mixture; ",
      "cohmix_bootstrap(fit) tests the mixture model itself"), nClass))
  }
  notes
}

# "1-5, 6-10, 11": the occasions of each primary period.
.period_spans <- function(periods) {
  first <- match(unique(periods), periods)
  last <- length(periods) + 1L - match(unique(periods), rev(periods))
  paste(.gof_label(first, last), collapse = ", ")
}

# The histories of each group as the tests see them: one 0/1 matrix, the
# frequencies, and whether the animal was lost at its last capture. With
# primary periods (`periods`, the period of each occasion), a history is
# caught in a period when it was caught on any occasion of it; an animal
# lost or gone after its last capture is so after the period of it.
.gof_split <- function(data, periods = seq_len(data$nOcc)) {
  released <- c("ordinary", "knownEntry", "fixedEntry")
  lost <- c("loss", "left")
  P <- max(periods)
  collapse <- function(h) {
    if (P == ncol(h)) return(h)
    out <- vapply(seq_len(P), function(j) as.integer(rowSums(h[, periods == j, drop = FALSE]) > 0L),
                  integer(nrow(h)))
    matrix(out, nrow(h), P)
  }
  lapply(data$groups, function(g) {
    parts <- lapply(c(released, lost), function(k) {
      kind <- g$kinds[[k]]
      n <- if (is.null(kind)) 0L else nrow(kind$hist)
      list(hist = if (n) collapse(kind$hist) else matrix(0L, 0L, P),
           freq = if (n) as.integer(kind$freq) else integer(0),
           lost = rep(k %in% lost, n))
    })
    list(hist = do.call(rbind, lapply(parts, `[[`, "hist")),
         freq = unlist(lapply(parts, `[[`, "freq")),
         lost = unlist(lapply(parts, `[[`, "lost")))
  })
}

# groups: named list of list(hist, freq, lost). Builds every component of
# every test per group and sums them up.
.gof_run <- function(groups, nOcc) {
  tests <- c("3.SR", "3.SM", "2.CT", "2.CL")
  comps <- list()
  tables <- list()
  for (label in names(groups)) {
    g <- groups[[label]]
    res <- .gof_components(g$hist, g$freq, g$lost, nOcc)
    cs <- res$components
    tables[[label]] <- lapply(stats::setNames(tests, tests), function(t) {
      sel <- cs$test == t
      stats::setNames(res$tables[sel], cs$occasion[sel])
    })
    comps[[label]] <- cbind(data.frame(group = rep(label, nrow(cs)), stringsAsFactors = FALSE), cs)
  }
  components <- do.call(rbind, comps)
  rownames(components) <- NULL

  sums <- list()
  for (label in names(groups)) {
    rows <- lapply(tests, function(t) {
      c <- components[components$group == label & components$test == t & components$df > 0, ]
      signed <- if (t %in% c("3.SR", "2.CT") && nrow(c)) sum(c$signed) / sqrt(nrow(c)) else NA_real_
      .gof_sum(label, t, c$statistic, c$df, signed)
    })
    tot <- do.call(rbind, rows)
    ok <- tot$df > 0
    sums[[label]] <- rbind(tot, .gof_sum(label, "total", tot$statistic[ok], tot$df[ok], NA_real_))
  }
  testsDf <- do.call(rbind, sums)
  rownames(testsDf) <- NULL

  total <- testsDf[testsDf$test == "total" & testsDf$df > 0, ]
  chat <- if (nrow(total)) sum(total$statistic) / sum(total$df) else NA_real_
  structure(list(tests = testsDf, components = components, tables = tables, chat = chat,
                 nOcc = nOcc), class = "cohmix_gof")
}

# A test from its computed components: summed statistic and df, upper-tail
# p-value; NA when nothing was computed.
.gof_sum <- function(group, test, statistic, df, signed) {
  df <- sum(df)
  stat <- if (df > 0) sum(statistic) else NA_real_
  data.frame(group = group, test = test, statistic = stat, df = as.integer(df),
             p.value = if (df > 0) stats::pchisq(stat, df, lower.tail = FALSE) else NA_real_,
             signed = signed, stringsAsFactors = FALSE)
}

#' @param x a `cohmix_gof` object.
#' @param digits decimals of the statistics.
#' @param components also print every component.
#' @param ... unused.
#' @rdname cohmix_gof
#' @export
print.cohmix_gof <- function(x, digits = 3, components = FALSE, ...) {
  .check_whole(digits, "digits", min = 0)
  .check_flag_arg(components, "components")
  cat("Goodness of fit of the CJS part: TESTs 3.SR, 3.SM, 2.CT, 2.CL\n")
  for (note in x$notes) cat(strwrap(paste0("Note: ", note), exdent = 2), sep = "\n")
  # A value that rounds to 0 at these decimals prints as 0, without a sign.
  fmt <- function(v) ifelse(is.na(v), "-", formatC(ifelse(abs(v) < 0.5 * 10^-digits, 0, v), digits = digits,
                                                   format = "f"))
  fmtp <- function(v) ifelse(is.na(v), "-", format.pval(v, digits = 3, eps = 1e-4))
  for (label in unique(x$tests$group)) {
    t <- x$tests[x$tests$group == label, ]
    c <- x$components[x$components$group == label, ]
    cat(sprintf("\nGroup %s:\n", label))
    m <- cbind(chi2 = fmt(t$statistic), df = t$df, p = fmtp(t$p.value), signed = fmt(t$signed))
    rownames(m) <- t$test
    print(noquote(m), right = TRUE)
    tot <- t[t$test == "total", ]
    cat(sprintf("c-hat %s", if (tot$df > 0) formatC(tot$statistic / tot$df, digits = 3, format = "f") else "NA"))
    nF <- sum(c$method %in% "fisher")
    nNA <- sum(c$df == 0L)
    cat(sprintf("; %d of %d components by Fisher's exact test, %d not computed\n",
                nF, nrow(c), nNA))
    if (components) {
      cm <- cbind(test = c$test, occasion = c$occasion, chi2 = fmt(c$statistic), df = c$df,
                  p = fmtp(c$p.value), signed = fmt(c$signed),
                  method = ifelse(is.na(c$method), "not computed", c$method))
      rownames(cm) <- rep("", nrow(cm))
      print(noquote(cm), right = TRUE)
    }
  }
  tot <- x$tests[x$tests$test == "total" & x$tests$df > 0, ]
  if (length(unique(x$tests$group)) > 1L && nrow(tot)) {
    s <- sum(tot$statistic)
    d <- sum(tot$df)
    cat(sprintf("\nAll groups: chi2 %s, df %d, p %s, c-hat %.3f\n", fmt(s), d,
                fmtp(stats::pchisq(s, d, lower.tail = FALSE)), x$chat))
  }
  cat("signed: N(0,1) under the model; 3.SR > 0 for transients, 2.CT < 0 for trap-happiness\n")
  ct <- x$tests[x$tests$test == "2.CT" & x$tests$df > 0, ]
  if (nrow(ct) && any(ct$p.value < 0.05, na.rm = TRUE)) {
    cat("2.CT is significant: capture depends on the capture before; try p ~ prev (trap dependence)\n")
  }
  invisible(x)
}
