# Fitting: the driver, the engine's sum over groups, recovery of simulated
# parameters, intervals, fixed cells, mixtures, and the S3 methods.

dipper_by_sex <- function() {
  cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")),
              group_names = c("male", "female"))
}

# Two groups simulated with their own N and survival, shared capture.
simulated_groups <- function(seed) {
  a <- cohmix_simulate(N = 2500, nOcc = 6, survival = 0.75, capture = 0.5, seed = seed)
  b <- cohmix_simulate(N = 1500, nOcc = 6, survival = 0.55, capture = 0.5, seed = seed + 1)
  cohmix_data(rbind(cbind(a, site = "A"), cbind(b, site = "B")), groups = "site")
}

test_that("a grouped model's logLik is the sum of one library call per group", {
  d <- dipper_by_sex()
  fit <- cohmix_fit(d, model = list(Phi = ~group, p = ~time), gradient = "numeric")
  model <- cohmix:::.model_object(fit$design)
  total <- 0
  for (g in 1:2) {
    arr <- cohmix:::.model_arrays(model, unname(coef(fit)), g)
    kinds <- d$groups[[g]]$kinds
    h <- kinds$ordinary$hist
    none <- matrix(0L, 0, 7)
    out <- .C("cohmixLk", nrow(h), kinds$ordinary$freq, 0L, integer(0), 0L, integer(0), 0L, integer(0),
              0L, integer(0), 7L, 1L, integer(0), h, none, none, none, none, arr$N, arr$entryProb, 1,
              arr$survival, arr$capture, logLik = 0, status = 9L, PACKAGE = "cohmix")
    expect_identical(out$status, 0L)
    total <- total + out$logLik
  }
  expect_equal(fit$logLik, total, tolerance = 1e-12)
  expect_identical(fit$nobs, 294L)
})

test_that("simulated grouped data recover their parameters within 4 SEs", {
  d <- simulated_groups(7)
  fit <- cohmix_fit(d, model = list(Phi = ~site, p = ~1, pent = ~1, N = ~site), gradient = "numeric")
  expect_true(fit$converged)
  truth <- c(`Phi[A]` = 0.75, `Phi[B]` = 0.55, p = 0.5, `N[A]` = 2500, `N[B]` = 1500)
  tab <- fit$reals[match(names(truth), fit$reals$label), ]
  expect_false(anyNA(tab$se))
  expect_true(all(abs(tab$estimate - truth) < 4 * tab$se), info = paste(format(tab$estimate), collapse = " "))
  # N lies above R and its interval, from the log(N - R) scale, too.
  expect_true(all(tab$lcl[4:5] > fit$design$R))
})

test_that("survival is per unit of time: doubling every interval halves the log of Phi", {
  d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
  one <- cohmix_fit(d, gradient = "numeric")
  two <- cohmix_fit(d, intervals = rep(2, 6), gradient = "numeric")
  expect_equal(two$logLik, one$logLik, tolerance = 1e-8)
  phi <- function(f) f$reals$estimate[f$reals$label == "Phi"]
  expect_equal(phi(two)^2, phi(one), tolerance = 1e-5)
})

test_that("zero-length intervals close primary periods, fixed cells hold their values", {
  v <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
  tc <- data.frame(month = factor(rep(month.abb[6:11], each = 5), levels = month.abb[6:11]), night = rep(1:5, 6))
  fit <- cohmix_fit(v, model = list(Phi = ~1, p = ~month), intervals = rep(c(0, 0, 0, 0, 1), 6)[1:29],
                    tcov = tc, fixed = list(pent = data.frame(night = 2:5, value = 0)), gradient = "numeric")
  expect_true(fit$converged)
  # Phi, six p, pent on the first night of months 2 to 6, N.
  expect_identical(fit$K, 1L + 6L + 5L + 1L)
  pent <- predict(fit, "pent")
  expect_true(all(pent$estimate[pent$night > 1] == 0))
  expect_equal(sum(pent$estimate), 1)
  arr <- cohmix:::.model_arrays(cohmix:::.model_object(fit$design), unname(coef(fit)), 1)
  expect_true(all(arr$survival[cbind(1:29, 1:29, 1)][rep(c(TRUE, TRUE, TRUE, TRUE, FALSE), 6)[1:29]] == 1))
})

test_that("a two-class fit never ends below the one-class fit", {
  cap <- cohmix_data(read_inp(system.file("extdata", "capsid.inp", package = "cohmix")))
  one <- cohmix_fit(cap, gradient = "numeric")
  two <- cohmix_fit(cap, model = list(p = ~class), nClass = 2, n_starts = 3, gradient = "numeric")
  expect_gte(two$logLik, one$logLik - 1e-6)
  expect_length(two$starts, 3L)
  expect_equal(sum(predict(two, "pi")$estimate), 1)
  # Classes are reported in increasing order of capture.
  p <- predict(two, "p")$estimate
  expect_lt(p[[1]], p[[length(p)]])
})

test_that("a real at its limit that is a maximum of its own is left for the maximum inside, never outside the model", {
  # No history has a gap, so every p at 1 is a maximum of its own; but p[2]
  # below 1 lets some of the 8 animals seen only at occasion 1 live,
  # unseen, to occasion 2. With every other p at 1, N at R and each entry
  # its share of first captures, the log-likelihood is, by hand,
  #   c + 8 log((1 - Phi)(1 + Phi (1 - p2))) + 2 log(Phi^2 p2 (1 - Phi))
  #     + 19 log(1 - Phi) + 2 log(Phi (1 - Phi)) + 9 log(Phi),
  # c = log 54! - sum log m_h! + sum_t n_t log(n_t / 54), at its maximum
  # where p2 = (1 + Phi) / (5 Phi): Phi = 1/3, p2 = 0.8 (p[2] at 1 gives
  # -14.4936, 0.065 below). The optimiser stopped with p[2] at 1 and then
  # returned its last trial point, where p rounds to 1 with animals unseen:
  # logLik -Inf, not converged.
  m <- c(3, 16, 15, 8, 2, 2, 1, 7)
  d <- cohmix_data(data.frame(ch = c("00100", "00010", "00001", "10000", "11100", "00110", "00111", "00011"), freq = m))
  n <- c(10, 6, 23, 15)
  byHand <- lgamma(55) - sum(lgamma(m + 1)) + sum(n * log(n / 54)) +
    8 * log((2 / 3) * (1 + 0.2 / 3)) + 2 * log(0.8 * (2 / 3) / 9) + 19 * log(2 / 3) + 2 * log(2 / 9) + 9 * log(1 / 3)
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~time, pent = ~time))
  expect_true(fit$converged)
  expect_equal(fit$logLik, byHand, tolerance = 1e-6)
  real <- function(nm) fit$reals$estimate[fit$reals$parameter == nm]
  expect_equal(real("Phi"), 1 / 3, tolerance = 1e-5)
  expect_equal(real("p"), c(1, 0.8, 1, 1, 1), tolerance = 1e-4)
})

test_that("S3 methods give what R users expect", {
  d <- dipper_by_sex()
  fit <- cohmix_fit(d, model = list(Phi = ~group), gradient = "numeric")
  expect_identical(names(coef(fit)), fit$design$betaNames)
  expect_true("Phi:groupfemale" %in% names(coef(fit)))
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), fit$K)
  expect_identical(nobs(fit), 294L)
  expect_equal(AIC(fit), -2 * fit$logLik + 2 * fit$K)
  expect_identical(dim(vcov(fit)), c(fit$npar, fit$npar))
  expect_identical(dim(vcov(fit, reals = TRUE)), c(nrow(fit$reals), nrow(fit$reals)))
  phi <- predict(fit, "Phi")
  expect_true(all(c("group", "time", "Time", "estimate", "se", "lcl", "ucl") %in% names(phi)))
  expect_true(all(phi$lcl < phi$estimate & phi$estimate < phi$ucl))
  ci <- confint(fit, c("Phi[male]", "N[female]", "Phi:(Intercept)"))
  expect_identical(dim(ci), c(3L, 2L))
  expect_true(ci["N[female]", 1] > d$groups$female$R)
  small <- update(fit, model = list(Phi = ~1))
  expect_identical(small$design$formulas$Phi, ~1)
  expect_identical(small$design$formulas$pent, fit$design$formulas$pent)
  a <- anova(small, fit)
  expect_equal(a$LR[[2]], 2 * (fit$logLik - small$logLik))
  expect_identical(a$df[[2]], 1L)
  expect_output(print(fit), "Status: converged")
  expect_output(print(summary(fit)), "Coefficients \\(link scale\\)")
  expect_silent(cohmix_fit(d, gradient = "numeric"))
  expect_message(cohmix_fit(d, gradient = "numeric", trace = TRUE), "start 1 of 1")
})

test_that("a fit keeps its model objects and builds them again, once, after being read back from a file", {
  fit <- cohmix_fit(dipper_by_sex(), model = list(Phi = ~group))
  expect_identical(fit$model, fit$design)
  path <- tempfile(fileext = ".rds")
  saveRDS(fit, path)
  back <- readRDS(path)
  unlink(path)
  # A compiled model does not survive saving; the fit's own is live.
  expect_false(cohmix:::.model_lost(fit$model_objects$data))
  expect_true(cohmix:::.model_lost(back$model_objects$data) && cohmix:::.model_lost(back$model_objects$none))
  expect_identical(as.data.frame(cohmix_derived(back)), as.data.frame(cohmix_derived(fit)))
  expect_identical(cohmix_posterior(back)$entry, cohmix_posterior(fit)$entry)
  expect_identical(cohmix_profile(back, "N[female]"), cohmix_profile(fit, "N[female]"))
  # Built again once, then kept: the next question gets the same one.
  kept <- back$model_objects$data
  expect_false(cohmix:::.model_lost(kept))
  expect_identical(cohmix:::.fit_model(back), kept)
  expect_identical(cohmix:::.fit_model0(back), back$model_objects$none)
})

test_that("anova refuses fits on different data or differently grouped data", {
  d <- dipper_by_sex()
  pooled <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))
  a <- cohmix_fit(d, gradient = "numeric")
  b <- cohmix_fit(pooled, gradient = "numeric")
  expect_error(anova(a, b), "grouped differently .* -sum log m!")
  cap <- cohmix_fit(cohmix_data(read_inp(system.file("extdata", "capsid.inp", package = "cohmix"))),
                    gradient = "numeric")
  expect_error(anova(a, cap), "on different histories")
})

test_that("simulate keeps the grouping and the losses on capture", {
  v <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix"))[1:120, ])
  fit <- cohmix_fit(v, gradient = "numeric")
  sims <- simulate(fit, nsim = 2, seed = 3)
  expect_length(sims, 2L)
  expect_s3_class(sims[[1]], "cohmix_data")
  expect_gt(sum(sims[[1]]$groups[[1]]$kinds$loss$freq), 0)
  expect_identical(simulate(fit, nsim = 2, seed = 3), sims)
  d <- dipper_by_sex()
  s <- simulate(cohmix_fit(d, gradient = "numeric"), seed = 1)[[1]]
  expect_identical(s$groupLevels, c("male", "female"))
})

test_that("the analytic and the numeric gradient reach the same maximum", {
  dipper <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
  cap <- cohmix_data(read_inp(system.file("extdata", "capsid.inp", package = "cohmix")))
  cases <- list(list(data = dipper, args = list(model = list(Phi = ~time))),
                list(data = cap, args = list()),
                list(data = dipper, args = list(model = list(p = ~class), nClass = 2, n_starts = 2)))
  for (case in cases) {
    fits <- lapply(c("analytic", "numeric"), function(g)
      do.call(cohmix_fit, c(list(case$data, gradient = g), case$args)))
    expect_equal(fits[[1]]$logLik, fits[[2]]$logLik, tolerance = 1e-6, scale = 1)
    expect_identical(fits[[1]]$gradient, "analytic")
  }
})

test_that("predict on new design data gives no SE where the design row is not estimable", {
  d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
  fit <- cohmix_fit(d, model = list(Phi = ~time, p = ~time))
  new <- predict(fit, "Phi", newdata = data.frame(time = c("2", "6"), group = "all"))
  expect_false(is.na(new$se[[1]]))
  # The last survival is confounded with the last capture.
  expect_true(is.na(new$se[[2]]))
  expect_identical(new$note[[2]], "not estimable")
})

test_that("a choice argument's error names the argument", {
  d <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")))
  expect_error(cohmix_fit(d, gradient = "exact"), "'gradient' must be one of \"analytic\", \"numeric\"")
  fit <- cohmix_fit(d)
  expect_error(predict(fit, "phi"), "'parameter' must be one of")
  expect_error(confint(fit, method = "bootstrap"), "'method' must be one of")
})

test_that("the conditional likelihood: no N, the same Phi and p as the full fit, and kept apart from it", {
  d <- cohmix_data(dipper, groups = "sex")
  m <- list(Phi = ~1, p = ~1, pent = ~time)
  full <- cohmix_fit(d, model = c(m, N = ~sex))
  cond <- cohmix_fit(d, model = m, likelihood = "conditional")
  expect_false("N" %in% cond$reals$parameter)
  expect_false(any(startsWith(names(coef(cond)), "N:")))
  expect_identical(cond$npar, full$npar - 2L)
  expect_identical(cond$K, full$K - 2L)
  # Phi(t) p(t): the last survival and capture are confounded in both.
  byTime <- list(Phi = ~time, p = ~time, pent = ~time)
  expect_identical(cohmix_fit(d, model = byTime, likelihood = "conditional")$K,
                   cohmix_fit(d, model = c(byTime, N = ~sex))$K - 2L)
  both <- function(f) f$reals$estimate[f$reals$parameter %in% c("Phi", "p")]
  expect_equal(both(cond), both(full), tolerance = 0.01)
  expect_output(print(cond), "conditional on the animals seen")
  expect_identical(unname(cohmix_estimability(cond)$N_identifiable), c(NA, NA))
  expect_error(anova(full, cond), "fits of one likelihood")
  expect_error(cohmix_models(full, cond), "fits of one likelihood")
  # Its derived tables are the rates alone; what needs N says so.
  expect_null(cohmix_derived(cond)$expected)
  expect_error(cohmix_derived(cond, realised = TRUE), "need N, which the conditional likelihood does not estimate")
  # N itself by Horvitz-Thompson.
  ht <- cohmix_derived(cond)$superpopulation
  expect_equal(ht$estimate[1:2], full$reals$estimate[full$reals$parameter == "N"], tolerance = 0.02)
  expect_error(predict(cond, "N"), "needs N")
  expect_error(simulate(cond), "needs N")
  expect_error(cohmix_fit(d, model = c(m, N = ~1), likelihood = "conditional"), "'model\\$N' has no place")
  withLosses <- cohmix_data(dipper[1:60, c("ch", "sex")], freq = rep(c(1, -1), 30))
  expect_error(cohmix_fit(withLosses, model = list(f = ~1), likelihood = "conditional"),
               "needs data without losses on capture")
  expect_error(cohmix_fit(d, likelihood = "partial"), "'likelihood'")
})
