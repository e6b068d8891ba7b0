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
# point lies in the model's own parameter space whatever its formulas. The
# draws use their own seed and leave the session's random numbers as they
# were. `model` is a model object of the design (its reals at beta).
.random_interior_point <- function(design, beta, seed, model) {
  restore <- .local_seed(seed)
  on.exit(restore(), add = TRUE)
  reals <- .model_reals(model, unname(beta))
  for (nm in .design_parameters(design)) {
    par <- design$params[[nm]]
    v <- reals[[nm]]
    n <- length(v)
    v <- switch(nm,
      Phi = stats::runif(n, 0.4, 0.9),
      p = stats::runif(n, 0.2, 0.7),
      N = design$R[par$index$g] * stats::runif(n, 1.5, 3),
      f = stats::runif(n, 0.1, 0.5),
      lambda = stats::runif(n, 1, 1.4),
      gamma = stats::runif(n, 0.5, 0.9),
      stats::runif(n, 0.5, 1.5))
    reals[[nm]] <- v
  }
  .beta_for_reals(design, reals, beta)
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
  # Back to the coefficients: the rows divided by the column scales. A
  # saturated link has a tiny scale, and every null vector with a trace of
  # it would come back as that link's unit vector times 1e13, the rest lost
  # when they are made orthogonal again. The basis is first rotated so that
  # its columns are lower triangular in the order of increasing scale: the
  # first takes all of the most saturated coordinate, the later ones none of
  # it, and nothing cancels.
  o <- order(s)
  turn <- qr.Q(qr(t(v[o, , drop = FALSE])))
  qr.Q(qr((v %*% turn) / s))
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

# Natural coordinates for naming the confounded parameters: the logit of
# every estimated Phi and p, and log(N_g share) for every free cell of pent
# and pi in every group, i.e. the log of the expected number of animals
# entering at an occasion (or in a class). In these coordinates each
# confounded set of the time-dependent model moves alone, while the shares
# themselves all move with N. A group whose entries are all fixed has its N
# as the coordinate instead.
.natural_coordinates <- function(design, model) {
  P <- design$params
  rows <- list()
  for (nm in intersect(c("Phi", "p", "f", "lambda", "gamma"), names(P))) {
    par <- P[[nm]]
    first <- which(!duplicated(par$real) & par$estimated)
    if (length(first)) rows[[nm]] <- data.frame(parameter = nm, cell = first, group = NA_integer_,
                                                label = par$label[first], stringsAsFactors = FALSE)
  }
  for (nm in intersect(c("pent", "pi"), .reported_parameters(design))) {
    par <- P[[nm]]
    free <- which(is.na(par$fixed))
    if (length(free)) rows[[nm]] <- data.frame(parameter = nm, cell = free, group = par$index$g[free],
                                               label = par$label[free], stringsAsFactors = FALSE)
  }
  # With f, lambda or gamma, the entries follow from them and N: every N is a coordinate.
  noEntry <- if (is.null(P$pent)) seq_len(design$nGroup) else
    setdiff(seq_len(design$nGroup), P$pent$index$g[is.na(P$pent$fixed)])
  if (length(noEntry) && any(P$N$estimated)) {
    rows$N <- data.frame(parameter = "N", cell = noEntry, group = noEntry, label = P$N$label[noEntry],
                         stringsAsFactors = FALSE)
  }
  rows <- do.call(rbind, rows)
  # A real with a link of its own (Phi, p, f, lambda, gamma) is its linear
  # predictor, on the link it is reported on; N and the shares are the log
  # of an expected number of animals, log N_g and log(N_g share).
  ownLink <- function(nm) nm != "N" && !.multinomial(P[[nm]])
  value <- function(beta) {
    reals <- .model_reals(model, unname(beta))
    vapply(seq_len(nrow(rows)), function(i) {
      nm <- rows$parameter[i]
      v <- reals[[nm]][rows$cell[i]]
      if (ownLink(nm)) .report_link(nm)$linkfun(v) else if (nm == "N") log(v) else log(v * reals$N[[rows$group[i]]])
    }, 0)
  }
  # Their gradients: the model matrix row of a linear predictor, d log N_g
  # for N, with N_g = R_g + exp(eta): d log N_g = (N_g - R_g) / N_g x (the
  # slope of N's link over N), and d log share + d log N_g for the entries
  # and class weights.
  gradient <- function(beta) {
    N <- .model_reals(model, unname(beta))$N
    Npar <- P$N
    dlogN <- t(vapply(seq_along(N), function(g) {
      out <- numeric(design$npar)
      if (Npar$estimated[[g]]) {
        out[Npar$beta] <- .report_link("N")$slope(N[[g]], .N_offset(design)[[g]]) / N[[g]] * Npar$X[g, ]
      }
      out
    }, numeric(design$npar)))
    dim(dlogN) <- c(length(N), design$npar)
    dShare <- lapply(P, function(par) if (.multinomial(par)) .log_share_gradients(par, beta, design$npar))
    out <- matrix(0, nrow(rows), design$npar)
    for (i in seq_len(nrow(rows))) {
      nm <- rows$parameter[i]
      par <- P[[nm]]
      cell <- rows$cell[i]
      out[i, ] <- if (ownLink(nm)) replace(numeric(design$npar), par$beta, par$X[cell, ]) else if (nm == "N") {
        dlogN[cell, ]
      } else {
        dShare[[nm]][cell, ] + dlogN[rows$group[i], ]
      }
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
# likewise. Returns the sets of several reals (confounded), the single
# reals (not identifiable) and every member; `sets` holds the labels of
# each set and `gradient` the gradients of their natural coordinates at
# beta (one row per member, named by its label).
.confounded_sets <- function(design, beta, Nul, index, model) {
  out <- list(confounded = character(0), unidentified = character(0), members = character(0),
              sets = list(), gradient = matrix(0, 0L, length(beta)))
  if (!ncol(Nul)) return(out)
  nc <- .natural_coordinates(design, model)
  if (is.null(nc$rows) || !nrow(nc$rows)) return(out)
  Z <- nc$gradient(beta)
  moving <- which(.share_in(Z, Nul) > .null_share)
  if (!length(moving)) return(out)
  comp <- .matroid_components(Z[moving, , drop = FALSE] %*% Nul)
  pos <- match(nc$rows$label[moving], index$label)
  for (cc in unique(comp[order(pos)])) {
    out$sets[[length(out$sets) + 1L]] <- unique(nc$rows$label[moving][comp == cc][order(pos[comp == cc])])
  }
  G <- Z[moving, , drop = FALSE]
  rownames(G) <- nc$rows$label[moving]
  out$gradient <- G[!duplicated(rownames(G)), , drop = FALSE]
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
