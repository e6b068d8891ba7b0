# Transients: a mixture class whose survival is fixed at 0.

test_that("a class with survival fixed at 0 keeps its label and its fixed cells", {
  nOcc <- 6
  S <- array(0, c(nOcc - 1, nOcc - 1, 2))
  S[, , 1] <- 0.75
  sim <- cohmix_simulate(N = 500, nOcc = nOcc, survival = S, capture = 0.5, classProb = c(0.6, 0.4), seed = 2)
  d <- cohmix_data(sim)
  model <- list(Phi = ~1, p = ~1, pent = ~time, N = ~1, pi = ~1)
  fixed <- list(Phi = data.frame(class = 2, value = 0))
  # Classes told apart by a fixed value raise no warning about identical classes.
  expect_silent(des <- cohmix:::.cohmix_design(d, model, nClass = 2, fixed = fixed))
  expect_false(cohmix:::.classes_exchangeable(des))
  fit <- cohmix_fit(d, model = model, nClass = 2, fixed = fixed, n_starts = 3)
  reals <- .real_cells(fit$design, fit$coefficients)
  k <- fit$design$params$Phi$index$k
  expect_true(all(reals$Phi[k == 2] == 0))
  expect_gt(min(reals$Phi[k == 1]), 0.5)
  # The reported logLik is the likelihood at the reported coefficients.
  expect_equal(as.numeric(logLik(fit)),
               .model_value(cohmix:::.model_object(fit$design, cohmix:::.engine_data(d)),
                                      unname(fit$coefficients)), tolerance = 1e-10)
  one <- cohmix_fit(d, model = model[1:4])
  expect_gt(as.numeric(logLik(fit)), as.numeric(logLik(one)))
})
