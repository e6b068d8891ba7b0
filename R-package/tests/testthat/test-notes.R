# Notes where the numbers are conditional: capture at 1 with N at the
# number seen, almost no recapture, intervals resting on reals held at a
# boundary, and model averages resting on a small share of the weight.

test_that("a sparse study with p-hat = 1 and N-hat = R says so, and so does a study without recaptures", {
  s <- cohmix_simulate(N = 60, nOcc = 5, capture = 0.2, survival = 0.7, seed = 3)
  fit <- cohmix_fit(cohmix_data(s))
  expect_equal(fit$reals$estimate[fit$reals$parameter == "p"], 1, tolerance = 1e-6)
  expect_equal(fit$reals$estimate[fit$reals$parameter == "N"], 16, tolerance = 1e-6)
  expect_length(fit$notes, 3L)
  expect_match(fit$notes[[1]], "^p estimated at 1 and N at the number of animals seen")
  expect_match(fit$notes[[2]], "^only 4 of the 16 animals seen \\(25.0%\\) were caught more than once")
  expect_match(fit$notes[[3]], "^the intervals are conditional on p, N on the boundary")
  out <- capture.output(print(fit))
  expect_match(out, "^Note: p estimated at 1", all = FALSE)

  # The dipper: recaptured, inside the parameter space, nothing to say.
  expect_null(cohmix_fit(cohmix_data(dipper))$notes)
})

test_that("a model-averaged N resting on models with little weight says how little", {
  s <- cohmix_simulate(N = 400, nOcc = 6, capture = c(0.2, 0.7, 0.3, 0.8, 0.25, 0.7), survival = 0.7, seed = 1)
  d <- cohmix_data(s)
  fits <- list(dot = cohmix_fit(d), pt = cohmix_fit(d, model = list(p = ~time)),
               tt = cohmix_fit(d, model = list(Phi = ~time, p = ~time)))
  ms <- cohmix_models(fits)
  # N is estimable only in Phi(.) p(.), which the time-dependent capture
  # leaves with no weight.
  expect_lt(ms$N$weight, 0.001)
  expect_identical(ms$N$note, "estimable only in models with less than 0.1% of the weight (the others left out)")
  expect_equal(ms$N$estimate, fits$dot$reals$estimate[fits$dot$reals$parameter == "N"])
  expect_match(capture.output(print(ms)), "^Note: N rests on models carrying less than 0.1% of the weight", all = FALSE)
  # With enough weight the note stays the plain one.
  expect_identical(cohmix:::.average_one(c(1, 2), c(0.1, NA), c(NA, "not estimable"), c(0.6, 0.4))$note,
                   "left out where not estimable")
  expect_match(cohmix:::.average_one(c(1, 2), c(0.1, NA), c(NA, "not estimable"), c(0.3, 0.7))$note,
               "estimable only in models with 30% of the weight")
})
