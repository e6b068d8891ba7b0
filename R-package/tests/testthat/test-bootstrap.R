# Parametric bootstrap: the statistics it scores, and that its numbers
# depend on the seed only, not on the future plan.

test_that("deviance and Pearson statistic match a hand computation on two occasions", {
  # Two occasions, Phi and p constant, entries e1, e2; removal shares r_t
  # (lost / caught at t) give a history the factor rho = 1 - r_t for each
  # release and r_l for its removal at l. A loss has the probability of its
  # captures up to its removal. `pool`: the histories pooled with those not
  # seen, by their expected counts E (case 1: 0.64, 1.85, all below 2;
  # case 2: 0.98, 3.17, 8.58, 1.07, 0.12 and 1.07 not seen; case 3: 1.84,
  # 5.28, 12.88, nothing unseen, so 11 alone is below 2 and takes 10, the
  # smaller of the others).
  cases <- list(
    list(ch = c("11", "10"), freq = c(3, 4), r = c(0, 0), pool = 1:2),
    list(ch = c("11", "10", "01", "10", "11"), freq = c(3, 4, 5, -2, -1), r = c(2 / 10, 1 / 9), pool = c(1, 4, 5)),
    list(ch = c("11", "10", "01"), freq = c(2, 6, 12), r = c(0, 0), pool = 1:2)
  )
  beta <- c(0.3, -0.2, 0.4, 1)
  for (cs in cases) {
    d <- cohmix_data(data.frame(ch = cs$ch, freq = cs$freq))
    design <- cohmix:::.cohmix_design(d)
    reals <- .real_cells(design, beta)
    phi <- reals$Phi[[1]]
    p <- reals$p[[1]]
    e <- reals$pent
    N <- reals$N
    r <- cs$r
    lost <- cs$freq < 0
    P <- mapply(function(ch, lost) switch(paste(ch, lost),
      "11 FALSE" = e[1] * p * phi * p * (1 - r[1]) * (1 - r[2]),
      "10 FALSE" = e[1] * p * (1 - phi * p) * (1 - r[1]),
      "01 FALSE" = (e[1] * (1 - p) * phi * p + e[2] * p) * (1 - r[2]),
      "10 TRUE" = e[1] * p * r[1],
      "11 TRUE" = e[1] * p * phi * p * (1 - r[1]) * r[2]), cs$ch, lost)
    rho <- mapply(function(ch, lost) switch(paste(ch, lost),
      "11 FALSE" = (1 - r[1]) * (1 - r[2]), "10 FALSE" = 1 - r[1], "01 FALSE" = 1 - r[2],
      "10 TRUE" = r[1], "11 TRUE" = (1 - r[1]) * r[2]), cs$ch, lost)
    P0 <- e[1] * (1 - p) * (1 - phi) + e[1] * (1 - p) * phi * (1 - p) + e[2] * (1 - p)
    m <- abs(cs$freq)
    R <- sum(m)
    E <- R * P / (1 - P0)
    # The superpopulation log-likelihood leaves the removal factors out.
    logLik <- lgamma(N + 1) - lgamma(N - R + 1) - sum(lgamma(m + 1)) + sum(m * log(P / rho)) + (N - R) * log(P0)
    model <- cohmix:::.model_object(design, cohmix:::.engine_data(d))
    expect_equal(.model_value(model, beta), logLik, tolerance = 1e-12)
    s <- cohmix:::.fit_statistics(design, d, beta, logLik, model, cohmix:::.model_object(design))
    # The conditional deviance of the seen histories and the binomial of R
    # animals seen out of N with probability 1 - P0.
    binomial <- lgamma(N + 1) - lgamma(R + 1) - lgamma(N - R + 1) + R * log(1 - P0) + (N - R) * log(P0)
    expect_equal(s$deviance, 2 * sum(m * log(m / E)) - 2 * binomial, tolerance = 1e-12)
    expect_gt(s$deviance, 0)
    pool <- seq_along(m) %in% cs$pool
    Epool <- R - sum(E[!pool])
    expect_equal(s$pearson, sum(((m - E)^2 / E)[!pool]) + (sum(m[pool]) - Epool)^2 / Epool, tolerance = 1e-12)
    unpooled <- sum((m - E)^2 / E) + R - sum(E)
    expect_equal(s$cells, list(kept = sum(!pool), pooled = sum(pool),
                               share = (sum(((m - E)^2 / E)[pool]) + R - sum(E)) / unpooled), tolerance = 1e-12)
  }
})

test_that("the bootstrap gives the same numbers on two workers as sequentially", {
  sim <- cohmix_simulate(N = 70, nOcc = 4, survival = 0.7, capture = 0.5, lossRate = 0.05, seed = 2)
  d <- cohmix_data(sim)
  expect_gt(nrow(d$groups[[1]]$kinds$loss$hist), 0L)
  fit <- cohmix_fit(d, model = list(pent = ~1), gradient = "numeric")

  old <- future::plan(future::sequential)
  seq1 <- tryCatch(cohmix_bootstrap(fit, nsim = 5, seed = 11), finally = future::plan(old))
  old <- future::plan(future::multisession, workers = 2)
  par2 <- tryCatch(cohmix_bootstrap(fit, nsim = 5, seed = 11), finally = future::plan(old))
  expect_identical(par2, seq1)

  expect_equal(seq1$failures, 0L)
  expect_true(all(seq1$values > 0))
  expect_identical(seq1$values, seq1$replicates$deviance)
  expect_equal(seq1$chat, seq1$observed / mean(seq1$values))
  expect_equal(seq1$p.value, (1 + sum(seq1$values >= seq1$observed)) / 6)
  other <- cohmix_bootstrap(fit, nsim = 5, statistic = "pearson", seed = 12)
  expect_false(any(other$replicates$deviance %in% seq1$values))
  expect_identical(other$values, other$replicates$pearson)
  # A seeded run leaves the session's random numbers as they were.
  set.seed(3)
  before <- .Random.seed
  cohmix_bootstrap(fit, nsim = 1, seed = 11)
  expect_identical(.Random.seed, before)
})

test_that("a seeded bootstrap in a session with no random numbers yet leaves the generator's kind", {
  # The futures switch the generator to L'Ecuyer-CMRG; with no .Random.seed
  # to put back, the kind stayed switched, and every later set.seed() and
  # seeded simulation drew other numbers.
  d <- cohmix_data(cohmix_simulate(N = 40, nOcc = 3, seed = 4))
  fit <- cohmix_fit(d, model = list(pent = ~1), gradient = "numeric")
  env <- globalenv()
  saved <- get0(".Random.seed", envir = env, inherits = FALSE)
  was <- RNGkind()
  kind <- c("Mersenne-Twister", "Inversion", "Rejection")
  after <- tryCatch({
    RNGkind(kind[[1]], kind[[2]], kind[[3]])
    rm(".Random.seed", envir = env)
    cohmix_bootstrap(fit, nsim = 1, seed = 11)
    seeded <- exists(".Random.seed", envir = env, inherits = FALSE)
    list(seeded = seeded, kind = RNGkind())
  }, finally = {
    RNGkind(was[[1]], was[[2]], was[[3]])
    if (!is.null(saved)) assign(".Random.seed", saved, envir = env)
  })
  expect_false(after$seeded)
  expect_identical(after$kind, kind)
})

test_that("replicates that cannot be refitted are dropped and counted", {
  d <- cohmix_data(cohmix_simulate(N = 50, nOcc = 4, survival = 0.7, capture = 0.5, seed = 3))
  fit <- cohmix_fit(d, model = list(pent = ~1), gradient = "numeric")
  # At capture probability ~1e-13 no animal of a replicate is ever caught.
  fit$coefficients[fit$design$params$p$beta] <- -30
  b <- cohmix_bootstrap(fit, nsim = 3, seed = 1)
  expect_equal(b$failures, 3L)
  expect_true(all(is.na(b$values)))
  expect_true(is.na(b$p.value) && is.na(b$chat))
  expect_match(b$replicates$failure, "no animal caught")
  expect_output(print(b), "3 dropped: 0 used")
})

test_that("bad arguments are refused with the rule", {
  d <- cohmix_data(cohmix_simulate(N = 40, nOcc = 3, seed = 4))
  fit <- cohmix_fit(d, model = list(pent = ~1), gradient = "numeric")
  withLeft <- cohmix_data(c("110", "011", "010", "111", "100"), left = c(TRUE, FALSE, FALSE, FALSE, FALSE))
  left <- cohmix_fit(withLeft, model = list(pent = ~1), gradient = "numeric")
  cases <- list(
    list(list(d), "cohmix_fit object"),
    list(list(fit, nsim = 0), "'nsim' must be a whole number"),
    list(list(fit, nsim = 2.5), "'nsim' must be a whole number"),
    list(list(fit, seed = "a"), "'seed' must be NULL or one whole number"),
    list(list(fit, statistic = "chisq"), "'statistic' must be one of"),
    list(list(left), "kind \"left\"")
  )
  for (cs in cases) expect_error(do.call(cohmix_bootstrap, cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("print gives the numbers of a line in one format, the pooled cells and c-hat's spread", {
  # Once "sd 933900000" stood next to "1.65e+09".
  b <- structure(list(statistic = "pearson", observed = 1.65e9, values = c(0.8e9, 2.5e9, 1.2e9, 3e9), mean = 1.875e9,
                      p.value = 0.6, chat = 0.88, nsim = 4L, failures = 0L,
                      replicates = data.frame(failure = rep(NA_character_, 4)),
                      cells = list(kept = 1L, pooled = 144L, share = 0.9997)),
                 class = "cohmix_bootstrap")
  out <- capture.output(print(b))
  expect_match(out[[2]], "observed 1.650e+09; bootstrap mean 1.875e+09, sd 1.044e+09, 95% of values in [8.300e+08, 2.962e+09]",
               fixed = TRUE)
  expect_match(out[[3]], "cells: 1 seen history on its own; 144 seen histories with expected counts below 2", fixed = TRUE)
  expect_match(out[[3]], "would carry 100% of the statistic", fixed = TRUE)
  expect_match(out[[5]], "give or take 56% under the model", fixed = TRUE)
})
