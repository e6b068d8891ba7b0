# The data object: capture histories split by the user's grouping (sex,
# site: each group is its own superpopulation) and, within each group, into
# the five history kinds the likelihood distinguishes:
#
#   ordinary    entry and departure unknown
#   loss        removed at the last capture (MARK's negative frequency)
#   left        left the population in the interval after the last capture
#   knownEntry  known entry occasion; these animals are conditioned on their
#               entry and are not counted in the superpopulation total
#   fixedEntry  entered at the first capture
#
# The object holds the histories as they are, pooled; the library's rule for
# a lone row of kinds 2 to 5 is applied where the library is called
# (.kind_arrays in model-object.R), nowhere else.

history_kinds <- c("ordinary", "loss", "left", "knownEntry", "fixedEntry")

# The first and the last occasion of each row of a 0/1 (or logical) matrix,
# animals by occasions, that holds a 1: the first and the last capture of
# each history, the last occasion a simulated animal was present.
.first_occasion <- function(m) max.col(m, ties.method = "first")
.last_occasion <- function(m) ncol(m) + 1L - max.col(m[, rev(seq_len(ncol(m))), drop = FALSE], ties.method = "first")

# The animals of one group of a data object caught at each occasion, over
# the history kinds `kinds`.
.captures_by_occasion <- function(group, kinds = history_kinds) {
  nOcc <- ncol(group$kinds[[1]]$hist)
  Reduce(`+`, lapply(group$kinds[kinds], function(k) colSums(k$hist * as.numeric(k$freq))), numeric(nOcc))
}

history_kind_labels <- c(ordinary = "ordinary", loss = "loss on capture",
                         left = "left after last capture", knownEntry = "known entry",
                         fixedEntry = "entered at first capture")

#' Capture-history data for cohmix
#'
#' Builds the data object that every model of the package is fitted to. The
#' histories are split by an optional grouping (each group is a separate
#' superpopulation with its own size, e.g. males and females) and, within a
#' group, into five history kinds: ordinary histories; losses on capture
#' (animals removed at their last capture, the negative frequencies of MARK
#' files); animals known to have left the population after their last
#' capture; animals with a known entry occasion; and animals known to have
#' entered at their first capture. Identical histories are pooled within a
#' group and kind.
#'
#' @param x capture histories: a character vector of 0/1 strings, a 0/1
#'   matrix (animals by occasions), or a data frame with a character column
#'   `ch` and optionally `freq`, group columns `freq_1`, `freq_2`, ... (as
#'   [read_inp()] returns them) and a grouping column.
#' @param freq number of animals with each history (whole numbers; a
#'   negative value marks animals removed at their last capture). Default:
#'   the `freq` column of a data frame, else 1.
#' @param groups the grouping: the name of a column of the data frame `x`
#'   (e.g. `"sex"`), the names of several columns (e.g. `c("sex", "site")`:
#'   one group per combination present, see Several grouping factors), or a
#'   vector with one value per row. `NULL` (default) gives one group, unless
#'   `x` has group columns `freq_1`, `freq_2`, ...
#' @param group_names names of the groups held in the columns `freq_1`,
#'   `freq_2`, ... of a MARK file, e.g. `c("male", "female")` (default
#'   `"1"`, `"2"`, ...), or a data frame with one row per group column and
#'   one column per grouping factor, naming each column's levels, e.g.
#'   `data.frame(sex = c("M", "M", "F", "F"), site = c("A", "B", "A", "B"))`.
#' @param gcov group covariates: a data frame with one row per group, or
#'   per level of some of the grouping factors. With columns named as
#'   grouping factors it is matched to the groups by them: a table keyed by
#'   `site` alone gives every sex at a site that site's row, one keyed by
#'   `sex` and `site` each group its own. Otherwise its rows are taken in
#'   the order of the groups (`groupLevels`). Its other columns become columns of the design data of
#'   every parameter, e.g. `Phi ~ altitude`.
#' @param entry optional known entry occasion (1-based) per row, `NA` where
#'   unknown. Such animals form the history kind "knownEntry".
#' @param left optional logical per row: the animal is known to have left the
#'   population in the interval after its last capture.
#' @param fixedEntry optional logical per row: the animal entered the
#'   population at its first capture.
#' @param occasions optional names of the occasions, one per occasion:
#'   labels such as `1981:1987` or `"2024-05"`, dates (class `Date`), or the
#'   table of occasions that [cohmix_histories()] attaches to its result,
#'   which is taken by default. The labels stand for the occasion numbers in
#'   the reals' labels (`p[1983]`), the derived tables and the plots of
#'   fits, and are the design data column `occasion` (MARK's `begin.time`);
#'   dates also give the lengths of the intervals, `intervals = "dates"` in
#'   [cohmix_fit()].
#' @param covariates names of individual covariates to keep, one value per
#'   animal: columns of the data frame `x` (numeric, or factors and text,
#'   read as factors), each row one animal or animals sharing the values
#'   (with `freq`). A name `mass` with no column of that name but columns
#'   `mass1`, ..., `massT` (one per occasion, numeric) is a time-varying
#'   covariate, used as `mass` in a formula and taken at each cell's
#'   occasion; `NA` is allowed where no model reads it (under the CJS
#'   likelihood, the occasions before the first capture). The formulas of
#'   Phi and p of [cohmix_fit()] use them (see Individual covariates there).
#' @section Several grouping factors:
#' With `groups = c("sex", "site")` each combination of the factors that
#' occurs in the data is a group, with its own superpopulation. Each
#' factor is a column of the design data of every parameter, so that
#' `Phi ~ sex + site`, `p ~ site` and `N ~ sex * site` read them; the column
#' `group` holds the combination (labels such as `"F.A"`, the factors'
#' levels joined by `"."`). The groups are in the order of the factors'
#' levels, the first factor varying slowest. A MARK file whose group columns
#' cross several factors takes them from a data frame `group_names`.
#'
#' @return An object of class `cohmix_data`, a list with
#'   \describe{
#'   \item{nOcc}{the number of occasions.}
#'   \item{groupVar}{the name of the grouping variable (`"group"` when there
#'     is none); it is also the name of the grouping column in the design
#'     data of [cohmix_fit()]. With several factors, their names joined by
#'     `":"`.}
#'   \item{groupTable}{`NULL` without named grouping factors, else a data
#'     frame with one row per group and one factor column per grouping
#'     factor.}
#'   \item{gcov}{`NULL`, or the group covariates, one row per group in group
#'     order.}
#'   \item{groupLevels}{the group labels, in order (`"all"` for one group).}
#'   \item{groups}{one element per group: `label`, `R` (the animals seen that
#'     count towards the superpopulation: every kind but "knownEntry") and
#'     `kinds`, the five history kinds, each a list of `hist` (0/1 integer
#'     matrix) and `freq` (positive integers), "knownEntry" also `entry`.}
#'   \item{histories}{a data frame of the distinct histories: `group`, `ch`,
#'     `freq`, `kind` and `entry`.}
#'   \item{occasions}{`NULL` without names of the occasions, else a data
#'     frame with one row per occasion: `occasion`, `label` and, for dated
#'     occasions, `from` and `to` (with the calendar unit as the attribute
#'     `unit`).}
#'   \item{individual}{`NULL` without `covariates`; else a list of `records`,
#'     a data frame with one row per animal or row of `x` and group (`row`,
#'     the row of `x`; `group`, `kind`, `freq`, `entry`, `ch`), and
#'     `covariates`, a named list with one element per covariate: a vector
#'     (one value per record) or, time-varying, a matrix (records by
#'     occasions).}
#'   }
#' @references Schwarz, C. J. and Arnason, A. N. (1996) A general
#'   methodology for the analysis of capture-recapture experiments in open
#'   populations. *Biometrics* 52, 860--873.
#' @seealso [read_inp()], [read_ch_csv()], [cohmix_fit()]
#' @examples
#' birds <- read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), ngroups = 2)
#' d <- cohmix_data(birds, group_names = c("male", "female"))
#' d
#'
#' # The same birds from the CSV file, grouped by its sex column.
#' csv <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
#' cohmix_data(csv, groups = "sex")
#'
#' # Two grouping factors (an invented site) and a covariate of the sites.
#' csv$site <- rep(c("A", "B"), length.out = nrow(csv))
#' d2 <- cohmix_data(csv, groups = c("sex", "site"),
#'                   gcov = data.frame(site = c("A", "B"), altitude = c(300, 650)))
#' d2$groupTable
#' d2$gcov
#'
#' # The years of the dipper study name its occasions.
#' cohmix_data(csv, groups = "sex", occasions = 1981:1987)
#'
#' # An individual covariate (invented here) kept for the formulas of Phi and p.
#' csv$mass <- round(rnorm(nrow(csv), 60, 5), 1)
#' cohmix_data(csv, groups = "sex", covariates = "mass")$individual$covariates$mass[1:5]
#' @export
cohmix_data <- function(x, freq = NULL, groups = NULL, group_names = NULL, entry = NULL,
                        left = NULL, fixedEntry = NULL, gcov = NULL, occasions = NULL, covariates = NULL) {
  icov <- .individual_covariate_columns(x, covariates)
  # Histories built from dated records name their occasions.
  if (is.null(occasions) && is.data.frame(attr(x, "occasions")) && "label" %in% names(attr(x, "occasions"))) {
    occasions <- attr(x, "occasions")
  }
  groupVar <- "group"
  # The table whose rows errors name (the file lines, for a table a reader read).
  rowsOf <- if (is.data.frame(x)) x
  groupFreq <- NULL
  groupTable <- NULL
  if (is.data.frame(x)) {
    if (!"ch" %in% names(x)) stop("'x' as a data frame needs a column 'ch' of capture histories", call. = FALSE)
    fcols <- grep("^freq_", names(x), value = TRUE)
    if (is.character(groups) && length(groups) > 1L && all(groups %in% names(x)) && !anyDuplicated(groups)) {
      byColumns <- .group_by_columns(x, groups)
      groupVar <- paste(groups, collapse = ":")
      groupTable <- byColumns$table
      groups <- byColumns$groups
    } else if (is.character(groups) && length(groups) == 1L && nrow(x) != 1L) {
      if (!groups %in% names(x)) {
        stop(sprintf("'groups' names a column of 'x'; '%s' is not one (columns: %s)", groups,
                     paste(names(x), collapse = ", ")), call. = FALSE)
      }
      groupVar <- groups
      groups <- x[[groups]]
    }
    if (length(fcols) > 0L && is.null(freq)) {
      if (!is.null(groups)) {
        stop("'groups' cannot be combined with the group columns freq_1, freq_2, ... of 'x'", call. = FALSE)
      }
      groupFreq <- as.matrix(x[fcols])
    } else if (is.null(freq) && "freq" %in% names(x)) {
      freq <- x$freq
    }
    x <- x$ch
    if (is.factor(x)) x <- as.character(x)
  }
  if (length(x) == 0L) {
    stop("'x' holds no capture history: no animal was caught", call. = FALSE)
  }
  # Histories stay strings until pooled: only the distinct ones are split
  # into occasions, so a million one-animal records cost little more than
  # reading them.
  ch <- .as_history_strings(x, "x")
  n <- length(ch)
  nOcc <- nchar(ch[[1]])
  distinct <- unique(ch)
  distinctHist <- .as_history_matrix(distinct, "x")
  distinctOf <- match(ch, distinct)

  # The grouping as a matrix of signed frequencies, one column per group.
  if (!is.null(groupFreq)) {
    if (!is.numeric(groupFreq)) stop("the group columns freq_1, freq_2, ... of 'x' must be numeric", call. = FALSE)
    G <- ncol(groupFreq)
    if (is.null(group_names)) group_names <- as.character(seq_len(G))
    if (is.data.frame(group_names)) {
      named <- .group_names_table(group_names, G)
      groupVar <- paste(names(named$table), collapse = ":")
      groupTable <- named$table
      group_names <- named$labels
    }
    if (!is.character(group_names) || length(group_names) != G || anyNA(group_names) ||
        anyDuplicated(group_names)) {
      stop(sprintf("'group_names' must be %d distinct names, one per group column of 'x'; got %s", G,
                   paste(deparse(group_names), collapse = "")), call. = FALSE)
    }
    levels <- group_names
  } else {
    if (!is.null(group_names)) {
      stop("'group_names' names the group columns freq_1, freq_2, ... of a MARK file; 'x' has none",
           call. = FALSE)
    }
    f <- .check_freq(freq, n, allowNegative = TRUE)
    if (is.null(groups)) {
      levels <- "all"
      groupFreq <- matrix(f, n, 1L)
    } else {
      if (length(groups) != n) {
        stop(sprintf("'groups' must name a column of 'x' or give one value per history (%d); got %d values",
                     n, length(groups)), call. = FALSE)
      }
      .check_group_values(groups, groupVar, rowsOf)
      levels <- if (is.factor(groups)) levels(droplevels(groups)) else sort(unique(as.character(groups)))
      g <- match(as.character(groups), levels)
      groupFreq <- matrix(0L, n, length(levels))
      groupFreq[cbind(seq_len(n), g)] <- f
    }
  }
  badFreq <- is.na(groupFreq) | groupFreq != round(groupFreq) | abs(groupFreq) > .Machine$integer.max
  if (any(badFreq)) {
    # Only the group columns freq_1, freq_2, ... get here ('freq' is checked
    # on its own).
    at <- which(badFreq, arr.ind = TRUE)
    col <- at[at[, 2L] == min(at[, 2L]), , drop = FALSE]
    stop(sprintf("column '%s' of 'x' must hold whole numbers of at most 2^31 - 1 without NA (%s)",
                 colnames(groupFreq)[[col[1L, 2L]]], .rows_where(rowsOf, col[, 1L])), call. = FALSE)
  }

  caught <- (rowSums(distinctHist) > 0L)[distinctOf]
  holds <- rowSums(abs(groupFreq)) > 0
  if (any(!caught & holds)) {
    rows <- which(!caught & holds)
    stop(sprintf("%d capture histor%s without any capture (%s): an animal never caught cannot be in the data",
                 length(rows), if (length(rows) == 1L) "y" else "ies", .rows_where(rowsOf, rows)), call. = FALSE)
  }
  firstCap <- .first_occasion(distinctHist)[distinctOf]

  left <- .check_flag(left, "left", n)
  fixedEntry <- .check_flag(fixedEntry, "fixedEntry", n)
  known <- rep(FALSE, n)
  if (!is.null(entry)) {
    if (!(is.numeric(entry) || (is.logical(entry) && all(is.na(entry)))) || length(entry) != n) {
      stop(sprintf("'entry' must be a numeric vector of length %d (NA = unknown)", n), call. = FALSE)
    }
    entry <- as.numeric(entry)
    known <- !is.na(entry)
    bad <- known & (entry != round(entry) | entry < 1 | entry > nOcc)
    if (any(bad)) {
      stop(sprintf("'entry' must be whole occasions in 1..%d (row %d has %s)",
                   nOcc, which(bad)[[1]], format(entry[bad][[1]])), call. = FALSE)
    }
    late <- known & entry > firstCap
    if (any(late)) {
      i <- which(late)[[1]]
      stop(sprintf("'entry' of row %d (%d) is after its first capture (%d)",
                   i, as.integer(entry[[i]]), firstCap[[i]]), call. = FALSE)
    }
  }
  entry <- if (is.null(entry)) rep(NA_integer_, n) else as.integer(entry)

  # One record per (row, group) with animals in it: the sign of each group
  # column is read on its own, so "0110 1 -1" is a release and a loss.
  cell <- which(groupFreq != 0, arr.ind = TRUE)
  if (nrow(cell) == 0L) stop("'x' holds no animal: every frequency is 0", call. = FALSE)
  # Each group is a superpopulation of its own: one with no animal seen
  # has nothing to estimate its size or its parameters from.
  empty <- colSums(abs(groupFreq)) == 0
  if (any(empty)) {
    stop(sprintf("group%s %s of %s ha%s no animal (every frequency is 0); drop %s or pool it with another",
                 if (sum(empty) > 1L) "s" else "", paste(sQuote(levels[empty], FALSE), collapse = ", "),
                 sQuote(groupVar, FALSE), if (sum(empty) > 1L) "ve" else "s",
                 if (sum(empty) > 1L) "them" else "it"), call. = FALSE)
  }
  cell <- cell[order(cell[, 2L], cell[, 1L]), , drop = FALSE]
  row <- cell[, 1L]
  grp <- cell[, 2L]
  signed <- groupFreq[cell]
  loss <- signed < 0
  clash <- (loss + left[row] + known[row] + fixedEntry[row]) > 1L
  if (any(clash)) {
    stop(sprintf(paste0("row %d is marked as more than one of loss on capture (negative freq), ",
                        "'left', 'entry' and 'fixedEntry'; give one at most"), row[clash][[1]]),
         call. = FALSE)
  }
  # At most one flag is set (checked above): the kind is the flagged one.
  kind <- rep.int(1L, length(row))
  kind[loss] <- 2L
  kind[left[row]] <- 3L
  kind[known[row]] <- 4L
  kind[fixedEntry[row]] <- 5L

  # Pool identical histories within group and kind (known entry: also the
  # same entry occasion), in order of first appearance.
  # The key numbers the (group, kind, distinct history, entry) cells; a
  # double holds it exactly well beyond any real study's size.
  key <- (((grp - 1) * 5 + (kind - 1)) * length(distinct) + (distinctOf[row] - 1)) * (nOcc + 1) +
    ifelse(is.na(entry[row]), 0, entry[row])
  firstOf <- !duplicated(key)
  total <- as.numeric(rowsum(abs(as.numeric(signed)), match(key, key[firstOf]), reorder = FALSE))
  if (any(total > .Machine$integer.max)) stop("more animals with one history than a 32-bit count holds", call. = FALSE)
  pooledRow <- row[firstOf]
  pooled <- data.frame(
    group = factor(levels[grp[firstOf]], levels = levels),
    ch = ch[pooledRow],
    freq = as.integer(total),
    kind = factor(history_kinds[kind[firstOf]], levels = history_kinds),
    entry = ifelse(kind[firstOf] == 4L, entry[pooledRow], NA_integer_),
    stringsAsFactors = FALSE)
  pooled <- pooled[order(pooled$group, pooled$kind), , drop = FALSE]
  rownames(pooled) <- NULL
  pooledHist <- distinctHist[distinctOf[pooledRow], , drop = FALSE][order(grp[firstOf], kind[firstOf]), ,
                                                                      drop = FALSE]

  groupList <- lapply(seq_along(levels), function(g) {
    kinds <- lapply(seq_along(history_kinds), function(k) {
      take <- as.integer(pooled$group) == g & as.integer(pooled$kind) == k
      h <- pooledHist[take, , drop = FALSE]
      dimnames(h) <- NULL
      out <- list(hist = h, freq = pooled$freq[take])
      if (k == 4L) out$entry <- as.integer(pooled$entry[take])
      out
    })
    names(kinds) <- history_kinds
    R <- sum(vapply(kinds[-4L], function(k) sum(as.numeric(k$freq)), 0))
    if (R > .Machine$integer.max) stop("more animals than a 32-bit count holds", call. = FALSE)
    list(label = levels[[g]], R = as.integer(R), kinds = kinds)
  })
  names(groupList) <- levels
  if (is.null(groupTable) && groupVar != "group") {
    groupTable <- stats::setNames(data.frame(factor(levels, levels = levels)), groupVar)
  }
  individual <- if (length(icov)) {
    for (nm in names(icov)) .check_not_group_column(nm, c(groupVar, names(groupTable), names(gcov)))
    list(records = data.frame(row = row, group = grp, kind = kind, freq = abs(as.integer(signed)),
                              entry = ifelse(kind == 4L, entry[row], NA_integer_), ch = ch[row],
                              stringsAsFactors = FALSE),
         covariates = lapply(icov, function(v) if (is.matrix(v)) v[row, , drop = FALSE] else v[row]))
  }
  if (!is.null(individual) && any(vapply(individual$covariates, function(v) is.matrix(v) && ncol(v) != nOcc, NA))) {
    bad <- names(which(vapply(individual$covariates, function(v) is.matrix(v) && ncol(v) != nOcc, NA)))[[1]]
    stop(sprintf("'covariates': the time-varying '%s' needs %d columns %s1 .. %s%d, one per occasion", bad, nOcc,
                 bad, bad, nOcc), call. = FALSE)
  }
  structure(list(nOcc = as.integer(nOcc), groupVar = groupVar, groupLevels = levels,
                 groups = groupList, histories = pooled, groupTable = groupTable,
                 gcov = .check_gcov(gcov, levels, groupTable), occasions = .occasion_table(occasions, nOcc),
                 individual = individual),
            class = "cohmix_data")
}

#' @export
print.cohmix_data <- function(x, ...) {
  R <- vapply(x$groups, function(g) g$R, 0L)
  labels <- .occasion_labels(x)
  cat(sprintf("cohmix_data: %d occasions%s, %d group%s%s, %d animals counted in the superpopulation\n",
              x$nOcc, if (is.null(labels)) "" else sprintf(" (%s to %s)", labels[[1]], labels[[x$nOcc]]),
              length(x$groups), if (length(x$groups) == 1L) "" else "s",
              if (length(x$groups) > 1L) sprintf(" (by %s)", x$groupVar) else "", sum(R)))
  for (g in x$groups) {
    if (length(x$groups) > 1L) cat(sprintf("  %s %s: R = %d\n", x$groupVar, g$label, g$R))
    for (k in history_kinds) {
      kk <- g$kinds[[k]]
      if (length(kk$freq) > 0L) {
        cat(sprintf("    %-26s %6d animals, %4d distinct histories\n",
                    paste0(history_kind_labels[[k]], ":"), as.integer(sum(kk$freq)), length(kk$freq)))
      }
    }
  }
  invisible(x)
}

# Checks 0/1 strings or a 0/1 matrix (animals x occasions) and returns the
# histories as trimmed 0/1 strings. `arg` names the argument in errors.
.as_history_strings <- function(x, arg) {
  if (is.character(x)) {
    x <- .trim_padded(x)
    bad <- is.na(x) | !grepl("^[01]+$", x, perl = TRUE)
    if (any(bad)) {
      i <- which(bad)[[1]]
      stop(sprintf("'%s' element %d ('%s') has characters other than 0 and 1", arg, i, x[[i]]),
           call. = FALSE)
    }
    len <- nchar(x)
    if (any(len != len[[1]])) {
      i <- which(len != len[[1]])[[1]]
      stop(sprintf("'%s' element %d has %d occasions, the first has %d", arg, i, len[[i]], len[[1]]),
           call. = FALSE)
    }
    return(x)
  }
  m <- .as_history_matrix(x, arg)
  do.call(paste0, as.data.frame(m))
}

# Turns 0/1 strings or a 0/1 matrix into an integer matrix (animals x
# occasions). `arg` names the argument in errors.
.as_history_matrix <- function(x, arg) {
  if (is.character(x)) {
    x <- .as_history_strings(x, arg)
    return(matrix(as.integer(unlist(strsplit(x, ""), use.names = FALSE)), nrow = length(x), byrow = TRUE))
  }
  if (is.matrix(x) && (is.numeric(x) || is.logical(x))) {
    if (nrow(x) == 0L || ncol(x) == 0L) {
      stop(sprintf("'%s' must have at least one row and one occasion", arg), call. = FALSE)
    }
    if (anyNA(x)) stop(sprintf("'%s' contains NA", arg), call. = FALSE)
    if (!all(x == 0 | x == 1)) stop(sprintf("'%s' must hold only 0 and 1", arg), call. = FALSE)
    return(matrix(as.integer(x), nrow = nrow(x)))
  }
  stop(sprintf("'%s' must be 0/1 history strings, a 0/1 matrix or a data frame with column 'ch'", arg),
       call. = FALSE)
}
