# Covariance of derived quantities, contrasts and model-averaged tables.

bySex <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
fit <- cohmix_fit(bySex, model = list(Phi = ~sex, N = ~sex))
der <- cohmix_derived(fit, realised = FALSE)

test_that("vcov of a derived table is J V J' with the table's SEs on its diagonal", {
  V <- vcov(der)
  expect_identical(rownames(V)[1:2], c("expected[1,F]", "expected[2,F]"))
  expect_equal(unname(sqrt(diag(V))), der$expected$se, tolerance = 1e-12)
  expect_equal(V, t(V))
  Vb <- vcov(der, c("births", "superpopulation"))
  expect_equal(unname(sqrt(diag(Vb)))[grepl("^births", rownames(Vb))], der$births$se, tolerance = 1e-12)
  expect_equal(unname(sqrt(diag(Vb)))[grepl("^super", rownames(Vb))], der$superpopulation$se, tolerance = 1e-12)
  # The total's variance is that of the sum of the groups.
  rows <- c("expected[4,F]", "expected[4,M]")
  expect_equal(V["expected[4,total]", "expected[4,total]"], sum(V[rows, rows]), tolerance = 1e-10)
  expect_error(vcov(der, "realised"), "'table' must name tables of the derived object")
})

test_that("a printed table of contrasts fits the console's width, with every name", {
  trend <- cohmix_contrast(der, "trend", occasions = 2:7)
  for (width in c(60L, 80L, 200L)) {
    old <- options(width = width)
    out <- capture.output(print(trend))
    options(old)
    expect_true(all(nchar(out) <= width), label = paste("width", width))
    for (name in trend$contrast) expect_true(any(grepl(name, out, fixed = TRUE)), label = name)
    # Each contrast's numbers on one line, not broken into blocks of columns.
    for (i in seq_len(nrow(trend))) {
      est <- as.character(signif(trend$estimate[[i]], 4))
      ucl <- as.character(signif(trend$ucl[[i]], 4))
      expect_true(any(grepl(est, out, fixed = TRUE) & grepl(ucl, out, fixed = TRUE)),
                  label = sprintf("row %d at width %d", i, width))
    }
  }
})

test_that("contrasts have the delta-method SE computed by hand from vcov", {
  V <- vcov(der)
  n <- der$expected
  at <- function(t, g) which(n$occasion == t & n$group == g)
  v <- V[c(at(2, "total"), at(6, "total")), c(at(2, "total"), at(6, "total"))]
  e <- n$estimate[c(at(2, "total"), at(6, "total"))]

  d <- cohmix_contrast(der, "difference", occasions = c(2, 6))
  expect_equal(d$estimate, e[[2]] - e[[1]])
  expect_equal(d$se, sqrt(v[1, 1] + v[2, 2] - 2 * v[1, 2]))
  expect_equal(d$ucl - d$estimate, qnorm(0.975) * d$se)

  r <- cohmix_contrast(der, "ratio", occasions = c(2, 6))
  a <- c(-e[[2]] / e[[1]]^2, 1 / e[[1]])
  expect_equal(r$estimate, e[[2]] / e[[1]])
  expect_equal(r$se, sqrt(drop(t(a) %*% v %*% a)))

  # Two groups at one occasion.
  g <- cohmix_contrast(der, "difference", occasions = 4, groups = c("F", "M"))
  vg <- V[c(at(4, "F"), at(4, "M")), c(at(4, "F"), at(4, "M"))]
  expect_equal(g$se, sqrt(vg[1, 1] + vg[2, 2] - 2 * vg[1, 2]))

  # Trend: the slope of log N_t on time, w_t / N_t its gradient.
  tr <- cohmix_contrast(der, "trend", occasions = 2:7, groups = "F")
  rows <- vapply(2:7, at, 0L, g = "F")
  w <- (2:7 - 4.5) / sum((2:7 - 4.5)^2)
  expect_equal(tr$estimate[[1]], sum(w * log(n$estimate[rows])))
  grad <- w / n$estimate[rows]
  expect_equal(tr$se[[1]], sqrt(drop(t(grad) %*% V[rows, rows] %*% grad)))
  expect_equal(tr$estimate[[2]], exp(tr$estimate[[1]]))

  expect_error(cohmix_contrast(der, "difference", occasions = c(2, 9)), "'occasions' must be occasions")
  expect_error(cohmix_contrast(der, "trend", groups = c("F", "M")), "within one group")
  expect_identical(cohmix:::tidy.cohmix_contrast(d)$std.error, d$se)
  # tidy() at another level gives the limits of the contrasts made at it.
  for (type in c("difference", "ratio", "trend")) {
    made <- cohmix_contrast(der, type, occasions = if (type == "trend") 2:7 else c(2, 6), groups = "F", level = 0.8)
    td <- cohmix:::tidy.cohmix_contrast(cohmix_contrast(der, type, occasions = if (type == "trend") 2:7 else c(2, 6),
                                                        groups = "F"), conf.level = 0.8)
    expect_equal(td[c("conf.low", "conf.high")], data.frame(conf.low = made$lcl, conf.high = made$ucl),
                 tolerance = 1e-12, label = type)
  }
})

test_that("a contrast with a quantity that is not estimable has no SE and says why", {
  pt <- cohmix_fit(bySex, model = list(p = ~time, N = ~sex))
  dt <- cohmix_derived(pt, realised = FALSE)
  bad <- dt$expected$occasion[!is.na(dt$expected$note) & dt$expected$group == "F"]
  skip_if(length(bad) == 0L, "every N_t estimable in this model")
  c1 <- cohmix_contrast(dt, "difference", occasions = c(bad[[1]], 4), groups = "F")
  expect_true(is.na(c1$se))
  expect_match(c1$note, sprintf("expected\\[%d,F\\]", bad[[1]]))
})

test_that("model-averaged derived tables weight the models' tables", {
  ms <- cohmix_models(fit, cohmix_fit(bySex, model = list(N = ~sex)))
  avg <- cohmix_average_derived(ms, "expected")
  tabs <- lapply(ms$fits, function(f) cohmix_derived(f, realised = FALSE)$expected)
  w <- ms$table$weight[match(names(ms$fits), ms$table$model)]
  est <- w[[1]] * tabs[[1]]$estimate + w[[2]] * tabs[[2]]$estimate
  expect_equal(avg$estimate, est)
  expect_equal(avg$se, w[[1]] * sqrt(tabs[[1]]$se^2 + (tabs[[1]]$estimate - est)^2) +
                 w[[2]] * sqrt(tabs[[2]]$se^2 + (tabs[[2]]$estimate - est)^2))
  # The N_t average agrees with the one cohmix_models() makes.
  expect_equal(avg$estimate, ms$abundance$estimate)
  expect_identical(nrow(cohmix_average_derived(ms, "growth")), nrow(der$growth))
})

test_that("N of two groups compares through the superpopulation table", {
  V <- vcov(der, "superpopulation")
  d <- cohmix_contrast(der, "difference", groups = c("F", "M"), table = "superpopulation")
  Nr <- der$superpopulation
  expect_equal(d$estimate, Nr$estimate[Nr$group == "M"] - Nr$estimate[Nr$group == "F"])
  expect_equal(d$se, sqrt(V[1, 1] + V[2, 2] - 2 * V[1, 2]))
  # The N rows of the fit's own covariance give the same.
  Vr <- vcov(fit, reals = TRUE)
  rows <- which(fit$reals$parameter == "N")
  expect_equal(d$se, sqrt(sum(c(-1, 1) %*% Vr[rows, rows] %*% c(-1, 1))), tolerance = 1e-4)
  expect_error(cohmix_contrast(der, "trend", table = "superpopulation"), "no trend")
})

test_that("the realised counts' covariance adds the presence covariance, checked by enumerating paths", {
  # Three occasions, one class, entry-independent arrays: every path (b, d)
  # of every history is enumerated by hand, P(b <= t, d >= u | h) formed
  # from the path terms, and the conditional covariance of the realised
  # counts summed over the animals, seen and unseen.
  small <- cohmix_data(data.frame(ch = c("110", "011", "100", "001", "111", "010", "101"),
                                  freq = c(7, 5, 9, 8, 4, 6, 3)))
  f3 <- cohmix_fit(small, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  d3 <- cohmix_derived(f3)
  r <- f3$reals
  Phi <- r$estimate[r$parameter == "Phi"]
  p <- r$estimate[r$parameter == "p"]
  pent <- r$estimate[r$parameter == "pent"]
  N <- r$estimate[r$parameter == "N"]
  hist <- rbind(c(1, 1, 0), c(0, 1, 1), c(1, 0, 0), c(0, 0, 1), c(1, 1, 1), c(0, 1, 0), c(1, 0, 1), c(0, 0, 0))
  m <- c(7, 5, 9, 8, 4, 6, 3, N - 42)
  expect_true(all(is.na(r$note)))  # an interior fit: every path has weight
  joint <- function(h) {
    T <- matrix(0, 3, 3)
    for (b in 1:3) for (d in b:3) {
      cap <- prod(ifelse(h[b:d] > 0, p, 1 - p))
      seenOutside <- any(h[-(b:d)] > 0)
      T[b, d] <- if (seenOutside) 0 else pent[b] * Phi^(d - b) * (if (d < 3) 1 - Phi else 1) * cap
    }
    T <- T / sum(T)
    outer(1:3, 1:3, Vectorize(function(t, u) sum(T[seq_len(min(t, u)), max(t, u):3, drop = FALSE])))
  }
  C <- matrix(0, 3, 3)
  for (i in seq_len(nrow(hist))) {
    # A history no animal has adds nothing (and at p = 1 the unseen one has
    # no path to condition on).
    if (m[[i]] == 0) next
    P <- joint(hist[i, ])
    q <- diag(P)
    C <- C + m[i] * (P - tcrossprod(q))
  }
  cv <- d3$covariance
  rows <- which(cv$table == "realised")
  expect_equal(cv$condCov[rows, rows], C, tolerance = 1e-8)
  # On the dipper by sex: the tables' SEs on the diagonal; the delta-method
  # part covaries through the coefficients, the conditional part belongs to
  # the realised counts alone.
  dr <- cohmix_derived(fit)
  V <- vcov(dr, c("expected", "realised"))
  isR <- grepl("^realised", rownames(V))
  expect_equal(unname(sqrt(diag(V)))[isR], dr$realised$se, tolerance = 1e-12)
  cv <- dr$covariance
  Jr <- cv$jacobian[cv$table == "realised", , drop = FALSE]
  Je <- cv$jacobian[cv$table == "expected", , drop = FALSE]
  expect_equal(unname(V[isR, !isR]), unname(Jr %*% fit$vcov %*% t(Je)), tolerance = 1e-10)
  # The total's variance is that of the sum of the groups, conditional part
  # included.
  rows <- c("realised[4,F]", "realised[4,M]")
  expect_equal(V["realised[4,total]", "realised[4,total]"], sum(V[rows, rows]), tolerance = 1e-10)
  dd <- cohmix_contrast(dr, "difference", occasions = c(2, 6), groups = "F", table = "realised")
  two <- c("realised[2,F]", "realised[6,F]")
  expect_equal(dd$se, sqrt(sum(c(-1, 1) * (V[two, two] %*% c(-1, 1)))), tolerance = 1e-12)
  expect_error(cohmix_contrast(der, "difference", table = "realised"), "'table' must be one of")
})
