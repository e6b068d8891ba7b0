# Results as data: as.data.frame, tidy and glance, deviance.

fit <- cohmix_fit(cohmix_data(dipper), model = list(N = ~1))

test_that("the deviance is -2 log L above the saturated model, by hand on a small table", {
  # Two groups; counts (2, 1) of R = 3 and (1) of R = 1:
  # log L_sat = [log 3! - log 2! + 2 log(2/3) + log(1/3)] + [log 1! + log 1].
  d <- cohmix_data(data.frame(ch = c("110", "011", "101"), freq = c(2, 1, 1), sex = c("F", "F", "M")),
                   groups = "sex")
  sat <- log(6) - log(2) + 2 * log(2 / 3) + log(1 / 3)
  expect_equal(cohmix:::.saturated_loglik(d, list()), sat, tolerance = 1e-14)
  expect_true(is.na(cohmix:::.saturated_loglik(cohmix_data(c("110", "011"), entry = c(1, NA)), list())))
  g <- cohmix:::glance.cohmix_fit(fit)
  expect_equal(g$deviance, -2 * (fit$logLik - cohmix:::.saturated_loglik(fit$data, fit$design)))
  expect_gt(g$deviance, 0)
  ms <- cohmix_models(fit, cohmix_fit(cohmix_data(dipper), model = list(Phi = ~time, N = ~1)))
  expect_identical(ms$table$minus2logL, -2 * ms$table$logLik)
  expect_equal(ms$table$deviance, -2 * (ms$table$logLik - cohmix:::.saturated_loglik(fit$data, fit$design)))
})

test_that("a CJS fit's deviance is against each release cohort's multinomial, with no constant", {
  # The saturated CJS model gives each history its share of the animals
  # first caught with it: sum m log(m / n_f), by hand from the histories.
  cjs <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1), likelihood = "cjs")
  m <- table(dipper$ch)
  first <- regexpr("1", names(m))
  n <- tapply(as.numeric(m), first, sum)[as.character(first)]
  sat <- sum(as.numeric(m) * log(as.numeric(m) / n))
  expect_equal(cohmix:::glance.cohmix_fit(cjs)$deviance, 2 * (sat - cjs$logLik), tolerance = 1e-12)
  expect_gt(cohmix:::glance.cohmix_fit(cjs)$deviance, 0)
})

test_that("one deviance with losses on capture: glance, the model table and the bootstrap, never negative", {
  # 108 animals seen, 9 lost in 6 distinct loss histories. Left out of the
  # model's probabilities, the removals made the saturated model no bound:
  # the deviance was -28.8 in glance() and the table, 29.4 in the bootstrap.
  d <- cohmix_data(cohmix_simulate(N = 150, nOcc = 5, survival = 0.7, capture = 0.5, lossRate = 0.04, seed = 4))
  f1 <- cohmix_fit(d, gradient = "numeric")
  f2 <- update(f1, model = list(Phi = ~time))
  ms <- cohmix_models(list(a = f1, b = f2))
  dev <- ms$table$deviance[match(c("a", "b"), ms$table$model)]
  expect_true(all(dev > 0))
  expect_identical(dev[[1]], cohmix:::glance.cohmix_fit(f1)$deviance)
  expect_identical(cohmix_bootstrap(f1, nsim = 1, seed = 1)$observed, dev[[1]])
  # Differences of deviances are likelihood-ratio statistics.
  expect_equal(dev[[1]] - dev[[2]], -2 * (f1$logLik - f2$logLik), tolerance = 1e-9)
  # Kinds whose probabilities are not cells of one multinomial have none.
  for (extra in list(list(left = c(TRUE, FALSE, FALSE)), list(fixedEntry = c(TRUE, FALSE, FALSE)))) {
    dd <- do.call(cohmix_data, c(list(c("110", "011", "111")), extra))
    expect_true(is.na(cohmix:::.saturated_loglik(dd)))
  }
})

test_that("tidy and glance use broom's columns and agree with the fit", {
  td <- cohmix:::tidy.cohmix_fit(fit)
  expect_true(all(c("term", "estimate", "std.error", "conf.low", "conf.high") %in% names(td)))
  expect_identical(td$term, fit$reals$label)
  expect_identical(td$std.error, fit$reals$se)
  expect_equal(unname(as.matrix(td[c("conf.low", "conf.high")])), unname(confint(fit, td$term)))
  tc <- cohmix:::tidy.cohmix_fit(fit, parameters = "coefficients", conf.level = 0.9)
  expect_equal(tc$conf.high - tc$estimate, qnorm(0.95) * tc$std.error)
  g <- cohmix:::glance.cohmix_fit(fit)
  expect_identical(names(g)[1:2], c("logLik", "AIC"))
  expect_equal(g$AIC, -2 * fit$logLik + 2 * fit$K)
  expect_identical(g$nobs, as.integer(nobs(fit)))
  expect_error(cohmix:::tidy.cohmix_fit(fit, conf.level = 2), "'conf.level' must be one number in \\(0, 1\\)")

  der <- cohmix_derived(fit, realised = FALSE)
  dd <- as.data.frame(der)
  expect_identical(unique(dd$table), c("expected", "births", "growth", "recruitment", "seniority", "superpopulation"))
  expect_identical(dd$estimate[dd$table == "expected"], der$expected$estimate)
  expect_identical(cohmix:::tidy.cohmix_derived(der)$term[1:2], c("expected[1,all]", "expected[2,all]"))
  # At another level, the limits the derived tables have at that level.
  at80 <- as.data.frame(cohmix_derived(fit, level = 0.8))
  td80 <- cohmix:::tidy.cohmix_derived(cohmix_derived(fit), conf.level = 0.8)
  expect_equal(td80$conf.low, at80$lcl)
  expect_equal(td80$conf.high, at80$ucl)
  expect_identical(as.data.frame(fit), fit$reals)
  expect_identical(as.data.frame(cohmix_gof(cohmix_data(dipper))), cohmix_gof(cohmix_data(dipper))$tests)
})

test_that("the methods are registered for the generics package when it is there", {
  skip_if_not_installed("generics")
  expect_identical(generics::tidy(fit), cohmix:::tidy.cohmix_fit(fit))
  expect_identical(generics::glance(fit), cohmix:::glance.cohmix_fit(fit))
  ms <- cohmix_models(fit)
  expect_identical(generics::glance(ms)$deviance, ms$table$deviance)
  expect_identical(generics::tidy(ms)$term[seq_len(nrow(ms$N))], ms$N$label)
})
