# Inference at the optimum: the Hessian, the estimable parameters, the
# covariance of the coefficients and of the reals, AICc.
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
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds, model = list(Phi = ~time, p = ~time))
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
.hessian_beta <- function(objective, beta) {
  n <- length(beta)
  if (n == 0L) return(matrix(0, 0L, 0L))
  if (objective$kind == "analytic") {
    H <- .central_differences(objective$gradient, beta, 1e-5)
    return((H + t(H)) / 2)
  }
  f <- objective$value
  h <- 1e-4 * pmax(1, abs(beta))
  H <- matrix(NA_real_, n, n)
  f0 <- f(beta)
  for (i in seq_len(n)) {
    ei <- replace(numeric(n), i, h[i])
    H[i, i] <- (f(beta + ei) - 2 * f0 + f(beta - ei)) / h[i]^2
    if (i > 1L) for (j in seq_len(i - 1L)) {
      ej <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (f(beta + ei + ej) - f(beta + ei - ej) - f(beta - ei + ej) +
                               f(beta - ei - ej)) / (4 * h[i] * h[j])
    }
  }
  H
}

# ---- The Poisson form of the likelihood ------------------------------------

# Each group's kinds with no history: the library then returns N log P0.
.empty_engine_data <- function(ed) {
  lapply(ed, function(ka) {
    ka$hists <- lapply(ka$hists, function(h) h[0L, , drop = FALSE])
    ka$freqs <- lapply(ka$freqs, function(f) integer(0))
    ka$entry <- integer(0)
    ka
  })
}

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

# L0 = N_g log P0_g of group g and its gradient with respect to beta: the
# engine on no history, for the model seen as group g alone (each group's
# part is needed apart). `states` holds the engine's state of each group,
# built once.
.group_alone <- function(design, g) {
  one <- design
  one$nGroup <- 1L
  one$maps <- design$maps[g]
  one
}

.unseen_gradient <- function(design, ed0, beta, g, states) {
  .loglik_gradient_beta(.group_alone(design, g), ed0[g], beta, state = states[[g]])
}

# The objective -logL of the Poisson form, in the layout of .objective():
# value, gradient (analytic: the library's gradient on the data and on no
# data; numeric: central differences), kind.
.poisson_objective <- function(design, ed, kind) {
  ed0 <- .empty_engine_data(ed)
  exact <- .objective(design, ed, kind)
  # The engine's state of each group alone on no history, built once.
  states0 <- lapply(seq_len(design$nGroup), function(g) .engine_state(.group_alone(design, g), ed0[g]))
  Npar <- design$params$N
  shift <- function(beta, gradient) {
    total <- 0
    grad <- numeric(design$npar)
    for (g in seq_len(design$nGroup)) {
      cell <- design$maps[[g]]$N
      R <- design$R[[g]]
      N <- if (Npar$estimated[[cell]]) R + exp(sum(Npar$X[cell, ] * beta[Npar$beta])) else Npar$fixed[[cell]]
      if (!is.finite(N)) return(list(value = NA_real_))
      if (gradient) {
        e <- .unseen_gradient(design, ed0, beta, g, states0)
        L0 <- e$value
      } else {
        L0 <- .loglik_beta(.group_alone(design, g), ed0[g], beta, state = states0[[g]])
      }
      term <- .poisson_term(N, R, L0)
      total <- total + term$value
      if (gradient) {
        # N_g = R_g + exp(x'beta): dN/dbeta = (N - R) x.
        dNdb <- numeric(design$npar)
        if (Npar$estimated[[cell]]) dNdb[Npar$beta] <- (N - R) * Npar$X[cell, ]
        grad <- grad + term$dN * dNdb + term$dL0 * e$gradient
      }
    }
    list(value = total, gradient = grad)
  }
  value <- function(beta) {
    v <- exact$value(beta)
    if (!is.finite(v)) return(Inf)
    s <- shift(beta, FALSE)$value
    if (is.finite(s)) v - s else Inf
  }
  analytic <- function(beta) exact$gradient(beta) - shift(beta, TRUE)$gradient
  differences <- function(beta) drop(.central_differences(value, beta, 1e-6))
  list(value = value, gradient = if (kind == "analytic") analytic else differences, kind = kind,
       count = exact$count)
}

# ---- Reals and their coordinates -------------------------------------------

# The reals as one vector: the distinct reals of every parameter, in order.
.distinct_reals <- function(design, reals) {
  unlist(lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    reals[[nm]][!duplicated(par$real)]
  }), use.names = FALSE)
}

# The class weights of a one-class model are 1 by definition.
.reported_parameters <- function(design) if (design$nClass > 1L) .parameters else setdiff(.parameters, "pi")

# Jacobian of the distinct reals with respect to beta (no library call:
# links and model matrices only).
.real_jacobian <- function(design, beta) {
  .central_differences(function(b) .distinct_reals(design, .real_cells(design, b)), beta, 1e-6)
}

# The distinct reals: one row per distinct real of each parameter, with how
# it is determined and the first cell that carries it.
.real_index <- function(design) {
  do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    first <- !duplicated(par$real)
    how <- ifelse(par$structural, "interval 0", ifelse(!is.na(par$fixed), "fixed",
                  ifelse(par$baseline, "reference", "estimated")))
    data.frame(parameter = nm, label = par$label[first], how = how[first], group = par$index$g[first],
               cell = which(first), stringsAsFactors = FALSE)
  }))
}

# Natural coordinates for naming the confounded parameters: the logit of
# every estimated Phi and p, and log(N_g share) for every free cell of pent
# and pi in every group, i.e. the log of the expected number of animals
# entering at an occasion (or in a class). In these coordinates each
# confounded set of the time-dependent model moves alone, while the shares
# themselves all move with N. A group whose entries are all fixed has its N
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
  value <- function(beta) {
    reals <- .real_cells(design, beta)
    vapply(seq_len(nrow(rows)), function(i) {
      v <- reals[[rows$parameter[i]]][rows$cell[i]]
      switch(rows$parameter[i], Phi = , p = stats::qlogis(v), N = log(v),
             log(v * reals$N[[rows$group[i]]]))
    }, 0)
  }
  list(rows = rows, value = value)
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
    b <- .newton_polish(pobj, r$beta, .hessian_beta(pobj, r$beta), NULL)
    return(list(beta = b, hessian = .hessian_beta(pobj, b), held = integer(0), ends = integer(0),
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
  b <- .newton_polish(pobj, b, .hessian_beta(pobj, b), C)
  H <- .hessian_beta(pobj, b)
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
      probe$beta <- .newton_polish(pobj, r$beta, .hessian_beta(pobj, r$beta), C)
      probe$hessian <- .hessian_beta(pobj, probe$beta)
      return(probe)
    }
  }
  probe
}

# One Newton step on the free directions (those that keep C beta fixed),
# through the generalised inverse of the Hessian there: it takes an
# optimiser's stopping point to the stationary point to rounding.
.newton_polish <- function(objective, beta, H, C) {
  if (!all(is.finite(H))) return(beta)
  g <- objective$gradient(beta)
  if (!all(is.finite(g))) return(beta)
  Z <- if (is.null(C) || !nrow(C)) diag(length(beta)) else {
    q <- qr(t(C))
    qr.Q(q, complete = TRUE)[, -seq_len(q$rank), drop = FALSE]
  }
  if (!ncol(Z)) return(beta)
  e <- eigen(crossprod(Z, H %*% Z), symmetric = TRUE)
  keep <- e$values > 1e-10 * max(e$values[[1]], .Machine$double.eps)
  if (!any(keep)) return(beta)
  U <- e$vectors[, keep, drop = FALSE]
  step <- -drop(Z %*% (U %*% (crossprod(U, crossprod(Z, g)) / e$values[keep])))
  b <- beta + step
  if (objective$value(b) <= objective$value(beta) + 1e-9) b else beta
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
.estimability <- function(design, ed, kind, H, beta, est, J, index) {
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
  pobj <- .poisson_objective(design, ed, kind)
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
  # Every direction pinned (all reals on the boundary, as when every animal
  # is caught at every occasion): nothing is left to analyse.
  ep <- if (ncol(Zp)) eigen(crossprod(Zp, probe$hessian %*% Zp), symmetric = TRUE) else
    list(values = numeric(0), vectors = matrix(0, 0L, 0L))
  scaled <- ep$values / max(ep$values[1L], .Machine$double.eps, na.rm = TRUE)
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
      Z <- .central_differences(nc$value, probe$beta, 1e-6)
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

# Wald intervals on the link scale, back-transformed.
.real_table <- function(design, index, est, se) {
  z <- stats::qnorm(0.975)
  isN <- index$parameter == "N"
  Rfull <- ifelse(isN, design$R[index$group], 0)
  eta <- seEta <- numeric(length(est))
  eta[isN] <- log(pmax(est[isN] - Rfull[isN], 0))
  seEta[isN] <- se[isN] / pmax(est[isN] - Rfull[isN], 0)
  eta[!isN] <- stats::qlogis(est[!isN])
  seEta[!isN] <- se[!isN] / (est[!isN] * (1 - est[!isN]))
  back <- function(v) ifelse(isN, Rfull + exp(v), stats::plogis(v))
  data.frame(index[c("parameter", "label", "how", "group")], estimate = est, se = se,
             lcl = back(eta - z * seEta), ucl = back(eta + z * seEta), stringsAsFactors = FALSE)
}

# Directions of the coefficients along which a quantity has no SE: the
# near-null space at the probe (confounded) and the directions of the
# Hessian at the optimum left out of the covariance (flat at a saturated
# boundary), as one orthonormal basis (npar x d).
.flat_directions <- function(fit) {
  ea <- fit$estimability
  n <- length(fit$coefficients)
  parts <- ea$nullspace
  if (length(ea$estimable) == n && any(!ea$estimable) && all(is.finite(fit$hessian))) {
    e <- eigen(fit$hessian, symmetric = TRUE)
    parts <- cbind(parts, e$vectors[, !ea$estimable, drop = FALSE])
  }
  if (is.null(parts) || !ncol(parts)) return(matrix(0, n, 0L))
  s <- svd(parts)
  s$u[, s$d > 1e-6 * s$d[[1]], drop = FALSE]
}

# Small-sample AIC (Hurvich and Tsai 1989) with K estimable parameters and
# effective sample size n, the number of animals seen; QAICc divides the
# log-likelihood by c-hat and counts c-hat as one more parameter (Burnham
# and Anderson 2002, p. 69).
.aicc <- function(logLik, K, n, chat = 1) {
  if (chat > 1) K <- K + 1L
  -2 * logLik / chat + 2 * K + if (n - K - 1 > 0) 2 * K * (K + 1) / (n - K - 1) else NA_real_
}

# Animals seen, every history kind included: the effective sample size.
.animals_seen <- function(data) {
  sum(vapply(data$groups, function(g) sum(vapply(g$kinds, function(k) sum(k$freq), 0L)), 0L))
}

.finish_fit <- function(call, data, design, ed, objective, beta, best, runs, chat, say) {
  names(beta) <- design$betaNames
  ll <- -objective$value(beta)
  index <- .real_index(design)
  reals <- .real_cells(design, beta)
  est <- .distinct_reals(design, reals)
  J <- .real_jacobian(design, beta)
  H <- matrix(NA_real_, design$npar, design$npar)
  if (is.finite(ll)) {
    say("Hessian by central differences of the ", objective$kind, " gradient")
    H <- .hessian_beta(objective, beta)
  }
  dimnames(H) <- list(design$betaNames, design$betaNames)
  say("estimable parameters")
  ea <- .estimability(design, ed, objective$kind, H, beta, est, J, index)
  V <- ea$vcov * chat
  dimnames(V) <- list(design$betaNames, design$betaNames)
  se <- sqrt(pmax(0, diag(J %*% V %*% t(J))))
  why <- ifelse(index$how %in% c("fixed", "interval 0"), index$how, ea$note)
  se[!is.na(why)] <- NA_real_
  realTable <- .real_table(design, index, est, se)
  realTable$note <- why
  # nlminb stops with "singular" or "false" convergence on a flat direction
  # (confounded parameters, a saturated boundary). The fit has converged in
  # everything estimable when a Newton step on the estimable directions
  # would gain less than 1e-4 in log-likelihood.
  gain <- NA_real_
  if (is.finite(ll) && design$npar) {
    g <- objective$gradient(beta)
    gain <- 0.5 * sum(g * (ea$vcov %*% g))
  }
  flat <- ea$K < design$npar || length(ea$boundary) || ncol(ea$flatAtOptimum) > 0L
  explained <- !best$converged && grepl("singular|false", best$message) && flat &&
    is.finite(gain) && gain < 1e-4
  converged <- is.finite(ll) && (best$converged || explained)
  n <- .animals_seen(data)
  K <- ea$K
  note <- NULL
  if (explained) {
    note <- sprintf("the optimiser stopped on a flat direction (%s); the estimable part has converged",
                    paste(c(if (length(ea$confounded) || length(ea$unidentified)) "confounded parameters",
                            if (length(ea$boundary) || ea$K == design$npar) "estimates on the boundary"),
                          collapse = ", "))
  }
  structure(list(
    call = call, data = data, model = design, coefficients = beta, logLik = ll, K = K, npar = design$npar,
    nobs = n, AICc = .aicc(ll, K, n), QAICc = .aicc(ll, K, n, chat), chat = chat, vcov = V, hessian = H,
    estimability = ea[c("K", "eigenvalues", "estimable", "confounded", "unidentified", "boundary",
                        "coefficients", "nullspace", "probe", "threshold")],
    reals = realTable, jacobian = J, converged = converged, message = best$message, note = note,
    gradient = objective$kind, evaluations = sum(vapply(runs, function(r) r$evaluations, 0L)),
    starts = vapply(runs, function(r) -r$value, 0)
  ), class = "cohmix_fit")
}
