# One model written several ways gives one answer (the harness of
# helper-invariance.R; scripts/invariance-study.R runs it on hundreds of
# random models). Each case below once gave two answers.

dipperSex <- cohmix_data(dipper, groups = "sex")

test_that("the entries written as pent, f, gamma and lambda give one logLik, K, sets, N and N_t", {
  cases <- list(
    list(what = "dipper, Phi(t) p(.), nothing confounded", data = cohmix_data(dipper),
         model = list(Phi = ~time, p = ~1)),
    list(what = "dipper by sex, Phi(t) p(t): two sets in each group", data = dipperSex,
         model = list(Phi = ~time, p = ~time, N = ~sex)),
    # No animal enters before occasions 3 and 5: lambda stopped at its bound
    # lambda = S below the maximum in 31 of 40 such data sets.
    list(what = "entries at 0", model = list(Phi = ~1, p = ~1),
         data = cohmix_data(cohmix_simulate(N = 300, nOcc = 6, entryProb = c(0.5, 0.2, 0, 0.2, 0, 0.1),
                                            survival = 0.7, capture = 0.5, seed = 1))),
    # 28 of 30 animals seen, N at R: K was 12 with pent and 14 with the rates.
    list(what = "p near 1, N at R", model = list(Phi = ~time, p = ~time),
         data = cohmix_data(cohmix_simulate(N = 30, nOcc = 5, survival = 0.7, capture = 0.9, seed = 8))),
    list(what = "conditional likelihood, two groups", data = dipperSex, model = list(Phi = ~sex, p = ~time),
         args = list(likelihood = "conditional")))
  for (cc in cases) {
    fits <- .fits_by_form(cc$data, cc$model, if (is.null(cc$args)) list() else cc$args)
    s <- lapply(fits, .invariance_summary, derived = is.null(cc$args))
    expect_identical(.invariance_disagreements(s), character(0), info = cc$what)
  }
})

test_that("the four writings hold alike what an entry at 0 leaves flat, and give one covariance", {
  # No animal present at occasion 1 (B_1 at 0). pent held pent[1] at its
  # limit; the rates, which have no real for B_1, held B_2 in its place:
  # p's SEs came out 40% smaller under f, gamma and lambda (0.106 vs 0.193).
  # In the second, pent[7] at e^-130 took a place in the null space at the
  # optimum, and pent held a ridge the rates left free: 1-8% in the SEs of
  # p and N_t.
  cases <- list(
    list(what = "B_1 at 0, Phi(t) p(x)", model = list(Phi = ~time, p = ~x),
         tcov = data.frame(x = c(0.31, 0.07, -0.41, -1.1, 1.27, 1)),
         data = cohmix_simulate(N = 80, nOcc = 6, entryProb = c(0.08, 0.42, 0.01, 0, 0.18, 0.31),
                                survival = c(0.88, 0.87, 0.56, 0.53, 0.49), capture = 0.51, seed = 2101)),
    list(what = "B_1 and B_7 at 0, Phi(x) p(t)", model = list(Phi = ~x, p = ~time),
         tcov = data.frame(x = c(-0.1, -2.03, 1.85, -2.08, -0.17, 0.3, -0.54)),
         data = cohmix_simulate(N = 40, nOcc = 7, entryProb = c(0.002, 0.36, 0.05, 0.17, 0.18, 0.09, 0.148),
                                survival = c(0.86, 0.5, 0.52, 0.87, 0.52, 0.67), capture = 0.48, seed = 3221)))
  for (cc in cases) {
    fits <- .fits_by_form(cohmix_data(cc$data), cc$model, list(tcov = cc$tcov))
    s <- lapply(fits, .invariance_summary)
    expect_identical(.invariance_disagreements(s), character(0), info = cc$what)
  }
})

test_that("lambda ~ time on the dipper by sex confounds what f ~ time confounds: K, sets and N alike", {
  # Phi[6] moved outward made lambda[6] < S[6], which was read as a flat
  # side: the set was taken as pinned by the boundary, K was 21 (19 with the
  # others), and Phi[6], lambda[1], lambda[6] and N got SEs.
  fits <- lapply(c(pent = "pent", f = "f", lambda = "lambda"), function(e) {
    m <- list(Phi = ~time, p = ~time, N = ~sex)
    m[[e]] <- ~time
    cohmix_fit(dipperSex, model = m)
  })
  expect_identical(vapply(fits, `[[`, 0L, "K"), c(pent = 19L, f = 19L, lambda = 19L))
  expect_setequal(fits$pent$estimability$confounded,
                  c("Phi[6] with p[7], pent[7,F], pent[7,M]", "p[1] with pent[1,F], pent[2,F], pent[1,M], pent[2,M]"))
  expect_setequal(fits$f$estimability$confounded, c("Phi[6] with p[7], f[6]", "p[1] with f[1]"))
  expect_setequal(fits$lambda$estimability$confounded, c("Phi[6] with p[7], lambda[6]", "p[1] with lambda[1]"))
  tab <- fits$lambda$reals
  expect_true(all(is.na(tab$se[tab$label %in% c("Phi[6]", "lambda[1]", "lambda[6]", "N[F]", "N[M]")])))
  expect_identical(tab$note[tab$parameter == "N"], c("not estimable", "not estimable"))
  expect_equal(fits$lambda$AICc, fits$pent$AICc, tolerance = 1e-8)
})

test_that("lambda(t) on 800 simulated animals has the model's K, full and conditional", {
  # K was 17 of 17 (15 and 14 in the model), with N 660.7 +- 17.5 printed
  # (truth 800) and Phi[5] 0.39 +- 0.034 (truth 0.75), no note.
  d <- cohmix_data(cohmix_simulate(N = 800, nOcc = 6, survival = 0.75, capture = 0.5, seed = 2))
  m <- list(Phi = ~time, p = ~time, lambda = ~time)
  full <- cohmix_fit(d, model = m)
  cond <- cohmix_fit(d, model = m, likelihood = "conditional")
  expect_identical(c(full$K, cond$K), c(15L, 14L))
  tab <- full$reals
  expect_true(all(is.na(tab$se[tab$label %in% c("Phi[5]", "N")])))
  expect_identical(tab$note[tab$label %in% c("Phi[5]", "N")], c("confounded", "not estimable"))
})

test_that("lambda at its bound lambda = S is reached, on the boundary at S, with the SEs of f", {
  # With no entries before occasions 3 and 5, lambda(t) stopped with false
  # convergence (logLik -85.14 against f's -84.03) and every SE was lost
  # ("Hessian not finite"); at seed 3 the fit was -Inf.
  for (seed in c(1, 3)) {
    d <- cohmix_data(cohmix_simulate(N = 300, nOcc = 6, entryProb = c(0.5, 0.2, 0, 0.2, 0, 0.1), survival = 0.7,
                                     capture = 0.5, seed = seed))
    byLambda <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, lambda = ~time))
    byF <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, f = ~time))
    info <- paste("seed", seed)
    expect_true(byLambda$converged, info = info)
    expect_equal(byLambda$logLik, byF$logLik, tolerance = 1e-10, info = info)
    lam <- byLambda$reals
    f <- byF$reals
    atZero <- f$parameter == "f" & f$note %in% "boundary"
    expect_true(any(atZero), info = info)
    # lambda on the boundary where f is, and there at its survival.
    expect_identical(lam$note, f$note, info = info)
    expect_identical(lam$estimate[atZero], rep(lam$estimate[lam$label == "Phi"], sum(atZero)), info = info)
    expect_equal(lam$se[lam$parameter %in% c("Phi", "p", "N")], f$se[f$parameter %in% c("Phi", "p", "N")],
                 tolerance = 1e-8, info = info)
    expect_true(all(is.finite(lam$se[is.na(lam$note)])), info = info)
    expect_true(all(is.finite(byLambda$hessian)), info = info)
    # lambda = S + f, its SE by the delta method through Phi and f.
    expect_equal(lam$estimate[lam$parameter == "lambda" & !atZero],
                 lam$estimate[lam$label == "Phi"] + f$estimate[f$parameter == "f" & !atZero], tolerance = 1e-10,
                 info = info)
    # The same through derived tables, profiles and the bootstrap's refits.
    expect_equal(cohmix_derived(byLambda, realised = FALSE)$expected$se,
                 cohmix_derived(byF, realised = FALSE)$expected$se, tolerance = 1e-8, info = info)
  }
  prof <- cohmix_profile(byLambda, c("Phi", "lambda[2]"))
  expect_true(all(is.finite(c(prof$lower, prof$upper))))
  expect_equal(prof$lower[[1]], cohmix_profile(byF, "Phi")$lower, tolerance = 1e-6)
  boot <- cohmix_bootstrap(byLambda, nsim = 3, seed = 1)
  expect_identical(boot$failures, 0L)
})

test_that("lambda ~ 1 with survival by interval is held at the largest survival, with the SEs of the likelihood there", {
  # lambda >= S_t for every t: the bound is the interval of largest survival,
  # which no coordinate of lambda's own takes away. Held there, the SEs are
  # those of the likelihood with lambda written as that survival.
  sim <- cohmix_simulate(N = 300, nOcc = 6, entryProb = c(0.6, 0.1, 0.1, 0.05, 0.1, 0.05),
                         survival = c(0.9, 0.5, 0.6, 0.5, 0.6), capture = 0.5, seed = 2)
  # Silent: no warning of the profile's searches against the wall, whose
  # limits are left Wald's, unchecked.
  expect_silent(fit <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~time, p = ~1, lambda = ~1)))
  tab <- fit$reals
  expect_true(fit$converged)
  expect_true(all(tab$limits[!is.na(tab$se)] %in% c("Wald", "Wald, unchecked")))
  expect_true(all(is.finite(c(tab$lcl, tab$ucl)[!is.na(tab$se)])))
  expect_identical(tab$note[tab$parameter == "lambda"], "boundary")
  phi <- tab$estimate[tab$parameter == "Phi"]
  expect_identical(tab$estimate[tab$parameter == "lambda"], max(phi))
  # The likelihood on the bound: lambda's coefficient is log S of the
  # interval held, the others free.
  b <- coef(fit)
  held <- which.max(phi)
  at <- names(b) == "lambda:(Intercept)"
  X <- fit$design$params$Phi$X
  onBound <- function(v) {
    bb <- b
    bb[!at] <- v
    bb[at] <- log(plogis(sum(X[held, ] * bb[fit$design$params$Phi$beta]))) + 1e-9
    bb
  }
  objective <- .objective(.fit_model(fit), "analytic")
  H <- stats::optimHess(b[!at], function(v) objective$value(onBound(v)))
  J <- .central_differences(onBound, b[!at], 1e-6)
  V <- J %*% solve(H) %*% t(J)
  free <- tab$parameter != "lambda"
  expect_equal(tab$se[free], sqrt(diag(fit$jacobian %*% V %*% t(fit$jacobian)))[free], tolerance = 1e-4)
})

test_that("an f or gamma at its limit is on the boundary, at the limit, with no SE", {
  # p(t) f(t) on about 50 animals: f[3] 6.2e-52 was printed with an SE of
  # 3.1e-52 and limits [2.3e-52, 1.65e-51] (truth 0.3): its test moved the
  # confounded intercept with it. gamma[5] 1 had an SE of 0 and limits NaN.
  truthEntries <- .entries_from_recruitment(rep(0.3, 5), rep(0.7, 5))
  simulated <- function(seed) {
    cohmix_data(cohmix_simulate(N = 80, nOcc = 6, entryProb = truthEntries, survival = 0.7, capture = 0.4, seed = seed))
  }
  # No animal of occasion 1 seen again: Phi[1] at 0, and gamma[2] = S_1 N_1 /
  # N_2 with it, whatever the value (3.6e-10) the optimiser left it at; it
  # had an SE of 2.4e-10 when tested with pent's reals held.
  noSurvivors <- c("00001" = 4, "00010" = 5, "00011" = 1, "00100" = 2, "00101" = 1, "00110" = 3, "01000" = 4,
                   "01011" = 1, "01100" = 2, "01110" = 1, "10000" = 3)
  cases <- list(list(entry = "f", data = simulated(4), label = "f[3]", limit = 0),
                list(entry = "gamma", data = simulated(13), label = "gamma[5]", limit = 1),
                list(entry = "gamma", label = "gamma[2]", limit = 0, Phi = ~time, p = ~1,
                     data = cohmix_data(data.frame(ch = names(noSurvivors), freq = unname(noSurvivors)))))
  for (cc in cases) {
    m <- list(Phi = if (is.null(cc$Phi)) ~1 else cc$Phi, p = if (is.null(cc$p)) ~time else cc$p)
    m[[cc$entry]] <- ~time
    fit <- cohmix_fit(cc$data, model = m)
    row <- fit$reals[fit$reals$label == cc$label, ]
    expect_identical(row$note, "boundary", info = cc$label)
    expect_identical(row$estimate, cc$limit, info = cc$label)
    expect_true(is.na(row$se) && is.na(row$lcl) && is.na(row$ucl), info = cc$label)
    expect_true(cc$label %in% fit$estimability$boundary, info = cc$label)
  }
})

test_that("the conditional likelihood names the full likelihood's sets, with one parameter fewer", {
  # With its shares alone every entry moved along the ridge of p[1]: the set
  # was "p[1] with pent[1], ..., pent[7]", and where a share was at 0 it
  # pinned the ridge away (p[1] with an SE of 69 where the full fit
  # confounds it).
  entry <- c(0.064, 0.253, 0, 0.02, 0.356, 0.183, 0.124)
  d <- cohmix_data(cohmix_simulate(N = 150, nOcc = 7, entryProb = entry / sum(entry),
                                   survival = c(0.87, 0.6, 0.77, 0.85, 0.54, 0.65),
                                   capture = c(0.42, 0.37, 0.53, 0.31, 0.82, 0.27, 0.29), seed = 81))
  m <- list(Phi = ~1, p = ~time)
  full <- cohmix_fit(d, model = m)
  cond <- cohmix_fit(d, model = m, likelihood = "conditional")
  expect_identical(cond$estimability$confounded, full$estimability$confounded)
  expect_identical(cond$K, full$K - 1L)
  expect_identical(cond$reals$note[cond$reals$label == "p[1]"], "confounded")
})

test_that("the conditional fit has the Phi and p of the Poisson form's maximum", {
  sim <- function(seed, group, N = 150, entryProb = c(0.2, 0.05, 0.25, 0.35, 0.15), survival = 0.7, capture = 0.4) {
    s <- cohmix_simulate(N = N, nOcc = 5, entryProb = entryProb, survival = survival, capture = capture, seed = seed)
    s$group <- rep(group, nrow(s))
    s
  }
  lowEntry <- rbind(
    sim(1351, "a", 300, c(0.13136921463948217, 0.15187950352773405, 0.2897981517664307, 0.40382194004809474,
                          0.023131190018258391), c(0.517, 0.715, 0.721, 0.777), c(0.730, 0.388, 0.545, 0.214, 0.602)),
    sim(1352, "b", 150, c(0.20952395253119119, 0.063390591435823873, 0.24420074613326076, 0.36006309817936472,
                          0.12282161172035948), c(0.848, 0.790, 0.677, 0.481), c(0.660, 0.342, 0.291, 0.623, 0.586)))
  cases <- list(
    list(what = "dipper by sex, Phi(t) p(t)", data = dipperSex, model = list(Phi = ~time, p = ~time, pent = ~time * group)),
    # The conditional fit stopped with pent[2,b] at 1.6e-5, called boundary,
    # 0.088 below the maximum, where it is 0.025 (and Phi 0.754 for 0.764).
    list(what = "an entry at a maximum of its own at 0", data = cohmix_data(rbind(sim(95, "a"), sim(1095, "b")), groups = "group"),
         model = list(Phi = ~1, p = ~group, pent = ~time * group)),
    # The conditional fit stopped with pent[2,b] at 3.4e-4, short of 0 where
    # it is on the boundary, 1.7e-4 below the maximum: p[b] 0.35800 for 0.35790.
    list(what = "a boundary entry short of its limit", data = cohmix_data(lowEntry, groups = "group"),
         model = list(Phi = ~1, p = ~group, pent = ~time * group)))
  for (cc in cases) {
    full <- cohmix_fit(cc$data, model = cc$model)
    cond <- cohmix_fit(cc$data, model = cc$model, likelihood = "conditional")
    expect_identical(.conditional_disagreements(full, cond), character(0), info = cc$what)
  }
})

test_that("two groups fitted jointly, every formula by group, are the two fitted apart: logLik and K", {
  sim <- function(seed, group) {
    s <- cohmix_simulate(N = 60, nOcc = 5, survival = 0.7, capture = 0.4, seed = seed)
    s$group <- rep(group, nrow(s))
    s
  }
  cases <- list(
    list(what = "dipper by sex, Phi(t) p(t)", data = dipperSex, model = list(Phi = ~time, p = ~time)),
    list(what = "dipper by sex, conditional", data = dipperSex, model = list(Phi = ~1, p = ~time),
         args = list(likelihood = "conditional")),
    # 60 animals a group: the joint fit stopped with a real at its limit, a
    # maximum of its own 0.25 below the one inside that the groups apart reach.
    list(what = "60 animals a group, Phi(t) p(t)", data = cohmix_data(rbind(sim(87, "a"), sim(1087, "b")), groups = "group"),
         model = list(Phi = ~time, p = ~time)))
  for (cc in cases) {
    expect_identical(.group_disagreements(cc$data, cc$model, if (is.null(cc$args)) list() else cc$args), character(0),
                     info = cc$what)
  }
})

test_that("survival and capture get one SE however the entries are written: the SE of their profile", {
  histories <- function(freq) cohmix_data(data.frame(ch = names(freq), freq = unname(freq), stringsAsFactors = FALSE))
  sim <- function(N, entry, survival, capture, seed) {
    cohmix_simulate(N = N, nOcc = length(entry), entryProb = entry / sum(entry), survival = survival,
                    capture = capture, seed = seed)
  }
  two <- function(a, b) {
    a$group <- "a"
    b$group <- "b"
    cohmix_data(rbind(a, b), groups = "group")
  }
  cases <- list(
    # No animal enters at occasion 4 (pent[4] 2e-25 at the optimum): the
    # confounded directions there took a survival's coefficient for a ridge's
    # tangent, and Phi[1] had an SE of 0.084 with pent (0.179 with f).
    list(what = "an entry at 1e-25", model = list(Phi = ~time, p = ~time), profile = list("Phi", 1L),
         data = histories(c("00001" = 10, "01001" = 1, "00011" = 2, "00110" = 7, "10000" = 2, "00111" = 3,
                            "01000" = 4, "11000" = 3, "00100" = 14, "01100" = 6, "01010" = 1, "00101" = 2,
                            "11100" = 2, "01111" = 1, "01110" = 1, "10110" = 1))),
    # p[4] at 1 - 1e-8 at the end of the last ridge: the same with f
    # (Phi[1] 0.12 for 0.24).
    list(what = "a capture probability at 1 - 1e-8", model = list(Phi = ~time, p = ~time), profile = list("Phi", 1L),
         data = histories(c("0001" = 42, "0010" = 35, "0011" = 14, "0100" = 23, "0101" = 1, "0110" = 1, "0111" = 1,
                            "1000" = 19, "1010" = 1, "1100" = 2, "1101" = 1, "1110" = 1))),
    # The ridge of p[1] ends at p[1] = 1, where the binomial count of the
    # animals seen tilts it; held along the coefficients' own orthogonal
    # complement Phi[a] had 0.0719 with pent, 0.0694 with f.
    list(what = "a ridge that ends on the boundary, two groups", model = list(Phi = ~group, p = ~time),
         profile = list("Phi", 1L),
         data = two(sim(80, c(0.395, 0.108, 0.126, 0.306, 0.0643), 0.646, 0.541, 5151),
                    sim(150, c(0.134, 0.315, 0.195, 0.307, 0.0497), 0.786, 0.387, 5152))),
    # f[1,b] = 0.02 with an SE of 26 on its log: on the boundary moved with
    # the other f held, inside as pent with the other entries held.
    list(what = "a weakly informed entry", model = list(Phi = ~time, p = ~1),
         data = two(sim(300, c(0.1, 0.25, 0.2, 0.25, 0.15, 0.05, 0), 0.6, 0.45, 7),
                    sim(40, c(0.15, 0.03, 0.35, 0.03, 0.25, 0.05, 0.14), c(0.6, 0.5, 0.8, 0.45, 0.75, 0.65), 0.6, 1007))))
  # The SE of a real's linear predictor from the curvature of its profile
  # log-likelihood, by a second difference over +-0.05.
  profileSE <- function(fit, parameter, cell) {
    par <- fit$design$params[[parameter]]
    b0 <- unname(coef(fit))
    direction <- replace(numeric(length(b0)), par$beta, par$X[cell, ])
    objective <- .objective(.fit_model(fit), "analytic")
    others <- qr.Q(qr(cbind(direction, diag(length(b0)))))[, -1L]
    drop <- vapply(c(-0.05, 0.05), function(h) {
      base <- b0 + h * direction / sum(direction^2)
      o <- stats::nlminb(numeric(ncol(others)), function(x) objective$value(base + others %*% x),
                         function(x) drop(crossprod(others, objective$gradient(base + others %*% x))),
                         control = list(rel.tol = 1e-14, eval.max = 5000, iter.max = 5000))
      objective$value(b0) - o$objective
    }, 0)
    0.05 / sqrt(-sum(drop))
  }
  for (cc in cases) {
    fits <- .fits_by_form(cc$data, cc$model, if (is.null(cc$args)) list() else cc$args)
    s <- lapply(fits, .invariance_summary, derived = FALSE)
    expect_identical(.invariance_disagreements(s), character(0), info = cc$what)
    if (!is.null(cc$profile)) {
      fit <- fits$pent
      row <- which(fit$reals$parameter == cc$profile[[1]])[fit$design$params[[cc$profile[[1]]]]$real[cc$profile[[2]]]]
      r <- fit$reals$estimate[row]
      expect_equal(fit$reals$se[row], profileSE(fit, cc$profile[[1]], cc$profile[[2]]) * r * (1 - r),
                   tolerance = 2e-3, info = cc$what)
    }
  }
})
