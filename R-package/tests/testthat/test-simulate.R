# Simulation from the model: the latent truth it reports and the histories
# it produces must agree.

test_that("parameters expand to [entry, occasion, class] arrays", {
  cases <- list(
    list(0.3, array(0.3, c(3, 3, 1)), 1L),
    list(c(0.1, 0.2, 0.3), array(rep(c(0.1, 0.2, 0.3), each = 3), c(3, 3, 1)), 1L),
    list(matrix(c(0.1, 0.9), 1, 2), array(rep(c(0.1, 0.9), each = 9), c(3, 3, 2)), 2L),
    list(matrix(1:6 / 10, 3, 2), array(rep(1:6 / 10, each = 3), c(3, 3, 2)), 2L)
  )
  for (cs in cases) {
    expect_equal(cohmix:::.as_model_array(cs[[1]], 3L, cs[[3]], "x"), cs[[2]])
  }
  full <- array(runif(18), c(3, 3, 2))
  expect_identical(cohmix:::.as_model_array(full, 3L, 2L, "x"), full)
  expect_error(cohmix:::.as_model_array(1:2 / 10, 3L, 1L, "survival"), "length 1 or 3")
  expect_error(cohmix:::.as_model_array(matrix(0.5, 1, 3), 3L, 2L, "capture"), "2 column")
})

test_that("with certain capture the histories show every animal's entry and exit", {
  sim <- cohmix_simulate(N = 500, nOcc = 6, survival = 0.6, capture = 1, seed = 5)
  truth <- attr(sim, "truth")
  expect_equal(sum(sim$freq), 500L)
  h <- do.call(rbind, lapply(strsplit(sim$ch, ""), as.integer))
  first <- max.col(h, ties.method = "first")
  last <- 7L - max.col(h[, 6:1], ties.method = "first")
  # Present without a gap from entry to exit.
  expect_true(all(rowSums(h) == last - first + 1L))
  expect_equal(tabulate(rep(first, sim$freq), 6), truth$entries)
  expect_equal(colSums(h * sim$freq), truth$abundance)
  expect_equal(table(factor(rep(last, sim$freq), 1:6)), table(factor(truth$exit, 1:6)),
               ignore_attr = TRUE)
})

test_that("nobody survives an interval when survival is 0", {
  sim <- cohmix_simulate(N = 300, nOcc = 5, survival = 0, capture = 0.5, seed = 6)
  expect_true(all(nchar(gsub("0", "", sim$ch)) == 1L))
  expect_true(all(attr(sim, "truth")$exit == attr(sim, "truth")$entry))
})

test_that("class membership changes capture, and the seed fixes the result", {
  sim <- cohmix_simulate(N = 4000, nOcc = 4, survival = 1, capture = matrix(c(0, 1), 1, 2),
                         classProb = c(0.25, 0.75), entryProb = c(1, 0, 0, 0), seed = 9)
  truth <- attr(sim, "truth")
  # Class 1 is never caught, class 2 always: only "1111" is seen.
  expect_equal(sim$ch, "1111")
  expect_equal(sim$freq, sum(truth$class == 2L))
  expect_equal(mean(truth$class == 1L), 0.25, tolerance = 0.1)
  set.seed(1)
  before <- runif(1)
  set.seed(1)
  a <- cohmix_simulate(N = 100, nOcc = 4, seed = 42)
  expect_equal(runif(1), before)
  expect_identical(cohmix_simulate(N = 100, nOcc = 4, seed = 42), a)
})

test_that("arguments are checked", {
  expect_error(cohmix_simulate(N = 10.5, nOcc = 3), "'N'")
  expect_error(cohmix_simulate(N = 10, nOcc = 3, entryProb = c(0.5, 0.5)), "entryProb")
  expect_error(cohmix_simulate(N = 10, nOcc = 3, capture = 1.2), "\\[0, 1\\]")
  expect_error(cohmix_simulate(N = 10, nOcc = 3, classProb = c(0.5, 0.6)), "classProb")
})
