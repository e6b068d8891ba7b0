# Derived quantities at the estimates: the posterior entry x exit table,
# abundance and entries per occasion, and their delta-method SEs.

sim <- cohmix_simulate(N = 2000, nOcc = 8, entryProb = c(0.3, rep(0.1, 7)), survival = 0.7,
                       capture = 0.4, seed = 303)
dat <- cohmix_data(sim)
fit <- cohmix_fit(dat, trace = FALSE)
der <- cohmix_derived(fit)

abundance_from_table <- function(tab, N) {
  n <- nrow(tab)
  vapply(seq_len(n), function(t) N * sum(tab[seq_len(t), t:n]), numeric(1))
}

# Brute-force posterior table of a mixture, class by class and path by path:
# a seen animal's weight on (b, d) is sum_k pi_k T_k(b, d) / P(h).
ref_mixture_table <- function(ch, freq, N, pent, S, C, w) {
  K <- nchar(ch[[1]])
  tab <- matrix(0, K, K)
  for (i in seq_along(ch)) {
    r <- as.integer(strsplit(ch[[i]], "")[[1]])
    p <- ref_hist_prob(r, "ordinary", pent, S, C, w)
    for (b in 1:min(which(r == 1))) for (d in max(which(r == 1)):K) for (k in seq_along(w)) {
      tab[b, d] <- tab[b, d] + freq[[i]] * w[[k]] * ref_path(r, b, d, k, pent, S, C) / p
    }
  }
  p0 <- ref_unseen(K, pent, S, C, w)
  for (b in 1:K) for (d in b:K) for (k in seq_along(w)) {
    tab[b, d] <- tab[b, d] + (N - sum(freq)) * w[[k]] * ref_path(integer(K), b, d, k, pent, S, C) / p0
  }
  tab / N
}

test_that("abundance matches a direct calculation from the fitted parameters", {
  est <- coef(fit)
  pent <- est[sprintf("pent[%d]", 1:8)]
  S <- matrix(est[["Phi"]], 7, 7)
  C <- matrix(est[["p"]], 8, 8)
  tab <- ref_entry_exit(dat$ch$ch, dat$ch$freq, est[["N"]], pent, S, C)
  for (route in c("psibd", "direct")) {
    d <- cohmix_derived(fit, se = FALSE, route = route)
    expect_equal(d$abundance$estimate, abundance_from_table(tab, est[["N"]]),
                 tolerance = 1e-10, info = route)
    expect_equal(d$entries$estimate, est[["N"]] * rowSums(tab), tolerance = 1e-10, info = route)
    expect_equal(unname(d$entryExit), tab, tolerance = 1e-10, info = route)
  }
})

test_that("the table accounts for every animal of the superpopulation", {
  N <- coef(fit)[["N"]]
  expect_equal(sum(der$entryExitN), N, tolerance = 1e-10)
  expect_true(all(der$entryExitN[lower.tri(der$entryExitN)] == 0))
  expect_equal(der$abundance$estimate[1], der$entries$estimate[1])
  # No occasion holds fewer animals than were caught on it.
  caught <- colSums(dat$groups[[1]]$hist * dat$groups[[1]]$freq)
  expect_true(all(der$abundance$estimate >= caught))
})

test_that("at the MLE the expected entries are N times the entry probabilities", {
  # Free entry probabilities: the likelihood equations make each one the
  # posterior expected share entering at that occasion (the fixed point of
  # EM), so the table and the estimates must agree.
  est <- coef(fit)
  expect_equal(der$entries$estimate, est[["N"]] * unname(est[sprintf("pent[%d]", 1:8)]),
               tolerance = 1e-5)
})

test_that("delta-method SEs: the total of the table has the SE of N", {
  ent <- grepl("^entries", rownames(der$vcov))
  total_var <- sum(der$vcov[ent, ent])
  expect_equal(sqrt(total_var), fit$se[["N"]], tolerance = 1e-4)
  expect_true(all(der$abundance$se > 0))
  expect_true(all(der$abundance$lcl < der$abundance$estimate &
                    der$abundance$estimate < der$abundance$ucl))
  # Simulated truth inside the band on most occasions.
  truth <- attr(sim, "truth")$abundance
  inside <- truth >= der$abundance$lcl - 2 * der$abundance$se &
    truth <= der$abundance$ucl + 2 * der$abundance$se
  expect_gte(sum(inside), 7)
})

test_that("mixture table weights each class by the animal's posterior membership", {
  set.seed(11)
  ch <- c("1100", "0110", "1011", "0001", "0111", "1000", "0100")
  freq <- c(3, 2, 1, 4, 2, 5, 3)
  d <- cohmix_data(ch, freq = freq)
  p <- random_params(4, 2)
  par <- list(N = 40, entryProb = p$pent, survival = p$S, capture = p$C, classProb = p$pclass)
  got <- cohmix:::.entry_exit_table(d, par, "direct")
  expect_equal(got, ref_mixture_table(ch, freq, 40, p$pent, p$S, p$C, p$pclass),
               tolerance = 1e-12)
  # Two identical classes are one class: the same table as psibd.
  one <- list(N = 40, entryProb = p$pent, survival = p$S[, , 1, drop = FALSE],
              capture = p$C[, , 1, drop = FALSE], classProb = 1)
  same <- list(N = 40, entryProb = p$pent, survival = p$S[, , c(1, 1)],
               capture = p$C[, , c(1, 1)], classProb = c(0.3, 0.7))
  expect_equal(cohmix:::.entry_exit_table(d, same, "direct"),
               cohmix:::.entry_exit_table(d, one, "psibd"), tolerance = 1e-12)
})

test_that("animals lost on capture leave the table at their last capture", {
  # Two occasions, 4 birds "10" removed at occasion 1 and 6 ordinary "01".
  # The removed birds sit in cell (1, 1) with certainty; the unseen spread
  # over the never-caught paths:
  #   T0(1,1) = pent1 (1-p) (1-S), T0(1,2) = pent1 (1-p) S (1-p),
  #   T0(2,2) = pent2 (1-p).
  # The "01" birds entered at 1 or 2 and are still present at 2:
  #   T(1,2) = pent1 (1-p) S p, T(2,2) = pent2 p.
  d <- cohmix_data(c("10", "01"), freq = c(-4, 6))
  pent <- c(0.6, 0.4)
  S <- 0.7
  p <- 0.3
  N <- 25
  par <- list(N = N, entryProb = pent, survival = array(S, c(1, 1, 1)),
              capture = array(p, c(2, 2, 1)), classProb = 1)
  T0 <- c(pent[1] * (1 - p) * (1 - S), pent[1] * (1 - p) * S * (1 - p), pent[2] * (1 - p))
  T01 <- c(pent[1] * (1 - p) * S * p, pent[2] * p)
  expected <- matrix(0, 2, 2)
  expected[1, 1] <- 4 + (N - 10) * T0[1] / sum(T0)
  expected[1, 2] <- 6 * T01[1] / sum(T01) + (N - 10) * T0[2] / sum(T0)
  expected[2, 2] <- 6 * T01[2] / sum(T01) + (N - 10) * T0[3] / sum(T0)
  expect_equal(cohmix:::.entry_exit_table(d, par) * N, expected, tolerance = 1e-12)
})

test_that("a mixture fit gives derived quantities with SEs", {
  d <- cohmix_data(read_inp(extdata("dipper.inp")))
  two <- suppressWarnings(cohmix_fit(d, nClass = 2, n_starts = 3, trace = FALSE))
  dd <- cohmix_derived(two)
  expect_equal(sum(dd$entryExitN), coef(two)[["N"]], tolerance = 1e-10)
  expect_true(all(is.finite(dd$abundance$se)))
  expect_output(print(dd), "Abundance per occasion")
})

test_that("derived quantities need a fit", {
  expect_error(cohmix_derived(list()), "cohmix_fit")
})
