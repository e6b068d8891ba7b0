# Wrappers around the library's two routines. Everything the library takes
# on trust (it checks nothing) is checked here first, with an error that
# names the argument.

# Log-likelihood of the superpopulation model with nClass classes.
#
# data       a cohmix_data object (anything else is passed to cohmix_data())
# N          superpopulation size, N >= data$R (need not be whole)
# entryProb  nOcc entry probabilities, summing to 1
# survival   [entry, occasion, class] array, dim (nOcc-1, nOcc-1, nClass);
#            a matrix is one class. Only cells with entry <= occasion are
#            used; the others are ignored and may hold anything.
# capture    [entry, occasion, class] array, dim (nOcc, nOcc, nClass)
# classProb  nClass class weights, summing to 1
cohmix_loglik <- function(data, N, entryProb, survival, capture, classProb = 1) {
  fun <- "cohmix_loglik"
  if (!inherits(data, "cohmix_data")) data <- cohmix_data(data)
  nOcc <- data$nOcc
  capture <- check_prob_array(capture, "capture", nOcc, fun)
  nClass <- dim(capture)[[3]]
  survival <- check_prob_array(survival, "survival", nOcc - 1L, fun, nClass = nClass)
  classProb <- check_prob_vector(classProb, "classProb", nClass, fun,
                                 what = sprintf("one weight per class (dim(capture)[3] = %d)", nClass))
  entryProb <- check_prob_vector(entryProb, "entryProb", nOcc, fun,
                                 what = sprintf("one per occasion (%d)", nOcc))
  N <- check_popsize(N, data$R, fun)

  gr <- data$groups
  out <- .C(cohmixLk,
            nHist1 = nrow(gr[[1]]$hist), freq1 = gr[[1]]$freq,
            nHist2 = nrow(gr[[2]]$hist), freq2 = gr[[2]]$freq,
            nHist3 = nrow(gr[[3]]$hist), freq3 = gr[[3]]$freq,
            nHist4 = nrow(gr[[4]]$hist), freq4 = gr[[4]]$freq,
            nHist5 = nrow(gr[[5]]$hist), freq5 = gr[[5]]$freq,
            nOcc = nOcc, nClass = nClass, entryOcc4 = gr[[4]]$entry,
            hist1 = gr[[1]]$hist, hist2 = gr[[2]]$hist, hist3 = gr[[3]]$hist,
            hist4 = gr[[4]]$hist, hist5 = gr[[5]]$hist,
            popSize = N, entryProb = entryProb, classProb = classProb,
            survival = survival, capture = capture,
            logLik = 0, status = -1L, NAOK = TRUE)
  if (out$status != 0L) {
    why <- switch(as.character(out$status),
                  "1" = "bad counts (occasions, classes or row counts)",
                  "2" = "scratch memory could not be allocated",
                  "unknown status")
    stop(sprintf("cohmix_loglik: the library rejected the call (status %d: %s)", out$status, why),
         call. = FALSE)
  }
  out$logLik
}

# Single-class model: probability of each history, of never being seen, and
# the expected share of the superpopulation by entry and exit occasion.
#
# x          a cohmix_data object (its animals counted in the superpopulation,
#            groups 1, 2, 3 and 5, pooled by history), 0/1 history strings
#            or a 0/1 matrix
# freq       animals per row when x is not a cohmix_data (default 1)
# survival   (nOcc-1) x (nOcc-1) matrix [entry, occasion]
# capture    nOcc x nOcc matrix [entry, occasion]
cohmix_psibd <- function(x, freq = NULL, N, entryProb, survival, capture) {
  fun <- "cohmix_psibd"
  if (inherits(x, "cohmix_data")) {
    if (!is.null(freq)) stop("cohmix_psibd: 'freq' must be NULL when 'x' is a cohmix_data object", call. = FALSE)
    parts <- x$groups[c(1L, 2L, 3L, 5L)]
    hist <- do.call(rbind, lapply(parts, `[[`, "hist"))
    f <- unlist(lapply(parts, `[[`, "freq"), use.names = FALSE)
    ch <- apply(hist, 1L, paste, collapse = "")
    keep <- f > 0L
    ch <- ch[keep]
    f <- f[keep]
    hist <- hist[keep, , drop = FALSE]
    if (length(f) == 0L) stop("cohmix_psibd: 'x' has no animal counted in the superpopulation", call. = FALSE)
    first <- !duplicated(ch)
    freq <- as.integer(vapply(split(f, factor(ch, levels = unique(ch))), sum, 0))
    hist <- hist[first, , drop = FALSE]
    ch <- ch[first]
  } else {
    if (is.data.frame(x)) {
      if (is.null(freq) && "freq" %in% names(x)) freq <- x$freq
      x <- as.character(x$ch)
    }
    hist <- as_history_matrix(x, "x", fun)
    freq <- check_freq(freq, nrow(hist), fun, allowNegative = FALSE)
    if (any(rowSums(hist) == 0L)) {
      stop(sprintf("cohmix_psibd: row %d of 'x' has no capture", which(rowSums(hist) == 0L)[[1]]),
           call. = FALSE)
    }
    ch <- apply(hist, 1L, paste, collapse = "")
  }
  dimnames(hist) <- NULL
  storage.mode(hist) <- "integer"
  nOcc <- ncol(hist)
  R <- sum(as.numeric(freq))
  if (R > .Machine$integer.max) stop("cohmix_psibd: more animals than a 32-bit count holds", call. = FALSE)

  capture <- check_prob_array(capture, "capture", nOcc, fun, nClass = 1L)
  survival <- check_prob_array(survival, "survival", nOcc - 1L, fun, nClass = 1L)
  entryProb <- check_prob_vector(entryProb, "entryProb", nOcc, fun,
                                 what = sprintf("one per occasion (%d)", nOcc))
  N <- check_popsize(N, R, fun)

  out <- .C(psibd,
            nHist = nrow(hist), freq = freq, nOcc = nOcc, hist = hist,
            popSize = N, entryProb = entryProb, survival = survival, capture = capture,
            entryExit = double(nOcc * nOcc), histProb = double(nrow(hist)),
            unseenProb = 0, spareOut = 0, NAOK = TRUE)
  table <- matrix(out$entryExit, nOcc, nOcc,
                  dimnames = list(entry = seq_len(nOcc), exit = seq_len(nOcc)))
  list(entryExit = table, histProb = stats::setNames(out$histProb, ch),
       unseenProb = out$unseenProb)
}

# A probability array [entry, occasion, class] with `size` entry and
# occasion levels. A matrix (or, with size 0, an empty vector, with size 1 a
# single number) is one class.
# Only the cells the model reads (entry <= occasion) must be probabilities;
# the rest are passed on as 0. Returns a double array.
check_prob_array <- function(a, arg, size, fun, nClass = NULL) {
  if (is.null(a) && size == 0L) a <- numeric(0)
  if (!is.numeric(a)) {
    stop(sprintf("%s: '%s' must be a numeric array", fun, arg), call. = FALSE)
  }
  d <- dim(a)
  if (is.null(d)) {
    if (size == 0L && length(a) == 0L) {
      d <- c(0L, 0L, if (is.null(nClass)) 1L else nClass)
    } else if (size == 1L && length(a) == 1L) {
      # A 1 x 1 matrix that lost its dimensions, as x[, , 1] gives.
      d <- c(1L, 1L, 1L)
    } else {
      stop(sprintf("%s: '%s' must be a matrix or a 3-way array of dim (%d, %d, nClass)",
                   fun, arg, size, size), call. = FALSE)
    }
  } else if (length(d) == 2L) {
    d <- c(d, 1L)
  } else if (length(d) != 3L) {
    stop(sprintf("%s: '%s' must be a matrix or a 3-way array, not %d-way", fun, arg, length(d)),
         call. = FALSE)
  }
  if (d[[1]] != size || d[[2]] != size) {
    stop(sprintf("%s: '%s' must have dim (%d, %d, nClass), not (%s)",
                 fun, arg, size, size, paste(d, collapse = ", ")), call. = FALSE)
  }
  if (!is.null(nClass) && d[[3]] != nClass) {
    stop(sprintf("%s: '%s' has %d classes (third dim), 'capture' has %d",
                 fun, arg, d[[3]], nClass), call. = FALSE)
  }
  if (d[[3]] < 1L) stop(sprintf("%s: '%s' must have at least one class", fun, arg), call. = FALSE)
  a <- array(as.double(a), dim = d)
  used <- row(matrix(0, size, size)) <= col(matrix(0, size, size))
  usedAll <- rep(used, d[[3]])
  v <- a[usedAll]
  if (anyNA(v)) stop(sprintf("%s: '%s' has NA where entry <= occasion", fun, arg), call. = FALSE)
  if (any(v < 0 | v > 1)) stop(sprintf("%s: '%s' must lie in [0, 1]", fun, arg), call. = FALSE)
  a[!usedAll] <- 0
  a
}

# A probability vector of length n, entries in [0, 1], summing to 1.
check_prob_vector <- function(p, arg, n, fun, what) {
  if (!is.numeric(p)) stop(sprintf("%s: '%s' must be numeric", fun, arg), call. = FALSE)
  if (length(p) != n) {
    stop(sprintf("%s: '%s' has length %d, it must have %s", fun, arg, length(p), what), call. = FALSE)
  }
  if (anyNA(p)) stop(sprintf("%s: '%s' contains NA", fun, arg), call. = FALSE)
  if (any(p < 0 | p > 1)) stop(sprintf("%s: '%s' must lie in [0, 1]", fun, arg), call. = FALSE)
  if (abs(sum(p) - 1) > 1e-8) {
    stop(sprintf("%s: '%s' must sum to 1 (sum is %.10g)", fun, arg, sum(p)), call. = FALSE)
  }
  as.double(p)
}

check_popsize <- function(N, R, fun) {
  if (!is.numeric(N) || length(N) != 1L || is.na(N) || !is.finite(N)) {
    stop(sprintf("%s: 'N' must be one finite number", fun), call. = FALSE)
  }
  if (N < R) stop(sprintf("%s: 'N' (%g) is below the number of animals seen, R = %d", fun, N, R),
                  call. = FALSE)
  if (N <= 0) stop(sprintf("%s: 'N' must be positive", fun), call. = FALSE)
  as.double(N)
}
