# The links as objects: each inverse undoes its link, mu.eta is the
# derivative of the inverse, and the Wald interval is built on the link scale.

test_that("every link's inverse undoes it and mu.eta is its derivative", {
  cases <- list(list(link = "logit", mu = c(0.01, 0.3, 0.5, 0.97), offset = 0),
                list(link = "log", mu = c(0.02, 0.4, 1.3, 20), offset = 0),
                list(link = "logNR", mu = c(100.5, 130, 1e4), offset = 100))
  for (case in cases) {
    l <- cohmix:::.links[[case$link]]
    eta <- l$linkfun(case$mu, case$offset)
    expect_equal(l$linkinv(eta, case$offset), case$mu, tolerance = 1e-14, label = case$link)
    h <- 1e-6
    slope <- (l$linkinv(eta + h, case$offset) - l$linkinv(eta - h, case$offset)) / (2 * h)
    expect_equal(l$mu.eta(eta, case$offset), slope, tolerance = 1e-8, label = case$link)
    expect_equal(l$slope(case$mu, case$offset), slope, tolerance = 1e-8, label = case$link)
    expect_equal(l$inside(case$mu, case$offset), eta, label = case$link)
    expect_true(all(case$mu >= l$range(case$offset)[[1]] & case$mu <= l$range(case$offset)[[2]]))
  }
})

test_that("a parameter with a link of its own is reported on the link of its linear predictor", {
  # Profiles, the boundary test and the naming of confounded sets hold such
  # a real on its linear predictor: its report link must be its model link.
  for (nm in names(cohmix:::.parameter_links)) {
    model <- cohmix:::.model_link(nm)
    if (model != "mlogit") expect_identical(cohmix:::.report_link(nm), cohmix:::.links[[model]], label = nm)
  }
})

test_that("Wald intervals of the reals are symmetric on the link scale, back-transformed", {
  z <- qnorm(0.975)
  # p = 0.5 with SE 0.1: logit 0, SE on the logit scale 0.1 / 0.25 = 0.4.
  # N = 110 with R = 100 and SE 5: log(N - R) = log 10, SE 5 / 10 = 0.5.
  ci <- cohmix:::.real_limits(c("p", "N"), c(0.5, 110), c(0.1, 5), 0.95, c(0, 100))
  expect_equal(ci$lcl, c(plogis(-z * 0.4), 100 + 10 * exp(-z * 0.5)))
  expect_equal(ci$ucl, c(plogis(z * 0.4), 100 + 10 * exp(z * 0.5)))
  # An SE of NA gives no interval; N never falls below R.
  ci <- cohmix:::.real_limits(c("Phi", "N"), c(0.7, 100.001), c(NA, 50), 0.9, 100)
  expect_true(all(is.na(c(ci$lcl[1], ci$ucl[1]))))
  expect_gte(ci$lcl[2], 100)
})
