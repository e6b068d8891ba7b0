# Wrappers around the library's two routines, the only place the package
# calls its exports (every fitting path asks the model object,
# model-object.R).
# Everything the library takes on trust (it checks nothing) is checked here
# first, with an error that names the argument.

# One call of cohmixLk on a group's kinds (.kind_arrays) and natural arrays:
# the exact log-likelihood.
.lib_loglik <- function(ka, arr, nClass) {
  h <- ka$hists
  f <- ka$freqs
  out <- .C(cohmixLk,
            nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]],
            nrow(h[[4]]), f[[4]], nrow(h[[5]]), f[[5]],
            ka$nOcc, nClass, ka$entry, h[[1]], h[[2]], h[[3]], h[[4]], h[[5]],
            arr$N, arr$entryProb, arr$classProb, arr$survival, arr$capture,
            logLik = 0, status = -1L, NAOK = TRUE)
  if (out$status != 0L) {
    stop(sprintf("the library rejected the call (status %d: %s)", out$status,
                 if (out$status == 1L) "bad counts" else "no scratch memory"), call. = FALSE)
  }
  out$logLik
}

# The log-likelihood and its derivatives with respect to every element of
# the natural arrays (the library's gradient kernel, through the package's
# gateway).
.lib_gradient <- function(ka, arr, nClass) {
  .Call(cohmix_gradient_call, ka$hists, ka$freqs, ka$entry, ka$nOcc, nClass, arr$N,
        arr$entryProb, arr$classProb, arr$survival, arr$capture)
}

#' Log-likelihood, gradient and entry-exit table at given parameters
#'
#' Direct access to the library for users who run their own optimisers or
#' samplers. `cohmix_loglik()` evaluates the log-likelihood of the
#' superpopulation model with `nClass` classes for one group of a
#' [cohmix_data()] object; `cohmix_gradient()` also returns its partial
#' derivatives with respect to every natural parameter (the library's
#' analytic gradient kernel); `cohmix_psibd()` gives, for the single-class
#' model, the probability of each history, of never being seen, and the
#' posterior table of entry by exit occasion.
#'
#' `cohmix_loglik()` is the library's exact routine, which sums each
#' history's paths in extended precision; its cost grows with the square of
#' the number of occasions per history and, at long studies, well beyond the
#' gradient kernel's (at 100 occasions a value costs about 3.5 value and
#' gradient calls of `cohmix_gradient()`, at 1,000 about 45). The fitting
#' functions use the gradient kernel's value, which agrees with it to a few
#' units in the last place; `cohmix_gradient()$logLik` is that value.
#'
#' Occasions run 1..nOcc. `survival[b, t, k]` is the probability that an
#' animal of class k that entered at occasion b and is present at t is
#' still present at t + 1, dim `(nOcc-1, nOcc-1, nClass)`;
#' `capture[b, t, k]` its capture probability at t, dim
#' `(nOcc, nOcc, nClass)`. Only cells with b <= t
#' are used. A matrix is one class. Every argument is checked (dimensions,
#' NA, probabilities in \[0, 1\], `entryProb` and `classProb` summing to 1,
#' `N` at least the number of animals seen R).
#'
#' @param data a `cohmix_data` object (anything else is passed to
#'   [cohmix_data()]).
#' @param N superpopulation size, at least R (need not be whole).
#' @param entryProb the entry probabilities, one per occasion, summing to 1.
#' @param survival,capture arrays `[entry, occasion, class]` (see Details).
#' @param classProb class weights, summing to 1.
#' @param group the group of `data` to evaluate (number or label).
#' @return `cohmix_loglik()`: the log-likelihood (a number; `-Inf` when the
#'   data are impossible under the parameters). `cohmix_gradient()`: a list
#'   with `logLik` and `gradient`, a list of the derivatives of the
#'   log-likelihood with respect to `N`, `entryProb`, `survival`, `capture`
#'   and `classProb`, each shaped like the argument (0 in cells with
#'   occasion < entry; no sum-to-one constraint is applied). `cohmix_psibd()`:
#'   a list of `entryExit` (nOcc x nOcc, the expected share of the superpopulation
#'   that entered at the row occasion and was last present at the column
#'   occasion), `histProb` (probability of each distinct history) and
#'   `unseenProb` (probability of never being caught).
#' @references Schwarz, C. J. and Arnason, A. N. (1996) A general
#'   methodology for the analysis of capture-recapture experiments in open
#'   populations. *Biometrics* 52, 860--873.
#'
#'   Pledger, S., Pollock, K. H. and Norris, J. L. (2010) Open
#'   capture-recapture models with heterogeneity: II. Jolly-Seber model.
#'   *Biometrics* 66, 883--890.
#' @examples
#' d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), ngroups = 2))
#' nOcc <- d$nOcc
#' cohmix_loglik(d, N = 350, entryProb = rep(1 / nOcc, nOcc),
#'               survival = matrix(0.6, nOcc - 1, nOcc - 1), capture = matrix(0.8, nOcc, nOcc))
#' g <- cohmix_gradient(d, N = 350, entryProb = rep(1 / nOcc, nOcc),
#'                      survival = matrix(0.6, nOcc - 1, nOcc - 1), capture = matrix(0.8, nOcc, nOcc))
#' g$gradient$N
#' pb <- cohmix_psibd(d, N = 350, entryProb = rep(1 / nOcc, nOcc),
#'                    survival = matrix(0.6, nOcc - 1, nOcc - 1), capture = matrix(0.8, nOcc, nOcc))
#' round(pb$entryExit, 3)
#' @name cohmix_loglik
#' @export
cohmix_loglik <- function(data, N, entryProb, survival, capture, classProb = 1, group = 1) {
  a <- .checked_call_args(data, N, entryProb, survival, capture, classProb, group)
  .lib_loglik(a$ka, a$arr, a$nClass)
}

#' @rdname cohmix_loglik
#' @export
cohmix_gradient <- function(data, N, entryProb, survival, capture, classProb = 1, group = 1) {
  a <- .checked_call_args(data, N, entryProb, survival, capture, classProb, group)
  d <- .lib_gradient(a$ka, a$arr, a$nClass)
  list(logLik = d$logLik,
       gradient = list(N = d$N, entryProb = d$entryProb, survival = d$survival, capture = d$capture,
                       classProb = d$classProb))
}

.checked_call_args <- function(data, N, entryProb, survival, capture, classProb, group) {
  if (!inherits(data, "cohmix_data")) data <- cohmix_data(data)
  g <- .check_group(data$groupLevels, group)
  nOcc <- data$nOcc
  capture <- .check_prob_array(capture, "capture", nOcc)
  nClass <- dim(capture)[[3]]
  survival <- .check_prob_array(survival, "survival", nOcc - 1L, nClass = nClass)
  classProb <- .check_prob_vector(classProb, "classProb", nClass,
                                 what = sprintf("one weight per class (dim(capture)[3] = %d)", nClass))
  entryProb <- .check_prob_vector(entryProb, "entryProb", nOcc, what = sprintf("one per occasion (%d)", nOcc))
  N <- .check_popsize(N, data$groups[[g]]$R)
  list(ka = .kind_arrays(data$groups[[g]], nOcc), nClass = as.integer(nClass),
       arr = list(N = N, entryProb = entryProb, classProb = classProb, survival = survival, capture = capture))
}

#' @rdname cohmix_loglik
#' @param x for `cohmix_psibd()`: a `cohmix_data` object (the animals of
#'   one group counted in the superpopulation, pooled by history), 0/1
#'   history strings or a 0/1 matrix.
#' @param freq animals per row when `x` is not a `cohmix_data` object.
#' @export
cohmix_psibd <- function(x, freq = NULL, N, entryProb, survival, capture, group = 1) {
  if (inherits(x, "cohmix_data")) {
    if (!is.null(freq)) stop("'freq' must be NULL when 'x' is a cohmix_data object", call. = FALSE)
    kinds <- x$groups[[.check_group(x$groupLevels, group)]]$kinds[c("ordinary", "loss", "left", "fixedEntry")]
    hist <- do.call(rbind, lapply(kinds, `[[`, "hist"))
    f <- unlist(lapply(kinds, `[[`, "freq"), use.names = FALSE)
    ch <- do.call(paste0, as.data.frame(hist))
    first <- !duplicated(ch)
    freq <- as.integer(rowsum(f, factor(ch, levels = unique(ch)), reorder = FALSE))
    hist <- hist[first, , drop = FALSE]
    ch <- ch[first]
  } else {
    if (is.data.frame(x)) {
      if (is.null(freq) && "freq" %in% names(x)) freq <- x$freq
      x <- as.character(x$ch)
    }
    hist <- .as_history_matrix(x, "x")
    freq <- .check_freq(freq, nrow(hist), allowNegative = FALSE)
    if (any(rowSums(hist) == 0L)) {
      stop(sprintf("row %d of 'x' has no capture", which(rowSums(hist) == 0L)[[1]]), call. = FALSE)
    }
    ch <- do.call(paste0, as.data.frame(hist))
  }
  dimnames(hist) <- NULL
  storage.mode(hist) <- "integer"
  nOcc <- ncol(hist)
  R <- sum(as.numeric(freq))
  if (R > .Machine$integer.max) stop("more animals than a 32-bit count holds", call. = FALSE)
  capture <- .check_prob_array(capture, "capture", nOcc, nClass = 1L)
  survival <- .check_prob_array(survival, "survival", nOcc - 1L, nClass = 1L)
  entryProb <- .check_prob_vector(entryProb, "entryProb", nOcc, what = sprintf("one per occasion (%d)", nOcc))
  N <- .check_popsize(N, R)
  out <- .C(psibd, nHist = nrow(hist), freq = freq, nOcc = nOcc, hist = hist,
            popSize = N, entryProb = entryProb, survival = survival, capture = capture,
            entryExit = double(nOcc * nOcc), histProb = double(nrow(hist)),
            unseenProb = 0, spareOut = 0, NAOK = TRUE)
  table <- matrix(out$entryExit, nOcc, nOcc, dimnames = list(entry = seq_len(nOcc), exit = seq_len(nOcc)))
  list(entryExit = table, histProb = stats::setNames(out$histProb, ch), unseenProb = out$unseenProb)
}
