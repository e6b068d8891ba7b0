# The model object: the compiled model of a design and its histories. The
# map from coefficients to real parameters to each group's library arrays is
# defined once, in compiled code (src/model/, the repository's C++ model); R builds the model object
# once per fit from the design (.cohmix_design) and the histories, the fit
# keeps it (.fit_model, and .fit_model0 for the model on no histories), and
# every consumer (the fit, SEs, derived quantities, posteriors, the
# bootstrap's statistics, profiles) asks it, as glmmTMB asks one TMB object
# for value, gradient and reports.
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
.no_histories <- function(design) {
  none <- matrix(0L, 0L, design$nOcc)
  one <- list(hists = rep(list(none), 5L), freqs = rep(list(integer(0)), 5L), entry = integer(0),
              nOcc = as.integer(design$nOcc))
  rep(list(one), design$nGroup)
}

# The model object of a design and its histories `ed` (.engine_data; NULL
# for none): the model and the padded kinds of every group as plain vectors,
# all indices 0-based, free fixed values NaN. Per parameter, the rows of the
# model matrix that reach estimated cells; the reference cell of a
# multinomial set is the free cell that is not estimated (eta = 0). The
# fields are read by position and name, in this order. The last, engine, is
# the compiled model of the others, checked once (every length, every
# index): it lives as long as the object and does not survive saving.
# `threads` asks for the threads of its pool (.threads_for decides).
#
# A design of the conditional likelihood gives a conditional model on its
# histories; on none (ed NULL) the model is the full one, whose value on no
# animal, N log P0, is how the package obtains P0. `form` "poisson" asks for
# the Poisson form of the full likelihood (the number seen Poisson with mean
# N (1 - P0)), the likelihood of the exhaustive summary alone, which the
# estimability analysis profiles (estimability-boundary.R).
.model_object <- function(design, ed = NULL, threads = 1L, form = NULL) {
  if (is.null(form)) form <- if (!is.null(ed) && identical(design$likelihood, "conditional")) "conditional" else "full"
  # A design of rows (design-rows.R) takes the histories as its rows; its
  # groups' library calls then have none.
  rows <- if (!is.null(ed) && !is.null(design$rows)) .row_state(design)
  if (is.null(ed) || !is.null(rows)) ed <- .no_histories(design)
  params <- lapply(design$params, function(par) {
    est <- which(par$estimated)
    X <- par$X[est, , drop = FALSE]
    storage.mode(X) <- "double"
    fixed <- as.double(par$fixed)
    fixed[is.na(fixed)] <- NaN
    n <- length(fixed)
    list(X = unname(X), cells = est - 1L, nCell = n, link = .link_code(par$link),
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
                likelihood = match(form, .likelihood_forms) - 1L, rows = rows)
  state$engine <- .Call(cohmix_model_setup, state)
  # The value and gradient by the kernel where the span route would serve
  # (src/model/evaluate.h): the earlier route, for comparing the two.
  if (identical(getOption("cohmix.route"), "kernel")) .Call(cohmix_model_kernel_route, state, TRUE)
  threads <- .threads_for(state, threads)
  if (threads > 1L) .model_threads(state, threads)
  structure(state, class = "cohmix_model", threads = threads)
}

# The likelihoods a model object gives, in the compiled model's order.
# (CJS is a likelihood of rows only: .row_state() gives it.)
.likelihood_forms <- c("full", "conditional", "cjs", "poisson")

# The model of the same design and histories as `model` with another
# likelihood (`form`, one of .likelihood_forms).
.model_with_likelihood <- function(model, form) {
  state <- unclass(model)
  state$engine <- NULL
  state$likelihood <- match(form, .likelihood_forms) - 1L
  state$engine <- .Call(cohmix_model_setup, state)
  # On the threads of the model it is made from: its maxima are the
  # estimability analysis's profiles, thousands of evaluations on the same
  # histories. Whoever makes it lets them go (.release_threads).
  threads <- attr(model, "threads")
  if (is.null(threads)) threads <- 1L
  if (threads > 1L) .model_threads(state, threads)
  structure(state, class = "cohmix_model", threads = threads)
}

# Threads of a model (the columns of its Hessian, the shares of a large
# group's rows), `threads` being asked for: one for small problems, where a
# piece of work costs little more than handing it to another thread (a few
# microseconds), and for a model on no histories; else those asked for. A
# gradient of the dipper (294 animals, 7 occasions) takes about 10
# microseconds, of the voles (145 histories, 30 occasions) about 90.
.threads_for <- function(model, threads) {
  if (threads <= 1L) return(1L)
  rows <- if (is.null(model$rows)) sum(vapply(model$groups, function(g) sum(vapply(g$freqs, length, 0L)), 0)) else
    length(model$rows$freq)
  work <- as.numeric(rows) * model$nOcc * model$nClass
  if (work < 3000) 1L else as.integer(threads)
}

# TRUE when the compiled model behind a model object is gone: an external
# pointer does not survive saving (saveRDS(), a future's worker) and reads
# back as nil. A serialised copy of any pointer is nil, so a pointer equals
# its copy only when it is nil itself.
.model_lost <- function(model) {
  p <- model$engine
  !inherits(model, "cohmix_model") || is.null(p) || identical(p, unserialize(serialize(p, NULL)))
}

# The model objects a fit keeps (fit$model_objects): on its histories
# (`data`: the optimiser's, the Hessian's and the estimability analysis's)
# and on none (`none`: reals, Jacobians, arrays and P0 for every question
# that needs no data). An environment, so that a model rebuilt for a fit
# read back from a file is rebuilt once.
.kept_models <- function(model, model0) {
  kept <- new.env(parent = emptyenv())
  kept$data <- model
  kept$none <- model0
  kept
}

# The model object of a fit on its histories, with the threads of its pool
# set for `threads` (left as they are when NULL); and on no histories.
# Each is the one the fit kept, or a new one where it was lost (a fit read
# back from a file, or from another process), kept from then on.
.fit_model <- function(fit, threads = NULL) {
  model <- .kept_model(fit, "data", function() .model_object(fit$design, .engine_data(fit$data)))
  if (!is.null(threads)) .model_threads(model, .threads_for(model, threads))
  model
}
.fit_model0 <- function(fit) .kept_model(fit, "none", function() .model_object(fit$design))

.kept_model <- function(fit, which, build) {
  kept <- fit$model_objects
  model <- if (is.environment(kept)) kept[[which]]
  if (is.null(model) || .model_lost(model)) {
    model <- build()
    if (is.environment(kept)) kept[[which]] <- model
  }
  model
}

# A fit keeps its model, and a pool keeps its threads for as long as it
# lives: a call lets the threads it asked for go when it returns
# (on.exit(.release_threads(model))), so that a fit, or a set of fits, holds
# none while idle. The next call that asks for threads starts them again
# (tens of microseconds each); results do not depend on their number.
.release_threads <- function(model) invisible(.model_threads(model, 1L))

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

# The entries of group g and its N, with their derivatives with respect to
# beta: list(N, entryProb, jacobian), jacobian length(rows) x npar, the rows
# `rows` of d (pent_1 .. pent_nOcc, N) / d beta (with f, lambda or gamma
# through the recruitment map; row nOcc + 1 is N's); no rows, the entries
# alone.
.model_entries <- function(model, beta, g, rows = integer(0)) {
  .Call(cohmix_model_entries, model, beta, as.integer(g), as.integer(rows))
}

# The posterior kernel's results for group g (rows of the padded kinds); a
# large group's rows in shares on the model's threads, as its value.
.model_posterior <- function(model, beta, g) .Call(cohmix_model_posterior, model, beta, as.integer(g))

# Log-likelihood at each column of `points` (npar x k), the points on the
# model's threads: as the objective's value at each (.objective), to the bit.
.model_values <- function(model, points) .Call(cohmix_model_values, model, points)

# The exhaustive summary at beta (estimability-structural.R): per group, log(N P(h))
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

# The Horvitz-Thompson superpopulation of each group of a conditional model
# of rows: list(N, gradient (npar x nGroup), sampling), see rows.h.
.model_superpopulation <- function(model, beta) .Call(cohmix_model_superpopulation, model, beta)
.model_presence <- function(model, beta, sampling = TRUE) .Call(cohmix_model_presence, model, beta, sampling)

# The reals of the rows' cells of a model of rows: list(Phi, S (survival
# over each cell's interval), p), one value per cell of design$rows.
.model_row_reals <- function(model, beta) .Call(cohmix_model_row_reals, model, beta)
