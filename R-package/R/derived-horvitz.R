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

# The numbers present N_t and entering B_t of a conditional fit whose
# animals differ (individual covariates, trap dependence), by the same
# weighting: each animal i seen stands for 1 / (1 - P0_i) animals of its
# covariate values, which enter as the entries of its group (pent, shared)
# and survive as it does. Such an animal is present at t with probability
#   pi_i(1) = pent_1,  pi_i(t + 1) = pi_i(t) S_i(t) + pent_{t+1},
# so that
#   N_t = sum_i pi_i(t) / (1 - P0_i),   B_t = N pent_{t+1}
# (src/model/rows.h); with one survival per group this is the recurrence of
# the expected N_t from N = sum_i 1 / (1 - P0_i). Their variance is the
# delta method's, from the covariance of the coefficients (Jacobian by
# central differences), plus the sampling part of the animals that
# happened to be caught, sum_i P0_i / (1 - P0_i)^2 y_i y_i' over the
# vector y_i = (pi_i(1) .. pi_i(T), pent_2 .. pent_T), independent between
# groups. Limits log-normal above 0, as the expected tables'.
.presence_horvitz <- function(fit, level) {
  design <- fit$design
  nOcc <- design$nOcc
  G <- design$nGroup
  model <- .fit_model(fit)
  beta <- unname(fit$coefficients)
  pick <- 1L + seq_len(2L * nOcc - 1L)  # N_t and B_t, not N
  f <- function(b) as.vector(.model_presence(model, b, FALSE)$value[pick, , drop = FALSE])
  s <- .model_presence(model, beta, TRUE)
  est <- as.vector(s$value[pick, , drop = FALSE])
  J <- .central_differences(f, beta, 1e-5)
  n <- length(pick)
  blocks <- lapply(seq_len(G), function(g) s$sampling[pick, pick, g])
  sampling <- matrix(0, n * G, n * G)
  for (g in seq_len(G)) sampling[(g - 1L) * n + seq_len(n), (g - 1L) * n + seq_len(n)] <- blocks[[g]]
  if (G > 1L) {
    # The total: the sums over the groups, whose sampling parts add.
    A <- rbind(diag(n * G), do.call(cbind, rep(list(diag(n)), G)))
    est <- drop(A %*% est)
    J <- A %*% J
    sampling <- A %*% sampling %*% t(A)
  }
  units <- .derived_units(design, fit$data, NULL, total = TRUE)
  layout <- .expected_layout(design, units$labels)
  layout <- layout[layout$table %in% c("expected", "births"), , drop = FALSE]
  rownames(layout) <- NULL
  tab <- .derived_table(fit, layout, est, J, diag(sampling), 0, level)
  pick_table <- function(what) {
    out <- tab[layout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(out) <- NULL
    .named_occasions(out, fit$data)
  }
  dimnames(sampling) <- NULL
  list(expected = pick_table("expected"), births = pick_table("births"),
       covariance = .derived_covariance(fit, layout, est, J, tab$note, 0, sampling))
}
