# Estimates on the boundary of the parameter space, and an N that runs
# away, judged at the optimum among the structurally estimable directions
# (estimability-structural.R).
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
# linear predictor of a real with a link of its own (Phi and p on the
# logit, N on log(N - R)), and the log of each share of a multinomial set
# (pent, pi; links.R), which runs off to -Inf as the share goes to 0
# whichever cell is the reference. None of them saturates.
.link_coordinates <- function(design, index) {
  rows <- which(index$how %in% c("estimated", "reference"))
  value <- function(beta) {
    logShare <- lapply(design$params, function(par) if (.multinomial(par)) .log_shares(par, beta))
    vapply(rows, function(i) {
      par <- design$params[[index$parameter[i]]]
      cell <- index$cell[i]
      if (.multinomial(par)) logShare[[index$parameter[i]]][[cell]] else sum(par$X[cell, ] * beta[par$beta])
    }, 0)
  }
  gradient <- function(beta) {
    out <- matrix(0, length(rows), design$npar)
    dShare <- lapply(design$params, function(par) if (.multinomial(par)) .log_share_gradients(par, beta, design$npar))
    for (k in seq_along(rows)) {
      i <- rows[[k]]
      par <- design$params[[index$parameter[i]]]
      cell <- index$cell[i]
      if (.multinomial(par)) out[k, ] <- dShare[[index$parameter[i]]][cell, ] else out[k, par$beta] <- par$X[cell, ]
    }
    out
  }
  list(rows = rows, value = value, gradient = gradient)
}

# Least-norm solutions: column i is the change of the coefficients that
# moves link coordinate i by 1 and the others by 0, as nearly as the design
# allows (G the coordinates' gradients, one row each): the pseudo-inverse
# of G, its singular values at most 1e-10 of the largest taken as 0. Where
# a QR factorisation of G (of G', where G is wide) finds it of full rank
# and the singular values confirm that none is dropped, the pseudo-inverse
# is that factorisation's least-squares solve, at two thirds of the cost
# of the singular vectors, which are formed only where a direction is
# dropped.
.link_directions <- function(G) {
  n <- ncol(G)
  m <- nrow(G)
  if (!n || !m || !all(is.finite(G))) return(matrix(0, n, m))
  wide <- m < n
  q <- qr(if (wide) t(G) else G)
  if (q$rank == min(m, n)) {
    d <- svd(G, nu = 0L, nv = 0L)$d
    if (all(d > 1e-10 * max(d[[1]], .Machine$double.eps))) {
      return(if (wide) t(qr.coef(q, diag(n))) else qr.coef(q, diag(m)))
    }
  }
  s <- svd(G)
  keep <- s$d > 1e-10 * max(s$d[[1]], .Machine$double.eps)
  s$v[, keep, drop = FALSE] %*% (t(s$u[, keep, drop = FALSE]) / s$d[keep])
}

# The boundary test on each link coordinate in `candidates`: the change of
# the log-likelihood when the coordinate moves .boundary_step outward or
# inward along its direction (the other reals held). Returns, per
# coordinate, whether it is on the boundary, the side it runs off to (+1
# or -1), its direction (a column of D, scaled to move it by 1) and
# whether it was tested (a coordinate its direction barely moves is not).
.boundary_test <- function(objective, beta, G, D, candidates) {
  ll0 <- -objective$value(beta)
  onB <- logical(nrow(G))
  side <- numeric(nrow(G))
  moves <- vapply(candidates, function(i) sum(G[i, ] * D[, i]), 0)
  tested <- candidates[is.finite(moves) & moves >= 0.5]
  isTested <- seq_len(nrow(G)) %in% tested
  if (!length(tested)) return(list(boundary = onB, side = side, directions = D, tested = isTested))
  D[, tested] <- sweep(D[, tested, drop = FALSE], 2L, moves[match(tested, candidates)], "/")
  # Each coordinate moved outward and inward: all the points in one call of
  # the model (on its threads) where the objective has one.
  steps <- .boundary_step * D[, tested, drop = FALSE]
  points <- cbind(beta + steps, beta - steps)
  ll <- .log_likelihoods(objective, points)
  gain <- matrix(ifelse(is.finite(ll), ll - ll0, -Inf), ncol = 2L)
  hit <- apply(gain, 1L, max) > -.boundary_drop
  onB[tested[hit]] <- TRUE
  side[tested[hit]] <- ifelse(gain[hit, 1L] >= gain[hit, 2L], 1, -1)
  list(boundary = onB, side = side, directions = D, tested = isTested)
}

# The log-likelihood at each column of `points`: by the objective's model
# in one call where it has one (the same values as objective$value), else
# point by point.
.log_likelihoods <- function(objective, points) {
  if (!is.null(objective$model)) {
    storage.mode(points) <- "double"
    return(.model_values(objective$model, unname(points)))
  }
  apply(points, 2L, function(b) -objective$value(b))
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
# gone to 0, as the posterior of the model on the histories says);
# otherwise the likelihood that keeps rising with N.
.runaway_reason <- function(design, model, beta, g) {
  if (design$nClass > 1L) {
    lib <- .model_posterior(model, unname(beta), g)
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
.N_identifiability <- function(design, objective, beta, index, est, G, rowsFree, structural, onBoundary) {
  nr <- nrow(index)
  groups <- stats::setNames(rep(TRUE, design$nGroup), design$groupLevels)
  out <- list(identifiable = groups, note = stats::setNames(rep(NA_character_, design$nGroup), design$groupLevels),
              noteN = rep(NA_character_, nr), withN = logical(nr), runaway = matrix(0, design$npar, 0L))
  for (i in which(index$parameter == "N" & index$how == "estimated")) {
    g <- index$group[[i]]
    R <- .N_offset(design)[[g]]
    hit <- .groups_of_real(design, "N", index$cell[[i]])
    if (structural[[i]]) {
      out$identifiable[hit] <- FALSE
      next
    }
    if (onBoundary[[i]] || !(design$nClass > 1L || est[[i]] - R > R)) next
    move <- .runaway_direction(design, objective, beta, index, i)
    if (is.null(move)) next
    out$runaway <- cbind(out$runaway, move / sqrt(sum(move^2)))
    why <- .runaway_reason(design, objective$model, beta, g)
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

# ---- Confounded sets pinned by the boundary -----------------------------------

# A confounded set may be pinned by the boundary: the data put the maximum
# at one point of its ridge, on the boundary. The summary's rank at interior
# points can be short although the maximum is unique: with a single
# history observed (every animal caught at every occasion) the likelihood
# depends on the coefficients through two numbers only, yet its maximum is
# Phi = p = 1 with all animals entering at the first occasion. (With a few
# histories only the rank may fall short of the model's by more than its
# own ridges; where any member of such a set moves freely, the set stays
# confounded whole.)
#
# Each member of a set is asked whether the maximum can move it. A member at
# its limit at the optimum (beyond 2 .boundary_step from 0 on its link: a
# probability within 0.25% of 0 or 1, a share below 0.25%) that runs off
# there (moved .boundary_step outward with the other coordinates held, the
# likelihood does not fall by .boundary_drop) is held within
# .boundary_step of 0 on its link; a member inside its range is held
# .boundary_step / 3 to either side of its value (a ridge may be short:
# Phi[3] p[4] held, each at most 1). Every other coefficient is
# re-maximised. The member is pinned when the profile falls by more than
# .runaway_drop wherever it is held, free when it does not somewhere. Along
# a ridge that merely ends on the boundary (p[1] at 1 in Phi(~1) p(~time))
# the profile stays flat: p[1] is free. A set with a pinned member and no
# free one is pinned: its directions of the null space (at the random
# point) count in K. A set with a free member keeps all its directions, as
# does one none of whose members could be asked: a flat profile, found
# once, shows a ridge, while a profile that falls may only show a
# re-maximisation that missed the way along one.
#
# The question is put to the Poisson form of the likelihood
# (model-object.R), a function of the exhaustive summary alone and so
# exactly flat along a ridge of unchanging summary. The exact likelihood
# adds the slight curvature of the binomial count of the animals seen,
# which bends every ridge towards its smallest N whatever the histories
# say, and would pin a ridge wherever N reaches R. Under the conditional
# likelihood, itself a function of its summary, the question is put to it.
# Each member is judged on a coordinate that is the same function of the
# model's distribution however the entries are written: the logit of Phi
# and p, the share pent_t = B_t / N of an entry (B_1 included, which has no
# real of its own under f, lambda and gamma), log(N - R) for an N
# (.natural_coordinates with shares): at the limit exactly where its
# expected number is.
#
# A side where the log-likelihood is not finite although the model has a
# population there is the limit the arithmetic cannot reach: a p of 1 -
# 1e-17 is 1 in double precision, and with an N - R of 1e-19 left the
# unseen animals' term is -Inf times 1e-19; such a side reads as flat. A
# side with no population (a lambda below survival) is no way out.

# The natural coordinates `rows` (of `shares`, the natural coordinates as
# shares) that the maximum of `summary` (.summary_likelihood) cannot move
# (`pinned`) and those it can (`free`), as above, asked until one is free. A probability of 1 or a
# share of 0 to the last digit is at its limit (its link is infinite); the
# profile of such a member starts from the coefficients brought inside
# (.desaturate), where its constraint can be met, that of a member inside
# its range from the optimum and, where it falls, from there too; a
# profile that falls is maximised once more from where it ended, brought
# inside.
.pinned_coordinates <- function(design, summary, beta, rows, shares) {
  model <- summary$objective$model
  eta0 <- shares$value(beta)
  G <- shares$gradient(beta)
  G[!is.finite(G)] <- 0
  D <- .link_directions(G)
  ll0 <- -summary$objective$value(beta)
  metric <- .factored_metric(design)
  inside <- .desaturate(design, beta, metric)
  # The fall of the profile with coordinate k held at `target`, maximised
  # from `from`, and once more from where that ended when it falls.
  fall <- function(k, target, from) {
    constraint <- if (shares$rows$parameter[[k]] %in% c("Phi", "p")) {
      .linear_constraint(G[k, ], target)
    } else {
      list(value = function(b) shares$value(b, k), jacobian = function(b) shares$gradient(b, k),
           target = target, linear = FALSE)
    }
    best <- Inf
    for (again in 1:2) {
      r <- tryCatch(.constrained_maximum(summary$objective, from, constraint, metric = metric),
                    error = function(e) NULL)
      if (is.null(r) || !is.finite(r$logLik)) break
      best <- min(best, summary$top() - r$logLik)
      if (best <= .runaway_drop || is.null(r$beta)) break
      from <- .desaturate(design, r$beta, metric)
    }
    best
  }
  verdict <- rep(NA, length(rows))
  # Members at their limit first: where none of them is pinned, the set is
  # not pinned by the boundary, and its members inside their range are not
  # asked.
  limit <- abs(eta0[rows]) > 2 * .boundary_step
  for (m in c(which(limit), which(!limit))) {
    # One free member keeps the set confounded (.unpin_sets): no more need be asked.
    if (any(verdict %in% FALSE) || (!limit[[m]] && !any(verdict %in% TRUE))) break
    k <- rows[[m]]
    eta <- eta0[[k]]
    if (is.na(eta)) next
    if (limit[[m]]) {
      if (is.finite(eta)) {
        moves <- sum(G[k, ] * D[, k])
        if (!is.finite(moves) || moves < 0.5) next
        b <- beta + sign(eta) * .boundary_step * D[, k] / moves
        v <- -summary$objective$value(b)
        # Outward is the side of its limit.
        if (!(if (is.finite(v)) v - ll0 > -.boundary_drop else .has_population(design, model, b))) next
      }
      # Inward: to within .boundary_step of 0 on the link scale, where a
      # saturated real moves (a logit of 40 held at 37 is still 1 to the last
      # digit, a share of e^-40 held at e^-37 still 0).
      verdict[[m]] <- fall(k, sign(eta) * .boundary_step, inside) > .runaway_drop
    } else {
      verdict[[m]] <- all(vapply(c(-1, 1), function(sgn) {
        target <- eta + sgn * .boundary_step / 3
        down <- fall(k, target, beta)
        if (down > .runaway_drop) down <- min(down, fall(k, target, inside))
        down
      }, 0) > .runaway_drop)
    }
  }
  list(pinned = rows[verdict %in% TRUE], free = rows[verdict %in% FALSE])
}

# The likelihood the pinned-set question is put to: the Poisson form of the
# full likelihood on the histories of the fit's objective, or the
# conditional (or CJS) likelihood itself, as an objective; top() is its
# maximum from beta (taken once, when first asked). A model of rows
# (individual covariates, prev) has no Poisson form: its own likelihood.
.summary_likelihood <- function(design, objective, beta) {
  summary <- objective
  if (identical(.likelihood_of(design), "full") && is.null(design$rows)) {
    summary <- .objective(.model_with_likelihood(objective$model, "poisson"), "analytic")
  }
  best <- NULL
  top <- function() {
    if (is.null(best)) best <<- max(.constrained_maximum(summary, beta, NULL)$logLik, -summary$value(beta))
    best
  }
  list(objective = summary, top = top)
}

# The structural analysis with the directions that only pinned members move
# along taken out of the null space (at the random point, where it was
# found): they count in K, and the sets are named afresh on the null space
# left; the pinned reals are judged by the boundary test like any
# estimable real. Only a set with a member at its limit is asked (a set
# whose members are all inside their range has its ridge inside). Where
# the model has another writing that the fit was maximised in
# (`equivalent`: its design, objective and optimum; rates with a
# coefficient per cell are maximised as pent, fit-growth.R), the profiles
# are taken there, so that every writing of the model asks them in the
# same coordinates.
# The largest model whose confounded sets are asked whether the boundary
# pins them.
.unpin_coefficients <- 150L
.unpin_sets <- function(design, objective, beta, index, structural, sets, model, equivalent = NULL) {
  if (!length(sets$sets)) return(list(structural = structural, sets = sets))
  # Each member asked is a constrained maximisation over every other
  # coefficient: in a model of hundreds (a long study) the sets stay
  # confounded, their members without SEs, which is what is known without
  # the search.
  if (design$npar > .unpin_coefficients) return(list(structural = structural, sets = sets))
  at <- if (is.null(equivalent)) list(design = design, objective = objective, beta = beta) else equivalent
  shares <- .natural_coordinates(at$design, at$objective$model, shares = TRUE)
  limit <- abs(shares$value(at$beta)) > 2 * .boundary_step
  limit[is.na(limit)] <- FALSE
  ours <- .coordinate_keys(sets$rows, design)
  theirs <- .coordinate_keys(shares$rows, at$design)
  NulS <- structural$nullspace
  d <- ncol(NulS)
  summary <- NULL
  on.exit(if (!is.null(summary)) .release_threads(summary$objective$model), add = TRUE)
  freed <- lapply(sets$coords, function(rows) {
    there <- stats::na.omit(match(ours[rows], theirs))
    if (!any(limit[there])) return(NULL)
    if (is.null(summary)) summary <<- .summary_likelihood(at$design, at$objective, at$beta)
    v <- .pinned_coordinates(at$design, summary, at$beta, there, shares)
    if (!length(v$pinned) || length(v$free)) return(NULL)
    .orthonormal(t(sets$gradient[rows, , drop = FALSE] %*% NulS), d)
  })
  freed <- .orthonormal(do.call(cbind, c(list(matrix(0, d, 0L)), freed)), d)
  if (!ncol(freed)) return(list(structural = structural, sets = sets))
  structural$nullspace <- NulS %*% .complement(freed, d)
  structural$rank <- structural$rank + ncol(freed)
  list(structural = structural, sets = .confounded_sets(design, structural$beta, structural$nullspace, index, model))
}

# A key of each natural coordinate that names it alike in every writing of
# the entries: a Phi, p or pi cell, an entry by group and occasion, an N by
# group.
.coordinate_keys <- function(rows, design) {
  entry <- !rows$parameter %in% c("Phi", "p", "pi", "N")
  ifelse(entry, paste("entry", rows$group, rows$occasion),
         ifelse(rows$parameter == "N", paste("N", rows$group), paste(rows$parameter, rows$cell)))
}

# Whether the model has a population at beta: every group's entries and N
# finite. Only the rates can leave it: a lambda below survival, or with
# losses on capture an f, lambda or gamma that leaves fewer animals present
# than are lost.
.has_population <- function(design, model, beta) {
  if (is.null(design$entry) || identical(design$entry, "pent")) return(TRUE)
  all(vapply(seq_len(design$nGroup), function(g) {
    a <- .model_arrays(model, unname(beta), g)
    is.finite(a$N) && all(is.finite(a$entryProb))
  }, NA))
}

# A share whose set's other free shares are all on the boundary is the rest
# of the set: on the boundary with them (at 1 when they are at 0).
.shares_left <- function(design, index, onBoundary) {
  for (nm in intersect(c("pent", "pi"), .reported_parameters(design))) {
    par <- design$params[[nm]]
    rows <- which(index$parameter == nm & index$how %in% c("estimated", "reference"))
    set <- par$set[index$cell[rows]]
    for (s in unique(set)) {
      r <- rows[set == s]
      if (length(r) > 1L && sum(!onBoundary[r]) == 1L) onBoundary[r] <- TRUE
    }
  }
  onBoundary
}

# The value a real on the boundary is reported at: the end of its link's
# range itself where the optimiser stopped within 1e-6 of it (Phi, p, gamma
# and a share at 0 or 1, a rate f at 0, N at R), so that a share of 3e-16
# reads as the 0 it stands for. `lower`, where not NA, is the lower end of
# a real whose range is not its link's (lambda: its survival S, where f =
# 0).
.boundary_value <- function(index, est, R, boundary, lower = NULL) {
  limits <- vapply(seq_along(est), function(i) {
    .report_link(index$parameter[[i]])$range(R[[index$group[[i]]]])
  }, numeric(2))
  if (!is.null(lower)) limits[1, !is.na(lower)] <- lower[!is.na(lower)]
  lower <- limits[1, ]
  upper <- limits[2, ]
  near <- boundary & !is.na(est)
  est[near & est - lower < 1e-6] <- lower[near & est - lower < 1e-6]
  est[near & upper - est < 1e-6] <- upper[near & upper - est < 1e-6]
  est
}
