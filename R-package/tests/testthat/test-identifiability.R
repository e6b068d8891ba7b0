# The estimability classifier on data sets where it used to go wrong: each
# is simulated with a fixed seed from the package's own simulator, and the
# fault it showed is named. Structure first (confounded or not), then
# boundaries, then N running away in a degenerate mixture.

test_that("identifiable two-class mixtures count every parameter", {
  # N = 800, 8 occasions, p 0.35 / 0.6, pi 0.4 / 0.6: at these seeds K was 1
  # of 12 with every parameter "confounded", and AICc gave the mixture all
  # the weight.
  for (seed in c(181, 446)) {
    sim <- cohmix_simulate(N = 800, nOcc = 8, survival = 0.8, capture = matrix(c(0.35, 0.6), 1),
                           classProb = c(0.4, 0.6), seed = seed)
    fit <- cohmix_fit(cohmix_data(sim), model = list(p = ~class), nClass = 2)
    expect_identical(fit$K, fit$npar, info = paste("seed", seed))
    expect_length(fit$estimability$confounded, 0L)
    expect_length(fit$estimability$unidentified, 0L)
    tab <- fit$reals
    expect_true(all(is.finite(tab$se[tab$parameter %in% c("Phi", "p", "N")])), info = paste("seed", seed))
  }
})

test_that("an entry probability near 0 leaves survival and capture estimable", {
  # The fourth entry probability is 0.005; at this seed it is estimated at
  # 0.0014, and was "not estimable" with K = 7 of 8.
  sim <- cohmix_simulate(N = 120, nOcc = 6, entryProb = c(0.35, 0.25, 0.2, 0.005, 0.1, 0.095),
                         survival = 0.75, capture = 0.4, seed = 192)
  fit <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~1, p = ~1))
  tab <- fit$reals
  expect_identical(fit$K, fit$npar)
  expect_length(fit$estimability$confounded, 0L)
  expect_lt(tab$estimate[tab$label == "pent[4]"], 0.01)
  expect_true(all(tab$note %in% c(NA, "boundary")))
  expect_true(all(is.finite(tab$se[tab$parameter %in% c("Phi", "p", "N")])))
})

test_that("a confounded ridge that ends at p[1] = 1 stays confounded, and N gets no SE", {
  # Phi(~1) p(~time): p[1] is confounded with pent[1] and pent[2]. At seed
  # 23 the likelihood drifts to p[1] = 1, which was called a boundary: K
  # counted it, and N got an SE although the ridge is flat in N. At seed
  # 307 an entry probability is estimated at exactly 0 in double precision
  # as well.
  for (seed in c(23, 307)) {
    sim <- cohmix_simulate(N = 300, nOcc = 6, survival = 0.75, capture = c(0.5, 0.4, 0.45, 0.5, 0.4, 0.5),
                           seed = seed)
    fit <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~1, p = ~time))
    tab <- fit$reals
    expect_gt(tab$estimate[tab$label == "p[1]"], 0.999)
    expect_identical(fit$K, fit$npar - 1L)
    expect_identical(fit$estimability$confounded, "p[1] with pent[1], pent[2]")
    expect_length(fit$estimability$boundary, 0L)
    expect_true(all(tab$note[tab$label %in% c("p[1]", "pent[1]", "pent[2]")] == "confounded"))
    N <- tab[tab$parameter == "N", ]
    expect_identical(N$note, "not estimable")
    expect_true(is.na(N$se) && is.na(N$lcl) && is.na(N$ucl))
    expect_false(fit$estimability$N_identifiable[["all"]])
    # Survival and the other captures keep their SEs.
    expect_true(all(is.finite(tab$se[tab$label %in% c("Phi", sprintf("p[%d]", 2:6))])))
  }
})

test_that("survival and capture close to 1 are estimated; at 1 they are on the boundary", {
  # Survival 0.998 a day over 200 daily occasions, and capture 0.997 with
  # animals missed, were "boundary" with no SE (any value beyond about 0.993
  # was); a capture with no animal missed is at 1, on the boundary.
  cases <- list(
    list(args = list(N = 150, nOcc = 200, survival = 0.998, capture = 0.05, seed = 1),
         model = list(Phi = ~1, p = ~1, pent = ~1), real = "Phi", boundary = FALSE),
    list(args = list(N = 400, nOcc = 6, survival = 0.8, capture = 0.997, seed = 1),
         model = list(Phi = ~1, p = ~1), real = "p", boundary = FALSE),
    list(args = list(N = 400, nOcc = 6, survival = 0.8, capture = 0.997, seed = 3),
         model = list(Phi = ~1, p = ~1), real = "p", boundary = TRUE))
  for (case in cases) {
    fit <- cohmix_fit(cohmix_data(do.call(cohmix_simulate, case$args)), model = case$model)
    row <- fit$reals[fit$reals$label == case$real, ]
    info <- paste(case$real, case$args$nOcc, case$args$seed)
    expect_gt(row$estimate, 0.993)
    expect_identical(fit$K, fit$npar, info = info)
    if (case$boundary) {
      expect_identical(row$note, "boundary", info = info)
      expect_true(is.na(row$se), info = info)
      expect_true(case$real %in% fit$estimability$boundary, info = info)
    } else {
      expect_true(is.na(row$note), info = info)
      expect_true(row$se > 0 && row$lcl < row$estimate && row$estimate < row$ucl && row$ucl < 1, info = info)
    }
  }
})

test_that("a mixture class never caught makes N not identifiable: no SE, no upper limit, out of the averages", {
  # No heterogeneity in the truth; the two-class fit puts class 1 at p = 0
  # and N at 5e8, which had a narrow Wald interval.
  sim <- cohmix_simulate(N = 200, nOcc = 6, survival = 0.75, capture = 0.35, seed = 14)
  d <- cohmix_data(sim)
  two <- cohmix_fit(d, model = list(Phi = ~1, p = ~class), nClass = 2)
  one <- cohmix_fit(d, model = list(Phi = ~1, p = ~1))
  tab <- two$reals
  N <- tab[tab$parameter == "N", ]
  expect_gt(N$estimate, 1e6)
  expect_identical(N$note, "class 1 is never caught: N is not identifiable")
  expect_true(is.na(N$se) && is.na(N$lcl) && is.na(N$ucl))
  expect_identical(two$estimability$N_identifiable, c(all = FALSE))
  expect_identical(two$estimability$N_note, c(all = "class 1 is never caught: N is not identifiable"))
  # The capture of the class never caught and the class weights move with
  # N; the caught class's capture and the survival do not.
  expect_true(all(tab$note[tab$label %in% c("p[c1]", "pi[c1]", "pi[c2]")] == "not estimable"))
  expect_true(all(is.finite(tab$se[tab$label %in% c("Phi", "p[c2]")])))
  expect_identical(cohmix_profile(two, "N")$upper, Inf)
  expect_true(one$estimability$N_identifiable[["all"]])
  m <- cohmix_models(one = one, two = two)
  expect_equal(m$N$estimate, one$reals$estimate[one$reals$parameter == "N"])
  expect_equal(m$N$weight, m$table$weight[m$table$model == "one"])
})

test_that("the natural and link coordinates have the gradients of their differences", {
  # Shares with a fixed cell, two groups with their own N, a mixture's class
  # weights, and N alone where a group's entries are all fixed.
  d <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
  cases <- list(
    list(model = list(Phi = ~sex, p = ~time, pent = ~time * sex, N = ~sex),
         fixed = list(pent = data.frame(time = 2, value = 0.1))),
    list(model = list(p = ~class, pi = ~sex), nClass = 2),
    list(model = list(Phi = ~1, p = ~1),
         fixed = list(pent = data.frame(time = 1:7, value = c(0.4, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1)))))
  set.seed(5)
  for (case in cases) {
    design <- suppressWarnings(cohmix:::.cohmix_design(d, case$model, if (is.null(case$nClass)) 1 else case$nClass,
                                                       fixed = case$fixed))
    model <- cohmix:::.model_object(design)
    index <- cohmix:::.real_index(design)
    beta <- rnorm(design$npar, 0, 0.5)
    nc <- cohmix:::.natural_coordinates(design, model)
    expect_equal(nc$gradient(beta), cohmix:::.central_differences(nc$value, beta, 1e-6), tolerance = 1e-7)
    lc <- cohmix:::.link_coordinates(design, index)
    expect_equal(lc$gradient(beta), cohmix:::.central_differences(lc$value, beta, 1e-6), tolerance = 1e-7)
  }
})
