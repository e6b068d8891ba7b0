# The contingency tables of the goodness-of-fit components (3.SR, 3.SM,
# 2.CT, 2.CL) of one group, their pooling and their statistics.

# All components of one group. hist: 0/1 matrix (rows x nOcc), freq: animals
# per row, lost: not released after the last capture. Returns the data frame
# `components` (test, occasion, statistic, df, p.value, signed, method) and
# the list `tables`, one table after pooling per row of it.
.gof_components <- function(hist, freq, lost, nOcc) {
  hist <- matrix(as.integer(hist), nrow(hist), nOcc)
  freq <- as.integer(freq)
  keep <- freq > 0L & rowSums(hist) > 0L
  hist <- hist[keep, , drop = FALSE]
  freq <- freq[keep]
  lost <- as.logical(lost)[keep]
  n <- nrow(hist)
  first <- .first_occasion(hist)
  last <- .last_occasion(hist)
  # nextCap[, i]: first capture after occasion i, NA when there is none.
  nextCap <- matrix(NA_integer_, n, nOcc)
  if (nOcc > 1L) for (i in (nOcc - 1L):1) {
    nextCap[, i] <- ifelse(hist[, i + 1L] == 1L, i + 1L, nextCap[, i + 1L])
  }
  seenAgain <- !is.na(nextCap)
  caught <- hist == 1L

  out <- list()
  tables <- list()
  add <- function(test, i, tab, directional) {
    res <- .gof_component(tab, directional)
    out[[length(out) + 1L]] <<- data.frame(
      test = test, occasion = i, statistic = res$statistic, df = res$df,
      p.value = res$p.value, signed = res$signed, method = res$method,
      stringsAsFactors = FALSE)
    tables[[length(tables) + 1L]] <<- res$table
  }
  occ <- function(from, to) if (from <= to) from:to else integer(0)

  for (i in occ(2L, nOcc - 1L)) {
    released <- caught[, i] & !(lost & last == i)
    row <- ifelse(first == i, 1L, 2L)
    sel <- released
    add("3.SR", i, .gof_count(row[sel], ifelse(seenAgain[sel, i], 1L, 2L), freq[sel], 2L,
                              c("new", "old"), c("seen again", "never seen again")), TRUE)
  }
  for (i in occ(2L, nOcc - 2L)) {
    sel <- caught[, i] & seenAgain[, i]
    cols <- (i + 1L):nOcc
    tab <- .gof_count(ifelse(first[sel] == i, 1L, 2L), nextCap[sel, i] - i, freq[sel],
                      length(cols), c("new", "old"), cols)
    add("3.SM", i, .gof_pool(tab, cols), FALSE)
  }
  for (i in occ(2L, nOcc - 2L)) {
    sel <- first <= i & seenAgain[, i]
    add("2.CT", i, .gof_count(ifelse(caught[sel, i], 1L, 2L),
                              ifelse(nextCap[sel, i] == i + 1L, 1L, 2L), freq[sel], 2L,
                              c("caught", "not caught"),
                              c(i + 1L, .gof_label(i + 2L, nOcc))), TRUE)
  }
  for (i in occ(2L, nOcc - 3L)) {
    sel <- first <= i & !caught[, i + 1L] & seenAgain[, i + 1L]
    cols <- (i + 2L):nOcc
    tab <- .gof_count(ifelse(caught[sel, i], 1L, 2L), nextCap[sel, i] - i - 1L, freq[sel],
                      length(cols), c("caught", "not caught"), cols)
    add("2.CL", i, .gof_pool(tab, cols), FALSE)
  }
  components <- if (length(out)) do.call(rbind, out) else
    data.frame(test = character(0), occasion = integer(0), statistic = numeric(0),
               df = integer(0), p.value = numeric(0), signed = numeric(0),
               method = character(0), stringsAsFactors = FALSE)
  list(components = components, tables = tables)
}

# 2 x nCol table of animals: `row` (1, 2) and `col` (1..nCol) per history,
# weighted by its frequency.
.gof_count <- function(row, col, freq, nCol, rowNames, colNames) {
  tab <- matrix(0L, 2L, nCol, dimnames = list(rowNames, as.character(colNames)))
  if (length(row)) {
    s <- rowsum(freq, row + 2L * (col - 1L))
    tab[as.integer(rownames(s))] <- as.integer(s[, 1L])
  }
  tab
}

.gof_label <- function(from, to) ifelse(from == to, as.character(from), paste0(from, "-", to))

# Columns of next-capture occasions `occ`: drop the empty ones, then merge
# sparse ones (see the help page for the order) until every expected count
# is at least 2 or two columns remain.
.gof_pool <- function(tab, occ) {
  keep <- colSums(tab) > 0L
  tab <- tab[, keep, drop = FALSE]
  from <- occ[keep]
  to <- occ[keep]
  rows <- rowSums(tab)
  # With an empty row the component is not computed; nothing to pool.
  if (all(rows > 0L)) {
    repeat {
      k <- ncol(tab)
      cols <- colSums(tab)
      # The smallest expected count is (smallest row) x (smallest column) / n;
      # compared in integers to keep ties exact.
      if (k <= 2L || as.numeric(min(rows)) * min(cols) >= 2 * sum(rows)) break
      c0 <- max(which(cols == min(cols)))
      nb <- if (c0 == 1L) 2L else if (c0 == k) k - 1L
            else if (cols[[c0 - 1L]] < cols[[c0 + 1L]]) c0 - 1L else c0 + 1L
      a <- min(c0, nb)
      tab[, a] <- tab[, a] + tab[, a + 1L]
      to[[a]] <- to[[a + 1L]]
      tab <- tab[, -(a + 1L), drop = FALSE]
      from <- from[-(a + 1L)]
      to <- to[-(a + 1L)]
    }
  }
  colnames(tab) <- .gof_label(from, to)
  tab
}

# One component: Pearson's chi-square when every expected count is at least
# 2, Fisher's exact test otherwise (its p-value turned into the chi-square
# value of the same df), nothing for a table with an empty row or column.
# The signed root takes the sign of E - O in cell [1, 1].
.gof_component <- function(tab, directional) {
  none <- list(statistic = NA_real_, df = 0L, p.value = NA_real_, signed = NA_real_,
               method = NA_character_, table = tab)
  rows <- rowSums(tab)
  cols <- colSums(tab)
  if (nrow(tab) < 2L || ncol(tab) < 2L || any(rows == 0L) || any(cols == 0L)) return(none)
  n <- sum(tab)
  df <- (nrow(tab) - 1L) * (ncol(tab) - 1L)
  rc <- outer(as.numeric(rows), as.numeric(cols))
  # O - E = (n O - rc) / n: in whole numbers (exact in a double far beyond
  # any study), so that a table of exact independence gives 0, not a
  # rounding residue, and the sign of the signed root is exact.
  nOE <- n * tab - rc
  if (all(rc >= 2 * n)) {
    stat <- sum(nOE^2 / rc) / n
    p <- stats::pchisq(stat, df, lower.tail = FALSE)
    method <- "chisq"
  } else {
    p <- stats::fisher.test(tab, workspace = 2e7)$p.value
    # A p-value of 1 (the observed table the likeliest) comes back a few
    # units of rounding below or above 1: it is 1, and its statistic 0.
    if (p > 1 - 1e-9) p <- 1
    stat <- stats::qchisq(p, df, lower.tail = FALSE)
    method <- "fisher"
  }
  signed <- if (directional) if (nOE[1L, 1L] > 0) -sqrt(stat) else sqrt(stat) else NA_real_
  list(statistic = stat, df = df, p.value = p, signed = signed, method = method, table = tab)
}
