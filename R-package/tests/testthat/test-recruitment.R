# Recruitment: the map between entry probabilities and per-capita
# recruitment f, growth lambda and seniority gamma, and their derived
# tables with SEs.

test_that("the rates of a three-occasion case worked on paper", {
  # N = 100, pent = (0.5, 0.3, 0.2), S = (0.8, 0.5): N_1 = 50, B_1 = 30,
  # N_2 = 40 + 30 = 70, B_2 = 20, N_3 = 35 + 20 = 55.
  pent <- c(0.5, 0.3, 0.2)
  S <- c(0.8, 0.5)
  expect_equal(.pent_to_f(pent, S), c(30 / 50, 20 / 70))
  expect_equal(.pent_to_lambda(pent, S), c(70 / 50, 55 / 70))
  expect_equal(.pent_to_gamma(pent, S), c(40 / 70, 35 / 55))
  expect_equal(.pent_to_lambda(pent, S), S + .pent_to_f(pent, S))
})

test_that("pent, f, lambda and gamma round-trip to rounding", {
  set.seed(11)
  cases <- list(
    list(what = "7 occasions", S = runif(6, 0.2, 0.95), pent = NULL),
    list(what = "interval 0: S = 1, no entry", S = c(0.7, 1, 0.6, 0.9), zero = 3L),
    list(what = "two occasions", S = 0.4),
    list(what = "survival 0 after the first", S = c(0.5, 0.8, 0.3)))
  for (cc in cases) {
    n <- length(cc$S) + 1L
    pent <- runif(n, 0.05, 1)
    if (!is.null(cc$zero)) pent[[cc$zero]] <- 0
    pent <- pent / sum(pent)
    f <- .pent_to_f(pent, cc$S)
    expect_equal(.f_to_pent(f, cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.lambda_to_pent(.pent_to_lambda(pent, cc$S), cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.gamma_to_pent(.pent_to_gamma(pent, cc$S), cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.pent_to_f(.f_to_pent(f, cc$S), cc$S), f, tolerance = 1e-14, info = cc$what)
    if (!is.null(cc$zero)) {
      t <- cc$zero - 1L
      expect_identical(c(f[[t]], .pent_to_lambda(pent, cc$S)[[t]], .pent_to_gamma(pent, cc$S)[[t]]), c(0, 1, 1))
    }
  }
})

test_that("derived f and gamma of the dipper are the ratios of N_t and B_t, with delta-method SEs", {
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  der <- cohmix_derived(fit, realised = FALSE)
  written <- function(beta) {
    r <- .real_cells(fit$model, beta)
    nt <- r$N * r$pent[1]
    for (t in 1:6) nt[t + 1] <- nt[t] * r$Phi[[1]] + r$N * r$pent[t + 1]
    B <- r$N * r$pent[-1]
    c(B / nt[-7], nt[-7] * r$Phi[[1]] / nt[-1])
  }
  b <- coef(fit)
  est <- written(b)
  expect_equal(der$recruitment$estimate, est[1:6], tolerance = 1e-10)
  expect_equal(der$seniority$estimate, est[7:12], tolerance = 1e-10)
  expect_identical(der$recruitment$occasion, 1:6)
  expect_identical(der$seniority$occasion, 2:7)
  h <- 1e-7
  J <- vapply(seq_along(b), function(i) (written(replace(b, i, b[i] + h)) - est) / h, numeric(12))
  se <- sqrt(diag(J %*% vcov(fit) %*% t(J)))
  expect_equal(c(der$recruitment$se, der$seniority$se), se, tolerance = 1e-5)
  # Seniority's interval is on the logit scale: inside (0, 1), around the estimate.
  s <- der$seniority
  z <- qnorm(0.975)
  expect_equal(s$ucl, plogis(qlogis(s$estimate) + z * s$se / (s$estimate * (1 - s$estimate))))
  expect_true(all(s$lcl > 0 & s$lcl < s$estimate & s$estimate < s$ucl & s$ucl < 1))
  # lambda = Phi + f when nothing is lost on capture.
  expect_equal(der$growth$estimate, fit$reals$estimate[[1]] + der$recruitment$estimate, tolerance = 1e-12)
})

test_that("with losses on capture the entries follow the recurrence and sum to 1", {
  f <- c(0.4, 0.9, 0.3)
  S <- c(0.7, 0.8, 0.6)
  L <- c(3, 2, 5, 0)
  N <- 150
  pent <- .entries_from_recruitment(f, S, L, N)
  expect_equal(sum(pent), 1, tolerance = 1e-14)
  nt <- N * pent[[1]]
  for (t in 1:3) {
    expect_equal(N * pent[[t + 1]], f[[t]] * nt, tolerance = 1e-13)
    nt <- (nt - L[[t]]) * S[[t]] + N * pent[[t + 1]]
  }
})

test_that("the compiled recruitment map, once registered, matches the R map and its differences", {
  skip_if_not(is.loaded("cohmix_recruitment_call", PACKAGE = "cohmix"),
              "the compiled recruitment map is not registered")
  f <- c(0.4, 0.9, 0.3, 0.6)
  phi <- c(0.7, 0.8, 0.6, 0.9)
  iv <- c(1, 2, 0.5, 1)
  L <- c(3, 2, 5, 0, 0)
  N <- 150
  got <- .Call("cohmix_recruitment_call", f, phi, iv, L, N, PACKAGE = "cohmix")
  expect_identical(got$status, 0L)
  ref <- function(theta) .entries_from_recruitment(theta[1:4], theta[5:8]^iv, L, theta[[9]])
  theta <- c(f, phi, N)
  expect_equal(got$pent, ref(theta), tolerance = 1e-13)
  J <- .central_differences(ref, theta, 1e-6)
  expect_equal(cbind(got$dPentdF, got$dPentdPhi, got$dPentdN), unname(J), tolerance = 1e-6)
})
