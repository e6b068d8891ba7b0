# The compiled engine (objective_call.cpp) against the engine in R
# (.loglik_beta_r, .loglik_gradient_beta_r): the same log-likelihood and
# gradient at random coefficients over designs that reach every branch of the
# mapping (groups, mixtures, cohorts, intervals of 0 and other lengths, fixed
# cells, time covariates, all five history kinds).

# The dipper by sex, with some animals moved to the other history kinds:
# losses, animals that left, known entries (at or before the first capture)
# and fixed entries.
engine_dipper <- function() {
  d <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
  set.seed(31)
  kind <- sample(c("ordinary", "loss", "left", "knownEntry", "fixedEntry"), nrow(d), replace = TRUE,
                 prob = c(6, 1, 1, 1, 1))
  first <- regexpr("1", d$ch)
  last <- vapply(strsplit(d$ch, ""), function(r) max(which(r == "1")), 0L)
  # None where the model cannot have them: no departure after the last
  # occasion; in the closed periods below, no entry at occasion 3 or 6 and no
  # departure after 2 or 5.
  kind[kind == "left" & last %in% c(2L, 5L, nchar(d$ch))] <- "ordinary"
  kind[kind == "fixedEntry" & first %in% c(3L, 6L)] <- "ordinary"
  cohmix_data(d[c("ch", "sex")], freq = ifelse(kind == "loss", -1, 1), groups = "sex",
              entry = ifelse(kind == "knownEntry", pmax(1L, first - 1L), NA),
              left = kind == "left", fixedEntry = kind == "fixedEntry")
}

engine_cases <- list(
  list(name = "groups", args = list(model = list(Phi = ~sex, p = ~time, N = ~group))),
  list(name = "mixture, p ~ class", args = list(model = list(p = ~class + time, pi = ~group), nClass = 2)),
  list(name = "three classes, a fixed p", args = list(model = list(Phi = ~class, p = ~class * sex), nClass = 3,
                                                   fixed = list(p = data.frame(time = 2, value = 0.5)))),
  list(name = "cohorts, Phi ~ entry", args = list(model = list(Phi = ~entry, p = ~sex))),
  list(name = "mixture by entry", args = list(model = list(Phi = ~entry + class, p = ~class), nClass = 2)),
  list(name = "intervals 0, 2, 0.5; closed periods", args = list(
    model = list(Phi = ~time, p = ~time), intervals = c(1, 0, 2, 0.5, 0, 1),
    fixed = list(pent = data.frame(time = c(3, 6), value = 0)))),
  list(name = "fixed first entry share", args = list(fixed = list(pent = data.frame(time = 1, value = 0.3)))),
  list(name = "time covariates", args = list(
    model = list(Phi = ~flood, p = ~effort + sex),
    tcov = data.frame(flood = c(0, 1, 1, 0, 0, 0, 0), effort = c(2, 5, 3, 4, 4, 6, 5)))),
  # Arrays too large for the engine's scratch on the stack.
  list(name = "25 occasions, 2 classes", data = "long", args = list(model = list(p = ~class), nClass = 2))
)

engine_long <- function() {
  cohmix_data(cohmix_simulate(N = 150, nOcc = 25, entryProb = rep(1 / 25, 25), survival = 0.8, capture = 0.3,
                              seed = 5))
}

engine_setup <- function(data, args) {
  design <- suppressWarnings(do.call(cohmix:::.cohmix_design, c(list(data), args)))
  ed <- cohmix:::.engine_data(data)
  list(design = design, ed = ed, state = cohmix:::.engine_state(design, ed))
}

test_that("the compiled engine gives the R engine's log-likelihood and gradient", {
  data <- list(dipper = engine_dipper(), long = engine_long())
  set.seed(2027)
  for (case in engine_cases) {
    e <- engine_setup(data[[if (is.null(case$data)) "dipper" else case$data]], case$args)
    for (draw in 1:3) {
      beta <- rnorm(e$design$npar, 0, 0.5)
      expected <- cohmix:::.loglik_gradient_beta_r(e$design, e$ed, beta)
      value <- cohmix:::.loglik_beta(e$design, e$ed, beta, e$state)
      both <- cohmix:::.loglik_gradient_beta(e$design, e$ed, beta, e$state)
      expect_true(is.finite(value), label = case$name)
      expect_equal(value, cohmix:::.loglik_beta_r(e$design, e$ed, beta), tolerance = 1e-10, label = case$name)
      expect_equal(both$value, expected$value, tolerance = 1e-10, label = case$name)
      expect_equal(both$gradient, expected$gradient, tolerance = 1e-10, label = case$name)
    }
  }
})

test_that("an N that overflows gives -Inf and no gradient", {
  e <- engine_setup(engine_dipper(), list())
  beta <- rep(0, e$design$npar)
  beta[startsWith(e$design$betaNames, "N:")] <- 800
  expect_identical(cohmix:::.loglik_beta(e$design, e$ed, beta, e$state), -Inf)
  expect_identical(cohmix:::.loglik_gradient_beta(e$design, e$ed, beta, e$state),
                   list(value = -Inf, gradient = rep(NA_real_, e$design$npar)))
  expect_identical(cohmix:::.loglik_beta_r(e$design, e$ed, beta), -Inf)
})

test_that("the analytic objective makes one call per point for the value and the gradient", {
  e <- engine_setup(engine_dipper(), engine_cases[[2]]$args)
  obj <- cohmix:::.objective(e$design, e$ed, "analytic")
  beta <- seq(-0.5, 0.5, length.out = e$design$npar)
  expected <- cohmix:::.loglik_gradient_beta_r(e$design, e$ed, beta)
  expect_equal(obj$value(beta), -expected$value, tolerance = 1e-10)
  expect_equal(obj$gradient(beta), -expected$gradient, tolerance = 1e-10)
  expect_identical(obj$count(), 1L)
  obj$gradient(beta + 0.1)
  expect_identical(obj$count(), 2L)
})

test_that("the engine checks its state once and refuses what it cannot read", {
  e <- engine_setup(engine_dipper(), list(model = list(p = ~class), nClass = 2))
  setup <- function(state) .Call(cohmix:::cohmix_objective_setup, state)
  plain <- e$state[names(e$state) != "engine"]
  bad <- plain
  n <- bad$params$p$nCell
  bad$groups[[2]]$capture[5] <- n
  expect_error(setup(bad), sprintf("groups\\[\\[2\\]\\]\\$capture\\[5\\] = %d lies outside 0 .. %d", n, n - 1L))
  bad <- plain
  bad$params$pent$cells <- bad$params$pent$cells[-1]
  expect_error(setup(bad), "pent\\$cells must have")
  bad <- plain
  bad$groups[[1]]$freqs[[1]] <- bad$groups[[1]]$freqs[[1]][-1]
  expect_error(setup(bad), "hists\\[\\[1\\]\\] must be an integer matrix")
  expect_error(setup(plain[c(2, 1, 3:7)]), "must be 'nOcc'")

  call <- function(state, beta) .Call(cohmix:::cohmix_objective_call, state, beta, FALSE)
  beta <- rep(0, e$design$npar)
  expect_error(call(e$state, beta[-1]), sprintf("'beta' must be a double vector of %d coefficients", length(beta)))
  # A saved and restored engine is empty; it is rebuilt, never used.
  restored <- unserialize(serialize(e$state, NULL))
  expect_error(call(restored, beta), "rebuild it")
  expect_error(call(plain, beta), "must be the list of .engine_state")
})
