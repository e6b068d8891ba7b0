# Recruitment: the map between entry probabilities and per-capita
# recruitment f, growth lambda and seniority gamma, and their derived
# tables with SEs.

test_that("the rates of a three-occasion case worked on paper", {
  # N = 100, pent = (0.5, 0.3, 0.2), S = (0.8, 0.5): N_1 = 50, B_1 = 30,
  # N_2 = 40 + 30 = 70, B_2 = 20, N_3 = 35 + 20 = 55.
  pent <- c(0.5, 0.3, 0.2)
  S <- c(0.8, 0.5)
  expect_equal(.pent_to_f(pent, S), c(30 / 50, 20 / 70))
  expect_equal(.pent_to_lambda(pent, S), c(70 / 50, 55 / 70))
  expect_equal(.pent_to_gamma(pent, S), c(40 / 70, 35 / 55))
  expect_equal(.pent_to_lambda(pent, S), S + .pent_to_f(pent, S))
})

test_that("pent, f, lambda and gamma round-trip to rounding", {
  set.seed(11)
  cases <- list(
    list(what = "7 occasions", S = runif(6, 0.2, 0.95), pent = NULL),
    list(what = "interval 0: S = 1, no entry", S = c(0.7, 1, 0.6, 0.9), zero = 3L),
    list(what = "two occasions", S = 0.4),
    list(what = "survival 0 after the first", S = c(0.5, 0.8, 0.3)))
  for (cc in cases) {
    n <- length(cc$S) + 1L
    pent <- runif(n, 0.05, 1)
    if (!is.null(cc$zero)) pent[[cc$zero]] <- 0
    pent <- pent / sum(pent)
    f <- .pent_to_f(pent, cc$S)
    expect_equal(.f_to_pent(f, cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.lambda_to_pent(.pent_to_lambda(pent, cc$S), cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.gamma_to_pent(.pent_to_gamma(pent, cc$S), cc$S), pent, tolerance = 1e-14, info = cc$what)
    expect_equal(.pent_to_f(.f_to_pent(f, cc$S), cc$S), f, tolerance = 1e-14, info = cc$what)
    if (!is.null(cc$zero)) {
      t <- cc$zero - 1L
      expect_identical(c(f[[t]], .pent_to_lambda(pent, cc$S)[[t]], .pent_to_gamma(pent, cc$S)[[t]]), c(0, 1, 1))
    }
  }
})

test_that("derived f and gamma of the dipper are the ratios of N_t and B_t, with delta-method SEs", {
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  der <- cohmix_derived(fit, realised = FALSE)
  written <- function(beta) {
    r <- .real_cells(fit$design, beta)
    nt <- r$N * r$pent[1]
    for (t in 1:6) nt[t + 1] <- nt[t] * r$Phi[[1]] + r$N * r$pent[t + 1]
    B <- r$N * r$pent[-1]
    c(B / nt[-7], nt[-7] * r$Phi[[1]] / nt[-1])
  }
  b <- coef(fit)
  est <- written(b)
  expect_equal(der$recruitment$estimate, est[1:6], tolerance = 1e-10)
  expect_equal(der$seniority$estimate, est[7:12], tolerance = 1e-10)
  expect_identical(der$recruitment$occasion, 1:6)
  expect_identical(der$seniority$occasion, 2:7)
  h <- 1e-7
  J <- vapply(seq_along(b), function(i) (written(replace(b, i, b[i] + h)) - est) / h, numeric(12))
  se <- sqrt(diag(J %*% vcov(fit) %*% t(J)))
  expect_equal(c(der$recruitment$se, der$seniority$se), se, tolerance = 1e-5)
  # Seniority's interval is on the logit scale: inside (0, 1), around the estimate.
  s <- der$seniority
  z <- qnorm(0.975)
  expect_equal(s$ucl, plogis(qlogis(s$estimate) + z * s$se / (s$estimate * (1 - s$estimate))))
  expect_true(all(s$lcl > 0 & s$lcl < s$estimate & s$estimate < s$ucl & s$ucl < 1))
  # lambda = Phi + f when nothing is lost on capture.
  expect_equal(der$growth$estimate, fit$reals$estimate[[1]] + der$recruitment$estimate, tolerance = 1e-12)
})

test_that("with losses on capture the entries follow the recurrence and sum to 1", {
  f <- c(0.4, 0.9, 0.3)
  S <- c(0.7, 0.8, 0.6)
  L <- c(3, 2, 5, 0)
  N <- 150
  pent <- .entries_from_recruitment(f, S, L, N)
  expect_equal(sum(pent), 1, tolerance = 1e-14)
  nt <- N * pent[[1]]
  for (t in 1:3) {
    expect_equal(N * pent[[t + 1]], f[[t]] * nt, tolerance = 1e-13)
    nt <- (nt - L[[t]]) * S[[t]] + N * pent[[t + 1]]
  }
})

test_that("the compiled recruitment map, once registered, matches the R map and its differences", {
  skip_if_not(is.loaded("cohmix_recruitment_call", PACKAGE = "cohmix"),
              "the compiled recruitment map is not registered")
  f <- c(0.4, 0.9, 0.3, 0.6)
  phi <- c(0.7, 0.8, 0.6, 0.9)
  iv <- c(1, 2, 0.5, 1)
  L <- c(3, 2, 5, 0, 0)
  N <- 150
  got <- .Call("cohmix_recruitment_call", f, phi, iv, L, N, PACKAGE = "cohmix")
  expect_identical(got$status, 0L)
  ref <- function(theta) .entries_from_recruitment(theta[1:4], theta[5:8]^iv, L, theta[[9]])
  theta <- c(f, phi, N)
  expect_equal(got$pent, ref(theta), tolerance = 1e-13)
  J <- .central_differences(ref, theta, 1e-6)
  expect_equal(cbind(got$dPentdF, got$dPentdPhi, got$dPentdN), unname(J), tolerance = 1e-6)
})

# The dipper's time-dependent model with its entries three ways, shared by
# the tests below.
d <- cohmix_data(dipper)
m <- list(Phi = ~time, p = ~time, N = ~1)
byPent <- cohmix_fit(d, model = c(m, pent = ~time))
byF <- cohmix_fit(d, model = c(m, f = ~time))

test_that("f(~time) and lambda(~time) reach the maximum of pent(~time), with Phi(~time) and p(~time)", {
  byLambda <- cohmix_fit(d, model = c(m, lambda = ~time))
  expect_equal(c(logLik(byF), logLik(byLambda)), rep(as.numeric(logLik(byPent)), 2), tolerance = 1e-6)
  expect_identical(c(byF$npar, byLambda$npar), rep(byPent$npar, 2))
  # One model three ways: the f reals are the f the pent fit implies, and
  # the derived tables agree with the reals of each.
  f <- predict(byF, "f")
  derived <- cohmix_derived(byPent, realised = FALSE)$recruitment
  expect_equal(f$estimate, derived$estimate, tolerance = 1e-3)
  expect_equal(cohmix_derived(byF, realised = FALSE)$recruitment$estimate, f$estimate, tolerance = 1e-8)
  expect_equal(predict(byLambda, "lambda")$estimate, cohmix_derived(byF, realised = FALSE)$growth$estimate,
               tolerance = 1e-3)
  # And so under the likelihood conditional on the animals seen.
  m$N <- NULL
  expect_equal(cohmix_fit(d, model = c(m, f = ~time), likelihood = "conditional")$logLik,
               cohmix_fit(d, model = c(m, pent = ~time), likelihood = "conditional")$logLik, tolerance = 1e-6)
})

test_that("gamma(~time) reaches the maximum of pent(~time) and f(~time), and its reals are the seniority table", {
  byGamma <- cohmix_fit(d, model = c(m, gamma = ~time))
  expect_equal(c(logLik(byF), logLik(byGamma)), rep(as.numeric(logLik(byPent)), 2), tolerance = 1e-6)
  expect_identical(byGamma$npar, byPent$npar)
  # gamma_{t+1} = S_t N_t / N_{t+1} without losses: the derived seniority of
  # the same fit, estimates and (both on the logit scale) intervals.
  tab <- byGamma$reals[byGamma$reals$parameter == "gamma", ]
  expect_identical(tab$label, paste0("gamma[", 2:7, "]"))
  sen <- cohmix_derived(byGamma, realised = FALSE)$seniority
  expect_equal(sen$occasion, 2:7)
  expect_equal(tab$estimate, sen$estimate, tolerance = 1e-10)
  ok <- is.na(tab$note)
  expect_equal(tab$se[ok], sen$se[ok], tolerance = 1e-6)
  expect_equal(sen$estimate, cohmix_derived(byPent, realised = FALSE)$seniority$estimate, tolerance = 1e-3)
  # Wald on the logit scale, predict, profile and a model table beside f.
  z <- qnorm(0.975)
  expect_equal(qlogis(tab$ucl[ok]), qlogis(tab$estimate[ok]) + z * tab$se[ok] / (tab$estimate[ok] * (1 - tab$estimate[ok])))
  expect_equal(predict(byGamma, "gamma")$estimate, tab$estimate)
  expect_equal(predict(byGamma, "gamma")$time, factor(2:7, levels = 2:7))
  prof <- confint(byGamma, "gamma[5]", method = "profile")
  expect_equal(unname(prof[1, ]), unlist(tab[tab$label == "gamma[5]", c("lcl", "ucl")], use.names = FALSE),
               tolerance = 0.03)
  ms <- cohmix_models(list(gamma = byGamma, f = byF))
  expect_equal(ms$table$dAICc, c(0, 0), tolerance = 1e-4)
  # And under the likelihood conditional on the animals seen.
  m$N <- NULL
  expect_equal(cohmix_fit(d, model = c(m, gamma = ~time), likelihood = "conditional")$logLik,
               cohmix_fit(d, model = c(m, pent = ~time), likelihood = "conditional")$logLik, tolerance = 1e-6)
})

test_that("a fit with f or lambda reports them on the log scale: table, predict, profile, model table", {
  d <- cohmix_data(dipper)
  tcov <- data.frame(flood = c(0, 1, 1, 0, 0, 0, 0))
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, f = ~flood, N = ~1), tcov = tcov)
  tab <- fit$reals[fit$reals$parameter == "f", ]
  expect_identical(nrow(tab), 2L)
  z <- qnorm(0.975)
  expect_equal(tab$ucl, tab$estimate * exp(z * tab$se / tab$estimate))
  p <- predict(fit, "f")
  expect_identical(nrow(p), 6L)
  expect_equal(p$estimate[p$flood == 1][[1]], tab$estimate[[2]])
  nd <- predict(fit, "f", newdata = data.frame(flood = c(0, 1)))
  expect_equal(nd$estimate, tab$estimate, tolerance = 1e-12)
  expect_equal(nd$lcl, tab$lcl, tolerance = 1e-10)
  expect_equal(unname(confint(fit, tab$label)), unname(as.matrix(tab[c("lcl", "ucl")])), tolerance = 1e-12)
  prof <- confint(fit, tab$label[[1]], method = "profile")
  expect_true(prof[1, 1] < tab$estimate[[1]] && tab$estimate[[1]] < prof[1, 2])
  expect_equal(unname(prof[1, ]), c(tab$lcl[[1]], tab$ucl[[1]]), tolerance = 0.02)
  # A model table of f and pent fits: averaged where the parameterisations meet.
  pentFit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  ms <- cohmix_models(list(f = fit, pent = pentFit))
  expect_identical(nrow(ms$table), 2L)
  expect_false(any(ms$average$reals$parameter %in% c("pent", "f")))
})

test_that("f and lambda are refused where the map has no one survival, or two entry parameterisations", {
  d <- cohmix_data(dipper)
  expect_error(cohmix_fit(d, model = list(Phi = ~entry, f = ~1)), "one survival per interval")
  expect_error(cohmix_fit(d, model = list(Phi = ~class, lambda = ~1), nClass = 2), "one survival per interval")
  expect_error(cohmix_fit(d, model = list(pent = ~1, f = ~1)), "one way: pent, f, lambda or gamma; got pent and f")
  expect_error(cohmix_fit(d, model = list(f = ~1), fixed = list(f = data.frame(time = 1, value = -1))),
               "'fixed\\$f' values must be >= 0")
  expect_error(cohmix_fit(d, model = list(Phi = ~age, gamma = ~1)), "one survival per interval")
  expect_error(cohmix_fit(d, model = list(gamma = ~1), fixed = list(gamma = data.frame(time = 2, value = 0))),
               "'fixed\\$gamma' values must lie in \\(0, 1\\]")
  # Losses on capture make the entries depend on N, which the conditional
  # likelihood does not have.
  lossy <- cohmix_data(data.frame(ch = c("110", "011", "101"), freq = c(5, -2, 4)))
  expect_error(cohmix_fit(lossy, model = list(gamma = ~1), likelihood = "conditional"), "without losses on capture")
})

test_that("a lambda below survival has no population: the model gives -Inf there", {
  d <- cohmix_data(dipper)
  design <- .cohmix_design(d, list(Phi = ~1, lambda = ~1, N = ~1))
  model <- .model_object(design, .engine_data(d))
  beta <- c(qlogis(0.6), 0, log(0.5), log(50))  # Phi, p, lambda = 0.5 < 0.6, N - R
  expect_identical(.model_value(model, beta), -Inf)
  expect_true(is.finite(.model_value(model, replace(beta, 3, log(0.7)))))
  expect_error(.model_posterior(model, beta, 1), "no population")
})

test_that("update() keeps the likelihood and N's scale, and swaps one entry parameterisation for another", {
  d <- cohmix_data(dipper, groups = "sex")
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time), likelihood = "conditional")
  toF <- update(fit, model = list(f = ~1))
  expect_identical(toF$design$likelihood, "conditional")
  expect_identical(.design_parameters(toF$design)[[3]], "f")
  expect_identical(update(toF, likelihood = "full")$design$likelihood, "full")
  eq <- cohmix_fit(d, model = list(N = ~1), N_scale = "N")
  expect_identical(update(eq, model = list(Phi = ~sex))$design$N_scale, "N")
})

test_that("a conditional fit's derived rates are its own reals where it estimates them, with their SEs", {
  d <- cohmix_data(dipper)
  cases <- list(list(entry = "lambda", table = "growth"), list(entry = "f", table = "recruitment"),
                list(entry = "gamma", table = "seniority"))
  for (cc in cases) {
    fit <- cohmix_fit(d, model = stats::setNames(list(~1, ~1, ~time), c("Phi", "p", cc$entry)),
                      likelihood = "conditional")
    der <- cohmix_derived(fit)
    real <- fit$reals[fit$reals$parameter == cc$entry, ]
    expect_equal(der[[cc$table]]$estimate, real$estimate, tolerance = 1e-10, info = cc$entry)
    expect_equal(der[[cc$table]]$se, real$se, tolerance = 1e-6, info = cc$entry)
    expect_null(der$expected)
    expect_null(der$realised)
  }
  # The product and the geometric mean of lambda_t, by hand from the reals'
  # covariance; the ratio of two occasions' growth.
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, lambda = ~time), likelihood = "conditional")
  rows <- which(fit$reals$parameter == "lambda")
  lam <- fit$reals$estimate[rows]
  V <- vcov(fit, reals = TRUE)[rows, rows]
  prodL <- cohmix_contrast(fit, "product")
  expect_equal(prodL$estimate, prod(lam), tolerance = 1e-10)
  expect_equal(prodL$se, prod(lam) * sqrt(drop(t(1 / lam) %*% V %*% (1 / lam))), tolerance = 1e-6)
  expect_equal(c(prodL$lcl, prodL$ucl), prod(lam) * exp(c(-1, 1) * qnorm(0.975) * prodL$se / prod(lam)),
               tolerance = 1e-10)
  geo <- cohmix_contrast(fit, "mean", occasions = 2:5)
  g <- 1 / (4 * lam[2:5])
  expect_equal(geo$estimate, prod(lam[2:5])^(1 / 4), tolerance = 1e-10)
  expect_equal(geo$se, geo$estimate * sqrt(drop(t(g) %*% V[2:5, 2:5] %*% g)), tolerance = 1e-6)
  expect_equal(cohmix_contrast(fit, "ratio", occasions = c(2, 5))$estimate, lam[[5]] / lam[[2]], tolerance = 1e-10)
})

test_that("a conditional fit refuses, with the reason, what needs N", {
  bySex <- cohmix_data(dipper, groups = "sex")
  fit <- cohmix_fit(bySex, model = list(Phi = ~sex, p = ~1, lambda = ~sex), likelihood = "conditional")
  der <- cohmix_derived(fit)
  # No total over the groups: their relative sizes are not estimated.
  expect_identical(levels(der$growth$group), c("F", "M"))
  expect_output(print(der), "need N, which the likelihood conditional on the animals seen does not estimate")
  # Two groups' products, and their ratio from the covariance of both.
  pr <- cohmix_contrast(der, "product", groups = c("F", "M"))
  expect_equal(pr$estimate[[3]], pr$estimate[[2]] / pr$estimate[[1]], tolerance = 1e-12)
  expect_true(is.finite(pr$se[[3]]))
  withLosses <- cohmix_data(dipper[1:60, c("ch", "sex")], freq = rep(c(1, -1), 30))
  lossy <- cohmix_fit(withLosses, model = list(Phi = ~1, p = ~1, pent = ~1), likelihood = "conditional")
  cases <- list(
    list(call = function() cohmix_derived(fit, by = "sex"), msg = "'by' sums groups, whose sizes N"),
    list(call = function() cohmix_derived(fit, realised = TRUE), msg = "'realised' counts need N"),
    list(call = function() cohmix_derived(lossy), msg = "with losses on capture \\(30 here\\) the growth"),
    list(call = function() cohmix_contrast(der, "difference", table = "expected"),
         msg = "'table' = \"expected\": the expected numbers present"),
    list(call = function() cohmix_contrast(der, "mean", groups = c("F", "M", "total")), msg = "'groups' must be among"),
    list(call = function() cohmix_plot_abundance(der), msg = "no abundance to draw"))
  for (cc in cases) expect_error(cc$call(), cc$msg)
})
