# The engine: the model object. The map from coefficients to real parameters
# to each group's library arrays is defined once, in compiled code
# (src/model.cpp); R builds the model object once per fit from the designs
# (.cohmix_design) and the histories, and every consumer (the fit, SEs,
# derived quantities, posteriors, the bootstrap's statistics, profiles) asks
# it, as glmmTMB asks one TMB object for value, gradient and reports.
#
# The library's calling rules live here and nowhere else: the histories of
# each group go in as five history kinds, and a kind 2 to 5 with a single
# row is passed with a zero-frequency twin of that row, since the library
# ignores such a kind when it has one row. The twin adds 0 x log P(h) to the
# log-likelihood and lgamma(1) = 0 to the constant: the kind then counts
# with exactly its one row's contribution.

# The library's view of one group: five kinds, padded, as integer arrays.
.kind_arrays <- function(group, nOcc) {
  hists <- vector("list", 5L)
  freqs <- vector("list", 5L)
  entry <- integer(0)
  for (k in seq_along(history_kinds)) {
    kk <- group$kinds[[k]]
    h <- kk$hist
    f <- kk$freq
    e <- if (k == 4L) kk$entry - 1L else NULL
    if (k > 1L && length(f) == 1L) {
      h <- h[c(1L, 1L), , drop = FALSE]
      f <- c(f, 0L)
      if (k == 4L) e <- c(e, e)
    }
    storage.mode(h) <- "integer"
    hists[[k]] <- h
    freqs[[k]] <- as.integer(f)
    if (k == 4L) entry <- as.integer(e)
  }
  list(hists = hists, freqs = freqs, entry = entry, nOcc = as.integer(nOcc))
}

.engine_data <- function(data) lapply(data$groups, .kind_arrays, nOcc = data$nOcc)

# Each group's kinds with no history: the model on them gives N log P0 per
# group (the log-likelihood of no animal seen), and serves every question
# that needs no data (reals, Jacobians, arrays).
.empty_engine_data <- function(ed) {
  lapply(ed, function(ka) {
    ka$hists <- lapply(ka$hists, function(h) h[0L, , drop = FALSE])
    ka$freqs <- lapply(ka$freqs, function(f) integer(0))
    ka$entry <- integer(0)
    ka
  })
}

.no_histories <- function(design) {
  none <- matrix(0L, 0L, design$nOcc)
  one <- list(hists = rep(list(none), 5L), freqs = rep(list(integer(0)), 5L), entry = integer(0),
              nOcc = as.integer(design$nOcc))
  rep(list(one), design$nGroup)
}

# Link codes of the compiled model, in its order (src/links.h).
.link_codes <- c("logit", "mlogit", "logNR", "log")

# The model object of a design and its histories `ed` (.engine_data; NULL
# for none): the model and the padded kinds of every group as plain vectors,
# all indices 0-based, free fixed values NaN. Per parameter, the rows of the
# model matrix that reach estimated cells; the reference cell of a
# multinomial set is the free cell that is not estimated (eta = 0). The
# fields are read by position and name, in this order. The last, engine, is
# the compiled model of the others, checked once (every length, every
# index): it lives as long as the object and does not survive saving.
# `threads` sets the threads of its Hessian (.model_threads).
#
# A design of the conditional likelihood gives a conditional model on its
# histories; on none (ed NULL) the model is the full one, whose value on no
# animal, N log P0, is how the package obtains P0.
.model_object <- function(design, ed = NULL, threads = 1L) {
  conditional <- !is.null(ed) && identical(design$likelihood, "conditional")
  if (is.null(ed)) ed <- .no_histories(design)
  params <- lapply(design$params, function(par) {
    est <- which(par$estimated)
    X <- par$X[est, , drop = FALSE]
    storage.mode(X) <- "double"
    fixed <- as.double(par$fixed)
    fixed[is.na(fixed)] <- NaN
    n <- length(fixed)
    list(X = unname(X), cells = est - 1L, nCell = n, link = match(par$link, .link_codes) - 1L,
         fixed = fixed, structural = as.logical(par$structural),
         set = if (is.null(par$set)) rep(-1L, n) else as.integer(par$set) - 1L,
         group = as.integer(par$index$g) - 1L, beta = as.integer(par$beta) - 1L)
  })
  groups <- lapply(seq_len(design$nGroup), function(g) {
    m <- design$maps[[g]]
    k <- ed[[g]]
    list(survival = as.integer(m$survival) - 1L, capture = as.integer(m$capture) - 1L,
         pent = as.integer(m$pent) - 1L, pi = as.integer(m$pi) - 1L, N = as.integer(m$N) - 1L,
         hists = k$hists, freqs = k$freqs, entry = k$entry, phi = as.integer(m$phi) - 1L,
         losses = as.double(m$losses))
  })
  entry <- if (is.null(design$entry)) "pent" else design$entry
  state <- list(nOcc = as.integer(design$nOcc), nClass = as.integer(design$nClass),
                npar = as.integer(design$npar), params = params[.parameter_names(entry)],
                interval = as.double(design$intervals[design$params$Phi$index$t]),
                R = as.double(.N_offset(design)), groups = groups,
                recruitment = match(entry, .entry_parameters) - 1L,
                conditional = conditional)
  state$engine <- .Call(cohmix_model_setup, state)
  if (threads > 1L) .model_threads(state, threads)
  structure(state, class = "cohmix_model", threads = as.integer(threads))
}

# Log-likelihood at beta (the gradient kernel's value), or with `gradient`
# list(value, gradient = d logL / d beta). -Inf (and an NA gradient) where
# a step of the optimiser leaves the feasible region (N overflowing, say).
.model_value <- function(model, beta, gradient = FALSE) .Call(cohmix_model_value, model, beta, gradient)

# Each group's part of the log-likelihood and its gradient (npar x nGroup).
.model_groups <- function(model, beta) .Call(cohmix_model_groups, model, beta)

# Real value of every cell of every parameter: list(Phi, p, pent, N, pi)
# (f, lambda or gamma in place of pent when the design has them); NaN for a
# Phi, f, lambda or gamma cell of a zero-length interval.
.model_reals <- function(model, beta) .Call(cohmix_model_reals, model, beta)

# d (cell value) / d beta, one nCell x npar matrix per parameter (analytic:
# the links' derivatives times the model matrices).
.model_jacobian <- function(model, beta) .Call(cohmix_model_jacobian, model, beta)

# The natural arrays of group g, as the library takes them.
.model_arrays <- function(model, beta, g) .Call(cohmix_model_arrays, model, beta, as.integer(g))

# The posterior kernel's results for group g (rows of the padded kinds); a
# large group's rows in shares on the model's threads, as its value.
.model_posterior <- function(model, beta, g) .Call(cohmix_model_posterior, model, beta, as.integer(g))

# Log-likelihood at each column of `points` (npar x k), the points on the
# model's threads: as .model_value at each, to the bit.
.model_values <- function(model, points) .Call(cohmix_model_values, model, points)

# The exhaustive summary at beta (identifiability.R): per group, log(N P(h))
# of each observed history, then log(N (1 - P0)); with `jacobian` also its
# analytic Jacobian with respect to beta (one row per element).
.model_summary <- function(model, beta, jacobian = FALSE) .Call(cohmix_model_summary, model, beta, jacobian)

# d (realised N_t) / d beta (derived.R): list(seen, known), each of
# nGroup x nOcc rows (group g's occasions together) and npar columns, for
# the animals of the superpopulation and those of given entry; NULL where a
# cell depends on the entry occasion.
.model_realised <- function(model, beta) .Call(cohmix_model_realised, model, beta)

# Hessian of -logL by central differences of the analytic gradient (step
# rel * max(1, |beta_j|)), symmetrised; with `weights` (one per group) that
# of -sum_g w_g logL_g, the weights held fixed. Its columns run on the
# model's threads and do not depend on their number.
.model_hessian <- function(model, beta, rel = 1e-5, weights = NULL) {
  .Call(cohmix_model_hessian, model, beta, as.double(rel), if (is.null(weights)) NULL else as.double(weights))
}

# Sets the threads of the model's pool; returns the number before.
.model_threads <- function(model, threads) .Call(cohmix_model_threads, model, as.integer(threads))

# Evaluations of the log-likelihood the model has made so far.
.model_evaluations <- function(model) .Call(cohmix_model_evaluations, model)

# Real value of every cell of every parameter at coefficients `beta`.
.real_cells <- function(design, beta, model = .model_object(design)) .model_reals(model, beta)

# Log-likelihood at beta, and with its gradient (see .model_value).
.loglik_beta <- function(model, beta) .model_value(model, beta, FALSE)
.loglik_gradient_beta <- function(model, beta) .model_value(model, beta, TRUE)

# The threads a call uses: its `threads` argument, else the option
# cohmix.threads, else 2 (what CRAN allows in checks), never more than the
# machine has.
.threads <- function(threads = NULL) {
  if (is.null(threads)) threads <- getOption("cohmix.threads", 2L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 || threads != round(threads)) {
    stop(sprintf("'threads' must be one whole number >= 1; got %s", paste(format(threads), collapse = ", ")),
         call. = FALSE)
  }
  as.integer(threads)
}
