# Realised abundance: the number of the N animals of a superpopulation
# present at each occasion, a posterior expectation given the histories,
#   sum_h m(h) P(b <= t <= d | h) + (N - R) P(b <= t <= d | never seen),
# from each history's entry and exit posteriors (posterior.R). Its error
# has two parts that add: the conditional variance of the count given the
# parameters (each animal is present or not independently given its
# history: sum m q (1 - q), and (N - R) q0 (1 - q0) for the unseen), and the
# delta-method variance of the posterior expectation itself. The count of
# unseen animals, N - R, needs no variance term of its own: given the
# parameters it is known, and the error of the estimated N is already in the
# delta part (the derivative with respect to log(N - R)); adding it again
# would count it twice. Animals of the history kind "knownEntry" are
# conditioned on their entry and are not among the N; their own presence is
# reported apart.

# Realised numbers present, per row of the derived tables (groups, margins,
# the total: .derived_units), and the known-entry animals' presence.
# Returns list(realised, knownEntry).
.realised_tables <- function(fit, units, level) {
  design <- fit$design
  data <- fit$data
  model <- .fit_model(fit, .threads())
  on.exit(.release_threads(model), add = TRUE)
  nOcc <- design$nOcc
  labels <- units$labels
  layout <- data.frame(table = "realised", g = rep(seq_along(labels), each = nOcc),
                       occasion = rep(seq_len(nOcc), length(labels)), stringsAsFactors = FALSE)
  layout$group <- factor(labels[layout$g], levels = labels)
  cols <- c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")
  at <- .realised_parts(design, data, model, fit$coefficients, units, detail = TRUE)
  J <- .realised_jacobian(design, data, model, fit$coefficients, units)
  # Whether a realised count is identified is judged at the fit's interior
  # point (derived-vcov.R), where the number never seen is not N - R: the
  # counts there take its expectation N P0, which N - R is at the maximum
  # of the likelihood's Poisson form (the expected number seen is R there,
  # and stays R along a confounded ridge through the maximum). The two
  # forms are one function on that ridge, which is what identification
  # asks of a count that depends on the data.
  # The counts' analytic Jacobian there (with N - R unseen) serves outside
  # the confounded directions; along them, differences of the counts
  # taken with N P0.
  model0 <- .fit_model0(fit)
  bInt <- fit$estimability$interior$beta
  J0 <- if (ncol(.interior_nullspace(fit))) .realised_jacobian(design, data, model, bInt, units, analytic = TRUE)
  interior <- .interior_jacobian(fit, function(b) {
    .realised_parts(design, data, model, b, units, unseen = .expected_unseen(model0, b))$vector
  }, J0)
  rowsOf <- function(rows) {
    if (!is.null(interior)) list(estimate = interior$estimate[rows], jacobian = interior$jacobian[rows, , drop = FALSE])
  }
  n <- length(labels) * nOcc
  out <- list()
  tab <- .derived_table(fit, layout, at$vector[seq_len(n)], J[seq_len(n), , drop = FALSE],
                        rowsOf(seq_len(n)), at$condVar, at$known, level)
  out$realised <- tab[cols]
  out$covariance <- .derived_covariance(fit, layout, at$vector[seq_len(n)], J[seq_len(n), , drop = FALSE],
                                        rowsOf(seq_len(n)), tab$note, at$known, at$condCov)
  if (any(vapply(data$groups, function(g) length(g$kinds$knownEntry$freq) > 0L, NA))) {
    rows <- n + seq_len(n)
    ke <- .derived_table(fit, layout, at$vector[rows], J[rows, , drop = FALSE], rowsOf(rows),
                         at$knownCondVar, at$knownFloor, level)
    out$knownEntry <- ke[cols]
    rownames(out$knownEntry) <- NULL
    layout$table <- "knownEntry"
    out$covariance <- .bind_covariance(out$covariance,
                                       .derived_covariance(fit, layout, at$vector[rows], J[rows, , drop = FALSE],
                                                           rowsOf(rows), ke$note, at$knownFloor,
                                                           at$knownCondCov))
  } else {
    out["knownEntry"] <- list(NULL)
  }
  rownames(out$realised) <- NULL
  out
}

# d (realised parts' vector) / d beta: analytic from the model where no cell
# depends on the entry occasion (the presence of each history and its
# derivatives, in one pass per history), central differences of the
# posterior tables otherwise. Rows as .realised_parts' vector: per row of
# the derived tables (`units`: a group, or a sum of groups) the
# superpopulation's counts, then those of the animals of given entry. With
# `analytic`, NULL where the model has no analytic one.
.realised_jacobian <- function(design, data, model, beta, units, analytic = FALSE) {
  beta <- unname(beta)
  d <- .model_realised(model, beta)
  if (is.null(d)) {
    if (analytic) return(NULL)
    f <- function(b) .realised_parts(design, data, model, b, units)$vector
    return(.central_differences(f, beta, 1e-5))
  }
  nOcc <- design$nOcc
  byGroup <- function(J) lapply(seq_len(design$nGroup), function(g) J[(g - 1L) * nOcc + seq_len(nOcc), , drop = FALSE])
  overUnits <- function(J) do.call(rbind, lapply(units$sets, function(s) Reduce(`+`, byGroup(J)[s])))
  rbind(overUnits(d$seen), overUnits(d$known))
}

# Realised counts at coefficients `beta`: `vector` holds, per row of the
# derived tables (`units`: a group, or a sum of groups), the posterior
# expected number of the N animals present at each occasion, then the same
# for the known-entry animals. With detail, also the conditional variances
# and covariances given the parameters and the floors (animals known to be
# present: caught at or before and at or after t). `unseen`, the number of
# animals never seen in each group, is N - R unless given.
.realised_parts <- function(design, data, model, beta, units, detail = FALSE, unseen = NULL) {
  beta <- unname(beta)
  G <- design$nGroup
  nOcc <- design$nOcc
  est <- known <- condVar <- knownEst <- knownVar <- knownFloor <- condCov <- knownCov <- vector("list", G)
  for (g in seq_len(G)) {
    post <- .history_posterior(design, data, model, beta, g, table = detail)
    q <- .presence(post$entry, post$exit)
    q0 <- .presence(matrix(post$unseenEntry, 1L), matrix(post$unseenExit, 1L))[1L, ]
    m <- post$freq
    sup <- post$kind != "knownEntry"
    unseenG <- if (is.null(unseen)) post$N - design$R[[g]] else unseen[[g]]
    if (unseenG <= 0) q0 <- numeric(nOcc)
    est[[g]] <- colSums(m[sup] * q[sup, , drop = FALSE]) + unseenG * q0
    knownEst[[g]] <- colSums(m[!sup] * q[!sup, , drop = FALSE])
    if (detail) {
      v <- m * q * (1 - q)
      condVar[[g]] <- colSums(v[sup, , drop = FALSE]) + unseenG * q0 * (1 - q0)
      knownVar[[g]] <- colSums(v[!sup, , drop = FALSE])
      joint <- .joint_presence(post$entryExit)
      condCov[[g]] <- .presence_covariance(joint, m[sup], q[sup, , drop = FALSE], unseenG, q0, condVar[[g]])
      knownCov[[g]] <- .known_entry_covariance(m[!sup], post$entry[!sup, , drop = FALSE],
                                               post$exit[!sup, , drop = FALSE], q[!sup, , drop = FALSE],
                                               knownVar[[g]])
      span <- .known_present(post$hist, post$kind, post$entry0)
      known[[g]] <- colSums(m[sup] * span[sup, , drop = FALSE])
      knownFloor[[g]] <- colSums(m[!sup] * span[!sup, , drop = FALSE])
    }
  }
  out <- list(vector = c(.over_units(est, units), .over_units(knownEst, units)))
  if (detail) {
    out$condVar <- .over_units(condVar, units)
    out$known <- .over_units(known, units)
    out$knownCondVar <- .over_units(knownVar, units)
    out$knownFloor <- .over_units(knownFloor, units)
    out$condCov <- .unit_covariance(condCov, units)
    out$knownCondCov <- .unit_covariance(knownCov, units)
  }
  out
}

# The conditional covariance of the realised counts across occasions, given
# the parameters. Animals are independent given the parameters, so it is a
# sum over animals of Cov(present at t, present at t'), and over groups
# block-diagonal; two rows of the tables (groups, margins, the total)
# covary by the sum of the blocks of the groups they share.
.unit_covariance <- function(blocks, units) {
  nOcc <- nrow(blocks[[1]])
  U <- length(units$sets)
  out <- matrix(0, U * nOcc, U * nOcc)
  at <- function(u) (u - 1L) * nOcc + seq_len(nOcc)
  for (u in seq_len(U)) for (v in seq_len(U)) {
    shared <- intersect(units$sets[[u]], units$sets[[v]])
    if (length(shared)) out[at(u), at(v)] <- Reduce(`+`, blocks[shared])
  }
  out
}

# E[number present at both t and t'] among the animals that count toward
# the superpopulation, from the expected entry x exit table E (counts, entry
# b as row, exit d as column): an animal is present at t and at t' >= t
# when b <= t and d >= t', so the count is the sum of E over b <= min(t, t')
# and d >= max(t, t').
.joint_presence <- function(E) {
  nOcc <- nrow(E)
  # C[b', d'] = sum of E[b, d] over b <= b' and d >= d'.
  C <- apply(E, 2L, cumsum)
  if (nOcc > 1L) C <- t(apply(C, 1L, function(r) rev(cumsum(rev(r)))))
  dim(C) <- c(nOcc, nOcc)
  idx <- cbind(as.vector(pmin(row(C), col(C))), as.vector(pmax(row(C), col(C))))
  matrix(C[idx], nOcc, nOcc)
}

# Cov(present at t, present at t') summed over the seen animals (frequencies
# m, presence posteriors q, one row per history) and the unseen ones (N - R
# animals of presence posterior q0): the joint count less the products of
# the marginals. Its diagonal is the variance the tables give (`diagonal`),
# kept to the bit so that vcov() and the tables' SEs agree.
.presence_covariance <- function(joint, m, q, unseen, q0, diagonal) {
  out <- joint - crossprod(q * sqrt(m)) - unseen * tcrossprod(q0)
  diag(out) <- diagonal
  out
}

# The same for the animals of known entry: present at t and t' >= t when
# b <= t and d >= t'; b being known (its posterior a point mass), that is
# P(b <= t) P(d >= t').
.known_entry_covariance <- function(m, entry, exit, q, diagonal) {
  nOcc <- length(diagonal)
  out <- matrix(0, nOcc, nOcc)
  if (length(m)) {
    upto <- upper.tri(diag(nOcc), diag = TRUE) * 1   # column t sums occasions 1..t
    Fb <- entry %*% upto                            # P(b <= t)
    stay <- exit %*% t(upto)                        # P(d >= t)
    M <- crossprod(Fb * m, stay)                    # [t, u]: sum m P(b <= t) P(d >= u)
    joint <- ifelse(row(M) <= col(M), M, t(M))
    out <- joint - crossprod(q * sqrt(m))
  }
  diag(out) <- diagonal
  out
}

# The expected number of animals never seen in each group at `beta`, N P0,
# from the model on no histories (`model0`), whose value per group is
# N log P0.
.expected_unseen <- function(model0, beta) {
  N <- .model_reals(model0, unname(beta))$N
  N * exp(.model_groups(model0, unname(beta))$value / N)
}

# P(present at t) = P(b <= t) - P(d < t) from marginal entry and exit
# posteriors (rows), since d < t implies b < t.
.presence <- function(entry, exit) {
  nOcc <- ncol(entry)
  upto <- upper.tri(diag(nOcc), diag = TRUE) * 1  # column t sums occasions 1..t
  Fb <- entry %*% upto
  Fd <- exit %*% upto
  q <- Fb - cbind(0, Fd[, -nOcc, drop = FALSE])
  pmin(pmax(q, 0), 1)
}

# 0/1 matrix: the animal is known to be present at t (from its first capture,
# or its known entry, to its last capture).
.known_present <- function(hist, kind, entry) {
  nOcc <- ncol(hist)
  if (!nrow(hist)) return(matrix(0, 0L, nOcc))
  f <- .first_occasion(hist)
  l <- .last_occasion(hist)
  start <- ifelse(kind == "knownEntry" & !is.na(entry), pmin(entry, f), f)
  occ <- matrix(seq_len(nOcc), nrow(hist), nOcc, byrow = TRUE)
  (occ >= start & occ <= l) * 1
}
