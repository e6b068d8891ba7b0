# Model sets: the selection table, its refusal of fits that do not compare,
# QAICc, and model averaging with unconditional SEs.

bySex <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
fits <- list(
  "Phi(.) p(.)" = cohmix_fit(bySex, model = list(N = ~sex)),
  "Phi(sex) p(.)" = cohmix_fit(bySex, model = list(Phi = ~sex, N = ~sex)),
  "Phi(.) p(sex)" = cohmix_fit(bySex, model = list(p = ~sex, N = ~sex))
)

test_that("the table ranks by AICc with Akaike weights that sum to 1", {
  ms <- cohmix_models(fits)
  tab <- ms$table
  expect_identical(names(tab), c("model", "K", "logLik", "AICc", "dAICc", "weight", "minus2logL", "deviance"))
  expect_equal(sum(tab$weight), 1)
  expect_identical(tab$dAICc[[1]], 0)
  expect_false(is.unsorted(tab$AICc))
  # Each row is its fit's own AICc, weights exp(-d/2) normalised.
  own <- vapply(fits, function(f) f$AICc, 0)
  expect_equal(tab$AICc, unname(own[tab$model]))
  expect_equal(tab$weight, exp(-tab$dAICc / 2) / sum(exp(-tab$dAICc / 2)))
  expect_identical(as.data.frame(ms), tab)
  # Arguments work as a list does; unnamed fits are labelled by their formulas.
  ms2 <- cohmix_models(fits[[1]], fits[[2]])
  expect_match(ms2$table$model, "^Phi\\(~", all = TRUE)
  out <- capture.output(print(ms))
  expect_match(out, "^Model selection by AICc, 3 models", all = FALSE)
  expect_match(out, "N\\[total\\]", all = FALSE)
})

test_that("with a c-hat the table uses QAICc, counting c-hat as a parameter", {
  ms <- cohmix_models(fits, chat = 2)
  tab <- ms$table
  expect_identical(names(tab)[4:5], c("QAICc", "dQAICc"))
  n <- 294
  K <- tab$K + 1
  expect_equal(tab$QAICc, -2 * tab$logLik / 2 + 2 * K + 2 * K * (K + 1) / (n - K - 1))
  expect_equal(sum(tab$weight), 1)
  # The SEs averaged are inflated by sqrt(c-hat).
  one <- cohmix_models(fits[1])
  two <- cohmix_models(fits[1], chat = 2)
  expect_equal(two$N$se, one$N$se * sqrt(2))
  expect_error(cohmix_models(fits[[1]], update(fits[[2]], chat = 1.5)), "different c-hat")
})

test_that("fits on different data, or on the same data grouped differently, are refused", {
  pooled <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))
  expect_error(cohmix_models(fits[[1]], cohmix_fit(pooled)), "grouped differently .*-sum log m!")
  fewer <- cohmix_data(bySex$histories[-1, ], groups = "group")
  expect_error(cohmix_models(fits[[1]], cohmix_fit(fewer, model = list(N = ~group))), "on different histories")
  expect_error(cohmix_models(fits[[1]], "a"), "'...' must be cohmix_fit objects")
})

test_that("model-averaged N: weighted estimates, unconditional SEs, confounded models left out", {
  ms <- cohmix_models(fits)
  w <- setNames(ms$table$weight, ms$table$model)
  N <- sapply(fits, function(f) f$reals$estimate[f$reals$parameter == "N"])
  se <- sapply(fits, function(f) f$reals$se[f$reals$parameter == "N"])
  w <- w[colnames(N)]
  bar <- drop(N %*% w)
  expect_equal(ms$N$estimate[1:2], unname(bar))
  # Burnham and Anderson (2002, eq. 4.9).
  unc <- vapply(1:2, function(g) sum(w * sqrt(se[g, ]^2 + (N[g, ] - bar[g])^2)), 0)
  expect_equal(ms$N$se[1:2], unc)
  expect_equal(ms$N$estimate[3], sum(bar))
  expect_true(all(ms$N$lcl > c(bySex$groups$F$R, bySex$groups$M$R, 294)))
  # Reals cell by cell: Phi of the model without sex is repeated for both sexes.
  phi <- ms$reals[ms$reals$parameter == "Phi", ]
  expect_identical(nrow(phi), 2L * 6L)
  expect_equal(phi$weight, rep(1, nrow(phi)))
  # A confounded model is left out of N, its weight reported.
  conf <- cohmix_fit(bySex, model = list(Phi = ~time, p = ~time, N = ~sex))
  ms3 <- cohmix_models(c(fits, list("Phi(t) p(t)" = conf)))
  wConf <- ms3$table$weight[ms3$table$model == "Phi(t) p(t)"]
  expect_gt(wConf, 0)
  expect_equal(ms3$N$weight, rep(1 - wConf, 3))
  expect_match(ms3$N$note, "left out where not estimable")
  expect_equal(ms3$N$estimate[1:2], unname(drop(N %*% (ms3$table$weight[match(colnames(N), ms3$table$model)] /
                                                         (1 - wConf)))))
})

test_that("a table of one fit gives that fit's reals, N and N_t with their limits, whatever the entries' parameters", {
  # One model carries all the weight: every average is the fit's own
  # number, and its limits are those of the fit's own tables at the level
  # asked for (each real on its link, N on log(N - R), N_t log-normal).
  one <- cohmix_data(dipper)
  entries <- list(pent = list(Phi = ~1, p = ~1, pent = ~time), f = list(Phi = ~1, p = ~1, f = ~1),
                  lambda = list(Phi = ~1, p = ~1, lambda = ~1), gamma = list(Phi = ~1, p = ~time, gamma = ~1))
  for (nm in names(entries)) {
    fit <- cohmix_fit(one, model = entries[[nm]])
    ms <- cohmix_models(fit, level = 0.9)
    for (par in c("Phi", "p", nm)) {
      own <- predict(fit, par, level = 0.9)
      avg <- ms$reals[ms$reals$parameter == par, ]
      for (col in c("estimate", "se", "lcl", "ucl")) {
        expect_equal(avg[[col]], own[[col]], tolerance = 1e-12, label = paste(nm, par, col))
      }
    }
    expect_equal(unname(unlist(ms$N[c("lcl", "ucl")])), unname(confint(fit, "N", level = 0.9)[1, ]),
                 tolerance = 1e-12, label = paste(nm, "N"))
    own <- cohmix_derived(fit, level = 0.9, realised = FALSE)$expected
    for (col in c("estimate", "se", "lcl", "ucl")) {
      expect_equal(ms$abundance[[col]], own[[col]], tolerance = 1e-12, label = paste(nm, "N_t", col))
    }
  }
})

test_that("cohmix_models() and cohmix_average_derived() average N_t by one function, at the level asked for", {
  ms <- cohmix_models(fits)
  expect_identical(cohmix_average_derived(ms), ms$abundance)
  at90 <- cohmix_models(fits, level = 0.9)
  expect_identical(cohmix_average_derived(ms, level = 0.9), at90$abundance)
  expect_true(all(at90$abundance$ucl - at90$abundance$lcl < ms$abundance$ucl - ms$abundance$lcl))
  expect_identical(at90$reals$estimate, ms$reals$estimate)
  expect_output(print(at90), "90% interval from log\\(N - R\\)")
  # tidy() of the table at another level gives that level's limits.
  td <- cohmix:::tidy.cohmix_models(ms, conf.level = 0.9)
  expect_equal(td$conf.low, c(at90$N$lcl, at90$reals$lcl))
  expect_equal(td$conf.high, c(at90$N$ucl, at90$reals$ucl))
})
