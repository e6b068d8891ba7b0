# Parameter layout of the fitted superpopulation model.
#
# The optimiser works on an unconstrained vector `theta`, laid out as
#   [ log(N - R) | entry logits (nOcc - 1) | survival logits | capture logits | class logits (nClass - 1) ]
# N - R > 0 keeps the superpopulation at least as large as the animals seen;
# entry probabilities and class weights are multinomial logits against the
# first occasion and the first class, so they stay positive and sum to 1.
# Survival and capture are logits, one per distinct value of the design:
# an index matrix maps every (entry b, occasion t) cell of the model arrays
# to the parameter that fills it. "constant" uses one index everywhere,
# "time" one per occasion, and the entry-occasion option one per entry
# occasion (or per entry occasion and occasion).

# Index matrix [b, t] of size n x n for a design; cells with t < b are never
# read by the model and get NA.
.design_index <- function(n, kind, by_entry, labels_t) {
  idx <- matrix(NA_integer_, n, n)
  labels <- character(0)
  if (n == 0L) return(list(index = idx, labels = labels))
  upper <- outer(seq_len(n), seq_len(n), "<=")
  if (kind == "constant" && !by_entry) {
    idx[upper] <- 1L
    labels <- ""
  } else if (kind == "time" && !by_entry) {
    idx[upper] <- col(idx)[upper]
    labels <- sprintf("[%s]", labels_t)
  } else if (kind == "constant" && by_entry) {
    idx[upper] <- row(idx)[upper]
    labels <- sprintf("[b=%d]", seq_len(n))
  } else {
    idx[upper] <- seq_len(sum(upper))
    b <- row(idx)[upper]
    t <- col(idx)[upper]
    labels <- sprintf("[b=%d,%s]", b, labels_t[t])
  }
  list(index = idx, labels = labels)
}

# The model: layout of theta, names of the natural parameters, and the data
# summaries the fit needs.
.fit_model <- function(nOcc, R, survival, capture, by_entry, nClass, class_survival) {
  by_entry <- .by_entry_flags(by_entry)
  sd <- .design_index(nOcc - 1L, survival, by_entry[["survival"]],
                      sprintf("%d", seq_len(max(nOcc - 1L, 0L))))
  cd <- .design_index(nOcc, capture, by_entry[["capture"]], sprintf("%d", seq_len(nOcc)))
  nS <- length(sd$labels)
  nP <- length(cd$labels)
  sClasses <- if (class_survival) nClass else 1L
  class_tag <- function(n) if (n > 1L) sprintf(":class%d", seq_len(n)) else ""
  lay <- c(logNR = 1L, entry = nOcc - 1L, survival = nS * sClasses,
           capture = nP * nClass, class = nClass - 1L)
  ends <- cumsum(lay)
  pos <- Map(function(e, l) if (l > 0L) seq.int(e - l + 1L, e) else integer(0), ends, lay)
  names(pos) <- names(lay)
  natural_names <- c(
    "N",
    sprintf("pent[%d]", seq_len(nOcc)),
    if (nS > 0L) paste0("Phi", rep(sd$labels, sClasses), rep(class_tag(sClasses), each = nS)),
    paste0("p", rep(cd$labels, nClass), rep(class_tag(nClass), each = nP)),
    if (nClass > 1L) sprintf("pi[%d]", seq_len(nClass))
  )
  structure(list(
    nOcc = nOcc, R = R, nClass = nClass, class_survival = class_survival,
    survival = survival, capture = capture, by_entry = by_entry,
    surv_index = sd$index, cap_index = cd$index, nS = nS, nP = nP,
    sClasses = sClasses, pos = pos, npar = sum(lay),
    natural_names = natural_names
  ), class = "cohmix_model")
}

.by_entry_flags <- function(by_entry) {
  if (is.logical(by_entry) && length(by_entry) == 1L && !is.na(by_entry)) {
    return(c(survival = by_entry, capture = by_entry))
  }
  if (is.character(by_entry) && all(by_entry %in% c("survival", "capture"))) {
    return(c(survival = "survival" %in% by_entry, capture = "capture" %in% by_entry))
  }
  stop("'by_entry' must be TRUE, FALSE, or a subset of c(\"survival\", \"capture\")",
       call. = FALSE)
}

.softmax0 <- function(eta) {
  # Multinomial logit with the first category as baseline; shifting by the
  # maximum keeps exp() finite for large logits.
  z <- c(0, eta)
  z <- exp(z - max(z))
  z / sum(z)
}

# Fill an n x n x K array from logits through a design index; the cells the
# model never reads (t < b) get 0.5, a valid probability, so that no
# argument check trips over them.
.fill_array <- function(index, logits, nPar, nClass, classes) {
  n <- nrow(index)
  out <- array(0.5, c(n, n, nClass))
  if (n == 0L) return(out)
  use <- !is.na(index)
  for (k in seq_len(nClass)) {
    kk <- if (classes > 1L) k else 1L
    v <- stats::plogis(logits[(kk - 1L) * nPar + seq_len(nPar)])
    slice <- matrix(0.5, n, n)
    slice[use] <- v[index[use]]
    out[, , k] <- slice
  }
  out
}

# theta -> model arrays in the layout cohmix_loglik() expects.
.natural_arrays <- function(model, theta) {
  p <- model$pos
  list(
    N = model$R + exp(theta[p$logNR]),
    entryProb = .softmax0(theta[p$entry]),
    survival = .fill_array(model$surv_index, theta[p$survival], model$nS,
                           model$nClass, model$sClasses),
    capture = .fill_array(model$cap_index, theta[p$capture], model$nP,
                          model$nClass, model$nClass),
    classProb = .softmax0(theta[p$class])
  )
}

# theta -> the named vector of natural-scale parameters reported by coef().
.natural_vector <- function(model, theta) {
  p <- model$pos
  out <- c(model$R + exp(theta[p$logNR]),
           .softmax0(theta[p$entry]),
           stats::plogis(theta[p$survival]),
           stats::plogis(theta[p$capture]),
           if (model$nClass > 1L) .softmax0(theta[p$class]))
  names(out) <- model$natural_names
  out
}

# Working-scale names, for vcov(, scale = "working").
.working_names <- function(model) {
  nat <- model$natural_names
  c("log(N-R)",
    sprintf("mlogit(pent[%d])", seq_len(model$nOcc)[-1L]),
    sprintf("logit(%s)", nat[grepl("^(Phi|p)(\\[|:|$)", nat)]),
    if (model$nClass > 1L) sprintf("mlogit(pi[%d])", seq_len(model$nClass)[-1L]))
}

# Central differences of a function f (scalar or vector valued) at x, one
# column per coordinate; the step scales with the magnitude of each
# coordinate so that large logits are not perturbed below their rounding.
.central_differences <- function(f, x, rel) {
  cols <- lapply(seq_along(x), function(i) {
    h <- rel * max(1, abs(x[i]))
    xp <- x
    xm <- x
    xp[i] <- x[i] + h
    xm[i] <- x[i] - h
    (f(xp) - f(xm)) / (2 * h)
  })
  do.call(cbind, cols)
}

# Jacobian of a vector function, for the delta method.
.jacobian <- function(f, x, rel = 1e-5) .central_differences(f, x, rel)

# Central-difference gradient for the optimiser. The forward differences
# nlminb would take by itself are too coarse near the optimum to tell a
# converged fit from a stalled one; central differences with a relative step
# 1e-6 are accurate to about 1e-8 for log-likelihoods of size 1e3. A
# non-finite neighbour gives a non-finite gradient, which makes the
# optimiser shorten its step.
.gradient <- function(f, x, rel = 1e-6) drop(.central_differences(f, x, rel))

# Central-difference Hessian of a scalar function. Each entry comes from
# four evaluations; the step 1e-4 balances truncation error against the
# rounding of a log-likelihood of size ~1e3 (relative error ~1e-16).
.hessian <- function(f, x, rel = 1e-4) {
  n <- length(x)
  h <- rel * pmax(1, abs(x))
  H <- matrix(NA_real_, n, n)
  f0 <- f(x)
  for (i in seq_len(n)) {
    ei <- replace(numeric(n), i, h[i])
    H[i, i] <- (f(x + ei) - 2 * f0 + f(x - ei)) / h[i]^2
    if (i > 1L) for (j in seq_len(i - 1L)) {
      ej <- replace(numeric(n), j, h[j])
      H[i, j] <- H[j, i] <- (f(x + ei + ej) - f(x + ei - ej) - f(x - ei + ej) +
                               f(x - ei - ej)) / (4 * h[i] * h[j])
    }
  }
  H
}
