# The link metric of a design and the links saturated at a point: where the
# optimiser's gradient vanishes, and how far to move them back inside.

# The metric of the link scale: |delta|^2 = sum over estimated cells of the
# squared change of their linear predictors, X'X block by block.
.link_metric <- function(design) {
  M <- matrix(0, design$npar, design$npar)
  for (par in design$params) {
    if (!length(par$beta)) next
    X <- par$X[par$estimated, , drop = FALSE]
    rows <- design$rows[[paste0(par$name, "Par")]]
    if (!is.null(rows) && nrow(rows$X)) {
      # A model of rows (design-rows.R) reports its cells at the covariates'
      # means, where a covariate's column barely varies: the metric is that
      # of the rows' own cells, at the scale of the cells reported.
      M[par$beta, par$beta] <- crossprod(rows$X) * max(1, nrow(X)) / nrow(rows$X)
    } else {
      M[par$beta, par$beta] <- crossprod(X)
    }
  }
  M + diag(1e-8 * max(1, max(diag(M))), design$npar)
}

# The link metric with its Cholesky factor, taken once, for the profiles
# (the estimability analysis's, the checked limits'): each of their charts
# and desaturations solves with it (.metric_solve), dozens of times with
# hundreds of coefficients. The fit's own maximum keeps the metric's plain
# solve, and with it its path.
.factored_metric <- function(design) {
  M <- .link_metric(design)
  structure(M, cholesky = if (nrow(M)) chol(M))
}

# metric^-1 B: by the metric's Cholesky factor where it has one
# (.factored_metric), else by solve().
.metric_solve <- function(metric, B) {
  R <- attr(metric, "cholesky")
  if (is.null(R)) return(solve(metric, B))
  backsolve(R, backsolve(R, B, transpose = TRUE))
}

# A start with no saturated link: the linear predictors of a link beyond
# +-8 on a side where it saturates (the logit of Phi, p and gamma, log f and log(N - R)
# below -8), and those of shares more than 8 below their set's largest, are
# brought to those limits (moving the other reals as little as
# possible, in the link metric). At a saturated link the gradient vanishes
# and an optimiser would never leave the boundary, although a profile
# point away from the estimate may need it to; the log-likelihood changes
# by a negligible amount.
.desaturate <- function(design, beta, metric, limit = 8) {
  links <- .saturated_links(design, beta, limit)
  if (!links$n) return(beta)
  .moved_links(beta, links, seq_len(links$n), limit, metric)
}

# The links of `design` saturated at beta, beyond `limit` on a side where
# they saturate: `C` their rows (linear predictor = C beta), `from` the
# level each is measured from (a share: its set's largest linear predictor;
# else 0), `side` the side it lies on (+1, -1), `parameter` and `cell` the
# cell each is the link of, `n` their number.
.saturated_links <- function(design, beta, limit = 8) {
  C <- list()
  from <- side <- numeric(0)
  parameter <- character(0)
  cell <- integer(0)
  for (par in design$params) {
    if (!length(par$beta)) next
    est <- which(par$estimated)
    X <- par$X[est, , drop = FALSE]
    eta <- drop(X %*% beta[par$beta])
    if (.multinomial(par)) {
      # Relative to the largest linear predictor of the set (the reference has 0).
      top <- vapply(est, function(c) max(0, eta[par$set[est] == par$set[[c]]]), 0)
      hit <- which(eta < top - limit)
      from <- c(from, top[hit])
      side <- c(side, rep(-1, length(hit)))
    } else {
      # The sides on which the link saturates (links.R).
      sat <- .links[[par$link]]$saturates
      hit <- which((sat[[1]] & eta < -limit) | (sat[[2]] & eta > limit))
      from <- c(from, numeric(length(hit)))
      side <- c(side, ifelse(eta[hit] > 0, 1, -1))
    }
    for (j in hit) {
      r <- numeric(design$npar)
      r[par$beta] <- X[j, ]
      C[[length(C) + 1L]] <- r
    }
    parameter <- c(parameter, rep(par$name, length(hit)))
    cell <- c(cell, est[hit])
  }
  list(C = if (length(C)) do.call(rbind, C) else matrix(0, 0L, design$npar), from = from, side = side,
       parameter = parameter, cell = cell, n = length(C))
}

# beta with the links `which` of `links` (.saturated_links) moved to `to` on
# their side of their level, the other reals moved as little as possible in
# the link metric.
.moved_links <- function(beta, links, which, to, metric) {
  C <- links$C[which, , drop = FALSE]
  target <- links$from[which] + links$side[which] * to
  q <- qr(t(C))
  keep <- q$pivot[seq_len(q$rank)]
  C <- C[keep, , drop = FALSE]
  MinvCt <- .metric_solve(metric, t(C))
  beta + drop(MinvCt %*% solve(C %*% MinvCt, target[keep] - drop(C %*% beta)))
}
