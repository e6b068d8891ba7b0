# Inference at the optimum: the Hessian, the estimable parameters, the
# covariance of the coefficients and of the reals, AICc.
#
# The fully time-dependent superpopulation model is partly confounded (the
# first capture with the first entry, the last survival with the last
# capture and entry), and estimates on the boundary (a probability at 0 or
# 1, an entry probability at 0) leave the likelihood flat along their link
# scale. Both show as near-zero eigenvalues of the Hessian with respect to
# the coefficients. The coefficients are therefore analysed in the
# eigenbasis of the Hessian: the directions with a scaled eigenvalue above
# the threshold are estimable and counted in K; the covariance is the
# generalised inverse restricted to them; a real parameter whose linear
# predictor moves along a near-null direction has no SE.

#' Estimable parameters of a fit
#'
#' The rule by which [cohmix_fit()] counts the estimable parameters K. Let
#' \eqn{\lambda_1 \ge \dots \ge \lambda_m} be the eigenvalues of the Hessian
#' of \eqn{-\log L} with respect to the coefficients at the optimum. A
#' direction is estimable when \eqn{\lambda_i > \epsilon \lambda_1} with
#' \eqn{\epsilon = 10^{-6}}; K is the number of such directions. The
#' covariance of the coefficients is
#' \eqn{\sum_{i \le K} v_i v_i^\top / \lambda_i} (a generalised inverse on the
#' estimable subspace). A real parameter is estimable when its gradient with
#' respect to the coefficients has less than 1\% of its norm in the
#' near-null space; otherwise its SE is `NA`, with the reason: confounded
#' (with the other reals that move along the same near-null direction) or on
#' the boundary (a probability within 1e-5 of 0 or 1, an entry probability
#' or class weight below 1e-6).
#'
#' @param fit a `cohmix_fit` object.
#' @return A list: `K`, `eigenvalues` (scaled by the largest), `estimable`
#'   (logical per eigen-direction), `confounded` (character vector of the
#'   groups of reals that are confounded, e.g. `"p[1] with pent[1]"`) and
#'   `boundary` (labels of reals on the boundary).
#' @references Catchpole, E. A. and Morgan, B. J. T. (1997) Detecting
#'   parameter redundancy. *Biometrika* 84, 187--196.
#' @examples
#' dipper <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
#' fit <- cohmix_fit(dipper, model = list(Phi = ~time, p = ~time))
#' cohmix_estimability(fit)
#' @export
cohmix_estimability <- function(fit) {
  if (!inherits(fit, "cohmix_fit")) stop("'fit' must be a cohmix_fit object", call. = FALSE)
  fit$estimability
}

.eigen_threshold <- 1e-6

# Hessian of -logL with respect to beta: central differences of the analytic
# gradient (2 npar gradient calls), or second differences of the value.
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

# The distinct reals: one row per distinct real of each parameter, with its
# design data (columns that vary within a distinct real are left blank) and
# how it is determined.
.real_index <- function(design) {
  do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    first <- !duplicated(par$real)
    how <- ifelse(par$structural, "interval 0", ifelse(!is.na(par$fixed), "fixed",
                  ifelse(par$baseline, "reference", "estimated")))
    data.frame(parameter = nm, label = par$label[first], how = how[first], group = par$index$g[first],
               stringsAsFactors = FALSE)
  }))
}

.boundary_real <- function(index, est) {
  out <- ifelse(index$parameter %in% c("Phi", "p"), est < 1e-5 | est > 1 - 1e-5,
                ifelse(index$parameter %in% c("pent", "pi"), est < 1e-6, FALSE))
  out & index$how %in% c("estimated", "reference") & !is.na(out)
}

# Eigen analysis of H: K, the generalised inverse, and the reals that lie in
# the near-null space.
.estimability <- function(design, H, beta, est, J, index) {
  n <- length(beta)
  empty <- list(K = 0L, eigenvalues = numeric(0), estimable = logical(0), confounded = character(0),
                boundary = character(0), vcov = matrix(0, 0L, 0L), realOK = rep(TRUE, length(est)))
  if (n == 0L) return(empty)
  if (!all(is.finite(H))) {
    return(list(K = n, eigenvalues = rep(NA_real_, n), estimable = rep(NA, n), confounded = character(0),
                boundary = character(0), vcov = matrix(NA_real_, n, n),
                realOK = rep(FALSE, length(est))))
  }
  e <- eigen(H, symmetric = TRUE)
  top <- max(e$values[[1]], .Machine$double.eps)
  scaled <- e$values / top
  ok <- scaled > .eigen_threshold
  Vk <- e$vectors[, ok, drop = FALSE]
  V <- Vk %*% (t(Vk) / e$values[ok])
  Nul <- e$vectors[, !ok, drop = FALSE]
  # Share of each real's gradient in the near-null space.
  norm <- sqrt(rowSums(J^2))
  nullPart <- if (ncol(Nul)) sqrt(rowSums((J %*% Nul)^2)) else numeric(nrow(J))
  realOK <- norm == 0 | nullPart <= 0.01 * norm | !index$how %in% c("estimated", "reference")
  onBoundary <- .boundary_real(index, est)
  confounded <- character(0)
  if (ncol(Nul)) {
    # Reals tied together by the near-null space: connected components of
    # the projections of their link-scale gradients on it.
    moving <- which(!realOK & !onBoundary)
    if (length(moving)) {
      A <- J[moving, , drop = FALSE] %*% Nul
      A <- A / pmax(sqrt(rowSums(A^2)), 1e-300)
      link <- abs(A %*% t(A)) > 0.2
      comp <- rep(NA_integer_, length(moving))
      for (i in seq_along(moving)) {
        if (!is.na(comp[i])) next
        todo <- i
        comp[i] <- i
        while (length(todo)) {
          j <- todo[[1]]
          todo <- todo[-1L]
          new <- which(link[j, ] & is.na(comp))
          comp[new] <- i
          todo <- c(todo, new)
        }
      }
      labels <- index$label[moving]
      confounded <- vapply(split(labels, comp), function(l) paste(l, collapse = " with "), "")
      names(confounded) <- NULL
    }
  }
  list(K = sum(ok), eigenvalues = scaled, estimable = ok, confounded = confounded,
       boundary = index$label[!realOK & onBoundary], vcov = V, realOK = realOK,
       onBoundary = onBoundary)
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
  data.frame(index, estimate = est, se = se, lcl = back(eta - z * seEta), ucl = back(eta + z * seEta),
             stringsAsFactors = FALSE)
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
  ea <- .estimability(design, H, beta, est, J, index)
  V <- ea$vcov * chat
  dimnames(V) <- list(design$betaNames, design$betaNames)
  se <- sqrt(pmax(0, diag(J %*% V %*% t(J))))
  why <- ifelse(index$how != "estimated" & index$how != "reference", index$how,
                ifelse(ea$realOK, NA_character_, ifelse(ea$onBoundary, "boundary", "not estimable")))
  se[!is.na(why)] <- NA_real_
  realTable <- .real_table(design, index, est, se)
  realTable$note <- why
  # A flat direction of a confounded model is the only cause of nlminb's
  # "singular" and "false" convergence messages that the analysis explains;
  # the fit then converged in everything that is estimable.
  gradNorm <- if (objective$kind == "analytic" && design$npar) {
    g <- objective$gradient(beta)
    Vk <- if (ncol(ea$vcov)) sqrt(sum((g %*% ea$vcov) * g)) else 0
    Vk
  } else NA_real_
  explained <- !best$converged && grepl("singular|false", best$message) &&
    ea$K < design$npar && (is.na(gradNorm) || gradNorm < 1e-3)
  converged <- is.finite(ll) && (best$converged || explained)
  n <- sum(design$R)
  K <- ea$K
  aicc <- function(l) -2 * l + 2 * K + if (n - K - 1 > 0) 2 * K * (K + 1) / (n - K - 1) else NA_real_
  structure(list(
    call = call, data = data, model = design, coefficients = beta, logLik = ll, K = K, npar = design$npar,
    nobs = n, AICc = aicc(ll), QAICc = aicc(ll / chat), chat = chat, vcov = V, hessian = H,
    estimability = ea[c("K", "eigenvalues", "estimable", "confounded", "boundary")], reals = realTable,
    jacobian = J, converged = converged, message = best$message,
    note = if (explained) "the optimiser stopped on a flat direction of confounded parameters" else NULL,
    gradient = objective$kind, evaluations = sum(vapply(runs, function(r) r$evaluations, 0L)),
    starts = vapply(runs, function(r) -r$value, 0)
  ), class = "cohmix_fit")
}
