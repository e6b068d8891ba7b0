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
# groups. Limits log-normal above 0, as the expected tables'. With
# `rates`, also the growth, recruitment and seniority of these sums.
# `crossN`: the sampling covariance of each row's N with these quantities.
.presence_horvitz <- function(fit, level, rates = FALSE) {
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
  # The sampling covariance of each group's N with its sums.
  crossN <- matrix(0, G, n * G)
  for (g in seq_len(G)) crossN[g, (g - 1L) * n + seq_len(n)] <- s$sampling[1L, pick, g]
  if (G > 1L) {
    # The total: the sums over the groups, whose sampling parts add.
    A <- rbind(diag(n * G), do.call(cbind, rep(list(diag(n)), G)))
    est <- drop(A %*% est)
    J <- A %*% J
    sampling <- A %*% sampling %*% t(A)
    crossN <- rbind(crossN, colSums(crossN)) %*% t(A)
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
  out <- list(expected = pick_table("expected"), births = pick_table("births"),
              covariance = .derived_covariance(fit, layout, est, J, tab$note, 0, sampling), crossN = crossN)
  if (!rates) return(out)
  # The rates of these sums, lambda_t = N_{t+1} / N_t, f_t = B_t / N_t and
  # gamma_{t+1} = (N_{t+1} - B_t) / N_{t+1}, per group and of the total: by
  # the delta method through the sums, A (J V J' + sampling) A', A their
  # derivatives with respect to the sums.
  nUnit <- length(units$labels)
  rateOf <- function(v) {
    unlist(lapply(seq_len(nUnit), function(u) {
      x <- v[(u - 1L) * n + seq_len(n)]
      r <- .recruitment_rates(x[seq_len(nOcc)], x[nOcc + seq_len(nOcc - 1L)])
      c(r$lambda, r$f, r$gamma)
    }), use.names = FALSE)
  }
  A <- .central_differences(rateOf, est, 1e-7)
  rate <- rateOf(est)
  Jr <- A %*% J
  Sr <- A %*% sampling %*% t(A)
  per <- nOcc - 1L
  rateLayout <- data.frame(table = rep(rep(c("growth", "recruitment", "seniority"), each = per), nUnit),
                           g = rep(seq_len(nUnit), each = 3L * per),
                           occasion = rep(c(seq_len(per), seq_len(per), seq_len(per) + 1L), nUnit),
                           stringsAsFactors = FALSE)
  rateLayout$group <- factor(units$labels[rateLayout$g], levels = units$labels)
  rt <- .derived_table(fit, rateLayout, rate, Jr, diag(Sr), 0, level)
  for (what in c("growth", "recruitment", "seniority")) {
    tb <- rt[rateLayout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(tb) <- NULL
    out[[what]] <- .named_occasions(tb, fit$data)
  }
  dimnames(Sr) <- NULL
  out$covariance <- .bind_covariance(out$covariance, .derived_covariance(fit, rateLayout, rate, Jr, rt$note, 0, Sr))
  # The sums and their rates covary through their sampling parts too.
  nv <- length(est)
  out$covariance$condCov[seq_len(nv), nv + seq_along(rate)] <- sampling %*% t(A)
  out$covariance$condCov[nv + seq_along(rate), seq_len(nv)] <- A %*% sampling
  out$crossN <- cbind(crossN, crossN %*% t(A))
  out
}

# The derived covariance `cv` with the sampling covariance of the
# Horvitz-Thompson N (its superpopulation rows) and the sums and rates of
# .presence_horvitz() (the last rows), which share the animals seen.
.bind_horvitz_cross <- function(cv, crossN) {
  sp <- which(cv$table == "superpopulation")
  pres <- length(cv$estimate) - ncol(crossN) + seq_len(ncol(crossN))
  cv$condCov[sp, pres] <- crossN
  cv$condCov[pres, sp] <- t(crossN)
  cv
}
