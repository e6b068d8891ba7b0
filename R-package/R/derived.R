# Derived quantities of a fit: the posterior entry x exit table, abundance
# per occasion and entries per occasion, with delta-method standard errors.
#
# Cell (b, d) of the table is the expected share of the superpopulation that
# entered at b and was last present at d, given the data: every seen animal
# contributes its posterior over (b, d) given its history, the N - R animals
# never seen the posterior given "never caught". Then
#   abundance at t = N * sum of cells with b <= t <= d,
#   entries at b   = N * sum over d of cell (b, d).
#
# Single class: the table comes from psibd through cohmix_psibd().
# Mixtures: psibd knows one class only, and the per-class tables cannot
# simply be averaged with the class weights: the posterior of a seen animal
# is sum_k T_k(h, b, d) / P(h) with P(h) = sum_k T_k(h, .), i.e. each class's
# conditional table weighted by the animal's posterior class membership
# pi_k P_k(h) / P(h), not by pi_k. The unseen animals likewise weight class k
# by pi_k P0_k / P0. We therefore compute the table for mixtures from the
# parameters directly (.entry_exit_direct), summing the class-weighted path
# terms before dividing; with one class it agrees with psibd.

# Path terms T(h, b, d), summed over classes, for every row and every
# (b, d); result n x nOcc x nOcc. `cap` is a logical n x nOcc capture
# matrix, `type` the history group of each row:
#   0 never captured (all b <= d)        1 ordinary (b <= f, d >= l)
#   2 removed at last capture (d = l, no departure factor)
#   3 left after last capture (d = l)    4 given entry (b = entry, no entry probability)
#   5 fixed entry (b = f)
# f and l are the first and last capture (f = l = nOcc for no capture,
# 1-based). `entry` (1-based) is read for type 4 only.
.path_terms <- function(cap, type, nOcc, entryProb, survival, capture, classProb,
                        entry = NULL) {
  n <- nrow(cap)
  type <- rep_len(type, n)
  any_cap <- rowSums(cap) > 0
  f <- ifelse(any_cap, max.col(cap, ties.method = "first"), nOcc)
  l <- ifelse(any_cap, nOcc + 1L - max.col(cap[, nOcc:1, drop = FALSE], ties.method = "first"), f)
  if (is.null(entry)) entry <- rep(NA_integer_, n)
  out <- array(0, c(n, nOcc, nOcc))
  for (k in seq_along(classProb)) {
    for (b in seq_len(nOcc)) {
      ok_b <- ifelse(type == 0L, TRUE,
              ifelse(type == 4L, !is.na(entry) & entry == b,
              ifelse(type == 5L, f == b, f >= b)))
      if (!any(ok_b)) next
      run <- classProb[k] * ifelse(type == 4L, 1, entryProb[b])
      for (d in b:nOcc) {
        C <- capture[b, d, k]
        run <- run * ifelse(cap[, d], C, 1 - C)
        X <- if (d < nOcc) 1 - survival[b, d, k] else 1
        ok_d <- ifelse(type == 0L, TRUE, ifelse(type == 2L | type == 3L, d == l, d >= l))
        term <- run * ifelse(type == 2L, 1, X)
        ok <- ok_b & ok_d
        out[ok, b, d] <- out[ok, b, d] + term[ok]
        if (d < nOcc) run <- run * survival[b, d, k]
      }
    }
  }
  out
}

# Rows of a cohmix_data object that belong to the superpopulation, with
# their group as row type: groups 1, 2, 3 and 5, the latter three only when
# they take part in the likelihood (two rows or more). Group 4 (known entry)
# animals are outside the superpopulation and outside the table.
.superpop_rows <- function(data) {
  cap <- list()
  freq <- list()
  type <- list()
  for (g in c(1L, 2L, 3L, 5L)) {
    grp <- data$groups[[g]]
    n <- length(grp$freq)
    if (n == 0L || (g > 1L && n < 2L)) next
    cap[[length(cap) + 1L]] <- matrix(grp$hist > 0, n)
    freq[[length(freq) + 1L]] <- abs(grp$freq)
    type[[length(type) + 1L]] <- rep(g, n)
  }
  if (length(cap) == 0L) {
    return(list(cap = matrix(FALSE, 0, data$nOcc), freq = numeric(0), type = integer(0)))
  }
  list(cap = do.call(rbind, cap), freq = unlist(freq), type = unlist(type))
}

# The posterior entry x exit table (shares of N) from the model arrays, for
# any number of classes.
.entry_exit_direct <- function(rows, nOcc, par) {
  R <- sum(rows$freq)
  cells <- matrix(0, nOcc, nOcc)
  if (length(rows$freq) > 0L) {
    Tm <- .path_terms(rows$cap, rows$type, nOcc, par$entryProb, par$survival,
                      par$capture, par$classProb)
    P <- apply(Tm, 1L, sum)
    cells <- cells + apply(Tm * (rows$freq / P), c(2L, 3L), sum)
  }
  T0 <- .path_terms(matrix(FALSE, 1L, nOcc), 0L, nOcc, par$entryProb, par$survival,
                    par$capture, par$classProb)[1L, , ]
  T0 <- matrix(T0, nOcc, nOcc)
  cells <- (cells + T0 * (par$N - R) / sum(T0)) / par$N
  cells
}

.only_ordinary <- function(data) {
  all(vapply(data$groups[c(2L, 3L, 5L)], function(g) length(g$freq) < 2L, logical(1)))
}

# Entry x exit table at the parameters `par` (a list from .natural_arrays).
.entry_exit_table <- function(data, par, route = c("auto", "psibd", "direct")) {
  route <- match.arg(route)
  if (route == "auto") {
    route <- if (length(par$classProb) == 1L && .only_ordinary(data)) "psibd" else "direct"
  }
  nOcc <- data$nOcc
  if (route == "psibd") {
    ps <- cohmix_psibd(data, N = par$N, entryProb = par$entryProb,
                       survival = matrix(par$survival[, , 1L], nOcc - 1L),
                       capture = matrix(par$capture[, , 1L], nOcc))
    tab <- unname(as.matrix(ps$entryExit))
  } else {
    tab <- .entry_exit_direct(.superpop_rows(data), nOcc, par)
  }
  tab
}

# Everything derived from one table, as a single vector (the function whose
# gradient gives the standard errors).
.derived_vector <- function(tab, N) {
  nOcc <- nrow(tab)
  inside <- function(t) outer(seq_len(nOcc), seq_len(nOcc), function(b, d) b <= t & t <= d)
  abundance <- vapply(seq_len(nOcc), function(t) N * sum(tab[inside(t)]), numeric(1))
  entries <- N * rowSums(tab)
  c(cells = N * as.vector(tab), abundance = abundance, entries = entries)
}

#' Derived quantities of a fit
#'
#' Posterior entry x exit table, abundance per occasion and entries per
#' occasion at the maximum-likelihood estimates, with standard errors by the
#' delta method (numerical gradient with respect to the working parameters,
#' combined with their covariance matrix).
#'
#' @param fit a `cohmix_fit` object.
#' @param se compute standard errors (needs an invertible Hessian).
#' @param route "auto" (psibd for one class and ordinary histories, the
#'   direct class-weighted computation otherwise), "psibd" or "direct".
#' @return an object of class `cohmix_derived`: `entryExit` (shares of N),
#'   `entryExitN` and `entryExitSE` (expected numbers of animals and their
#'   SEs), data frames `abundance` and `entries` with columns `occasion`,
#'   `estimate`, `se`, `lcl`, `ucl` (log-normal 95% interval), and `vcov`,
#'   the delta-method covariance of all of them (names `cells1` ..,
#'   column-major, `abundance1` .., `entries1` ..).
cohmix_derived <- function(fit, se = TRUE, route = c("auto", "psibd", "direct")) {
  if (!inherits(fit, "cohmix_fit")) stop("'fit' must be a cohmix_fit object", call. = FALSE)
  route <- match.arg(route)
  data <- fit$data
  model <- fit$model
  nOcc <- data$nOcc
  at <- function(theta) {
    par <- .natural_arrays(model, theta)
    .derived_vector(.entry_exit_table(data, par, route), par$N)
  }
  par <- .natural_arrays(model, fit$par)
  tab <- .entry_exit_table(data, par, route)
  est <- .derived_vector(tab, par$N)
  V <- fit$vcov_working
  Vd <- matrix(NA_real_, length(est), length(est), dimnames = list(names(est), names(est)))
  if (se && !is.null(V) && all(is.finite(V))) {
    J <- .jacobian(at, fit$par)
    Vd[] <- J %*% V %*% t(J)
  }
  sev <- sqrt(pmax(0, diag(Vd)))
  dn <- list(entry = seq_len(nOcc), exit = seq_len(nOcc))
  pick <- function(what) grepl(paste0("^", what), names(est))
  frame <- function(what) {
    e <- unname(est[pick(what)])
    s <- unname(sev[pick(what)])
    ci <- .lognormal_ci(e, s)
    data.frame(occasion = seq_len(nOcc), estimate = e, se = s, lcl = ci$lcl, ucl = ci$ucl)
  }
  structure(list(
    entryExit = matrix(tab, nOcc, nOcc, dimnames = dn),
    entryExitN = matrix(est[pick("cells")], nOcc, nOcc, dimnames = dn),
    entryExitSE = matrix(sev[pick("cells")], nOcc, nOcc, dimnames = dn),
    abundance = frame("abundance"),
    entries = frame("entries"),
    vcov = Vd,
    N = par$N,
    nClass = model$nClass
  ), class = "cohmix_derived")
}

# 95% interval for a positive quantity with a log-normal sampling
# distribution: est / C .. est * C, C = exp(1.96 sqrt(log(1 + cv^2))).
# Unlike est +- 1.96 se it never goes below 0 for small abundances.
.lognormal_ci <- function(est, se, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  C <- exp(z * sqrt(log1p((se / est)^2)))
  lcl <- ifelse(est > 0, est / C, 0)
  ucl <- ifelse(est > 0, est * C, 0)
  list(lcl = lcl, ucl = ucl)
}

#' @export
print.cohmix_derived <- function(x, digits = 2, ...) {
  cat("Expected number of animals by entry (rows) and exit (columns) occasion:\n")
  tabN <- x$entryExitN
  shown <- formatC(tabN, format = "f", digits = 1)
  shown[lower.tri(shown)] <- "."
  print(noquote(shown), right = TRUE)
  if (any(is.finite(x$entryExitSE))) {
    cat("\nStandard errors:\n")
    se <- formatC(x$entryExitSE, format = "f", digits = 1)
    se[lower.tri(se)] <- "."
    print(noquote(se), right = TRUE)
  }
  cat("\nAbundance per occasion (N =", format(round(x$N, 1), nsmall = 1), "):\n")
  print(x$abundance, digits = digits + 2, row.names = FALSE)
  cat("\nEntries per occasion:\n")
  print(x$entries, digits = digits + 2, row.names = FALSE)
  invisible(x)
}
