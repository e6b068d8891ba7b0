# Maximum-likelihood fits: recovery of known parameters from simulated data,
# the parameter layout behind the optimiser, mixtures against one class, and
# what the user sees when a fit goes wrong.

pent8 <- c(0.3, rep(0.1, 7))
sim1 <- cohmix_simulate(N = 3000, nOcc = 8, entryProb = pent8, survival = 0.75,
                        capture = 0.35, seed = 101)
data1 <- cohmix_data(sim1)
fit1 <- cohmix_fit(data1, trace = FALSE)

z_scores <- function(fit, truth) {
  (coef(fit)[names(truth)] - truth) / fit$se[names(truth)]
}

test_that("one-class fit recovers the simulated parameters within a few SEs", {
  expect_true(fit1$converged)
  expect_true(fit1$hessian_ok)
  truth <- c(N = 3000, setNames(pent8, sprintf("pent[%d]", 1:8)), Phi = 0.75, p = 0.35)
  z <- z_scores(fit1, truth)
  expect_true(all(is.finite(z)))
  expect_lt(max(abs(z)), 4)
  # SEs of the right size: 3000 animals give capture to about +-0.01.
  expect_gt(fit1$se[["p"]], 0.003)
  expect_lt(fit1$se[["p"]], 0.03)
})

test_that("occasion-dependent survival is estimated per interval", {
  fit <- cohmix_fit(data1, survival = "time", trace = FALSE)
  expect_true(fit$converged)
  truth <- c(setNames(rep(0.75, 7), sprintf("Phi[%d]", 1:7)), p = 0.35, N = 3000)
  expect_lt(max(abs(z_scores(fit, truth))), 4)
  # Nested in the constant model: never a worse maximum.
  expect_gte(fit$logLik, fit1$logLik - 1e-6)
  expect_equal(fit$npar, fit1$npar + 6L)
})

test_that("the model arrays follow the parameter labels, for every design", {
  # Each natural parameter is labelled by what it governs: Phi[t] the
  # interval from t, Phi[b=e] animals that entered at e, ":classk" class k.
  # Rebuild the arrays from the labels alone and compare the log-likelihood
  # with the straightforward evaluation of the model.
  fill_from_labels <- function(v, what, n, K) {
    a <- array(NA_real_, c(n, n, K))
    v <- v[grepl(paste0("^", what, "(\\[|:|$)"), names(v))]
    for (nm in names(v)) {
      k <- if (grepl(":class", nm)) as.integer(sub(".*:class", "", nm)) else seq_len(K)
      inside <- sub("^[^[]*\\[([^]]*)\\].*$", "\\1", nm)
      b <- seq_len(n)
      t <- seq_len(n)
      if (inside != nm) {
        parts <- strsplit(inside, ",")[[1]]
        for (p in parts) {
          if (startsWith(p, "b=")) b <- as.integer(sub("b=", "", p)) else t <- as.integer(p)
        }
      }
      for (kk in k) for (bb in b) for (tt in t) if (bb <= tt) a[bb, tt, kk] <- v[[nm]]
    }
    a[is.na(a)] <- 0.5  # cells before entry are never read
    a
  }
  d <- cohmix_data(c("1100", "0110", "1011", "0001", "0111", "1000"), freq = c(3, 2, 1, 4, 2, 5))
  rows <- data.frame(ch = apply(d$groups[[1]]$hist, 1, paste, collapse = ""),
                     freq = d$groups[[1]]$freq, group = "ordinary", stringsAsFactors = FALSE)
  designs <- list(
    list("constant", "constant", FALSE, 1L, FALSE),
    list("time", "constant", FALSE, 1L, FALSE),
    list("constant", "time", FALSE, 1L, FALSE),
    list("time", "time", "survival", 1L, FALSE),
    list("constant", "time", TRUE, 1L, FALSE),
    list("time", "constant", "capture", 2L, TRUE),
    list("constant", "time", FALSE, 3L, FALSE)
  )
  set.seed(7)
  for (ds in designs) {
    m <- cohmix:::.fit_model(4L, d$R, ds[[1]], ds[[2]], ds[[3]], ds[[4]], ds[[5]])
    theta <- rnorm(m$npar, sd = 0.8)
    v <- cohmix:::.natural_vector(m, theta)
    K <- ds[[4]]
    pent <- v[grepl("^pent", names(v))]
    S <- fill_from_labels(v, "Phi", 3L, K)
    C <- fill_from_labels(v, "p", 4L, K)
    w <- if (K > 1L) v[grepl("^pi", names(v))] else 1
    expected <- ref_loglik(rows, v[["N"]], pent, S, C, w)
    got <- cohmix:::.loglik_at(d, m, theta)
    info <- paste(unlist(ds), collapse = " ")
    expect_equal(got, expected, tolerance = 1e-10, info = info)
    expect_equal(sum(pent), 1, info = info)
    if (K > 1L) expect_equal(sum(w), 1, info = info)
  }
})

test_that("a step that overflows N is infeasible for the optimizer, not an error", {
  d <- cohmix_data(c("1100", "0110", "1011", "0001"), freq = c(3, 2, 1, 4))
  m <- cohmix:::.fit_model(4L, d$R, "constant", "constant", FALSE, 1L, FALSE)
  theta <- rep(0, m$npar)
  expect_true(is.finite(cohmix:::.negll(d, m, theta)))
  theta[1] <- 800  # log(N - R): exp() overflows
  expect_identical(cohmix:::.negll(d, m, theta), Inf)
  theta[1] <- NaN
  expect_identical(cohmix:::.negll(d, m, theta), Inf)
})

test_that("design index matrices: one parameter per occasion, entry, or both", {
  cases <- list(
    list("constant", FALSE, rbind(c(1, 1, 1), c(NA, 1, 1), c(NA, NA, 1))),
    list("time", FALSE, rbind(c(1, 2, 3), c(NA, 2, 3), c(NA, NA, 3))),
    list("constant", TRUE, rbind(c(1, 1, 1), c(NA, 2, 2), c(NA, NA, 3))),
    list("time", TRUE, rbind(c(1, 2, 4), c(NA, 3, 5), c(NA, NA, 6)))
  )
  for (cs in cases) {
    got <- cohmix:::.design_index(3L, cs[[1]], cs[[2]], c("1", "2", "3"))
    expect_equal(got$index, matrix(as.integer(cs[[3]]), 3), info = paste(cs[[1]], cs[[2]]))
    expect_length(got$labels, max(cs[[3]], na.rm = TRUE))
  }
})

test_that("the fit's log-likelihood is the model's at the reported estimates", {
  arr <- cohmix:::.natural_arrays(fit1$model, fit1$par)
  direct <- cohmix_loglik(data1, N = coef(fit1)[["N"]],
                          entryProb = coef(fit1)[sprintf("pent[%d]", 1:8)],
                          survival = array(coef(fit1)[["Phi"]], c(7, 7, 1)),
                          capture = array(coef(fit1)[["p"]], c(8, 8, 1)))
  expect_equal(fit1$logLik, direct, tolerance = 1e-12)
  expect_equal(arr$N, coef(fit1)[["N"]])
})

test_that("BFGS reaches the same maximum as nlminb", {
  fit <- cohmix_fit(data1, method = "BFGS", trace = FALSE)
  expect_true(fit$converged)
  expect_equal(fit$logLik, fit1$logLik, tolerance = 1e-6)
  expect_equal(coef(fit)[["N"]], coef(fit1)[["N"]], tolerance = 1e-3)
})

test_that("S3 methods give what R users expect", {
  ll <- logLik(fit1)
  expect_s3_class(ll, "logLik")
  expect_equal(attr(ll, "df"), 10L)
  expect_equal(attr(ll, "nobs"), data1$R)
  expect_equal(AIC(fit1), -2 * fit1$logLik + 2 * 10)
  expect_equal(nobs(fit1), data1$R)
  expect_named(coef(fit1), c("N", sprintf("pent[%d]", 1:8), "Phi", "p"))
  expect_length(coef(fit1, scale = "working"), 10L)
  V <- vcov(fit1)
  expect_equal(dimnames(V), list(names(coef(fit1)), names(coef(fit1))))
  expect_equal(sqrt(diag(V)), fit1$se)
  expect_equal(dim(vcov(fit1, scale = "working")), c(10L, 10L))
  # The entry probabilities sum to 1, so their covariance rows sum to 0.
  pe <- grepl("^pent", rownames(V))
  expect_lt(max(abs(rowSums(V[pe, pe]))), 1e-8)
  out <- capture.output(print(fit1))
  expect_true(any(grepl("Status: converged", out)))
  expect_true(any(grepl("AIC", out)))
  s <- summary(fit1)
  expect_true(all(s$coefficients$lcl <= s$coefficients$estimate))
  expect_true(all(s$coefficients$ucl >= s$coefficients$estimate))
  expect_true(all(s$coefficients["N", c("lcl", "ucl")] > data1$R))
  expect_output(print(s), "Convergence: yes")
})

test_that("a two-class fit never ends below the one-class fit", {
  sim2 <- cohmix_simulate(N = 2500, nOcc = 8, entryProb = pent8, survival = 0.8,
                          capture = matrix(c(0.15, 0.6), 1, 2), classProb = c(0.5, 0.5),
                          seed = 202)
  data2 <- cohmix_data(sim2)
  one <- cohmix_fit(data2, trace = FALSE)
  two <- cohmix_fit(data2, nClass = 2, trace = FALSE)
  expect_gte(two$logLik, one$logLik)
  # Heterogeneous capture: the mixture is clearly better, classes come out
  # ordered by capture, and near the truth.
  expect_gt(two$logLik - one$logLik, 5)
  expect_lt(coef(two)[["p:class1"]], coef(two)[["p:class2"]])
  truth <- c(`p:class1` = 0.15, `p:class2` = 0.6, `pi[1]` = 0.5, Phi = 0.8, N = 2500)
  expect_lt(max(abs(z_scores(two, truth))), 4)
  # One-class data: the extra class buys little, but never costs likelihood.
  two1 <- suppressWarnings(cohmix_fit(data1, nClass = 2, n_starts = 3, trace = FALSE))
  expect_gte(two1$logLik, fit1$logLik)
})

test_that("class-specific survival adds one survival parameter per class", {
  d <- cohmix_data(read_inp(extdata("dipper.inp")))
  two <- suppressWarnings(cohmix_fit(d, nClass = 2, class_survival = TRUE, n_starts = 2,
                                     trace = FALSE))
  expect_true(all(c("Phi:class1", "Phi:class2", "p:class1", "p:class2") %in% names(coef(two))))
  expect_equal(two$npar, 1L + 6L + 2L + 2L + 1L)
})

test_that("progress is reported while fitting, and can be turned off", {
  expect_message(cohmix_fit(data1), "start 1/1: logLik")
  expect_silent(cohmix_fit(data1, trace = FALSE))
})

test_that("a fit that does not converge says so", {
  expect_warning(bad <- cohmix_fit(data1, control = list(iter.max = 2), trace = FALSE),
                 "did not converge")
  expect_false(bad$converged)
  expect_output(print(bad), "NOT CONVERGED")
  expect_output(print(summary(bad)), "Convergence: NO")
})

test_that("arguments are checked", {
  expect_error(cohmix_fit(data1, nClass = 0), "nClass")
  expect_error(cohmix_fit(data1, nClass = 1.5), "nClass")
  expect_error(cohmix_fit(data1, survival = "age"), "arg")
  expect_error(cohmix_fit(data1, by_entry = "entry"), "by_entry")
  expect_error(cohmix_fit(data1, class_survival = NA), "class_survival")
  expect_error(cohmix_fit(data1, starts = c(1, 2), trace = FALSE), "length 10")
})

test_that("a character vector of histories is accepted as data", {
  fit <- cohmix_fit(rep(c("110", "011", "101", "100", "010", "001"), c(5, 5, 3, 8, 8, 8)),
                    trace = FALSE)
  expect_equal(fit$nobs, 37L)
  expect_gt(coef(fit)[["N"]], 37)
})

test_that("an estimate on the boundary is held fixed and the other SEs remain", {
  # Two capture classes for the dipper: one class is caught every time
  # (p = 1), where the likelihood is flat along its logit.
  d <- cohmix_data(read_inp(extdata("dipper.inp")))
  two <- cohmix_fit(d, nClass = 2, n_starts = 2, trace = FALSE)
  expect_true(two$converged)
  expect_false(two$hessian_ok)
  expect_gt(coef(two)[["p:class2"]], 1 - 1e-5)
  expect_true(is.na(two$se[["p:class2"]]))
  others <- setdiff(names(coef(two)), "p:class2")
  expect_true(all(is.finite(two$se[others]) & two$se[others] > 0))
  expect_output(print(two), "on the boundary: p:class2")
})
