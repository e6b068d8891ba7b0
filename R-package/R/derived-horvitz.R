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
  R <- as.double(design$R)
  G <- design$nGroup
  model <- if (!is.null(design$rows)) .fit_model(fit)
  model0 <- .fit_model0(fit)
  # N of each group and, with several, their total at coefficients b, with
  # the Jacobian and the sampling variances.
  at <- function(b) {
    if (!is.null(model)) {
      s <- .model_superpopulation(model, b)
      N <- s$N
      J <- matrix(t(s$gradient), nrow = G)
      sampling <- s$sampling
    } else {
      # One P0 per group: every animal of a group has the same survival and capture.
      P0 <- function(b) exp(.unseen_log_probabilities(design, b, model0))
      f <- function(b) R / (1 - P0(b))
      N <- f(b)
      J <- matrix(.central_differences(f, b, 1e-5), nrow = G)
      p0 <- P0(b)
      sampling <- R * p0 / (1 - p0)^2
    }
    if (G > 1L) list(N = c(N, sum(N)), J = rbind(J, colSums(J)), sampling = sampling)
    else list(N = N, J = J, sampling = sampling)
  }
  h <- at(unname(fit$coefficients))
  # Identified or not is judged at the interior point, as for every derived
  # quantity (derived-vcov.R).
  interior <- if (ncol(.interior_nullspace(fit))) {
    hi <- at(unname(fit$estimability$interior$beta))
    list(estimate = hi$N, jacobian = hi$J)
  }
  # The sampling parts of the groups are independent; the total's is their sum.
  sampling <- h$sampling
  condCov <- diag(sampling, length(sampling))
  if (G > 1L) {
    condCov <- rbind(cbind(condCov, sampling), c(sampling, sum(sampling)))
    sampling <- c(sampling, sum(sampling))
    R <- c(R, sum(R))
  }
  dimnames(condCov) <- NULL
  labels <- .derived_units(design, fit$data, NULL, total = TRUE)$labels
  layout <- data.frame(table = "superpopulation", group = labels, occasion = NA_integer_, stringsAsFactors = FALSE)
  tab <- .derived_table(fit, layout, h$N, h$J, interior, sampling, R, level)
  ci <- .lognormal_limits(h$N, tab$se, R, level)
  list(table = data.frame(group = factor(labels, levels = labels), occasion = NA_integer_, estimate = h$N,
                          se = tab$se, lcl = ci$lcl, ucl = ci$ucl, note = tab$note, stringsAsFactors = FALSE),
       covariance = .derived_covariance(fit, layout, h$N, h$J, interior, tab$note, R, condCov))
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
  n <- length(pick)
  # The total: the sums over the groups, whose sampling parts add.
  A <- if (G > 1L) rbind(diag(n * G), do.call(cbind, rep(list(diag(n)), G))) else diag(n)
  est <- drop(A %*% as.vector(s$value[pick, , drop = FALSE]))
  J <- A %*% .central_differences(f, beta, 1e-5)
  blocks <- lapply(seq_len(G), function(g) s$sampling[pick, pick, g])
  sampling <- matrix(0, n * G, n * G)
  for (g in seq_len(G)) sampling[(g - 1L) * n + seq_len(n), (g - 1L) * n + seq_len(n)] <- blocks[[g]]
  sampling <- A %*% sampling %*% t(A)
  # The sampling covariance of each group's N (and of the total's) with the sums.
  crossN <- matrix(0, G, n * G)
  for (g in seq_len(G)) crossN[g, (g - 1L) * n + seq_len(n)] <- s$sampling[1L, pick, g]
  if (G > 1L) crossN <- rbind(crossN, colSums(crossN))
  crossN <- crossN %*% t(A)
  # Identified or not is judged at the interior point, as for N.
  interior <- if (ncol(.interior_nullspace(fit))) {
    bi <- unname(fit$estimability$interior$beta)
    list(estimate = drop(A %*% f(bi)), jacobian = A %*% .central_differences(f, bi, 1e-5))
  }
  units <- .derived_units(design, fit$data, NULL, total = TRUE)
  layout <- .expected_layout(design, units$labels)
  layout <- layout[layout$table %in% c("expected", "births"), , drop = FALSE]
  rownames(layout) <- NULL
  tab <- .derived_table(fit, layout, est, J, interior, diag(sampling), 0, level)
  pick_table <- function(what) {
    out <- tab[layout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(out) <- NULL
    .named_occasions(out, fit$data)
  }
  dimnames(sampling) <- NULL
  out <- list(expected = pick_table("expected"), births = pick_table("births"),
              covariance = .derived_covariance(fit, layout, est, J, interior, tab$note, 0, sampling),
              crossN = crossN)
  if (!rates) return(out)
  # The rates of these sums, lambda_t = N_{t+1} / N_t, f_t = B_t / N_t and
  # gamma_{t+1} = (N_{t+1} - B_t) / N_{t+1}, per group and of the total: by
  # the delta method through the sums, D (J V J' + sampling) D', D their
  # derivatives with respect to the sums.
  nUnit <- length(units$labels)
  rateOf <- function(v) {
    unlist(lapply(seq_len(nUnit), function(u) {
      x <- v[(u - 1L) * n + seq_len(n)]
      r <- .recruitment_rates(x[seq_len(nOcc)], x[nOcc + seq_len(nOcc - 1L)])
      c(r$lambda, r$f, r$gamma)
    }), use.names = FALSE)
  }
  D <- .central_differences(rateOf, est, 1e-7)
  rate <- rateOf(est)
  Jr <- D %*% J
  Sr <- D %*% sampling %*% t(D)
  interiorRate <- if (!is.null(interior)) {
    list(estimate = rateOf(interior$estimate),
         jacobian = .central_differences(rateOf, interior$estimate, 1e-7) %*% interior$jacobian)
  }
  per <- nOcc - 1L
  rateLayout <- data.frame(table = rep(rep(c("growth", "recruitment", "seniority"), each = per), nUnit),
                           g = rep(seq_len(nUnit), each = 3L * per),
                           occasion = rep(c(seq_len(per), seq_len(per), seq_len(per) + 1L), nUnit),
                           stringsAsFactors = FALSE)
  rateLayout$group <- factor(units$labels[rateLayout$g], levels = units$labels)
  rt <- .derived_table(fit, rateLayout, rate, Jr, interiorRate, diag(Sr), 0, level)
  for (what in c("growth", "recruitment", "seniority")) {
    tb <- rt[rateLayout$table == what, c("group", "occasion", "estimate", "se", "lcl", "ucl", "note")]
    rownames(tb) <- NULL
    out[[what]] <- .named_occasions(tb, fit$data)
  }
  dimnames(Sr) <- NULL
  out$covariance <- .bind_covariance(out$covariance, .derived_covariance(fit, rateLayout, rate, Jr, interiorRate,
                                                                          rt$note, 0, Sr))
  # The sums and their rates covary through their sampling parts too.
  nv <- length(est)
  out$covariance$condCov[seq_len(nv), nv + seq_along(rate)] <- sampling %*% t(D)
  out$covariance$condCov[nv + seq_along(rate), seq_len(nv)] <- D %*% sampling
  out$crossN <- cbind(crossN, crossN %*% t(D))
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
