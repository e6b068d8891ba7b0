# Estimates on the boundary of the parameter space, and an N that runs
# away, judged at the optimum among the structurally estimable directions
# (identifiability.R).
#
# A probability at 0 or 1, a share at 0 or N at R is reached only as its
# link runs off to infinity, where the log-likelihood levels off; a value
# close to the boundary but inside it (survival 0.998 a day over 200 days,
# a capture probability of 0.997 with a few misses) has a maximum at a
# finite link, and the log-likelihood falls on both sides of it. So the
# test is made on the link scale, in log-likelihood units, and no
# threshold on the probability decides it: a real is on the boundary when
# moving its link a long way (.boundary_step) outward from the optimum, the
# other reals held, does not lower the log-likelihood (by more than
# .boundary_drop): the gradient there pushes outward or is nil. An
# estimated real loses at least that much on either side unless its SE on
# the link scale exceeds about .boundary_step / sqrt(2 .boundary_drop),
# some 70 logit units, which leaves no information to report anyway.

.boundary_step <- 3
.boundary_drop <- 1e-3
# N runs away when its log-likelihood, maximised over everything else,
# does not fall by .runaway_drop as N - R grows by the factor
# exp(.boundary_step) (twenty-fold).
.runaway_drop <- 1e-2

# The link coordinate of each distinct free real (rows of the reals index
# that are estimated or the reference cell of a multinomial set): the
# linear predictor of Phi and p (logit) and of N (log(N - R)), and the log
# of each share of pent and pi, which runs off to -Inf as the share goes to
# 0 whichever cell is the reference. None of them saturates.
.link_coordinates <- function(design, index) {
  rows <- which(index$how %in% c("estimated", "reference"))
  value <- function(beta) {
    logShare <- lapply(design$params, function(par) if (par$link == "mlogit") .log_shares(par, beta))
    vapply(rows, function(i) {
      par <- design$params[[index$parameter[i]]]
      cell <- index$cell[i]
      if (par$link == "mlogit") logShare[[index$parameter[i]]][[cell]] else sum(par$X[cell, ] * beta[par$beta])
    }, 0)
  }
  list(rows = rows, value = value)
}

# Log of every share of a multinomial set at beta, as .mlogit_values()
# forms the shares but on the log scale, so that a share that underflows
# to 0 still has a finite log: log s_f = log(rest) + w_f - log sum(exp(w)).
.log_shares <- function(par, beta) {
  eta <- drop(par$X[par$estimated, , drop = FALSE] %*% beta[par$beta])
  out <- log(par$fixed)
  free <- is.na(par$fixed)
  w <- numeric(length(out))
  w[par$estimated] <- eta
  for (s in unique(par$set[free])) {
    inSet <- par$set == s
    f <- free & inSet
    rest <- 1 - sum(par$fixed[inSet], na.rm = TRUE)
    z <- w[f]
    m <- max(z)
    out[f] <- log(rest) + z - m - log(sum(exp(z - m)))
  }
  out
}

# Least-norm solutions within the span of the orthonormal columns of E:
# column i is the change of the coefficients that moves link coordinate i
# by 1 and the others by 0, as nearly as the design allows.
.link_directions <- function(G, E) {
  if (!ncol(E) || !nrow(G) || !all(is.finite(G))) return(matrix(0, nrow(E), nrow(G)))
  s <- svd(G %*% E)
  keep <- s$d > 1e-10 * max(s$d[[1]], .Machine$double.eps)
  E %*% s$v[, keep, drop = FALSE] %*% (t(s$u[, keep, drop = FALSE]) / s$d[keep])
}

# The boundary test on each link coordinate in `candidates`: the change of
# the log-likelihood when the coordinate moves .boundary_step outward or
# inward along its direction (the other reals held). Returns, per
# coordinate, whether it is on the boundary, the side it runs off to (+1
# or -1) and its direction (a column of D, scaled to move it by 1).
.boundary_test <- function(objective, beta, G, D, candidates) {
  ll0 <- -objective$value(beta)
  onB <- logical(nrow(G))
  side <- numeric(nrow(G))
  for (i in candidates) {
    d <- D[, i]
    move <- sum(G[i, ] * d)
    if (!is.finite(move) || move < 0.5) next
    d <- d / move
    D[, i] <- d
    gain <- vapply(c(1, -1), function(sgn) {
      v <- -objective$value(beta + sgn * .boundary_step * d)
      if (is.finite(v)) v - ll0 else -Inf
    }, 0)
    if (max(gain) > -.boundary_drop) {
      onB[[i]] <- TRUE
      side[[i]] <- if (gain[[1]] >= gain[[2]]) 1 else -1
    }
  }
  list(boundary = onB, side = side, directions = D)
}

# N of one distinct real (index row i) runs away when the log-likelihood,
# maximised over the other coefficients with log(N - R) held
# .boundary_step above its estimate, is no lower than the maximum (within
# .runaway_drop). Returns NULL, or the move of the coefficients from the
# optimum to that constrained maximum.
.runaway_direction <- function(design, objective, beta, index, i) {
  par <- design$params$N
  cell <- index$cell[i]
  row <- numeric(design$npar)
  row[par$beta] <- par$X[cell, ]
  target <- sum(row * beta) + .boundary_step
  ll0 <- -objective$value(beta)
  r <- tryCatch(.constrained_maximum(objective, beta, .linear_constraint(row, target),
                                     metric = .link_metric(design)),
                error = function(e) NULL)
  if (is.null(r) || !is.finite(r$logLik) || r$logLik < ll0 - .runaway_drop) return(NULL)
  r$beta - beta
}

# Why N of group g runs away, in the model's words: in a mixture, the class
# that holds most of the animals never seen (its capture probability has
# gone to 0); otherwise the likelihood that keeps rising with N.
.runaway_reason <- function(design, ed, beta, g) {
  if (design$nClass > 1L) {
    lib <- .model_posterior(.model_object(design, ed), unname(beta), g)
    k <- which.max(lib$unseenClass)
    return(sprintf("class %d is never caught: N is not identifiable", k))
  }
  "N runs away (the likelihood keeps rising with N): N is not identifiable"
}

# Whether N of each group is identifiable at the optimum. An N that moves
# along a confounded direction (`structural`, one flag per row of the reals
# index) is not; an estimated N that is not on the boundary is tested for
# running away in every mixture and wherever more animals go unseen than
# seen. G holds the gradients of the link coordinates of the rows
# `rowsFree`. Returns, per group, `identifiable` and `note` (the reason, NA
# where identifiable); per row of the index, `noteN` (the reason on a
# runaway N) and `withN` (reals that move with it); and the unit
# directions of the runaway N (one column each).
.N_identifiability <- function(design, ed, objective, beta, index, est, G, rowsFree, structural, onBoundary) {
  nr <- nrow(index)
  groups <- stats::setNames(rep(TRUE, design$nGroup), design$groupLevels)
  out <- list(identifiable = groups, note = stats::setNames(rep(NA_character_, design$nGroup), design$groupLevels),
              noteN = rep(NA_character_, nr), withN = logical(nr), runaway = matrix(0, design$npar, 0L))
  for (i in which(index$parameter == "N" & index$how == "estimated")) {
    g <- index$group[[i]]
    R <- design$R[[g]]
    hit <- .groups_of_real(design, "N", index$cell[[i]])
    if (structural[[i]]) {
      out$identifiable[hit] <- FALSE
      next
    }
    if (onBoundary[[i]] || !(design$nClass > 1L || est[[i]] - R > R)) next
    move <- .runaway_direction(design, objective, beta, index, i)
    if (is.null(move)) next
    out$runaway <- cbind(out$runaway, move / sqrt(sum(move^2)))
    why <- .runaway_reason(design, ed, beta, g)
    out$noteN[[i]] <- why
    out$identifiable[hit] <- FALSE
    out$note[hit] <- why
    # The reals that move with N (by a tenth of its move or more on their
    # links: the capture of the class never caught) and the class weights
    # are not estimable either: only the numbers of animals in the classes
    # that are caught are.
    moved <- logical(nr)
    moved[rowsFree] <- abs(drop(G %*% move)) > 0.1 * .boundary_step
    out$withN[moved | (index$parameter == "pi" & index$group == g)] <- TRUE
  }
  out
}

# The groups whose cells carry the same distinct real as `cell`.
.groups_of_real <- function(design, parameter, cell) {
  par <- design$params[[parameter]]
  unique(par$index$g[par$real == par$real[[cell]]])
}
