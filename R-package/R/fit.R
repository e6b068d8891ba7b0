# Maximum-likelihood fit of the superpopulation model.

#' Fit the superpopulation model by maximum likelihood
#'
#' @param data a `cohmix_data` object, or anything `cohmix_data()` accepts.
#' @param survival,capture "constant" or "time" (one value per occasion).
#' @param by_entry `TRUE` to let survival and capture depend on the entry
#'   occasion as well, or one of "survival", "capture".
#' @param nClass number of mixture classes; classes always differ in capture.
#' @param class_survival classes differ in survival too.
#' @param starts `NULL` (automatic), or a working-scale start vector, or a
#'   list of them.
#' @param n_starts number of starts for mixtures (the first is always the
#'   one-class estimate with equal classes, so a mixture fit never ends below
#'   the one-class fit).
#' @param method "nlminb" or "BFGS" (`optim`).
#' @param trace print progress.
#' @param control passed to the optimiser.
#' @param seed seed of the random starts (the caller's random stream is left
#'   as it was).
#' @return an object of class `cohmix_fit`.
cohmix_fit <- function(data, survival = c("constant", "time"),
                       capture = c("constant", "time"), by_entry = FALSE,
                       nClass = 1L, class_survival = FALSE, starts = NULL,
                       n_starts = if (nClass > 1L) 6L else 1L,
                       method = c("nlminb", "BFGS"), trace = TRUE,
                       control = list(), seed = 1L) {
  call <- match.call()
  survival <- match.arg(survival)
  capture <- match.arg(capture)
  method <- match.arg(method)
  if (!inherits(data, "cohmix_data")) data <- cohmix_data(data)
  if (!is.numeric(nClass) || length(nClass) != 1L || is.na(nClass) || nClass < 1 ||
      nClass != round(nClass)) {
    stop("'nClass' must be a whole number >= 1", call. = FALSE)
  }
  nClass <- as.integer(nClass)
  if (!is.logical(class_survival) || length(class_survival) != 1L || is.na(class_survival)) {
    stop("'class_survival' must be TRUE or FALSE", call. = FALSE)
  }
  if (data$R < 1L) stop("the data hold no animal of the superpopulation", call. = FALSE)
  nOcc <- as.integer(data$nOcc)
  model <- .fit_model(nOcc, data$R, survival, capture, by_entry, nClass,
                      class_survival && nClass > 1L)
  say <- function(...) if (isTRUE(trace)) message(...)
  say(sprintf("Fitting %s", .model_label(model)))

  if (is.null(starts)) {
    if (nClass == 1L) {
      starts <- list(.start_single(data, model))
    } else {
      # The one-class model with the same survival and capture structure
      # gives the common centre of all mixture starts.
      base <- .fit_model(nOcc, data$R, survival, capture, by_entry, 1L, FALSE)
      run <- .optimise(function(theta) .negll(data, base, theta),
                       .start_single(data, base), method, control, say)
      say(sprintf("  one-class fit for the mixture starts: logLik %.4f", -run$value))
      starts <- .mixture_starts(base, run$par, model, n_starts, seed)
    }
  }
  if (is.numeric(starts)) starts <- list(starts)
  for (s in starts) {
    if (!is.numeric(s) || length(s) != model$npar) {
      stop(sprintf("a start must be a numeric vector of length %d (working scale)",
                   model$npar), call. = FALSE)
    }
  }

  negll <- function(theta) .negll(data, model, theta)

  runs <- vector("list", length(starts))
  for (i in seq_along(starts)) {
    runs[[i]] <- .optimise(negll, starts[[i]], method, control, say)
    say(sprintf("  start %d/%d: logLik %.4f after %d evaluations%s", i, length(starts),
                -runs[[i]]$value, runs[[i]]$evaluations,
                if (runs[[i]]$converged) "" else paste0(" (not converged: ", runs[[i]]$message, ")")))
  }
  values <- vapply(runs, function(r) r$value, numeric(1))
  if (all(!is.finite(values))) {
    warning("the fit failed: the log-likelihood is not finite at any start", call. = FALSE)
    best <- runs[[1L]]
  } else {
    best <- runs[[which.min(values)]]
  }
  theta <- .order_classes(model, best$par)
  .finish_fit(call, data, model, theta, best, runs, negll, say)
}

# One call of the optimiser, returning a common shape.
.optimise <- function(negll, start, method, control, say = function(...) NULL) {
  count <- 0L
  best <- Inf
  f <- function(theta) {
    count <<- count + 1L
    v <- negll(theta)
    if (v < best) best <<- v
    # A sign of life on long fits (many occasions, poorly identified
    # models); the dipper models need a few hundred evaluations per start.
    if (count %% 2000L == 0L) say(sprintf("    ... %d evaluations, best logLik so far %.4f", count, -best))
    v
  }
  v0 <- f(start)
  if (!is.finite(v0)) {
    return(list(par = start, value = Inf, converged = FALSE, evaluations = count,
                message = "log-likelihood not finite at the start"))
  }
  # Never hand back a point worse than the start: the mixture guarantee
  # (never below the one-class fit) rests on it.
  no_worse <- function(o) {
    if (!(o$value <= v0)) {
      o$par <- start
      o$value <- v0
    }
    o
  }
  if (method == "nlminb") {
    ctl <- utils::modifyList(list(eval.max = 2000L, iter.max = 1000L), control)
    o <- stats::nlminb(start, f, gradient = function(theta) .gradient(f, theta), control = ctl)
    no_worse(list(par = o$par, value = o$objective, converged = o$convergence == 0L,
                  evaluations = count, message = o$message))
  } else {
    ctl <- utils::modifyList(list(maxit = 1000L, reltol = 1e-10), control)
    # BFGS needs finite values at every trial point; a large finite value
    # pushes it back from regions where the likelihood underflows.
    g <- function(theta) {
      v <- f(theta)
      if (is.finite(v)) v else 1e300
    }
    o <- stats::optim(start, g, function(theta) .gradient(g, theta), method = "BFGS",
                      control = ctl)
    no_worse(list(par = o$par, value = o$value, converged = o$convergence == 0L,
                  evaluations = count, message = if (is.null(o$message)) "" else o$message))
  }
}

.loglik_at <- function(data, model, theta) {
  par <- .natural_arrays(model, theta)
  # A step far out on the log(N - R) scale overflows N to Inf: that point is
  # infeasible for the optimizer, not an error of the caller.
  if (!all(is.finite(theta)) || !is.finite(par$N)) return(-Inf)
  cohmix_loglik(data, N = par$N, entryProb = par$entryProb, survival = par$survival,
                capture = par$capture, classProb = par$classProb)
}

.negll <- function(data, model, theta) {
  v <- .loglik_at(data, model, theta)
  if (is.finite(v)) -v else Inf
}

.model_label <- function(model) {
  lab <- function(kind, entry) paste0(kind, if (entry) " x entry" else "")
  sprintf("Phi(%s) p(%s), %d class%s%s", lab(model$survival, model$by_entry[["survival"]]),
          lab(model$capture, model$by_entry[["capture"]]), model$nClass,
          if (model$nClass > 1L) "es" else "",
          if (model$nClass > 1L) {
            if (model$class_survival) " (class-specific survival and capture)"
            else " (class-specific capture)"
          } else "")
}

# Starting values of the one-class model from simple summaries of the
# histories: capture from the captures between first and last capture
# (where the animal is known to be present), survival from the share of
# animals seen again, entries from the first captures, N from R / (1 - P0).
.start_single <- function(data, model) {
  nOcc <- model$nOcc
  rows <- .superpop_rows(data)
  cap <- rows$cap
  w <- rows$freq
  seen <- rowSums(cap) > 0
  cap <- cap[seen, , drop = FALSE]
  w <- w[seen]
  f <- max.col(cap, ties.method = "first")
  l <- nOcc + 1L - max.col(cap[, nOcc:1, drop = FALSE], ties.method = "first")
  span <- l - f
  p0 <- if (sum(w * span) > 0) sum(w * (rowSums(cap) - 1)) / sum(w * span) else 0.3
  p0 <- min(max(p0, 0.05), 0.95)
  # Share of animals first caught before the last occasion that are seen
  # again, against its value under constant survival phi and capture p0.
  rel <- f < nOcc
  phi0 <- 0.6
  if (any(rel) && nOcc > 1L) {
    again <- sum(w[rel] * (l[rel] > f[rel])) / sum(w[rel])
    left <- nOcc - f[rel]
    share <- function(phi) {
      q <- phi * (1 - p0)
      sum(w[rel] * vapply(left, function(m) sum(q^(seq_len(m) - 1L)) * phi * p0, 0)) / sum(w[rel])
    }
    if (again > share(0.05) && again < share(0.98)) {
      phi0 <- stats::uniroot(function(phi) share(phi) - again, c(0.05, 0.98))$root
    } else if (again >= share(0.98)) {
      phi0 <- 0.95
    } else {
      phi0 <- 0.1
    }
  }
  newcomers <- tabulate(f, nOcc) + 0.5
  pent0 <- newcomers / sum(newcomers)
  theta <- numeric(model$npar)
  pos <- model$pos
  theta[pos$entry] <- log(pent0[-1L] / pent0[1L])
  theta[pos$survival] <- stats::qlogis(phi0)
  theta[pos$capture] <- stats::qlogis(p0)
  theta[pos$logNR] <- 0
  par <- .natural_arrays(model, theta)
  T0 <- .path_terms(matrix(FALSE, 1L, nOcc), 0L, nOcc, par$entryProb, par$survival,
                    par$capture, par$classProb)
  P0 <- sum(T0)
  theta[pos$logNR] <- log(max(model$R * P0 / (1 - P0), 1))
  theta
}

# Starts of a mixture, all centred on the one-class estimate `bp` (model `bm`):
# first the one-class estimate itself with identical classes (its
# log-likelihood equals the one-class maximum), then classes spread apart
# on the logit scale of capture (and survival), then random spreads.
.mixture_starts <- function(bm, bp, model, n_starts, seed) {
  K <- model$nClass
  centre <- numeric(model$npar)
  pos <- model$pos
  centre[pos$logNR] <- bp[bm$pos$logNR]
  centre[pos$entry] <- bp[bm$pos$entry]
  centre[pos$survival] <- rep(bp[bm$pos$survival], model$sClasses)
  centre[pos$capture] <- rep(bp[bm$pos$capture], K)
  spread <- function(theta, d, weights, jitter = NULL) {
    off <- seq(-d, d, length.out = K)
    theta[pos$capture] <- theta[pos$capture] + rep(off, each = model$nP)
    if (model$class_survival) {
      theta[pos$survival] <- theta[pos$survival] + rep(off / 2, each = model$nS)
    }
    if (!is.null(jitter)) theta <- theta + jitter
    theta[pos$class] <- log(weights[-1L] / weights[1L])
    # Classes with lower capture hide more unseen animals: start N a bit
    # higher so the start is not far on the wrong side.
    theta[pos$logNR] <- theta[pos$logNR] + 0.2 * d
    theta
  }
  starts <- list(centre)
  fixed <- list(list(1, rep(1 / K, K)), list(2, rep(1 / K, K)),
                list(1.5, c(0.7, rep(0.3 / (K - 1L), K - 1L))),
                list(1.5, c(rep(0.3 / (K - 1L), K - 1L), 0.7)))
  for (fx in fixed) {
    if (length(starts) >= n_starts) break
    starts[[length(starts) + 1L]] <- spread(centre, fx[[1L]], fx[[2L]])
  }
  if (length(starts) < n_starts) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
    while (length(starts) < n_starts) {
      w <- stats::rgamma(K, 2)
      jit <- stats::rnorm(model$npar, sd = 0.2)
      starts[[length(starts) + 1L]] <- spread(centre, stats::runif(1, 0.5, 3), w / sum(w), jit)
    }
  }
  starts
}

# Mixture classes are exchangeable: report them in increasing order of mean
# capture probability so that repeated fits label them alike.
.order_classes <- function(model, theta) {
  K <- model$nClass
  if (K < 2L) return(theta)
  pos <- model$pos
  capm <- matrix(theta[pos$capture], model$nP, K)
  o <- order(colMeans(stats::plogis(capm)))
  if (identical(o, seq_len(K))) return(theta)
  theta[pos$capture] <- as.vector(capm[, o])
  if (model$class_survival) {
    theta[pos$survival] <- as.vector(matrix(theta[pos$survival], model$nS, K)[, o])
  }
  eta <- c(0, theta[pos$class])[o]
  theta[pos$class] <- eta[-1L] - eta[1L]
  theta
}

.finish_fit <- function(call, data, model, theta, best, runs, negll, say) {
  ll <- -negll(theta)
  ok <- is.finite(ll)
  converged <- ok && best$converged
  H <- NULL
  V <- NULL
  hess_ok <- FALSE
  boundary <- .at_boundary(model, theta)
  if (ok) {
    say("  Hessian")
    H <- .hessian(negll, theta)
    dimnames(H) <- list(.working_names(model), .working_names(model))
    V <- .invert_pd(H)
    hess_ok <- !is.null(V)
    if (hess_ok) {
      boundary[] <- FALSE
    } else if (any(boundary)) {
      # A probability estimated at 0 or 1 (typical of mixtures: a class
      # caught on every occasion) leaves the likelihood flat along its
      # logit, so the full Hessian is singular. The usual remedy: hold the
      # boundary parameters fixed and invert the Hessian of the others;
      # their SEs, and those of derived quantities, are then conditional
      # on the boundary values.
      Vi <- .invert_pd(H[!boundary, !boundary, drop = FALSE])
      if (!is.null(Vi)) {
        V <- matrix(0, model$npar, model$npar)
        V[!boundary, !boundary] <- Vi
      }
    }
  }
  if (!is.null(V)) {
    dimnames(V) <- list(.working_names(model), .working_names(model))
  } else {
    V <- matrix(NA_real_, model$npar, model$npar,
                dimnames = list(.working_names(model), .working_names(model)))
  }
  est <- .natural_vector(model, theta)
  J <- .jacobian(function(x) .natural_vector(model, x), theta)
  Vn <- J %*% V %*% t(J)
  dimnames(Vn) <- list(names(est), names(est))
  if (!ok) {
    warning("the fit failed: the log-likelihood is not finite at the estimates", call. = FALSE)
  } else if (!converged) {
    hint <- if (grepl("singular", best$message))
      " - typical of a model whose parameters the data cannot all separate" else ""
    warning(sprintf("the optimiser did not converge (%s); the estimates are not reliable%s",
                    best$message, hint), call. = FALSE)
  } else if (!hess_ok && !all(is.finite(V))) {
    warning("the Hessian is not positive definite: some parameters are not identifiable ",
            "or lie on the boundary; standard errors are not available", call. = FALSE)
  }
  structure(list(
    call = call, data = data, model = model, par = theta, estimates = est,
    se = stats::setNames(.natural_se(model, Vn, boundary), names(est)), vcov = Vn,
    boundary = boundary, vcov_working = V, hessian = H,
    logLik = ll, npar = model$npar, nobs = data$R, AIC = -2 * ll + 2 * model$npar,
    converged = converged, hessian_ok = hess_ok, message = best$message,
    starts = vapply(runs, function(r) -r$value, numeric(1))
  ), class = "cohmix_fit")
}

.invert_pd <- function(H) {
  if (!all(is.finite(H))) return(NULL)
  ev <- eigen(H, symmetric = TRUE, only.values = TRUE)$values
  if (min(ev) <= 1e-8 * max(abs(ev), 1)) return(NULL)
  solve(H)
}

# Working parameters estimated on the boundary: survival or capture within
# ~1e-5 of 0 or 1, and entry probabilities or class weights that stand for
# fewer than 0.01 animals of the superpopulation (occasions nobody entered
# at, e.g. the nights within one month of a robust design).
.at_boundary <- function(model, theta) {
  pos <- model$pos
  out <- rep(FALSE, model$npar)
  logits <- c(pos$survival, pos$capture)
  out[logits] <- abs(theta[logits]) > 11.5
  N <- model$R + exp(theta[pos$logNR])
  out[pos$entry] <- N * .softmax0(theta[pos$entry])[-1L] < 0.01
  if (model$nClass > 1L) out[pos$class] <- N * .softmax0(theta[pos$class])[-1L] < 0.01
  out
}

# SEs of the natural parameters; NA for the ones held at the boundary.
.natural_se <- function(model, Vn, boundary) {
  se <- sqrt(pmax(0, diag(Vn)))
  # Natural order: N, pent[1 .. nOcc], Phi ..., p ..., pi[1 .. nClass];
  # the entry and class logits belong to pent[2 ..] and pi[2 ..].
  nat_held <- rep(FALSE, length(se))
  nat_held[2L + seq_along(model$pos$entry)] <- boundary[model$pos$entry]
  off <- 1L + model$nOcc
  nat_held[off + seq_along(c(model$pos$survival, model$pos$capture))] <-
    boundary[c(model$pos$survival, model$pos$capture)]
  if (model$nClass > 1L) {
    nat_held[length(se) - model$nClass + 1L + seq_along(model$pos$class)] <- boundary[model$pos$class]
  }
  se[nat_held] <- NA_real_
  se
}

#' @export
coef.cohmix_fit <- function(object, scale = c("natural", "working"), ...) {
  scale <- match.arg(scale)
  if (scale == "natural") object$estimates
  else stats::setNames(object$par, .working_names(object$model))
}

#' @export
vcov.cohmix_fit <- function(object, scale = c("natural", "working"), ...) {
  scale <- match.arg(scale)
  if (scale == "natural") object$vcov else object$vcov_working
}

#' @export
logLik.cohmix_fit <- function(object, ...) {
  structure(object$logLik, df = object$npar, nobs = object$nobs, class = "logLik")
}

#' @export
nobs.cohmix_fit <- function(object, ...) object$nobs

# Estimates with SEs and 95% intervals. Intervals are Wald intervals on the
# working scale mapped back: logit for probabilities, log(N - R) for N, so
# they respect the bounds of each parameter.
.coef_table <- function(x) {
  est <- x$estimates
  se <- x$se
  z <- stats::qnorm(0.975)
  isN <- names(est) == "N"
  R <- x$model$R
  wv <- wse <- numeric(length(est))
  wv[isN] <- log(est[isN] - R)
  wse[isN] <- se[isN] / (est[isN] - R)
  wv[!isN] <- stats::qlogis(est[!isN])
  wse[!isN] <- se[!isN] / (est[!isN] * (1 - est[!isN]))
  back <- function(v) {
    out <- stats::plogis(v)
    out[isN] <- R + exp(v[isN])
    out
  }
  lcl <- back(wv - z * wse)
  ucl <- back(wv + z * wse)
  data.frame(estimate = est, se = se, lcl = lcl, ucl = ucl, row.names = names(est))
}

# Each value to `digits` significant digits on its own, so that N in the
# thousands and probabilities share a table without scientific notation.
.print_table <- function(tab, digits) {
  one <- function(v) {
    if (is.na(v)) return("NA")
    # "fg" writes tiny values in full; those go to scientific notation.
    if (v != 0 && abs(v) < 1e-4) formatC(v, digits = digits, format = "g")
    else formatC(v, digits = digits, format = "fg")
  }
  m <- vapply(tab, function(col) vapply(col, one, ""), character(nrow(tab)))
  m <- matrix(m, nrow(tab), dimnames = list(rownames(tab), names(tab)))
  print(noquote(m), right = TRUE)
}

#' @export
print.cohmix_fit <- function(x, digits = 4, ...) {
  cat("cohmix fit:", .model_label(x$model), "\n")
  cat(sprintf("%d occasions, %d animals seen\n", x$data$nOcc, x$nobs))
  status <- if (!is.finite(x$logLik)) "FAILED (log-likelihood not finite)"
            else if (!x$converged) paste0("NOT CONVERGED (", x$message, ")")
            else if (!x$hessian_ok && any(x$boundary) && all(is.finite(x$vcov_working)))
              paste0("converged; on the boundary: ", paste(.boundary_names(x), collapse = ", "),
                     " (held fixed for the SEs)")
            else if (!x$hessian_ok) "converged, but the Hessian is singular (no SEs)"
            else "converged"
  cat("Status:", status, "\n")
  cat(sprintf("logLik %.4f   AIC %.4f   parameters %d\n", x$logLik, x$AIC, x$npar))
  cat("\n")
  .print_table(.coef_table(x)[, c("estimate", "se")], digits)
  invisible(x)
}

.boundary_names <- function(x) names(x$estimates)[is.na(x$se) & all(is.finite(x$vcov_working))]

#' @export
summary.cohmix_fit <- function(object, ...) {
  structure(list(fit = object, coefficients = .coef_table(object),
                 starts = object$starts), class = "summary.cohmix_fit")
}

#' @export
print.summary.cohmix_fit <- function(x, digits = 4, ...) {
  f <- x$fit
  cat("cohmix fit:", .model_label(f$model), "\n")
  cat(sprintf("%d occasions, %d animals seen\n", f$data$nOcc, f$nobs))
  cat("Convergence:", if (f$converged) "yes" else paste("NO -", f$message), "\n")
  held <- .boundary_names(f)
  cat("Hessian positive definite:", if (f$hessian_ok) "yes" else "NO",
      if (!f$hessian_ok && length(held))
        paste0("(on the boundary: ", paste(held, collapse = ", "), ", held fixed for the SEs)"),
      "\n")
  if (length(x$starts) > 1L) {
    cat("logLik at each start:", paste(sprintf("%.3f", x$starts), collapse = ", "), "\n")
  }
  cat(sprintf("logLik %.4f   AIC %.4f   parameters %d\n\n", f$logLik, f$AIC, f$npar))
  cat("Estimates (95% intervals from the logit / log(N - R) scale):\n")
  .print_table(x$coefficients, digits)
  invisible(x)
}
