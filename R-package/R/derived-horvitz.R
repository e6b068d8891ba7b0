# The superpopulation of a fit of the conditional likelihood, where N is no
# parameter: the Horvitz-Thompson estimate of each group (Huggins 1989),
#   N = sum_i 1 / (1 - P0_i)
# over the animals seen, P0_i the probability that animal i, with its own
# survival and capture (individual covariates), is never caught. Its
# variance adds the parameters' part, by the delta method from the
# covariance of the coefficients, and the sampling part of the animals
# that happened to be caught, sum_i P0_i / (1 - P0_i)^2 (Huggins 1989,
# eq. 8). Limits on the log(N - R) scale, R the animals seen.

.superpopulation_horvitz <- function(fit, level) {
  design <- fit$design
  beta <- unname(fit$coefficients)
  R <- as.double(design$R)
  if (!is.null(design$rows)) {
    s <- .model_superpopulation(.fit_model(fit), beta)
    N <- s$N
    G <- t(s$gradient)
    sampling <- s$sampling
  } else {
    # One P0 per group: every animal of a group has the same survival and capture.
    model0 <- .fit_model0(fit)
    P0 <- function(b) exp(.unseen_log_probabilities(design, b, model0))
    f <- function(b) R / (1 - P0(b))
    N <- f(beta)
    G <- .central_differences(f, beta, 1e-5)
    p0 <- P0(beta)
    sampling <- R * p0 / (1 - p0)^2
  }
  G <- matrix(G, nrow = design$nGroup)
  # The sampling parts of the groups are independent; the total's is their sum.
  condCov <- diag(sampling, length(sampling))
  if (design$nGroup > 1L) {
    N <- c(N, sum(N))
    G <- rbind(G, colSums(G))
    condCov <- rbind(cbind(condCov, sampling), c(sampling, sum(sampling)))
    sampling <- c(sampling, sum(sampling))
    R <- c(R, sum(R))
  }
  dimnames(condCov) <- NULL
  # A direction the data do not determine leaves N without an SE.
  Nul <- .flat_directions(fit)
  flat <- if (ncol(Nul)) sqrt(rowSums((G %*% Nul)^2)) > 0.01 * sqrt(rowSums(G^2)) + 1e-300 else logical(length(N))
  se <- sqrt(pmax(0, rowSums((G %*% fit$vcov) * G) + sampling))
  se[flat] <- NA_real_
  ci <- .lognormal_limits(N, se, R, level)
  labels <- .derived_units(design, fit$data, NULL, total = TRUE)$labels
  note <- ifelse(flat, "not estimable", NA_character_)
  layout <- data.frame(table = "superpopulation", group = labels, occasion = NA_integer_, stringsAsFactors = FALSE)
  list(table = data.frame(group = factor(labels, levels = labels), occasion = NA_integer_, estimate = N, se = se,
                          lcl = ci$lcl, ucl = ci$ucl, note = note, stringsAsFactors = FALSE),
       covariance = .derived_covariance(fit, layout, N, G, note, R, condCov))
}
