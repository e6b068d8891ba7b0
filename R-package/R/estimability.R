# The estimable parameters of a fit: K, the confounded sets, the reals
# that get SEs, and the covariance of the coefficients on the estimable
# directions.
#
# The fully time-dependent superpopulation model is partly confounded. The
# histories identify N pent[1] p[1] (caught at 1) and N pent[1] (1 - p[1])
# Phi[1] + N pent[2] (present at 2 and not caught before), but not p[1],
# pent[1] and pent[2] apart; likewise Phi[T-1] p[T] and the animals caught
# at T, but not Phi[T-1], p[T] and pent[T] apart. N, a sum of unidentified
# entries, is then unidentified, and so is every share pent[t] = B[t] / N.
#
# Two things hide this from a plain look at the Hessian at the optimum.
# The factor N! / (N - R)! makes the number seen, R, binomial with mean
# N (1 - P0); its variance gives a trace of information on N that has
# nothing to do with the histories, so every confounded direction has a
# small positive curvature and the likelihood drifts along it towards the
# smallest N. That drift ends on the boundary (p[1] = 1, p[T] = 1), where
# the logit saturates: the flat direction then is a saturated coordinate,
# and its partners look estimable. So the structure is analysed on the
# Poisson form of the likelihood, R ~ Poisson(N (1 - P0)), which carries
# exactly the information of the histories (every confounded direction is
# flat to rounding), at a probe point where the reals near the boundary are
# held inside (.probe_point). The estimates, SEs and intervals come from
# the exact likelihood at its optimum.

#' Estimable parameters of a fit
#'
#' How [cohmix_fit()] counts the estimable parameters K, names the
#' confounded ones and decides which real parameters get standard errors.
#'
#' @section The likelihood analysed:
#' The analysis is made on the log-likelihood in which the binomial factor
#' of the number of animals seen, \eqn{R \sim \mathrm{Bin}(N, 1 - P_0)}, is
#' replaced by its Poisson limit \eqn{R \sim \mathrm{Pois}(N(1 - P_0))}
#' (\eqn{P_0} is the probability of never being caught). The binomial
#' factor puts a slight curvature on every confounded direction through the
#' variance of R alone, which would make every confounded model formally
#' identifiable and pushes its estimates to the boundary (in the fully
#' time-dependent model, \eqn{p_1 = p_T = 1}); the Poisson form carries
#' exactly the information of the histories.
#'
#' @section The probe:
#' The analysis is made at a maximum of the Poisson form with the reals near
#' the boundary held inside: Phi and p with \eqn{|\mathrm{logit}| > 5},
#' entry probabilities and class weights below \eqn{10^{-4}}, N within
#' \eqn{10^{-3}} of R. All of them are first held just inside (logit
#' \eqn{\pm 5}, a share of 0.002 divided by the size of its set,
#' \eqn{N - R = e^{-4}}). The Lagrange multiplier of each hold is the
#' slope of the log-likelihood along that real's link: a real whose
#' multiplier is not 0 (\eqn{|\mu| \ge 10^{-6}}) is pulled back to the
#' boundary by the data and is on the boundary in its own right; the others
#' end a flat (confounded) direction. These ends are then held well inside
#' (logit \eqn{\pm 1.5}, share 0.05 / size, \eqn{N - R = 1}; or logit
#' \eqn{\pm 3}, 0.01 / size, \eqn{e^{-2}} if that pushes other reals onto
#' the boundary), and the Poisson form is maximised again. Each maximum is
#' completed by a Newton step, so that the Hessian is taken at a stationary
#' point.
#'
#' @section Counting:
#' Let \eqn{\lambda_1 \ge \dots \ge \lambda_m} be the eigenvalues of the
#' Hessian of \eqn{-\log L} (Poisson form, at the probe) with respect to the
#' coefficients, on the directions that leave the links of the reals on the
#' boundary in their own right unchanged. A direction is estimable when
#' \eqn{\lambda_i > \epsilon \lambda_1}, \eqn{\epsilon = 10^{-6}}; the
#' others span the near-null space. K is the number of estimable directions
#' plus the number of reals on the boundary in their own right: these are
#' estimated (at the boundary) and count as parameters.
#'
#' @section Naming:
#' The confounded parameters are named from natural coordinates: the logit
#' of Phi and p, and for entries (class weights) the log of the expected
#' number of animals entering at each occasion, \eqn{\log(N
#' \mathrm{pent}_t)} (\eqn{\log(N \pi_k)}). A coordinate moves along the
#' near-null space when more than 0.1% of the norm of its gradient (with
#' respect to the coefficients) lies there. The moving coordinates are split
#' into the smallest sets whose projections on the near-null space span
#' independent subspaces (the connected components of their linear
#' matroid). A set of several reals is reported as confounded, e.g. `"p[1]
#' with pent[1], pent[2]"`, a set of one real as not identifiable.
#'
#' @section Standard errors:
#' A real parameter gets an SE when at most 0.1% of the norm of its
#' gradient at the probe lies in the near-null space and it is not on the
#' boundary (Phi or p within \eqn{10^{-5}} of 0 or 1, a share below
#' \eqn{10^{-6}}, N within \eqn{10^{-3}} of R, or a real held for the probe
#' whose direction is flat at the optimum). Its note says why not:
#' `"confounded"` (a member of a confounded set), `"not estimable"` (a
#' function of confounded parameters, as N and the shares pent are when an
#' entry is confounded) or `"boundary"`. The covariance of the coefficients
#' is the generalised inverse \eqn{\sum_i v_i v_i^\top / \mu_i} of the
#' Hessian of the exact log-likelihood at its optimum over its
#' eigen-directions other than the \eqn{m - K} smallest and those with
#' \eqn{\mu_i \le \epsilon \mu_1} (flat at a saturated boundary); the SE of
#' an estimable real does not depend on the point of a confounded ridge
#' that the optimiser reached.
#'
#' @param fit a `cohmix_fit` object.
#' @return A list:
#' \describe{
#' \item{K}{the number of estimable parameters.}
#' \item{eigenvalues}{the eigenvalues that decide K (the Hessian at the probe
#'   on the directions that leave the links of reals on the boundary in their
#'   own right unchanged), scaled by the largest.}
#' \item{estimable}{logical, one per eigen-direction of the Hessian at the
#'   optimum (`fit$hessian`, in the order of [eigen()]): used in the
#'   covariance.}
#' \item{confounded}{character: the sets of confounded reals, e.g.
#'   `"p[1] with pent[1], pent[2]"`.}
#' \item{unidentified}{character: reals that move alone along the
#'   near-null space.}
#' \item{boundary}{labels of the reals on the boundary that are estimable
#'   in principle.}
#' \item{coefficients}{data frame, one row per coefficient: `estimable`
#'   (logical) and `note` (`"confounded"`, `"boundary"` or `NA`).}
#' \item{nullspace}{the near-null eigenvectors at the probe (one column
#'   each), rows named by the coefficients.}
#' \item{probe}{the coefficients at the probe.}
#' \item{threshold}{\eqn{\epsilon}.}
#' }
#' @references
#' Catchpole, E. A. and Morgan, B. J. T. (1997) Detecting parameter
#' redundancy. *Biometrika* 84, 187--196.
#'
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#'
#' Sanathanan, L. (1972) Estimating the size of a multinomial population.
#' *Annals of Mathematical Statistics* 43, 142--152.
#' @examples
#' dipper <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
#' fit <- cohmix_fit(dipper, model = list(Phi = ~time, p = ~time))
#' cohmix_estimability(fit)[c("K", "confounded")]
#' @export
cohmix_estimability <- function(fit) {
  if (!inherits(fit, "cohmix_fit")) stop("'fit' must be a cohmix_fit object", call. = FALSE)
  fit$estimability
}

.eigen_threshold <- 1e-6
# Share of a gradient's norm in the near-null space above which a
# coordinate (real, coefficient) moves along it.
.null_share <- 1e-3

# Hessian of an objective with respect to beta: central differences of the
# analytic gradient (2 npar gradient calls), or second differences of the
# value.

# ---- The Poisson form of the likelihood ------------------------------------

# log Pois(R; N (1 - P0)) - log Bin(R; N, 1 - P0) - log R!, written with
# L0 = N log P0; the term that turns the exact log-likelihood into its
# Poisson form. Returns the value and its partial derivatives in N and L0.
.poisson_term <- function(N, R, L0) {
  lp0 <- L0 / N
  p0 <- exp(lp0)
  value <- -lgamma(N + 1) + lgamma(N - R + 1) - (N - R) * lp0 - N * (1 - p0) + R * log(N)
  dN <- -digamma(N + 1) + digamma(N - R + 1) - R * L0 / N^2 - 1 + p0 - lp0 * p0 + R / N
  dL0 <- p0 - (N - R) / N
  list(value = value, dN = dN, dL0 = dL0)
}

# Its second partial derivatives in N and L0.
.poisson_term_second <- function(N, R, L0) {
  p0 <- exp(L0 / N)
  list(NN = -trigamma(N + 1) + trigamma(N - R + 1) + 2 * R * L0 / N^3 + p0 * L0^2 / N^3 - R / N^2,
       NL = -p0 * L0 / N^2 - R / N^2, LL = p0 / N)
}

# The objective -logL of the Poisson form, in the layout of .objective():
# value, gradient (analytic: the model's gradient on the data and on no
# data; numeric: central differences), kind, and with the analytic gradient
# a Hessian: the exact part from the model in compiled code, the Poisson
# term's part by differences of its gradient on the model of no histories
# (which costs next to nothing: no history is evaluated).
.poisson_objective <- function(design, ed, kind, exact = .objective(design, ed, kind)) {
  # L0 = N_g log P0_g of every group and its gradient: the model on no history.
  threads <- attr(exact$model, "threads")
  model0 <- .model_object(design, .empty_engine_data(ed), threads = if (is.null(threads)) 1L else threads)
  Npar <- design$params$N
  # The Poisson term at beta from L, the model on no histories there.
  shiftAt <- function(beta, L) {
    total <- 0
    grad <- numeric(design$npar)
    for (g in seq_len(design$nGroup)) {
      cell <- design$maps[[g]]$N
      R <- design$R[[g]]
      N <- if (Npar$estimated[[cell]]) R + exp(sum(Npar$X[cell, ] * beta[Npar$beta])) else Npar$fixed[[cell]]
      if (!is.finite(N)) return(list(value = NA_real_, gradient = rep(NA_real_, design$npar)))
      term <- .poisson_term(N, R, L$value[[g]])
      total <- total + term$value
      # N_g = R_g + exp(x'beta): dN/dbeta = (N - R) x.
      dNdb <- numeric(design$npar)
      if (Npar$estimated[[cell]]) dNdb[Npar$beta] <- (N - R) * Npar$X[cell, ]
      grad <- grad + term$dN * dNdb + term$dL0 * L$gradient[, g]
    }
    list(value = total, gradient = grad)
  }
  # The exact log-likelihood and the model on no histories at one point, side
  # by side in one call, kept: the optimiser asks for the value and then the
  # gradient at the same point.
  at <- NULL
  last <- NULL
  evalAt <- function(beta) {
    if (!identical(at, beta)) {
      both <- .Call(cohmix_model_pair, exact$model, model0, unname(beta))
      last <<- list(exact = both$exact, shift = shiftAt(beta, both$groups0))
      at <<- beta
    }
    last
  }
  value <- function(beta) {
    e <- evalAt(beta)
    if (!is.finite(e$exact$value)) return(Inf)
    s <- e$shift$value
    if (is.finite(s)) -e$exact$value - s else Inf
  }
  analytic <- function(beta) {
    e <- evalAt(beta)
    -e$exact$gradient - e$shift$gradient
  }
  differences <- function(beta) drop(.central_differences(value, beta, 1e-6))
  out <- list(value = value, gradient = if (kind == "analytic") analytic else differences, kind = kind,
              count = exact$count, model = exact$model, composite = TRUE, models = list(exact$model, model0))
  if (kind == "analytic") {
    # The Poisson term's Hessian by the chain rule through N_g and L0_g:
    #   T_NN dN dN' + T_NL (dN dL0' + dL0 dN') + T_LL dL0 dL0' + T_N d2N + T_L d2L0,
    # with d2N = (N - R) x x' and sum_g T_L d2L0_g from the model on no
    # histories (its weighted Hessian, in compiled code).
    out$hessian <- function(beta) {
      beta <- unname(beta)
      n <- design$npar
      L <- .model_groups(model0, beta)
      Hs <- matrix(0, n, n)
      w <- numeric(design$nGroup)
      for (g in seq_len(design$nGroup)) {
        cell <- design$maps[[g]]$N
        R <- design$R[[g]]
        N <- if (Npar$estimated[[cell]]) R + exp(sum(Npar$X[cell, ] * beta[Npar$beta])) else Npar$fixed[[cell]]
        if (!is.finite(N)) return(matrix(NA_real_, n, n))
        L0 <- L$value[[g]]
        dL <- L$gradient[, g]
        first <- .poisson_term(N, R, L0)
        second <- .poisson_term_second(N, R, L0)
        x <- numeric(n)
        if (Npar$estimated[[cell]]) x[Npar$beta] <- Npar$X[cell, ]
        dN <- (N - R) * x
        Hs <- Hs + second$NN * tcrossprod(dN) + second$NL * (tcrossprod(dN, dL) + tcrossprod(dL, dN)) +
          second$LL * tcrossprod(dL) + first$dN * (N - R) * tcrossprod(x)
        w[[g]] <- first$dL0
      }
      Hs <- Hs - .model_hessian(model0, beta, 1e-5, w)
      .model_hessian(exact$model, beta, 1e-5) - Hs
    }
  }
  out
}

# as the coordinate instead.
.natural_coordinates <- function(design) {
  P <- design$params
  rows <- list()
  for (nm in c("Phi", "p")) {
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
  noEntry <- setdiff(seq_len(design$nGroup), P$pent$index$g[is.na(P$pent$fixed)])
  if (length(noEntry) && any(P$N$estimated)) {
    rows$N <- data.frame(parameter = "N", cell = noEntry, group = noEntry, label = P$N$label[noEntry],
                         stringsAsFactors = FALSE)
  }
  rows <- do.call(rbind, rows)
  model0 <- .model_object(design)
  value <- function(beta) {
    reals <- .model_reals(model0, beta)
    vapply(seq_len(nrow(rows)), function(i) {
      v <- reals[[rows$parameter[i]]][rows$cell[i]]
      switch(rows$parameter[i], Phi = , p = stats::qlogis(v), N = log(v),
             log(v * reals$N[[rows$group[i]]]))
    }, 0)
  }
  # Their Jacobian from the model's analytic one of the cells: d logit(v) =
  # dv / (v (1 - v)), d log(v) = dv / v, d log(v N) = dv / v + dN / N.
  jacobian <- function(beta) {
    reals <- .model_reals(model0, beta)
    J <- .model_jacobian(model0, beta)
    out <- matrix(0, nrow(rows), design$npar)
    for (i in seq_len(nrow(rows))) {
      nm <- rows$parameter[i]
      cell <- rows$cell[i]
      v <- reals[[nm]][cell]
      out[i, ] <- switch(nm, Phi = , p = J[[nm]][cell, ] / (v * (1 - v)), N = J$N[cell, ] / v,
                         J[[nm]][cell, ] / v + J$N[rows$group[i], ] / reals$N[[rows$group[i]]])
    }
    out
  }
  list(rows = rows, value = value, jacobian = jacobian)
}

# Reals near the boundary, to be pulled inside for the probe: Phi and p
# with |logit| > 5, free shares below 1e-4, N within 1e-3 of R. Returns the
# index rows (of .real_index) and, for each, the linear constraint that
# fixes its link at a value a little inside, for each of three distances.
.boundary_candidates <- function(design, beta, index) {
  reals <- .real_cells(design, beta)
  P <- design$params
  out <- list()
  for (i in seq_len(nrow(index))) {
    nm <- index$parameter[i]
    par <- P[[nm]]
    cell <- index$cell[i]
    if (!par$estimated[[cell]]) next
    row <- numeric(design$npar)
    row[par$beta] <- par$X[cell, ]
    eta <- sum(row * beta)
    v <- reals[[nm]][[cell]]
    targets <- switch(par$link,
      logit = if (abs(eta) > 5) sign(eta) * c(1.5, 3, 5),
      mlogit = {
        inSet <- which(par$set == par$set[[cell]] & is.na(par$fixed))
        if (v < 1e-4) eta + log(c(0.05, 0.01, 0.002) / length(inSet) / max(v, 1e-300))
      },
      logNR = if (v - design$R[[index$group[i]]] < 1e-3) c(0, -2, -4))
    if (is.null(targets)) next
    out[[length(out) + 1L]] <- list(real = i, row = row, targets = targets)
  }
  out
}

# Reals on the boundary by value: Phi and p within 1e-5 of 0 or 1, shares
# below 1e-6, and (when the group sizes R are given) N within 1e-3 of R.
.boundary_real <- function(index, est, R = NULL) {
  out <- ifelse(index$parameter %in% c("Phi", "p"), est < 1e-5 | est > 1 - 1e-5,
                ifelse(index$parameter %in% c("pent", "pi"), est < 1e-6, FALSE))
  if (!is.null(R)) out <- out | (index$parameter == "N" & est - R[index$group] < 1e-3)
  out
}

# The probe: a maximum of the Poisson form with the reals near the
# boundary held a little inside, in two steps. First all of them are held
# just inside (logit +-5, shares 0.002 / set size, N - R = exp(-4)). At
# that constrained maximum the Lagrange multiplier of each hold is the
# slope of the log-likelihood along its link: a real on the boundary in its
# own right is pulled back to it (the multiplier is not 0), while the end
# of a confounded ridge is not (the log-likelihood is flat there; below
# 1e-6 counts as 0). Then the ridge ends are held well inside (logit
# +-1.5, shares 0.05 / set size, N - R = 1; or the middle distance if that
# pushes other reals onto the boundary), so that the ridge shows in every
# real it moves, and the other holds stay. Each maximum is polished by a
# Newton step, so that the Hessian is taken at a stationary point. Returns
# the point, its Hessian, the reals held, the ridge ends among them, and
# the links of the others (pinned on the boundary).
.probe_point <- function(design, pobj, beta, index) {
  n <- length(beta)
  metric <- .link_metric(design)
  cand <- .boundary_candidates(design, beta, index)
  if (!length(cand)) {
    r <- .constrained_maximum(pobj, beta, NULL)
    p <- .polished(pobj, r$beta, NULL)
    return(list(beta = p$beta, hessian = p$hessian, held = integer(0), ends = integer(0),
                pinned = matrix(0, 0L, n)))
  }
  # Links that depend on others (an additive model, say) are left free:
  # holding the others holds them.
  C <- do.call(rbind, lapply(cand, `[[`, "row"))
  q <- qr(t(C))
  cand <- cand[sort(q$pivot[seq_len(q$rank)])]
  C <- do.call(rbind, lapply(cand, `[[`, "row"))
  held <- vapply(cand, `[[`, 0L, "real")
  targets <- function(k) vapply(cand, function(cc) cc$targets[[k]], 0)
  mild <- .constrained_maximum(pobj, beta, .linear_constraint(C, targets(3L)), metric = metric)
  b <- if (is.finite(mild$logLik)) mild$beta else beta
  p <- .polished(pobj, b, C)
  b <- p$beta
  H <- p$hessian
  mu <- drop(solve(tcrossprod(C), C %*% pobj$gradient(b)))
  ends <- abs(mu) < 1e-6
  probe <- list(beta = b, hessian = H, held = held, ends = held[ends], pinned = C[!ends, , drop = FALSE])
  if (!any(ends)) return(probe)
  for (k in 1:2) {
    target <- ifelse(ends, targets(k), targets(3L))
    r <- .constrained_maximum(pobj, b, .linear_constraint(C, target), metric = metric)
    if (!is.finite(r$logLik)) next
    now <- vapply(.boundary_candidates(design, r$beta, index), `[[`, 0L, "real")
    if (!length(setdiff(now, held))) {
      p <- .polished(pobj, r$beta, C)
      probe$beta <- p$beta
      probe$hessian <- p$hessian
      return(probe)
    }
  }
  probe
}

# A maximum polished by a Newton step (.newton_polish), with the Hessian
# there. The Hessian made for the step is reused when the step is short
# (every coefficient moves by less than 0.1), which saves one Hessian per
# maximum: a direction along which the likelihood is flat (confounded) is
# flat at every point of the ridge, so it stays in the null space, and the
# other eigenvalues move by a share of the order of the step (at a link held
# at logit 5, the curvature v (1 - v) changes by the step times 1 - 2v),
# while the threshold that separates them (1e-6 of the largest) lies orders
# of magnitude away from both.
.polished <- function(pobj, beta, C) {
  H <- .hessian_beta(pobj, beta)
  b <- .newton_polish(pobj, beta, H, C)
  if (max(abs(b - beta), 0) >= 0.1) H <- .hessian_beta(pobj, b)
  list(beta = b, hessian = H)
}

# Eigenvectors of H with eigenvalues at most the threshold times the largest.
.near_null <- function(H) {
  e <- eigen(H, symmetric = TRUE)
  e$vectors[, e$values <= .eigen_threshold * max(e$values[[1]], .Machine$double.eps), drop = FALSE]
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

# ---- The analysis ----------------------------------------------------------

# Structural analysis at the probe, and what it means for the reals and
# coefficients at the optimum. H is the exact Hessian at the optimum.
.estimability <- function(design, ed, kind, H, beta, est, J, index, objective = NULL) {
  n <- length(beta)
  nr <- nrow(index)
  free <- index$how %in% c("estimated", "reference")
  onBoundary <- free & .boundary_real(index, est, design$R)
  onBoundary[is.na(onBoundary)] <- FALSE
  if (n == 0L) {
    return(list(K = 0L, eigenvalues = numeric(0), estimable = logical(0), confounded = character(0),
                unidentified = character(0), boundary = character(0),
                coefficients = data.frame(estimable = logical(0), note = character(0)),
                nullspace = matrix(0, 0L, 0L), probe = beta, threshold = .eigen_threshold,
                vcov = matrix(0, 0L, 0L), note = rep(NA_character_, nr), flatAtOptimum = matrix(0, 0L, 0L)))
  }
  if (!all(is.finite(H))) {
    return(list(K = n, eigenvalues = rep(NA_real_, n), estimable = rep(NA, n), confounded = character(0),
                unidentified = character(0), boundary = character(0),
                coefficients = data.frame(estimable = rep(NA, n), note = "Hessian not finite",
                                          row.names = design$betaNames),
                nullspace = matrix(0, n, 0L), probe = beta, threshold = .eigen_threshold,
                vcov = matrix(NA_real_, n, n), note = rep("Hessian not finite", nr),
                flatAtOptimum = matrix(0, n, 0L)))
  }
  pobj <- if (is.null(objective)) .poisson_objective(design, ed, kind) else
    .poisson_objective(design, ed, kind, objective)
  probe <- .probe_point(design, pobj, beta, index)
  # The links of reals on the boundary in their own right are known to lie
  # there: the analysis is made on the other directions, and they count as
  # estimable.
  pinned <- probe$pinned
  if (nrow(pinned)) {
    q <- qr(t(pinned))
    Zp <- qr.Q(q, complete = TRUE)[, -seq_len(q$rank), drop = FALSE]
  } else {
    Zp <- diag(n)
  }
  ep <- eigen(crossprod(Zp, probe$hessian %*% Zp), symmetric = TRUE)
  scaled <- ep$values / max(ep$values[[1]], .Machine$double.eps)
  ok <- scaled > .eigen_threshold
  K <- sum(ok) + n - ncol(Zp)
  Nul <- Zp %*% ep$vectors[, !ok, drop = FALSE]
  rownames(Nul) <- design$betaNames
  share <- function(G) {
    norm <- sqrt(rowSums(G^2))
    part <- if (ncol(Nul)) sqrt(rowSums((G %*% Nul)^2)) else numeric(nrow(G))
    ifelse(norm > 0, part / norm, 0)
  }

  # Names of the confounded sets, from the natural coordinates at the probe.
  confounded <- unidentified <- character(0)
  members <- character(0)
  if (ncol(Nul)) {
    nc <- .natural_coordinates(design)
    if (nrow(nc$rows)) {
      Z <- nc$jacobian(probe$beta)
      pinnedReal <- index$label[setdiff(probe$held, probe$ends)]
      moving <- which(share(Z) > .null_share & !nc$rows$label %in% pinnedReal)
      comp <- .matroid_components(Z[moving, , drop = FALSE] %*% Nul)
      # Sets in the order of the reals table, members likewise.
      pos <- match(nc$rows$label[moving], index$label)
      for (cc in unique(comp[order(pos)])) {
        lab <- unique(nc$rows$label[moving][comp == cc][order(pos[comp == cc])])
        if (length(lab) > 1L) {
          confounded <- c(confounded, paste(lab[[1]], "with", paste(lab[-1L], collapse = ", ")))
        } else {
          unidentified <- c(unidentified, lab)
        }
        members <- c(members, lab)
      }
    }
  }

  # Covariance at the optimum: g-inverse of the exact Hessian without its
  # n - K smallest directions and without those flat at the optimum.
  e <- eigen(H, symmetric = TRUE)
  keepOpt <- e$values / max(e$values[[1]], .Machine$double.eps) > .eigen_threshold
  keepOpt[seq_len(n) > K] <- FALSE
  Vk <- e$vectors[, keepOpt, drop = FALSE]
  V <- Vk %*% (t(Vk) / e$values[keepOpt])
  flatOpt <- e$vectors[, !keepOpt, drop = FALSE]
  shareOpt <- function(G) {
    norm <- sqrt(rowSums(G^2))
    part <- if (ncol(flatOpt)) sqrt(rowSums((G %*% flatOpt)^2)) else numeric(nrow(G))
    ifelse(norm > 0, part / norm, 0)
  }

  # Reals: estimable when their gradient at the probe keeps out of the
  # near-null space (the reals held inside are judged there, where their
  # links are no longer saturated). On the boundary: by value, or held
  # inside for the probe with their link direction flat at the optimum.
  Jp <- .real_jacobian(design, probe$beta)
  moves <- share(Jp) > .null_share
  held <- seq_len(nr) %in% probe$held
  pinnedReal <- held & !seq_len(nr) %in% probe$ends
  boundary <- free & (pinnedReal | ((onBoundary | (held & shareOpt(Jp) > .null_share)) & !moves))
  note <- ifelse(boundary, "boundary", ifelse(index$label %in% members & moves, "confounded",
                 ifelse(moves, "not estimable", NA_character_)))

  # Coefficients: in the near-null space at the probe, or along a direction
  # left out at the optimum (a saturated boundary).
  unit <- diag(n)
  inNull <- share(unit) > .null_share
  outOpt <- shareOpt(unit) > .null_share
  coefs <- data.frame(estimable = !inNull & !outOpt,
                      note = ifelse(inNull, "confounded", ifelse(outOpt, "boundary", NA_character_)),
                      row.names = design$betaNames, stringsAsFactors = FALSE)

  list(K = K, eigenvalues = scaled, estimable = keepOpt, confounded = confounded, unidentified = unidentified,
       boundary = index$label[note %in% "boundary"], coefficients = coefs, nullspace = Nul,
       probe = stats::setNames(probe$beta, design$betaNames), threshold = .eigen_threshold, vcov = V,
       note = note, flatAtOptimum = flatOpt)
}
