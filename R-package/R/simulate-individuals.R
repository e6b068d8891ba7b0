# Simulation of animals that differ: each has survival and capture of its
# own, from its individual covariates and, for capture, whether it was
# caught at the occasion before (trap dependence). For cohmix_simulate()
# with covariates or functions, and for simulate() of a CJS fit, which
# keeps each animal's first capture and draws what follows.

# N animals: entry by entryProb, survival(x, t) over interval t and
# capture(x, t, prev) at occasion t, each a number or a function giving the
# N animals' probabilities; losses on capture at rate lossRate[t].
.simulate_individuals <- function(N, nOcc, entryProb, survival, capture, classProb, lossRate, covariates, seed) {
  if (length(classProb) != 1L) {
    stop("'classProb': animals with survival and capture of their own take one class", call. = FALSE)
  }
  if (is.null(covariates)) covariates <- data.frame(row.names = seq_len(N))
  if (!is.data.frame(covariates) || nrow(covariates) != N) {
    stop(sprintf("'covariates' must be a data frame with one row per animal (%d)", N), call. = FALSE)
  }
  prob <- function(f, arg, ...) {
    v <- if (is.function(f)) f(covariates, ...) else f
    if (!is.numeric(v) || !length(v) %in% c(1L, N) || anyNA(v) || any(v < 0 | v > 1)) {
      stop(sprintf("'%s' must give 1 or %d probabilities in [0, 1]", arg, N), call. = FALSE)
    }
    rep_len(v, N)
  }
  for (f in list(survival, capture)) {
    if (!is.function(f) && (!is.numeric(f) || length(f) != 1L)) {
      stop("'survival' and 'capture' of animals with covariates must be one probability or a function",
           call. = FALSE)
    }
  }
  if (!is.null(seed)) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
  }
  b <- sample.int(nOcc, N, replace = TRUE, prob = entryProb)
  present <- caught <- matrix(FALSE, N, nOcc)
  alive <- rep(TRUE, N)
  lost <- rep(FALSE, N)
  prev <- numeric(N)
  for (t in seq_len(nOcc)) {
    here <- alive & b <= t
    present[, t] <- here
    caught[, t] <- here & stats::runif(N) < prob(capture, "capture", t, prev)
    prev <- as.numeric(caught[, t])
    gone <- caught[, t] & stats::runif(N) < lossRate[[t]]
    lost <- lost | gone
    alive <- alive & !gone
    if (t < nOcc) alive <- alive & (b > t | stats::runif(N) < prob(survival, "survival", t))
  }
  seen <- rowSums(caught) > 0
  out <- data.frame(ch = do.call(paste0, as.data.frame(caught[seen, , drop = FALSE] * 1L)),
                    freq = ifelse(lost[seen], -1L, 1L), stringsAsFactors = FALSE)
  for (nm in names(covariates)) out[[nm]] <- covariates[[nm]][seen]
  attr(out, "truth") <- list(N = N, entryProb = entryProb, entry = b, exit = .last_occasion(present),
                             abundance = colSums(present), entries = tabulate(b, nOcc), seen = sum(seen))
  out
}

# One data set from a CJS fit: every animal keeps its group, its
# covariates and its first capture (its release), and lives on with the
# fitted survival of its row and is caught with the fitted capture, given
# whether it was caught at the occasion before.
.simulate_cjs <- function(fit) {
  design <- fit$design
  rd <- design$rows
  R <- rd$rows
  reals <- .model_row_reals(.fit_model(fit), unname(fit$coefficients))
  nOcc <- design$nOcc
  animal <- rep.int(seq_along(R$freq), R$freq)
  n <- length(animal)
  hist <- matrix(0L, n, nOcc)
  first <- R$first[animal]
  hist[cbind(seq_len(n), first)] <- 1L
  alive <- rep(TRUE, n)
  for (t in seq_len(nOcc - 1L)) {
    on <- first <= t & alive
    S <- reals$S[R$phiCell[t, animal[on]] + 1L]
    alive[on] <- stats::runif(sum(on)) < S
    later <- first <= t & alive
    prev <- hist[later, t]
    cell <- ifelse(prev == 1L, R$p1Cell[t + 1L, animal[later]], R$p0Cell[t + 1L, animal[later]])
    hist[later, t + 1L] <- as.integer(stats::runif(sum(later)) < reals$p[cell + 1L])
  }
  ch <- do.call(paste0, as.data.frame(hist))
  out <- data.frame(ch = ch, stringsAsFactors = FALSE)
  data <- fit$data
  covs <- rd$covariates
  if (length(covs)) {
    rec <- R$record[animal]
    for (nm in covs) out[[nm]] <- .covariate_record_values(data$individual$covariates[[nm]], rec)
  }
  out$group <- factor(data$groupLevels[R$group[animal]], levels = data$groupLevels)
  wide <- .widen_covariates(out, covs)
  d <- cohmix_data(wide, groups = "group", covariates = if (length(covs)) covs)
  d$groupVar <- data$groupVar
  d$groupTable <- data$groupTable
  d$gcov <- data$gcov
  d
}

# A covariate's values of some records: a vector, or a matrix's rows.
.covariate_record_values <- function(v, rec) if (is.matrix(v)) v[rec, , drop = FALSE] else v[rec]

# Matrix columns of time-varying covariates spread as mass1 .. massT.
.widen_covariates <- function(x, covs) {
  for (nm in covs) {
    v <- x[[nm]]
    if (!is.matrix(v)) next
    x[[nm]] <- NULL
    for (t in seq_len(ncol(v))) x[[paste0(nm, t)]] <- v[, t]
  }
  x
}
