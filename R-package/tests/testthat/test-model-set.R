# Model sets: combinations, failures, and the same table in parallel.

birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")

test_that("a model set fits every combination and equals the hand-built table", {
  ms <- cohmix_model_set(birds, Phi = list(~1, ~sex), p = list(~1, ~sex), N = ~sex)
  expect_s3_class(ms, "cohmix_models")
  expect_identical(nrow(ms$table), 4L)
  expect_identical(nrow(ms$failed), 0L)
  byHand <- cohmix_models(
    cohmix_fit(birds, model = list(Phi = ~1, p = ~1, N = ~sex)),
    cohmix_fit(birds, model = list(Phi = ~sex, p = ~1, N = ~sex)),
    cohmix_fit(birds, model = list(Phi = ~1, p = ~sex, N = ~sex)),
    cohmix_fit(birds, model = list(Phi = ~sex, p = ~sex, N = ~sex)))
  expect_identical(ms$table, byHand$table)
  expect_identical(ms$N, byHand$N)
  # Its fits name the data set as the set's call does, as titles show it.
  expect_identical(cohmix_derived(ms$fits[[1]], realised = FALSE)$data, "birds")

  given <- cohmix_model_set(birds, models = list(small = list(N = ~sex), big = list(Phi = ~sex, N = ~sex)))
  expect_setequal(given$table$model, c("small", "big"))
})

test_that("each fit reports its progress through progressr", {
  # progressr reports only in interactive sessions unless asked to.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old), add = TRUE)
  steps <- 0L
  withCallingHandlers(
    cohmix_model_set(birds, Phi = list(~1, ~sex), N = list(~sex)),
    progression = function(cond) if (identical(cond$type, "update")) steps <<- steps + cond$amount)
  expect_identical(as.integer(steps), 2L)
})

test_that("failed fits are listed, not fatal", {
  ms <- cohmix_model_set(birds, Phi = list(~1, ~nosuchcolumn), N = list(~sex))
  expect_identical(nrow(ms$table), 1L)
  expect_identical(ms$failed$model, "Phi(~nosuchcolumn) N(~sex)")
  expect_match(ms$failed$error, "nosuchcolumn")
  expect_output(print(ms), "by AICc, 1 model\n.*1 model failed and is left out")
  expect_error(cohmix_model_set(birds, Phi = list(~nosuchcolumn)), "every fit of the set failed")
  expect_error(cohmix_model_set(birds), "give candidate formulas")
  expect_error(cohmix_model_set(birds, Phi = list("~1")), "'Phi' must be a formula or a list")
  expect_error(cohmix_model_set(birds, Phi = ~1, models = list(list(N = ~1))), "not both")
})

test_that("the table is the same to the last bit in sequence and on two processes", {
  skip_if_not_installed("future")
  candidates <- list(Phi = list(~1, ~sex), p = list(~1), N = list(~sex))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  seqSet <- do.call(cohmix_model_set, c(list(birds), candidates))
  future::plan(future::multisession, workers = 2)
  parSet <- do.call(cohmix_model_set, c(list(birds), candidates))
  expect_identical(parSet$table, seqSet$table)
  expect_identical(parSet$N, seqSet$N)
  expect_identical(lapply(parSet$fits, coef), lapply(seqSet$fits, coef))
})

test_that("a model set takes candidates for f or lambda in place of pent, not for two of them", {
  d <- cohmix_data(dipper)
  ms <- cohmix_model_set(d, Phi = list(~1), p = list(~1), f = list(~1, ~time), N = list(~1))
  expect_identical(nrow(ms$table), 2L)
  expect_true(all(grepl("f\\(~", ms$table$model)))
  expect_error(cohmix_model_set(d, pent = list(~time), lambda = list(~1)),
               "one of pent, f, lambda and gamma; got pent and lambda")
  cond <- cohmix_model_set(d, Phi = list(~1, ~time), likelihood = "conditional")
  # The likelihood, the same for every model of a table, is named once, in
  # the header.
  expect_false(any(grepl("conditional", cond$table$model)))
  out <- capture.output(print(cond))
  expect_match(out[[1]], "2 models, likelihood conditional on the animals seen$")
  expect_identical(sum(grepl("conditional", out)), 1L)
})

test_that("a model given twice is fitted once, so that it keeps its whole Akaike weight", {
  one <- cohmix_model_set(birds, models = list(a = list(Phi = ~1, N = ~sex), c = list(Phi = ~sex, N = ~sex)))
  # b is a once the defaults are filled in (p = ~1), in another order.
  expect_message(twice <- cohmix_model_set(birds, models = list(a = list(Phi = ~1, N = ~sex),
                                                                b = list(N = ~sex, p = ~1, Phi = ~1),
                                                                c = list(Phi = ~sex, N = ~sex))),
                 "model 'b' is model 'a' again (the same formulas); it is fitted once", fixed = TRUE)
  expect_identical(twice$table, one$table)
  expect_message(cohmix_model_set(birds, Phi = list(~1, ~1), N = ~sex), "is model 'Phi\\(~1\\) N\\(~sex\\)' again")
})
