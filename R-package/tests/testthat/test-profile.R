# Profile-likelihood intervals: endpoints where the profile reaches its
# target (checked by an independent re-maximisation), N bounded by R, the
# nonlinear total of N over groups, limits at a bound, and agreement with
# Wald intervals where the likelihood is quadratic.

dipper1 <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))

# Profile log-likelihood at one value of a quantity, maximised afresh from
# the estimates (not from the neighbouring profile points the interval
# search used).
profile_at <- function(fit, parm, value) {
  q <- cohmix:::.profile_quantity(fit, parm, cohmix:::.fit_model0(fit))
  objective <- cohmix:::.objective(cohmix:::.fit_model(fit), fit$gradient)
  theta <- if (parm %in% names(fit$coefficients)) value else if (parm == "N") log(value - sum(fit$design$R)) else
    stats::qlogis(value)
  start <- cohmix:::.desaturate(fit$design, fit$coefficients, cohmix:::.link_metric(fit$design))
  r <- cohmix:::.constrained_maximum(objective, start, q$constraint(theta), list(rel.tol = 1e-12))
  r
}

test_that("dipper Phi(.) p(.) pent(t): the profile at each endpoint of N is within 1e-4 of its target", {
  fit <- cohmix_fit(dipper1)
  pr <- cohmix_profile(fit, "N")
  expect_equal(pr$target, fit$logLik - qchisq(0.95, 1) / 2)
  for (end in c("lower", "upper")) {
    r <- profile_at(fit, "N", pr[[end]])
    expect_lt(abs(r$logLik - pr$target), 1e-4)
    expect_lt(abs(pr[[paste0("logLik_", end)]] - pr$target), 1e-4)
    # The constraint holds at the re-maximised point.
    expect_equal(sum(.real_cells(fit$design, r$beta)$N), pr[[end]], tolerance = 1e-8)
  }
  # N's profile is skewed to the right, and stays above the animals seen.
  est <- pr$estimate
  expect_gt(pr$lower, 294)
  expect_gt(pr$upper - est, est - pr$lower)
  ci <- confint(fit, "N", method = "profile")
  expect_equal(unname(ci[1, ]), c(pr$lower, pr$upper))
  expect_identical(colnames(ci), c("2.5 %", "97.5 %"))
})

test_that("the lower limit of N is R when the profile stays above its target down to R", {
  # Almost every animal is caught: N - R has no room below.
  sim <- cohmix_simulate(N = 60, nOcc = 5, survival = 0.9, capture = 0.95, seed = 2)
  fit <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~1, p = ~1))
  R <- fit$design$R
  pr <- cohmix_profile(fit, "N")
  expect_identical(pr$lower, as.numeric(R))
  expect_match(pr$note, "lower limit at the bound")
  expect_gt(pr$upper, R)
  expect_lt(abs(pr$logLik_upper - pr$target), 1e-4)
})

test_that("N barely above R: the upper limit is found near the estimate, not among astronomical N", {
  # Two data sets of 60 animals, 5 occasions, Phi 0.9, p 0.95: N - R is near
  # 0 and the SE of log(N - R) would be 30 to 100. A first step of
  # 1.2 z SE went to N - R of 1e30 and beyond, where the log-likelihood is
  # rounding noise (so the outcome hung on the order of the rows), and the
  # search returned no upper limit (first case) or one of 5e23 (second).
  cases <- list(
    data.frame(ch = c("10000", "00010", "01111", "00111", "00001", "01110", "00011", "11011", "00110",
                      "11111", "00100", "01000", "01100", "11100", "01010"),
               freq = c(2, 4, 10, 8, 10, 2, 7, 1, 2, 7, 2, 2, 1, 1, 1)),
    data.frame(ch = c("00011", "00001", "11111", "00111", "00010", "10000", "00100", "11110", "01000",
                      "01110", "11000", "00110", "00101", "10100", "01111"),
               freq = c(11, 13, 11, 8, 2, 3, 1, 2, 1, 1, 3, 1, 1, 1, 1)))
  for (hist in cases) {
    fit <- cohmix_fit(cohmix_data(hist), model = list(Phi = ~1, p = ~1))
    R <- fit$design$R
    # N - R is so close to 0 that its link runs off: N is on the boundary.
    expect_identical(fit$reals$note[fit$reals$parameter == "N"], "boundary")
    pr <- cohmix_profile(fit, "N")
    expect_identical(pr$lower, as.numeric(R))
    expect_lt(pr$upper, R + 10)
    expect_lt(abs(profile_at(fit, "N", pr$upper)$logLik - pr$target), 1e-4)
  }
})

test_that("the total N over groups is profiled under its nonlinear constraint", {
  bySex <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
  fit <- cohmix_fit(bySex, model = list(N = ~sex))
  pr <- cohmix_profile(fit, c("N", "N[F]", "N[M]"))
  expect_equal(pr$estimate[1], sum(pr$estimate[2:3]))
  for (end in c("lower", "upper")) {
    r <- profile_at(fit, "N", pr[[end]][1])
    expect_lt(abs(r$logLik - pr$target[1]), 1e-4)
    expect_equal(sum(.real_cells(fit$design, r$beta)$N), pr[[end]][1], tolerance = 1e-8)
  }
  # The total's interval is narrower than the sum of the groups' limits.
  expect_lt(pr$upper[1] - pr$lower[1], sum(pr$upper[2:3] - pr$lower[2:3]))
})

test_that("the total N is profiled when the groups' N lie on the boundary at R", {
  # Nearly every animal caught: N = R in both groups, with a boundary note
  # and no Wald SE. Each group's N has a profile, so the total has one too
  # (it was withheld as "not estimable").
  one <- data.frame(ch = c("00001", "11111", "00111", "00101", "00010", "00110", "01110", "01111", "00100",
                           "00011", "11000", "01100", "10000"),
                    freq = c(9, 10, 12, 1, 1, 2, 3, 7, 1, 10, 1, 2, 1))
  two <- cohmix_data(rbind(cbind(one, sex = "F"), cbind(one, sex = "M")), groups = "sex")
  fit <- cohmix_fit(two, model = list(N = ~sex))
  expect_identical(fit$reals$note[fit$reals$parameter == "N"], c("boundary", "boundary"))
  pr <- cohmix_profile(fit, c("N", "N[F]"))
  expect_identical(pr$lower, c(120, 60))
  expect_match(pr$note, "lower limit at the bound")
  expect_gt(pr$upper[1], pr$upper[2])
  expect_lt(abs(profile_at(fit, "N", pr$upper[1])$logLik - pr$target[1]), 1e-4)
})

test_that("profile and Wald intervals agree where the likelihood is nearly quadratic", {
  sim <- cohmix_simulate(N = 3000, nOcc = 8, entryProb = c(0.3, rep(0.1, 7)), survival = 0.75,
                         capture = 0.35, seed = 101)
  fit <- cohmix_fit(cohmix_data(sim))
  parm <- c("p:(Intercept)", "Phi", "N")
  prof <- confint(fit, parm, method = "profile")
  wald <- confint(fit, parm)
  width <- wald[, 2] - wald[, 1]
  expect_true(all(abs(prof - wald) < 0.03 * width))
  # A coefficient's profile is exact at its endpoints too.
  pr <- attr(prof, "profile")
  r <- profile_at(fit, "p:(Intercept)", pr$upper[1])
  expect_lt(abs(r$logLik - pr$target[1]), 1e-4)
})

test_that("limits at a bound, flat profiles and bad requests", {
  fit <- cohmix_fit(dipper1, model = list(Phi = ~time, p = ~time))
  pr <- cohmix_profile(fit, c("Phi[1]", "p[1]", "N"))
  # Phi[1]'s likelihood stays above its target up to survival 1.
  expect_identical(pr$upper[1], 1)
  expect_match(pr$note[1], "upper limit at the bound")
  expect_lt(abs(pr$logLik_lower[1] - pr$target[1]), 1e-4)
  # Confounded: no interval, and the reason.
  expect_true(all(is.na(c(pr$lower[2:3], pr$upper[2:3]))))
  expect_match(pr$note[2], "confounded")
  expect_match(pr$note[3], "not estimable")
  expect_error(cohmix_profile(fit, "Psi"), "'parm' has 'Psi', which is neither a real parameter")
  expect_error(cohmix_profile(fit, "N", level = 1.5), "'level' must be one number in \\(0, 1\\)")
})

test_that("a mixture's N with no upper limit gets Inf and the reason, never a limit among 1e14", {
  s <- cohmix_simulate(N = 800, nOcc = 8, capture = cbind(rep(0.35, 8), rep(0.6, 8)), classProb = c(0.4, 0.6),
                       survival = 0.8, seed = 1)
  fit <- cohmix_fit(cohmix_data(s), model = list(p = ~class), nClass = 2)
  pr <- cohmix_profile(fit, c("N", "Phi"))
  expect_identical(pr$upper[[1]], Inf)
  expect_match(pr$note[[1]], "no upper limit: the profile stays above its target up to N = 4.59e\\+10")
  # The profile at the search's end is still above the target, and no higher
  # than the maximum.
  expect_gt(pr$logLik_upper[[1]], pr$target[[1]])
  expect_lte(pr$logLik_upper[[1]], fit$logLik + 0.01)
  # Every finite endpoint reported meets its target.
  ends <- cbind(pr$lower, pr$upper)
  ll <- cbind(pr$logLik_lower, pr$logLik_upper)
  finite <- is.finite(ends) & ends > 0 & ends < 1e10 & !(ends == 0 | ends == 1)
  expect_true(all(abs(ll[finite] - pr$target[row(ends)[finite]]) < 0.01))
  # Where N still has digits: 4 eps N log N is a thousandth at the limit.
  top <- cohmix:::.N_digits_limit(100)
  expect_equal(4 * .Machine$double.eps * top * log(top), 1e-3, tolerance = 1e-6)
})

test_that("an endpoint whose profile misses its target is NA with the miss shown", {
  s <- cohmix_simulate(N = 800, nOcc = 8, capture = cbind(rep(0.35, 8), rep(0.6, 8)), classProb = c(0.4, 0.6),
                       survival = 0.8, seed = 5)
  fit <- cohmix_fit(cohmix_data(s), model = list(p = ~class), nClass = 2)
  pr <- cohmix_profile(fit, "N")
  for (end in c("lower", "upper")) {
    ll <- pr[[paste0("logLik_", end)]]
    if (is.na(pr[[end]])) {
      expect_match(pr$note, sprintf("%s limit not found", end))
    } else if (is.finite(pr[[end]])) {
      expect_lt(abs(ll - pr$target), 0.01)
    }
  }
})
