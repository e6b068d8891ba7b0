# The data object: capture histories sorted into the library's five groups.
#
#   1 ordinary histories: entry and departure unknown
#   2 losses on capture: removed at the last capture (MARK's negative freq)
#   3 left the population in the interval after the last capture
#   4 known entry occasion (stored 0-based, as the library reads it); these
#     animals are not counted in the superpopulation total
#   5 fixed entry: the animal entered at its first capture
#
# The library ignores a group 2 to 5 that has exactly one row. A lone row
# is therefore given a zero-frequency twin: the twin adds 0 * log P(h) to the
# log-likelihood and lgamma(1) = 0 to the constant, so the group then counts
# with exactly that row's contribution.

group_names <- c("ordinary", "loss on capture", "left after last capture",
                 "known entry", "fixed entry")

# Build a cohmix_data object.
#
# x          0/1 history strings, a 0/1 matrix (animals x occasions) or a
#            data frame with column ch (and freq)
# freq       animals per row (default: x$freq for a data frame, else 1);
#            negative = loss on capture, put into group 2 as |freq|
# entry      optional known 1-based entry occasion per row, NA = unknown;
#            rows with one go to group 4
# left       optional logical per row: the animal is known to have left the
#            population in the interval after its last capture (group 3)
# fixedEntry optional logical per row: the animal entered at its first
#            capture (group 5)
cohmix_data <- function(x, freq = NULL, entry = NULL, left = NULL, fixedEntry = NULL) {
  if (is.data.frame(x)) {
    if (!"ch" %in% names(x)) stop("cohmix_data: data frame 'x' needs a column 'ch'", call. = FALSE)
    if (is.null(freq) && "freq" %in% names(x)) freq <- x$freq
    x <- x$ch
    if (is.factor(x)) x <- as.character(x)
  }
  hist <- as_history_matrix(x, "x", "cohmix_data")
  n <- nrow(hist)
  nOcc <- ncol(hist)
  freq <- check_freq(freq, n, "cohmix_data", allowNegative = TRUE)

  caught <- rowSums(hist) > 0L
  if (!all(caught)) {
    rows <- which(!caught)
    stop(sprintf(paste0("cohmix_data: %d capture histor%s without any capture (row%s %s): ",
                        "an animal never caught cannot be in the data"),
                 length(rows), if (length(rows) == 1L) "y" else "ies",
                 if (length(rows) == 1L) "" else "s",
                 paste(utils::head(rows, 10L), collapse = ", ")), call. = FALSE)
  }
  firstCap <- max.col(hist, ties.method = "first")

  flag <- function(v, name) {
    if (is.null(v)) return(rep(FALSE, n))
    if (!is.logical(v) || length(v) != n || anyNA(v)) {
      stop(sprintf("cohmix_data: '%s' must be a logical vector of length %d without NA", name, n),
           call. = FALSE)
    }
    v
  }
  left <- flag(left, "left")
  fixedEntry <- flag(fixedEntry, "fixedEntry")

  known <- rep(FALSE, n)
  if (!is.null(entry)) {
    if (!(is.numeric(entry) || (is.logical(entry) && all(is.na(entry)))) || length(entry) != n) {
      stop(sprintf("cohmix_data: 'entry' must be a numeric vector of length %d (NA = unknown)", n),
           call. = FALSE)
    }
    entry <- as.numeric(entry)
    known <- !is.na(entry)
    bad <- known & (entry != round(entry) | entry < 1 | entry > nOcc)
    if (any(bad)) {
      stop(sprintf("cohmix_data: 'entry' must be whole occasions in 1..%d (row %d has %s)",
                   nOcc, which(bad)[[1]], format(entry[bad][[1]])), call. = FALSE)
    }
    late <- known & entry > firstCap
    if (any(late)) {
      i <- which(late)[[1]]
      stop(sprintf("cohmix_data: 'entry' of row %d (%d) is after its first capture (%d)",
                   i, as.integer(entry[[i]]), firstCap[[i]]), call. = FALSE)
    }
  }

  loss <- freq < 0L
  kinds <- cbind(loss = loss, left = left, entry = known, fixedEntry = fixedEntry)
  clash <- rowSums(kinds) > 1L
  if (any(clash)) {
    i <- which(clash)[[1]]
    stop(sprintf(paste0("cohmix_data: row %d is marked as more than one of loss on capture ",
                        "(negative freq), 'left', 'entry' and 'fixedEntry'; give one at most"), i),
         call. = FALSE)
  }
  group <- ifelse(loss, 2L, ifelse(left, 3L, ifelse(known, 4L, ifelse(fixedEntry, 5L, 1L))))

  ch <- apply(hist, 1L, paste, collapse = "")
  entry0 <- ifelse(known, as.integer(entry) - 1L, NA_integer_)
  absFreq <- abs(freq)

  groups <- vector("list", 5L)
  shown <- list()
  for (g in 1:5) {
    rows <- which(group == g)
    # Identical histories pool within their group (group 4: same history and
    # the same entry occasion); rows that hold no animal are dropped.
    key <- if (g == 4L) paste(ch[rows], entry0[rows]) else ch[rows]
    first <- rows[!duplicated(key)]
    total <- as.integer(vapply(split(absFreq[rows], factor(key, levels = unique(key))), sum, 0))
    keep <- total > 0L
    first <- first[keep]
    total <- total[keep]
    gh <- hist[first, , drop = FALSE]
    ge <- entry0[first]
    if (length(first) > 0L) {
      shown[[length(shown) + 1L]] <- data.frame(
        ch = ch[first], freq = total, group = g,
        entry = if (g == 4L) ge + 1L else NA_integer_, stringsAsFactors = FALSE)
    }
    if (g >= 2L && length(first) == 1L) {
      gh <- gh[c(1L, 1L), , drop = FALSE]
      total <- c(total, 0L)
      ge <- c(ge, ge)
    }
    dimnames(gh) <- NULL
    groups[[g]] <- list(hist = gh, freq = total)
    if (g == 4L) groups[[g]]$entry <- as.integer(ge)
  }
  names(groups) <- c("ordinary", "loss", "left", "knownEntry", "fixedEntry")

  if (length(shown) == 0L) stop("cohmix_data: no animals (all frequencies are 0)", call. = FALSE)
  shownDf <- do.call(rbind, shown)
  rownames(shownDf) <- NULL

  R <- sum(vapply(groups[c(1L, 2L, 3L, 5L)], function(gr) sum(as.numeric(gr$freq)), 0))
  if (R > .Machine$integer.max) stop("cohmix_data: more animals than a 32-bit count holds", call. = FALSE)

  structure(list(nOcc = as.integer(nOcc), R = as.integer(R), groups = groups, ch = shownDf),
            class = "cohmix_data")
}

print.cohmix_data <- function(x, ...) {
  counts <- vapply(x$groups, function(gr) sum(gr$freq), 0)
  rows <- vapply(1:5, function(g) sum(x$ch$group == g), 0L)
  cat(sprintf("cohmix_data: %d occasions, %d animals in the superpopulation count (R)\n",
              x$nOcc, x$R))
  for (g in 1:5) {
    if (counts[[g]] > 0) {
      cat(sprintf("  %-24s %6d animals, %4d distinct histories\n",
                  paste0(group_names[[g]], ":"), as.integer(counts[[g]]), rows[[g]]))
    }
  }
  nShow <- min(nrow(x$ch), 10L)
  show <- x$ch[seq_len(nShow), c("ch", "freq", "group"), drop = FALSE]
  print(show, row.names = FALSE)
  if (nrow(x$ch) > nShow) cat(sprintf("  ... %d more rows\n", nrow(x$ch) - nShow))
  invisible(x)
}

# Turns 0/1 strings or a 0/1 matrix into an integer matrix (animals x
# occasions). `arg` and `fun` name the argument and the caller in errors.
as_history_matrix <- function(x, arg, fun) {
  if (is.character(x)) {
    if (length(x) == 0L) stop(sprintf("%s: '%s' has no capture histories", fun, arg), call. = FALSE)
    x <- trimws(x)
    bad <- is.na(x) | !grepl("^[01]+$", x)
    if (any(bad)) {
      i <- which(bad)[[1]]
      stop(sprintf("%s: '%s' element %d ('%s') has characters other than 0 and 1",
                   fun, arg, i, x[[i]]), call. = FALSE)
    }
    len <- nchar(x)
    if (any(len != len[[1]])) {
      i <- which(len != len[[1]])[[1]]
      stop(sprintf("%s: '%s' element %d has %d occasions, the first has %d",
                   fun, arg, i, len[[i]], len[[1]]), call. = FALSE)
    }
    m <- matrix(as.integer(unlist(strsplit(x, ""), use.names = FALSE)),
                nrow = length(x), byrow = TRUE)
    return(m)
  }
  if (is.matrix(x) && (is.numeric(x) || is.logical(x))) {
    if (nrow(x) == 0L || ncol(x) == 0L) {
      stop(sprintf("%s: '%s' must have at least one row and one occasion", fun, arg), call. = FALSE)
    }
    if (anyNA(x)) stop(sprintf("%s: '%s' contains NA", fun, arg), call. = FALSE)
    if (!all(x == 0 | x == 1)) {
      stop(sprintf("%s: '%s' must hold only 0 and 1", fun, arg), call. = FALSE)
    }
    m <- matrix(as.integer(x), nrow = nrow(x))
    return(m)
  }
  stop(sprintf("%s: '%s' must be 0/1 history strings, a 0/1 matrix or a data frame with column 'ch'",
               fun, arg), call. = FALSE)
}

# Frequencies: whole numbers, one per row; NULL means one animal per row.
check_freq <- function(freq, n, fun, allowNegative) {
  if (is.null(freq)) return(rep(1L, n))
  if (!is.numeric(freq) || length(freq) != n) {
    stop(sprintf("%s: 'freq' must be a numeric vector of length %d", fun, n), call. = FALSE)
  }
  if (anyNA(freq) || any(!is.finite(freq))) stop(sprintf("%s: 'freq' contains NA or infinite values", fun), call. = FALSE)
  if (any(freq != round(freq))) stop(sprintf("%s: 'freq' must be whole numbers", fun), call. = FALSE)
  if (any(abs(freq) > .Machine$integer.max)) stop(sprintf("%s: 'freq' too large", fun), call. = FALSE)
  if (!allowNegative && any(freq < 0)) stop(sprintf("%s: 'freq' must not be negative", fun), call. = FALSE)
  as.integer(freq)
}
