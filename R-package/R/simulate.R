# Simulation from the superpopulation model, for checking fits against a
# known truth.

# Expand a probability given per class to the [entry, occasion, class]
# array of the model. `v` may be
#   a scalar or a vector of length n (one value per occasion), shared by
#     every entry occasion and class,
#   a matrix with nClass columns whose rows are 1 or n values per occasion,
#   or the full n x n x nClass array.
.as_model_array <- function(v, n, nClass, arg) {
  if (length(dim(v)) == 3L) {
    if (!all(dim(v) == c(n, n, nClass))) {
      stop(sprintf("'%s' as an array must have dim (%d, %d, %d)", arg, n, n, nClass),
           call. = FALSE)
    }
    return(v)
  }
  if (is.matrix(v)) {
    if (ncol(v) != nClass || !(nrow(v) %in% c(1L, n))) {
      stop(sprintf("'%s' as a matrix must have %d column(s) and 1 or %d rows", arg, nClass, n),
           call. = FALSE)
    }
  } else {
    if (!(length(v) %in% c(1L, n))) {
      stop(sprintf("'%s' must have length 1 or %d", arg, n), call. = FALSE)
    }
    v <- matrix(v, length(v), nClass)
  }
  out <- array(0, c(n, n, nClass))
  for (k in seq_len(nClass)) out[, , k] <- matrix(rep_len(v[, k], n), n, n, byrow = TRUE)
  out
}

#' Simulate capture histories from the superpopulation model
#'
#' Each of the N animals draws a class (classProb) and an entry occasion
#' (entryProb); it is then present until it fails to survive an interval,
#' and caught on each occasion it is present with the capture probability
#' of its class, entry occasion and occasion.
#'
#' @param N superpopulation size (whole number).
#' @param nOcc number of occasions.
#' @param entryProb entry probabilities (nOcc values, summing to 1).
#' @param survival,capture probabilities: a scalar, one value per
#'   interval / occasion, a matrix with one column per class, or the full
#'   [entry, occasion, class] array.
#' @param classProb class weights.
#' @param seed optional seed; the caller's random stream is restored.
#' @return a data frame of distinct seen histories, columns `ch` and `freq`,
#'   with attribute "truth": the parameters as model arrays, the latent
#'   class, entry and exit occasion of every animal, and the realised
#'   abundance and entries per occasion.
cohmix_simulate <- function(N, nOcc, entryProb = rep(1 / nOcc, nOcc), survival = 0.7,
                            capture = 0.5, classProb = 1, seed = NULL) {
  if (!is.numeric(N) || length(N) != 1L || N < 1 || N != round(N)) {
    stop("'N' must be a whole number >= 1", call. = FALSE)
  }
  if (!is.numeric(nOcc) || length(nOcc) != 1L || nOcc < 1 || nOcc != round(nOcc)) {
    stop("'nOcc' must be a whole number >= 1", call. = FALSE)
  }
  nOcc <- as.integer(nOcc)
  if (length(entryProb) != nOcc || any(entryProb < 0) || abs(sum(entryProb) - 1) > 1e-8) {
    stop(sprintf("'entryProb' must be %d probabilities summing to 1", nOcc), call. = FALSE)
  }
  if (any(classProb < 0) || abs(sum(classProb) - 1) > 1e-8) {
    stop("'classProb' must be probabilities summing to 1", call. = FALSE)
  }
  K <- length(classProb)
  S <- .as_model_array(survival, nOcc - 1L, K, "survival")
  C <- .as_model_array(capture, nOcc, K, "capture")
  if (any(S < 0 | S > 1) || any(C < 0 | C > 1)) {
    stop("'survival' and 'capture' must lie in [0, 1]", call. = FALSE)
  }
  if (!is.null(seed)) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
  }
  cls <- sample.int(K, N, replace = TRUE, prob = classProb)
  b <- sample.int(nOcc, N, replace = TRUE, prob = entryProb)
  # Exit occasion: survive interval by interval from the entry occasion on.
  d <- b
  alive <- rep(TRUE, N)
  for (t in seq_len(nOcc - 1L)) {
    at <- alive & d == t & b <= t
    surv <- stats::runif(N) < S[cbind(pmin(b, nOcc - 1L), t, cls)]
    d[at & surv] <- t + 1L
    alive[at & !surv] <- FALSE
  }
  present <- outer(b, seq_len(nOcc), "<=") & outer(d, seq_len(nOcc), ">=")
  pcap <- matrix(C[cbind(rep(b, nOcc), rep(seq_len(nOcc), each = N), rep(cls, nOcc))], N, nOcc)
  caught <- present & matrix(stats::runif(N * nOcc), N, nOcc) < pcap
  seen <- rowSums(caught) > 0
  ch <- apply(caught[seen, , drop = FALSE] * 1L, 1L, paste, collapse = "")
  tab <- table(ch)
  out <- data.frame(ch = names(tab), freq = as.integer(tab), stringsAsFactors = FALSE)
  attr(out, "truth") <- list(
    N = N, entryProb = entryProb, survival = S, capture = C, classProb = classProb,
    class = cls, entry = b, exit = d,
    abundance = colSums(present), entries = tabulate(b, nOcc), seen = sum(seen)
  )
  out
}

# Seeds a local stream of random numbers and returns the function that puts
# the caller's stream back, so that a seeded fit or simulation leaves the
# session's random numbers as they were. Call the result on exit.
.local_seed <- function(seed) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  set.seed(seed)
  function() {
    if (had) assign(".Random.seed", old, envir = env) else rm(".Random.seed", envir = env)
  }
}
