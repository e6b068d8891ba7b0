# Structural identifiability: which directions of the coefficients the
# model and the observed histories determine, decided away from the
# optimum, so that estimates near 0 or 1 cannot disturb it.
#
# The likelihood depends on the coefficients only through an exhaustive
# summary (Catchpole and Morgan 1997; Cole, Morgan and Titterington 2010):
# here, for each group, the expected number of animals with each observed
# history, N P(h), and the expected number seen, N (1 - P0). These are the
# means of the Poisson form of the likelihood, in which the histories are
# independent Poisson counts; the exact likelihood differs from it only by
# the binomial factor of the number seen, whose variance puts a trace of
# curvature on every confounded direction that no history supports (it
# would make the fully time-dependent model formally identifiable and
# drive its estimates to p[1] = p[T] = 1). A direction of the coefficients
# is structurally estimable when it moves the summary: the number of
# estimable directions is the rank of the summary's Jacobian. That rank is
# the same at almost every point of the parameter space and lower only on
# a set of measure zero, so it is taken as the largest rank at a few random
# interior points (the hybrid symbolic-numerical route of Choquet and Cole
# 2012, with the symbolic step replaced by the model's analytic Jacobian at
# several points).

# Number of random interior points at which the rank is taken, at most:
# the search stops at full rank, or when a second point finds the rank of
# the first (two independent points that fall on the set of lower rank at
# once would be a coincidence of measure zero twice over).
.identifiability_points <- 3L
# A singular value of the column-scaled Jacobian counts when it exceeds
# this share of the largest. The Jacobian is analytic (the library's
# derivatives of each history's log-probability, chained to the
# coefficients), exact to rounding; the null directions come out near
# 1e-15 and the smallest singular values of estimable directions at a
# random interior point lie far above 1e-6.
.rank_tolerance <- 1e-8
# Share of a gradient's norm in a subspace above which a coordinate (real,
# coefficient) moves along it.
.null_share <- 1e-3

# The exhaustive summary at beta is, for each group, log(N P(h)) for each
# of its observed distinct histories (in the order of the data's kinds),
# then log(N (1 - P0)), from the model object on the data's histories
# (.model_summary, src/model/summary.cpp); under the conditional likelihood
# log(P(h) / (1 - P0)) of each history alone. Its Jacobian with respect to
# the coefficients (rows: summary elements, columns: coefficients) is
# analytic, from the gradient kernel on each history alone.
.summary_jacobian <- function(model, beta) .model_summary(model, unname(beta), TRUE)$jacobian

# A random interior point: every free real drawn well inside its range
# (Phi in (0.4, 0.9), p in (0.2, 0.7), free shares of pent and pi in
# proportion to draws in (0.5, 1.5), N - R between R / 2 and 2 R), then
# turned into coefficients by least squares on the link scale, so that the
# point lies in the model's own parameter space whatever its formulas.
# Rates f, lambda and gamma with no cell fixed are drawn as the entries
# pent would be and written as the rates they give (with the survival and
# N drawn), so that a model written with pent and with rates is analysed at
# one point of its distributions; with a fixed rate, f in (0.1, 0.5),
# lambda in (1, 1.4), gamma in (0.5, 0.9). The draws use their own seed and
# leave the session's random numbers as they were. `model` is a model
# object of the design (its reals at beta).
.random_interior_point <- function(design, beta, seed, model) {
  restore <- .local_seed(seed)
  on.exit(restore(), add = TRUE)
  reals <- .model_reals(model, unname(beta))
  entry <- .design_parameters(design)[[3]]
  asEntries <- entry != "pent" && all(is.na(design$params[[entry]]$fixed))
  shares <- NULL
  for (nm in .design_parameters(design)) {
    par <- design$params[[nm]]
    n <- length(reals[[nm]])
    if (nm == entry && asEntries) {
      shares <- stats::runif(design$nOcc * design$nGroup, 0.5, 1.5)
      next
    }
    reals[[nm]] <- switch(nm,
      Phi = stats::runif(n, 0.4, 0.9),
      p = stats::runif(n, 0.2, 0.7),
      N = design$R[par$index$g] * stats::runif(n, 1.5, 3),
      f = stats::runif(n, 0.1, 0.5),
      lambda = stats::runif(n, 1, 1.4),
      gamma = stats::runif(n, 0.5, 0.9),
      stats::runif(n, 0.5, 1.5))
  }
  if (is.null(shares)) return(.beta_for_reals(design, reals, beta))
  # The rates write the shares through the survival and N the point takes
  # on the formulas (a survival drawn per cell of each group is shared by
  # Phi ~ time): the same point of the model as pent's from the same draws.
  reals[[entry]] <- .rates_of_shares(design, reals, matrix(shares, design$nOcc))
  onFormulas <- .model_reals(model, unname(.beta_for_reals(design, reals, beta)))
  reals[c("Phi", "N")] <- onFormulas[c("Phi", "N")]
  reals[[entry]] <- .rates_of_shares(design, reals, matrix(shares, design$nOcc))
  .beta_for_reals(design, reals, beta)
}

# The rates f, lambda or gamma of every cell of the design's entry
# parameter that write the entries in proportion to the columns of
# `shares` (one per group, nOcc rows), with the survival and N of `reals`:
# no animal enters after an interval of length 0.
.rates_of_shares <- function(design, reals, shares) {
  entry <- .design_parameters(design)[[3]]
  par <- design$params[[entry]]
  out <- numeric(length(par$real))
  for (g in seq_len(design$nGroup)) {
    m <- design$maps[[g]]
    S <- reals$Phi[m$phi]^design$intervals
    pent <- shares[, g] * c(1, design$intervals > 0)
    f <- .rates_of_entries(pent / sum(pent), reals$N[[g]], S, m$losses)$f
    cells <- which(par$index$g == g)
    t <- par$index$t[cells]
    out[cells] <- switch(entry, f = f[t], lambda = S[t] + f[t], gamma = S[t] / (S[t] + f[t]))
  }
  out
}

# Column scaling: each coefficient's column of the Jacobian to unit norm,
# so that the rank does not depend on the scale of a covariate or on a
# link that saturates (a column of zeros stays zero).
.column_scale <- function(J) {
  s <- sqrt(colSums(J^2))
  s[!is.finite(s) | s == 0] <- 1
  s
}

# The n singular values of the column-scaled J (zeros below its rank),
# over the largest: the rank is their number above .rank_tolerance.
.scaled_singular_values <- function(J, n) {
  sv <- svd(sweep(J, 2L, .column_scale(J), "/"), nu = 0L, nv = 0L)
  d <- c(sv$d, numeric(max(0L, n - length(sv$d))))[seq_len(n)]
  d / max(d[[1]], .Machine$double.eps)
}

# Right null space of J of dimension n - rank: the directions of the
# column-scaled Jacobian with the smallest singular values, mapped
# back to the coefficients and made orthonormal.
.null_space <- function(J, rank) {
  n <- ncol(J)
  if (rank >= n) return(matrix(0, n, 0L))
  s <- .column_scale(J)
  # The rank being known, the null space is that of the eigenvectors of
  # J'J with the n - rank smallest eigenvalues: a fraction of the cost of
  # the right singular vectors of a tall J, and as accurate here, where the
  # estimable directions' eigenvalues (at least 1e-6 of the largest, the
  # square of the rank's gap) stand far above the rounding of J'J.
  v <- eigen(crossprod(sweep(J, 2L, s, "/")), symmetric = TRUE)$vectors[, (rank + 1L):n, drop = FALSE]
  saturated <- s < 1e-6 * max(s)
  if (!any(saturated)) return(qr.Q(qr(v / s)))
  # Mapped back, a direction's component on the column of a link saturated
  # at this point (its norm below 1e-6 of the largest: a capture
  # probability at 1 - 1e-8 at the end of a ridge, an entry of 1e-24) is
  # divided by that norm. Two harms follow. What the eigenvectors hold there
  # at their rounding becomes a large part of the direction; and directions
  # that all lean on such a link become nearly parallel, so that the QR's
  # rank test drops one and puts an arbitrary coordinate in its place (a
  # survival's coefficient once took the place of a confounded ridge's
  # tangent so, and was held: its SE was halved). So the directions are
  # taken apart: the combinations of v with a component on the saturated
  # links above the eigenvectors' rounding (1e-8), mapped back whole, and
  # the others, with that rounding set to 0, on the other links; then made
  # orthonormal with no rank test (they are independent by construction).
  sv <- svd(v[saturated, , drop = FALSE], nu = 0L, nv = ncol(v))
  along <- sv$d[seq_len(ncol(v))] > 1e-8
  along[is.na(along)] <- FALSE
  leaning <- (v %*% sv$v[, along, drop = FALSE]) / s
  others <- v %*% sv$v[, !along, drop = FALSE]
  others[saturated, ] <- 0
  qr.Q(qr(cbind(leaning, others / s), tol = 0))
}

# The structural analysis: the rank of the summary's Jacobian at a few
# random interior points, the largest found, and the null space and
# singular values at the point that shows it (`model` on the histories).
.structural_identifiability <- function(design, beta, model) {
  n <- length(beta)
  best <- NULL
  for (k in seq_len(.identifiability_points)) {
    b <- .random_interior_point(design, beta, seed = k, model)
    J <- .summary_jacobian(model, b)
    if (!all(is.finite(J))) next
    # The singular values alone: the null space, where there is one, is
    # taken once, at the point that shows the rank (.null_space).
    scaled <- .scaled_singular_values(J, n)
    rank <- sum(scaled > .rank_tolerance)
    agrees <- !is.null(best) && rank == best$rank
    if (is.null(best) || rank > best$rank) best <- list(rank = rank, beta = b, J = J, singular = scaled)
    if (best$rank == n || agrees) break
  }
  if (is.null(best)) return(NULL)
  best$nullspace <- .null_space(best$J, best$rank)
  best
}

# ---- Naming the confounded sets ---------------------------------------------

# Natural coordinates for naming the confounded parameters, the same for
# every way of writing the entries: the logit of every estimated Phi and p;
# for the entries, the log of the expected number of animals entering at
# each occasion, log B_t = log(N_g pent_t) (the library's entries, through
# the recruitment map for f, lambda and gamma); log(N_g pi) for the free
# class weights. In these coordinates each confounded set of the
# time-dependent model moves alone, while the shares (and N, their sum) move
# with all of them; and since B_t is the same function of the model's
# distribution whether the entries are written as pent, f, lambda or gamma,
# so are the sets. Each entry coordinate is named by the real that writes
# it: pent[t] for B_t; f[t], lambda[t] or gamma[t+1] for B_{t+1}, the
# animals entering over interval t (f_t = B_{t+1} / N_t). B_1 = N_1 has no
# real of its own under f, lambda and gamma (N and the rates fix it): it
# takes part in the sets and goes unnamed. Only free entries are
# coordinates; a group whose entries are all fixed has its N as the
# coordinate instead. Under the conditional likelihood, which has no N, the
# expected numbers are those of the N the shares imply, R / (1 - P0) (the
# full likelihood's N along its ridges, where N (1 - P0) is held): log B_t =
# log R + log pent_t - log(1 - P0); with the shares alone every entry would
# move along each ridge, as their sum is held.
#
# With `shares`, the same rows as shares of the group: log pent_t for an
# entry, log pi for a class weight, log(N - R) for an N: each at its limit
# (0, or R) exactly where the expected number it divides is, the same for
# every way of writing the entries (estimability-boundary.R asks them
# whether a confounded set is pinned by the boundary).
.natural_coordinates <- function(design, model, shares = FALSE) {
  P <- design$params
  rows <- list()
  for (nm in c("Phi", "p")) {
    par <- P[[nm]]
    first <- which(!duplicated(par$real) & par$estimated)
    if (length(first)) rows[[nm]] <- data.frame(parameter = nm, cell = first, group = NA_integer_, occasion = NA_integer_,
                                                label = par$label[first], stringsAsFactors = FALSE)
  }
  entry <- .design_parameters(design)[[3]]
  par <- P[[entry]]
  free <- is.na(par$fixed) & !par$structural
  if (entry == "pent") {
    cells <- which(free)
    occasion <- par$index$t[cells]
    label <- par$label[cells]
  } else {
    # B_1 of every group, then B_{t+1} for each interval whose rate is free.
    first <- rep(NA_integer_, design$nGroup)
    cells <- c(first, which(free))
    occasion <- c(rep(1L, design$nGroup), par$index$t[which(free)] + 1L)
    label <- c(rep(NA_character_, design$nGroup), par$label[which(free)])
  }
  group <- if (entry == "pent") par$index$g[cells] else c(seq_len(design$nGroup), par$index$g[which(free)])
  if (length(cells)) rows$entry <- data.frame(parameter = entry, cell = cells, group = group, occasion = occasion,
                                              label = label, stringsAsFactors = FALSE)
  if ("pi" %in% .reported_parameters(design)) {
    free <- which(is.na(P$pi$fixed))
    if (length(free)) rows$pi <- data.frame(parameter = "pi", cell = free, group = P$pi$index$g[free],
                                            occasion = NA_integer_, label = P$pi$label[free], stringsAsFactors = FALSE)
  }
  noEntry <- setdiff(seq_len(design$nGroup), group)
  if (length(noEntry) && any(P$N$estimated)) {
    rows$N <- data.frame(parameter = "N", cell = noEntry, group = noEntry, occasion = NA_integer_,
                         label = P$N$label[noEntry], stringsAsFactors = FALSE)
  }
  rows <- do.call(rbind, rows)
  rownames(rows) <- NULL
  kind <- ifelse(rows$parameter %in% c("Phi", "p"), "link", ifelse(rows$parameter == entry, "entry", rows$parameter))
  groups <- sort(unique(stats::na.omit(rows$group)))
  # log N of each group and its gradient: N's own, or under the conditional
  # likelihood that of R / (1 - P0), from the full model on no histories
  # (its value is N log P0).
  conditional <- identical(.likelihood_of(design), "conditional")
  model0 <- if (conditional) .model_object(design)
  scaleOf <- function(beta, e, g) {
    if (!conditional) return(list(value = log(e$N), gradient = if (!is.null(e$at)) e$at(design$nOcc + 1L) / e$N))
    m0 <- .model_groups(model0, unname(beta))
    logP0 <- m0$value[[g]] / e$N
    w <- exp(logP0) / -expm1(logP0)
    list(value = log(design$R[[g]]) - log(-expm1(logP0)), gradient = w * m0$gradient[, g] / e$N)
  }
  # A real with a link of its own (Phi, p) is its linear predictor on the
  # logit; the others are the log of an expected number of animals, from
  # each group's entries and N. `which` picks rows (default all); only the
  # groups they need are asked for their entries.
  entriesOf <- function(beta, which, jacobian = FALSE) {
    g <- sort(unique(stats::na.omit(rows$group[which])))
    lapply(stats::setNames(g, g), function(k) {
      # The rows of the Jacobian wanted: the entries' occasions, and N's.
      want <- if (jacobian) sort(unique(c(stats::na.omit(rows$occasion[which][rows$group[which] %in% k &
                                                                              kind[which] == "entry"]),
                                          design$nOcc + 1L))) else integer(0)
      e <- .model_entries(model, unname(beta), k, want)
      e$at <- function(r) e$jacobian[match(r, want), ]
      e
    })
  }
  value <- function(beta, which = seq_len(nrow(rows))) {
    reals <- .model_reals(model, unname(beta))
    en <- entriesOf(beta, which)
    vapply(which, function(i) {
      nm <- rows$parameter[i]
      e <- en[[as.character(rows$group[i])]]
      logN <- if (shares || kind[[i]] == "link") 0 else scaleOf(beta, e, rows$group[i])$value
      switch(kind[[i]],
        link = .report_link(nm)$linkfun(reals[[nm]][rows$cell[i]]),
        entry = logN + log(e$entryProb[[rows$occasion[i]]]),
        pi = logN + log(reals$pi[rows$cell[i]]),
        N = if (shares) log(e$N - .N_offset(design)[[rows$group[i]]]) else logN)
    }, 0)
  }
  # Their gradients: the model-matrix row of a linear predictor; d log N =
  # dN / N and d log pent_t = d pent_t / pent_t from the model's entries
  # and their Jacobian; d log(share) for the class weights.
  gradient <- function(beta, which = seq_len(nrow(rows))) {
    en <- entriesOf(beta, which, jacobian = TRUE)
    dShare <- if ("pi" %in% kind[which]) .log_share_gradients(P$pi, beta, design$npar)
    out <- matrix(0, length(which), design$npar)
    for (r in seq_along(which)) {
      i <- which[[r]]
      nm <- rows$parameter[i]
      e <- en[[as.character(rows$group[i])]]
      dN <- if (!is.null(e)) e$at(design$nOcc + 1L)
      dlogN <- if (shares || kind[[i]] == "link") 0 else scaleOf(beta, e, rows$group[i])$gradient
      out[r, ] <- switch(kind[[i]],
        link = replace(numeric(design$npar), P[[nm]]$beta, P[[nm]]$X[rows$cell[i], ]),
        entry = dlogN + e$at(rows$occasion[i]) / e$entryProb[[rows$occasion[i]]],
        pi = dShare[rows$cell[i], ] + dlogN,
        N = if (shares) dN / (e$N - .N_offset(design)[[rows$group[i]]]) else dlogN)
    }
    out
  }
  list(rows = rows, value = value, gradient = gradient)
}

# Share of the norm of each row of G that lies in the span of the
# orthonormal columns of B.
.share_in <- function(G, B) {
  norm <- sqrt(rowSums(G^2))
  part <- if (ncol(B)) sqrt(rowSums((G %*% B)^2)) else numeric(nrow(G))
  ifelse(norm > 0, part / norm, 0)
}

# The confounded sets at a point beta with null space Nul: the natural
# coordinates that move along Nul, split into the smallest sets whose
# projections on it span independent subspaces (the connected components
# of their linear matroid). Sets in the order of the reals table, members
# likewise; a coordinate with no real of its own (B_1 under f, lambda or
# gamma) takes part in its set unnamed. Returns the sets of several reals
# (confounded), the single reals (not identifiable) and every member;
# `sets` holds the labels of each set, `coords` its coordinates (rows of
# `gradient`, the gradients of the natural coordinates at beta) and `rows`
# the coordinates themselves.
.confounded_sets <- function(design, beta, Nul, index, model) {
  out <- list(confounded = character(0), unidentified = character(0), members = character(0),
              sets = list(), coords = list(), gradient = matrix(0, 0L, length(beta)), rows = NULL)
  if (!ncol(Nul)) return(out)
  nc <- .natural_coordinates(design, model)
  if (is.null(nc$rows) || !nrow(nc$rows)) return(out)
  Z <- nc$gradient(beta)
  moving <- which(.share_in(Z, Nul) > .null_share)
  if (!length(moving)) return(out)
  comp <- .matroid_components(Z[moving, , drop = FALSE] %*% Nul)
  label <- nc$rows$label[moving]
  pos <- match(label, index$label)
  for (cc in unique(comp[order(pos)])) {
    inSet <- moving[comp == cc]
    named <- unique(stats::na.omit(label[comp == cc][order(pos[comp == cc])]))
    if (!length(named)) next
    out$sets[[length(out$sets) + 1L]] <- named
    out$coords[[length(out$coords) + 1L]] <- inSet
  }
  out$gradient <- Z
  out$rows <- nc$rows
  .name_sets(out)
}

# The names of the confounded sets: a set of several reals as "p[1] with
# pent[1], pent[2]", a set of one real as not identifiable.
.name_sets <- function(out) {
  several <- lengths(out$sets) > 1L
  out$confounded <- vapply(out$sets[several], function(lab) paste(lab[[1]], "with", paste(lab[-1L], collapse = ", ")), "")
  out$unidentified <- unlist(out$sets[!several])
  if (is.null(out$unidentified)) out$unidentified <- character(0)
  out$members <- unlist(out$sets)
  if (is.null(out$members)) out$members <- character(0)
  out
}

# Connected components of the linear matroid of the rows of A: the
# smallest sets of rows whose spans are independent. Fundamental circuits
# with respect to a basis of rows link each other row to the basis rows it
# needs; components of that graph are the matroid's.
.matroid_components <- function(A, tol = 0.05) {
  m <- nrow(A)
  if (m == 0L) return(integer(0))
  A <- A / sqrt(rowSums(A^2))
  s <- svd(A, nu = 0L, nv = 0L)$d
  r <- sum(s > 1e-3 * s[[1]])
  q <- qr(t(A), LAPACK = TRUE)
  basis <- q$pivot[seq_len(r)]
  others <- setdiff(seq_len(m), basis)
  comp <- seq_len(m)
  find <- function(i) {
    while (comp[[i]] != i) i <- comp[[i]]
    i
  }
  if (length(others)) {
    coef <- qr.coef(qr(t(A)[, basis, drop = FALSE]), t(A)[, others, drop = FALSE])
    coef <- matrix(coef, r)
    for (j in seq_along(others)) {
      for (i in which(abs(coef[, j]) > tol)) {
        a <- find(others[[j]])
        b <- find(basis[[i]])
        if (a != b) comp[a] <- b
      }
    }
  }
  vapply(seq_len(m), find, 0L)
}

# ---- Subspaces ---------------------------------------------------------------

# An orthonormal basis of the span of the columns of M (n rows).
.orthonormal <- function(M, n) {
  if (is.null(M) || !ncol(M)) return(matrix(0, n, 0L))
  s <- svd(M, nv = 0L)
  s$u[, s$d > 1e-8 * max(s$d[[1]], .Machine$double.eps), drop = FALSE]
}

# An orthonormal basis of the orthogonal complement of the span of the
# orthonormal columns of B.
.complement <- function(B, n) {
  if (!ncol(B)) return(diag(n))
  if (ncol(B) >= n) return(matrix(0, n, 0L))
  qr.Q(qr(B), complete = TRUE)[, -seq_len(ncol(B)), drop = FALSE]
}
