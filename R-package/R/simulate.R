# Simulation from the superpopulation model: from given parameters
# (cohmix_simulate) or from a fit (simulate.cohmix_fit, the parametric
# bootstrap's generator).

# One group's animals: each draws a class and an entry occasion, stays
# until it fails to survive an interval, and is caught on each occasion it
# is present with the capture probability of its class, entry and occasion.
# A caught animal is lost on capture at occasion t with probability
# lossRate[t]; its history then ends there. Arrays in the library's layout
# [entry, occasion, class], 1-based here.
.simulate_animals <- function(N, entryProb, survival, capture, classProb, lossRate) {
  nOcc <- length(entryProb)
  cls <- sample.int(length(classProb), N, replace = TRUE, prob = classProb)
  b <- sample.int(nOcc, N, replace = TRUE, prob = entryProb)
  present <- matrix(FALSE, N, nOcc)
  caught <- matrix(FALSE, N, nOcc)
  alive <- rep(TRUE, N)
  lost <- rep(FALSE, N)
  for (t in seq_len(nOcc)) {
    here <- alive & b <= t
    present[, t] <- here
    pc <- capture[cbind(b, t, cls)[here, , drop = FALSE]]
    caught[here, t] <- stats::runif(sum(here)) < pc
    gone <- caught[, t] & stats::runif(N) < lossRate[[t]]
    lost <- lost | gone
    alive <- alive & !gone
    if (t < nOcc) {
      at <- alive & b <= t
      s <- survival[cbind(pmin(b, nOcc - 1L), t, cls)[at, , drop = FALSE]]
      alive[at] <- stats::runif(sum(at)) < s
    }
  }
  list(caught = caught, lost = lost, present = present, class = cls, entry = b)
}

# Distinct seen histories with their counts; losses carry negative counts
# (the MARK convention that cohmix_data() reads).
.tabulate_histories <- function(sim, groupLabel = NULL) {
  seen <- rowSums(sim$caught) > 0
  ch <- do.call(paste0, as.data.frame(sim$caught[seen, , drop = FALSE] * 1L))
  sign <- ifelse(sim$lost[seen], -1L, 1L)
  key <- paste(ch, sign)
  if (!length(key)) {
    out <- data.frame(ch = character(0), freq = integer(0), stringsAsFactors = FALSE)
  } else {
    counts <- table(factor(key, levels = unique(key)))
    first <- match(names(counts), key)
    out <- data.frame(ch = ch[first], freq = as.integer(counts) * sign[first], stringsAsFactors = FALSE)
  }
  if (!is.null(groupLabel)) out$group <- rep(groupLabel, nrow(out))
  out
}

#' Simulate capture histories from the superpopulation model
#'
#' Each of the N animals draws a class (`classProb`) and an entry occasion
#' (`entryProb`); it is then present until it fails to survive an interval,
#' and caught on each occasion it is present with the capture probability
#' of its class, entry occasion and occasion.
#'
#' @param N superpopulation size (a whole number).
#' @param nOcc number of occasions.
#' @param entryProb entry probabilities (`nOcc` values summing to 1).
#' @param survival,capture probabilities: a scalar, one value per interval
#'   (occasion), a matrix with one column per class, or the full
#'   `[entry, occasion, class]` array.
#' @param classProb class weights.
#' @param lossRate probability that an animal caught at each occasion is
#'   removed (lost on capture); one value or `nOcc` values.
#' @param seed optional seed; the session's random numbers are restored.
#' @param covariates `NULL`, or a data frame of individual covariates with
#'   one row per animal of the superpopulation (`N` rows; a time-varying
#'   covariate as columns `mass1` .. `massT`). With it, or with `survival`
#'   or `capture` a function, every animal has survival and capture of its
#'   own: `survival(x, t)` gives the N animals' survival over interval `t`
#'   and `capture(x, t, prev)` their capture at occasion `t`, `x` being
#'   `covariates` and `prev` 1 for the animals caught at the occasion
#'   before (trap dependence), else 0. One class; the result has one row
#'   per animal seen, with its covariates.
#' @return A data frame of the distinct histories seen, with columns `ch`
#'   and `freq` (negative for losses on capture; zero rows when no animal
#'   was caught), and attribute `"truth"`, a list: the parameters (`N`,
#'   `entryProb`, `classProb`, and `survival` and `capture` as full
#'   `[entry, occasion, class]` arrays), for every one of the N animals its
#'   `class`, `entry` and `exit` occasion (the last occasion present), and
#'   per occasion `abundance` (animals present) and `entries` (animals
#'   entering); `seen` is the number of animals caught at least once.
#' @examples
#' sim <- cohmix_simulate(N = 300, nOcc = 6, survival = 0.7, capture = 0.5, seed = 1)
#' head(sim)
#' attr(sim, "truth")$abundance
#'
#' # Survival that rises with mass, and trap-happy animals.
#' x <- data.frame(mass = rnorm(400))
#' ind <- cohmix_simulate(N = 400, nOcc = 6, covariates = x, seed = 2,
#'                        survival = function(x, t) plogis(0.4 + 0.8 * x$mass),
#'                        capture = function(x, t, prev) plogis(-0.3 + 1 * prev))
#' head(ind)
#' @export
cohmix_simulate <- function(N, nOcc, entryProb = rep(1 / nOcc, nOcc), survival = 0.7, capture = 0.5,
                            classProb = 1, lossRate = 0, seed = NULL, covariates = NULL) {
  .check_seed(seed)
  .check_whole(N, "N")
  nOcc <- .check_whole(nOcc, "nOcc", min = 2)
  if (!is.numeric(entryProb) || length(entryProb) != nOcc || anyNA(entryProb) || any(entryProb < 0) ||
      abs(sum(entryProb) - 1) > 1e-8) {
    stop(sprintf("'entryProb' must be %d probabilities summing to 1", nOcc), call. = FALSE)
  }
  if (!is.numeric(classProb) || anyNA(classProb) || any(classProb < 0) || abs(sum(classProb) - 1) > 1e-8) {
    stop("'classProb' must be probabilities summing to 1", call. = FALSE)
  }
  if (!is.numeric(lossRate) || !length(lossRate) %in% c(1L, nOcc) || anyNA(lossRate) ||
      any(lossRate < 0 | lossRate > 1)) {
    stop(sprintf("'lossRate' must be 1 or %d probabilities", nOcc), call. = FALSE)
  }
  if (!is.null(covariates) || is.function(survival) || is.function(capture)) {
    return(.simulate_individuals(N, nOcc, entryProb, survival, capture, classProb, rep_len(lossRate, nOcc),
                                 covariates, seed))
  }
  nClass <- length(classProb)
  S <- .as_model_array(survival, nOcc - 1L, nClass, "survival")
  C <- .as_model_array(capture, nOcc, nClass, "capture")
  if (anyNA(S) || anyNA(C) || any(S < 0 | S > 1) || any(C < 0 | C > 1)) {
    stop("'survival' and 'capture' must lie in [0, 1]", call. = FALSE)
  }
  if (!is.null(seed)) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
  }
  sim <- .simulate_animals(N, entryProb, S, C, classProb, rep_len(lossRate, nOcc))
  out <- .tabulate_histories(sim)
  exit <- .last_occasion(sim$present)
  attr(out, "truth") <- list(
    N = N, entryProb = entryProb, survival = S, capture = C, classProb = classProb,
    class = sim$class, entry = sim$entry, exit = exit,
    abundance = colSums(sim$present), entries = tabulate(sim$entry, nOcc),
    seen = sum(rowSums(sim$caught) > 0))
  out
}

# Expand a probability given per class to the [entry, occasion, class]
# array of the model. `v` may be a scalar or a vector of length n (one value
# per occasion) shared by every entry occasion and class, a matrix with
# nClass columns whose rows are 1 or n values per occasion, or the full
# n x n x nClass array.
.as_model_array <- function(v, n, nClass, arg) {
  if (length(dim(v)) == 3L) {
    if (!all(dim(v) == c(n, n, nClass))) {
      stop(sprintf("'%s' as an array must have dim (%d, %d, %d)", arg, n, n, nClass), call. = FALSE)
    }
    return(v)
  }
  if (is.matrix(v)) {
    if (ncol(v) != nClass || !(nrow(v) %in% c(1L, n))) {
      stop(sprintf("'%s' as a matrix must have %d column(s) and 1 or %d rows", arg, nClass, n), call. = FALSE)
    }
  } else {
    if (!is.numeric(v) || !(length(v) %in% c(1L, n))) {
      stop(sprintf("'%s' must have length 1 or %d", arg, n), call. = FALSE)
    }
    v <- matrix(v, length(v), nClass)
  }
  out <- array(0, c(n, n, nClass))
  for (k in seq_len(nClass)) out[, , k] <- matrix(rep_len(v[, k], n), n, n, byrow = TRUE)
  out
}

# Observed share of the animals caught at each occasion that were lost on
# capture there, per group: the bootstrap keeps the study's removals.
.loss_rates <- function(group, nOcc) {
  caught <- numeric(nOcc)
  lost <- numeric(nOcc)
  for (k in history_kinds) {
    kk <- group$kinds[[k]]
    if (!length(kk$freq)) next
    caught <- caught + colSums(kk$hist * kk$freq)
    if (k == "loss") {
      last <- .last_occasion(kk$hist)
      lost <- lost + tabulate(rep(last, kk$freq), nOcc)
    }
  }
  ifelse(caught > 0, lost / caught, 0)
}

#' Simulate data sets from a fitted model
#'
#' Draws data sets from the fitted model: in each group, round(N) animals
#' with the fitted entry, survival, capture and class probabilities, and
#' with the group's observed share of losses on capture at each occasion.
#' A fit of the CJS likelihood keeps every animal's group, covariates and
#' first capture (its release) and draws the rest of its history from the
#' fitted survival and capture (with `prev`, given the capture at the
#' occasion before); its animals are all released, none lost on capture.
#'
#' @param object a `cohmix_fit` object.
#' @param nsim number of data sets.
#' @param seed optional seed; the session's random numbers are restored.
#' @param ... unused.
#' @return A list of `nsim` [cohmix_data()] objects with the grouping of the
#'   fitted data.
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds)
#' sims <- simulate(fit, nsim = 2, seed = 1)
#' sims[[1]]
#' @export
simulate.cohmix_fit <- function(object, nsim = 1, seed = NULL, ...) {
  .check_whole(nsim, "nsim")
  .check_seed(seed)
  if (!is.null(seed)) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
  }
  if (identical(.likelihood_of(object$design), "cjs")) {
    return(lapply(seq_len(nsim), function(i) .simulate_cjs(object)))
  }
  .check_full_likelihood(object, "simulate()")
  if (!is.null(object$design$rows)) {
    stop("simulate() of a fit with 'prev' under the full likelihood is not available; fit likelihood = \"cjs\"",
         call. = FALSE)
  }
  design <- object$design
  arrays <- .fit_arrays(design, object$coefficients, .fit_model0(object))
  lapply(seq_len(nsim), function(i) .simulate_fit_once(object, design, arrays))
}

# The natural arrays of every group at coefficients beta, from the model on
# no histories.
.fit_arrays <- function(design, beta, model0) {
  lapply(seq_len(design$nGroup), function(g) .model_arrays(model0, unname(beta), g))
}

.simulate_fit_once <- function(object, design, arrays) {
  data <- object$data
  parts <- lapply(seq_len(design$nGroup), function(g) {
    arr <- arrays[[g]]
    sim <- .simulate_animals(round(arr$N), arr$entryProb, arr$survival, arr$capture, arr$classProb,
                             .loss_rates(data$groups[[g]], design$nOcc))
    .tabulate_histories(sim, data$groupLevels[[g]])
  })
  all <- do.call(rbind, parts)
  if (!nrow(all)) stop("a simulated data set has no animal caught", call. = FALSE)
  d <- if (design$nGroup > 1L) {
    all$group <- factor(all$group, levels = data$groupLevels)
    cohmix_data(all, groups = "group")
  } else {
    cohmix_data(all[c("ch", "freq")])
  }
  d$groupVar <- data$groupVar
  d$groupTable <- data$groupTable
  d$gcov <- data$gcov
  d
}
