# The engine: coefficients -> real parameters -> each group's library
# arrays -> the library. It checks nothing that the model's construction
# (.cohmix_design) already guarantees, so that an optimiser can call it
# thousands of times at little more than the library's own cost.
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

# One call of cohmixLk on a group's kinds and natural arrays.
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

# Analytic log-likelihood and its derivatives with respect to every element
# of the natural arrays (library gradient kernel).
.lib_gradient <- function(ka, arr, nClass) {
  .Call(cohmix_gradient_call, ka$hists, ka$freqs, ka$entry, ka$nOcc, nClass, arr$N,
        arr$entryProb, arr$classProb, arr$survival, arr$capture)
}

# Per-class history probabilities and entry / exit posteriors (library).
.lib_posterior <- function(ka, arr, nClass) {
  .Call(cohmix_posterior_call, ka$hists, ka$freqs, ka$entry, ka$nOcc, nClass, arr$N,
        arr$entryProb, arr$classProb, arr$survival, arr$capture)
}

# Multinomial logit of one set: fixed cells keep their values, the free
# cells share the rest of the unit sum in proportion to exp(eta), the
# baseline (eta = 0) included when it is free.
.mlogit_values <- function(par, eta) {
  out <- par$fixed
  free <- is.na(out)
  w <- numeric(length(out))
  w[free & par$baseline] <- 0
  w[par$estimated] <- eta
  for (s in unique(par$set[free])) {
    inSet <- par$set == s
    f <- free & inSet
    rest <- 1 - sum(out[inSet], na.rm = TRUE)
    z <- w[f]
    z <- exp(z - max(z))
    out[f] <- rest * z / sum(z)
  }
  out
}

# Real value of every cell of every parameter at coefficients `beta`.
.real_cells <- function(model, beta) {
  lapply(model$params, function(par) {
    eta <- drop(par$X[par$estimated, , drop = FALSE] %*% beta[par$beta])
    switch(par$link,
      logit = {
        v <- par$fixed
        v[par$estimated] <- stats::plogis(eta)
        v[par$structural] <- NA_real_
        v
      },
      mlogit = .mlogit_values(par, eta),
      logNR = {
        v <- par$fixed
        v[par$estimated] <- model$R[par$index$g[par$estimated]] + exp(eta)
        v
      })
  })
}

# The natural arrays of group g, as the library takes them.
.group_arrays <- function(model, reals, g) {
  m <- model$maps[[g]]
  nOcc <- model$nOcc
  K <- model$nClass
  phi <- reals$Phi
  surv <- phi^model$intervals[model$params$Phi$index$t]
  surv[model$params$Phi$structural] <- 1
  list(N = reals$N[[m$N]],
       entryProb = reals$pent[m$pent],
       classProb = reals$pi[m$pi],
       survival = array(surv[m$survival], c(nOcc - 1L, nOcc - 1L, K)),
       capture = array(reals$p[m$capture], c(nOcc, nOcc, K)))
}

# Log-likelihood at beta: one library call per group, summed. -Inf where
# a step of the optimiser leaves the feasible region (N overflowing, say).
# Compiled (objective_call.cpp) on the state of .engine_state(), which an
# optimiser builds once and passes in; .loglik_beta_r is the same in R.
.loglik_beta <- function(model, ed, beta, state = .engine_state(model, ed)) {
  .Call(cohmix_objective_call, state, beta, FALSE)
}

.loglik_beta_r <- function(model, ed, beta) {
  reals <- .real_cells(model, beta)
  total <- 0
  for (g in seq_len(model$nGroup)) {
    arr <- .group_arrays(model, reals, g)
    if (!is.finite(arr$N)) return(-Inf)
    total <- total + .lib_loglik(ed[[g]], arr, model$nClass)
  }
  total
}

# Log-likelihood and its gradient with respect to beta: the library's
# derivatives with respect to the arrays, summed into the cells they come
# from, through the links and the model matrices. Compiled as .loglik_beta
# is; .loglik_gradient_beta_r is the same in R.
.loglik_gradient_beta <- function(model, ed, beta, state = .engine_state(model, ed)) {
  .Call(cohmix_objective_call, state, beta, TRUE)
}

.loglik_gradient_beta_r <- function(model, ed, beta) {
  reals <- .real_cells(model, beta)
  P <- model$params
  dcell <- lapply(reals, function(v) numeric(length(v)))
  total <- 0
  for (g in seq_len(model$nGroup)) {
    arr <- .group_arrays(model, reals, g)
    if (!is.finite(arr$N)) return(list(value = -Inf, gradient = rep(NA_real_, model$npar)))
    d <- .lib_gradient(ed[[g]], arr, model$nClass)
    total <- total + d$logLik
    m <- model$maps[[g]]
    dcell$Phi <- dcell$Phi + .sum_by_cell(d$survival, m$survival, length(reals$Phi))
    dcell$p <- dcell$p + .sum_by_cell(d$capture, m$capture, length(reals$p))
    dcell$pent[m$pent] <- dcell$pent[m$pent] + d$entryProb
    dcell$pi[m$pi] <- dcell$pi[m$pi] + d$classProb
    dcell$N[[m$N]] <- dcell$N[[m$N]] + d$N
  }
  grad <- numeric(model$npar)
  # Survival over an interval is Phi^interval: d/dPhi = interval Phi^(interval-1).
  phi <- P$Phi
  iv <- model$intervals[phi$index$t]
  dcell$Phi <- dcell$Phi * ifelse(phi$structural, 0, iv * reals$Phi^(iv - 1))
  for (nm in .parameters) {
    par <- P[[nm]]
    if (!length(par$beta)) next
    v <- reals[[nm]]
    dv <- dcell[[nm]]
    deta <- switch(par$link,
      logit = (dv * v * (1 - v))[par$estimated],
      logNR = (dv * (v - model$R[par$index$g]))[par$estimated],
      mlogit = .mlogit_deta(par, v, dv))
    grad[par$beta] <- drop(crossprod(par$X[par$estimated, , drop = FALSE], deta))
  }
  list(value = total, gradient = grad)
}

.sum_by_cell <- function(d, map, n) {
  s <- rowsum(as.vector(d), map, reorder = TRUE)
  out <- numeric(n)
  out[as.integer(rownames(s))] <- s[, 1L]
  out
}

# d logL / d eta of the estimated cells of a multinomial set: with free
# shares s_f = rest w_f / sum(w), d s_f / d eta_j = s_j (delta_fj - s_f / rest).
.mlogit_deta <- function(par, v, dv) {
  free <- is.na(par$fixed)
  out <- numeric(length(v))
  for (s in unique(par$set[free])) {
    f <- free & par$set == s
    rest <- sum(v[f])
    if (rest <= 0) next
    out[f] <- v[f] * (dv[f] - sum(dv[f] * v[f]) / rest)
  }
  out[par$estimated]
}

# Link codes of the compiled objective, in its order.
.link_codes <- c("logit", "mlogit", "logNR")

# What the compiled objective (objective_call.cpp) reads, built once per fit:
# the model and the padded kinds of every group as plain vectors, all indices
# 0-based, free fixed values NaN. Per parameter, the rows of the model matrix
# that reach estimated cells; the reference cell of a multinomial set is the
# free cell that is not estimated (eta = 0). The fields are read by position
# and name, in this order. The last, engine, is the compiled view of the
# others, checked once (every length, every index): it lives as long as the
# state and does not survive saving.
.engine_state <- function(design, ed) {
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
         hists = k$hists, freqs = k$freqs, entry = k$entry)
  })
  state <- list(nOcc = as.integer(design$nOcc), nClass = as.integer(design$nClass),
                npar = as.integer(design$npar), params = params[.parameters],
                interval = as.double(design$intervals[design$params$Phi$index$t]),
                R = as.double(design$R), groups = groups)
  state$engine <- .Call(cohmix_objective_setup, state)
  state
}
