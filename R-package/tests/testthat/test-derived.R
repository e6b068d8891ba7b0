# Derived abundance: the expected recurrence on hand-checked fixtures, the
# dipper model against the recurrence and a brute-force delta method,
# realised counts, group totals, intervals, and the boundary.

# Arrays of one group in the library's layout, survival and capture by
# [entry, occasion, class].
arrays <- function(N, pent, S, C = 0.5, pi = 1) {
  T <- length(pent)
  nClass <- length(pi)
  list(N = N, entryProb = pent, classProb = pi,
       survival = if (length(dim(S)) == 3L) S else array(rep(S, each = T - 1L), c(T - 1L, T - 1L, nClass)),
       capture = if (length(dim(C)) == 3L) C else array(C, c(T, T, nClass)))
}

test_that("the expected recurrence matches hand calculations", {
  # N = 100, pent = (.5, .3, .2): N_1 = 50, B = (30, 20).
  byClass <- array(0, c(2, 2, 2))
  byClass[, 1, ] <- rep(c(0.8, 0.4), each = 2)
  byClass[, 2, ] <- rep(c(0.5, 1.0), each = 2)
  byEntry <- array(c(0.8, 0, 0.5, 0.9), c(2, 2, 1))
  capEntry <- array(0.5, c(3, 3, 1))
  capEntry[2, 2, 1] <- 1
  cases <- list(
    # N_2 = (50 - 2) .8 + 30 = 68.4; N_3 = 68.4 .5 + 20 = 54.2
    list(what = "losses", arr = arrays(100, c(.5, .3, .2), c(0.8, 0.5)), L = c(2, 0, 0),
         present = c(50, 68.4, 54.2)),
    # class weights .25, .75: N_2 = .25 (40 + 30) + .75 (20 + 30) = 55,
    # N_3 = .25 (70 .5 + 20) + .75 (50 + 20) = 66.25
    list(what = "classes", arr = arrays(100, c(.5, .3, .2), byClass, pi = c(.25, .75)), L = c(0, 0, 0),
         present = c(50, 55, 66.25)),
    # cohort 1 survives .8 then .5, cohort 2 .9: N_3 = 40 .5 + 30 .9 + 20 = 67
    list(what = "entry cohorts", arr = arrays(100, c(.5, .3, .2), byEntry), L = c(0, 0, 0),
         present = c(50, 70, 67)),
    # 10 losses at 2 shared by the animals caught: cohort 1 has 40 x .5,
    # cohort 2 30 x 1, so 4 and 6: N_3 = 36 .5 + 24 .9 + 20 = 59.6
    list(what = "losses by cohort", arr = arrays(100, c(.5, .3, .2), byEntry, capEntry), L = c(0, 10, 0),
         present = c(50, 70, 59.6))
  )
  for (case in cases) {
    r <- .expected_recurrence(case$arr, case$L)
    expect_equal(r$present, case$present, tolerance = 1e-12, info = case$what)
    expect_equal(r$births, c(30, 20), tolerance = 1e-12, info = case$what)
  }
})

test_that("log-normal intervals: est / C .. est C, and above a known floor", {
  C <- exp(qnorm(0.975) * sqrt(log(1 + 0.2^2)))
  ci <- .lognormal_limits(c(50, 30, 12, 12), c(10, 2, NA, 0), known = c(0, 20, 0, 12))
  expect_equal(ci$lcl[1:2], c(50 / C, 20 + 10 / C))
  expect_equal(ci$ucl[1:2], c(50 * C, 20 + 10 * C))
  expect_equal(c(ci$lcl[3], ci$ucl[3]), c(NA_real_, NA_real_))
  expect_equal(c(ci$lcl[4], ci$ucl[4]), c(12, 12))
})

dipper1 <- cohmix_data(dipper)
fit1 <- cohmix_fit(dipper1, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
der1 <- cohmix_derived(fit1)

# The dipper model's expected quantities written out from its reals.
dipper_expected <- function(beta) {
  r <- .real_cells(fit1$design, beta)
  N <- r$N
  phi <- r$Phi[[1]]
  pent <- r$pent
  nt <- N * pent[1]
  for (t in 1:6) nt[t + 1] <- nt[t] * phi + N * pent[t + 1]
  c(nt, N * pent[-1], nt[-1] / nt[-7], N)
}

test_that("dipper: expected N_t is the recurrence, with delta-method SEs", {
  est <- dipper_expected(coef(fit1))
  expect_equal(der1$expected$estimate, est[1:7], tolerance = 1e-10)
  expect_equal(der1$births$estimate, est[8:13], tolerance = 1e-10)
  expect_equal(der1$growth$estimate, est[14:19], tolerance = 1e-10)
  expect_equal(der1$superpopulation$estimate, fit1$reals$estimate[fit1$reals$label == "N"])
  # Brute force: a Jacobian by forward differences of the written-out
  # function, a different scheme and step from the package's.
  b <- coef(fit1)
  h <- 1e-7
  J <- vapply(seq_along(b), function(i) (dipper_expected(replace(b, i, b[i] + h)) - est) / h, numeric(20))
  se <- sqrt(diag(J %*% vcov(fit1) %*% t(J)))
  got <- c(der1$expected$se, der1$births$se, der1$growth$se, der1$superpopulation$se)
  expect_equal(got, se, tolerance = 1e-5)
  expect_equal(der1$superpopulation$se, fit1$reals$se[fit1$reals$label == "N"], tolerance = 1e-5)
  # N_1 = N pent_1 has SE about 5 birds; N's interval stays above R.
  expect_equal(der1$expected$se[1], 5.03, tolerance = 0.01)
  expect_gt(der1$superpopulation$lcl, 294)
  expect_true(all(is.na(c(der1$expected$note, der1$births$note, der1$growth$note))))
})

test_that("dipper: realised N_t is the posterior count with the conditional variance added", {
  post <- cohmix_posterior(fit1)
  N <- der1$superpopulation$estimate
  # From psibd's table: present at t <=> entry <= t <= exit.
  pb <- cohmix_psibd(dipper1, N = N, entryProb = fit1$reals$estimate[grepl("^pent", fit1$reals$label)],
                     survival = matrix(fit1$reals$estimate[1], 6, 6), capture = matrix(fit1$reals$estimate[2], 7, 7))
  tab <- pb$entryExit
  present <- vapply(1:7, function(t) N * sum(tab[1:t, t:7]), 0)
  r <- der1$realised
  expect_equal(r$estimate, present, tolerance = 1e-8)
  # At the optimum with free entry probabilities the realised and expected
  # N_1 agree (the entries' likelihood equations), while the SEs answer
  # different questions.
  expect_equal(r$estimate[1], der1$expected$estimate[1], tolerance = 1e-4)
  expect_lt(r$se[1], der1$expected$se[1] / 2)
  # The conditional variance given the parameters, from the posteriors.
  q <- .presence(post$entry, post$exit)
  q0 <- .presence(post$unseen$entry, post$unseen$exit)[1, ]
  m <- post$histories$freq
  condVar <- colSums(m * q * (1 - q)) + (N - 294) * q0 * (1 - q0)
  f <- function(b) .realised_parts(fit1$design, dipper1, .model_object(fit1$design, .engine_data(dipper1)), b,
                                      .derived_units(fit1$design, dipper1, NULL))$vector[1:7]
  J <- .central_differences(f, coef(fit1), 1e-5)
  expect_equal(r$se^2, diag(J %*% vcov(fit1) %*% t(J)) + condVar, tolerance = 1e-6)
  # Whole-number limits, never below the birds caught.
  expect_true(all(r$lcl == round(r$lcl) & r$ucl == round(r$ucl)))
  expect_true(all(r$lcl >= der1$caught$caught & r$lcl <= r$estimate & r$estimate <= r$ucl))
  # Rounded outward from the log-normal limits above the birds known
  # present, by less than a bird: N_2's 63.95 .. 77.10 (62 known present)
  # reads 63 .. 78.
  known <- der1$covariance$floor[match(paste0("realised[", r$occasion, ",all]"), der1$covariance$term)]
  expect_identical(known[[2]], 62)
  ln <- .lognormal_limits(r$estimate, r$se, known, 0.95)
  expect_equal(c(ln$lcl[[2]], ln$ucl[[2]]), c(63.95, 77.10), tolerance = 1e-4)
  expect_identical(c(r$lcl[[2]], r$ucl[[2]]), c(63, 78))
  expect_true(all(r$lcl <= ln$lcl & ln$lcl - r$lcl < 1 & r$ucl >= ln$ucl & r$ucl - ln$ucl < 1))
})

test_that("groups: totals are sums, with SEs from the shared coefficients", {
  d <- cohmix_data(dipper, groups = "sex")
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~sex))
  der <- cohmix_derived(fit)
  expect_identical(levels(der$expected$group), c("F", "M", "total"))
  for (tab in c("expected", "births", "realised", "superpopulation")) {
    x <- der[[tab]]
    parts <- x$estimate[x$group == "F"] + x$estimate[x$group == "M"]
    expect_equal(x$estimate[x$group == "total"], parts, tolerance = 1e-10, info = tab)
  }
  g <- der$growth
  e <- der$expected[der$expected$group == "total", ]
  expect_equal(g$estimate[g$group == "total"], e$estimate[-1] / e$estimate[-7], tolerance = 1e-10)
  # The total's variance includes the covariance of the groups through the
  # shared Phi, p and pent: it is not the sum of the groups' variances.
  se <- der$expected$se
  byGroup <- sqrt(se[der$expected$group == "F"]^2 + se[der$expected$group == "M"]^2)
  expect_true(all(se[der$expected$group == "total"] > byGroup))
  expect_equal(der$caught$caught[der$caught$group == "total"], c(22, 60, 78, 80, 88, 98, 93))
})

test_that("margins by one factor: sums over the other, with the delta-method SEs of the sums", {
  # Four superpopulations, sex x site, simulated apart.
  cells <- data.frame(sex = c("F", "F", "M", "M"), site = c("A", "B", "A", "B"), N = c(120, 90, 100, 70), seed = 11:14)
  x <- do.call(rbind, lapply(seq_len(4), function(i) {
    h <- cohmix_simulate(N = cells$N[[i]], nOcc = 4, survival = 0.7, capture = 0.5, seed = cells$seed[[i]])
    data.frame(ch = h$ch, freq = h$freq, sex = cells$sex[[i]], site = cells$site[[i]])
  }))
  fit <- cohmix_fit(cohmix_data(x, groups = c("sex", "site")), model = list(Phi = ~sex, p = ~site, pent = ~1,
                                                                              N = ~sex * site))
  der <- cohmix_derived(fit, realised = FALSE)
  bySite <- cohmix_derived(fit, by = "site")
  expect_identical(levels(bySite$expected$group), c("A", "B", "total"))
  # N of a site: the sum of its two N, whose SE comes from their covariance.
  V <- vcov(fit, reals = TRUE)
  N <- which(fit$reals$parameter == "N")
  a <- c(1, 0, 1, 0)
  sp <- bySite$superpopulation
  expect_equal(sp$estimate[sp$group == "A"], sum(fit$reals$estimate[N] * a), tolerance = 1e-10)
  expect_equal(sp$se[sp$group == "A"], sqrt(drop(t(a) %*% V[N, N] %*% a)), tolerance = 1e-6)
  total <- der$superpopulation[der$superpopulation$group == "total", ]
  expect_identical(unlist(sp[sp$group == "total", c("estimate", "se", "lcl", "ucl")]),
                   unlist(total[c("estimate", "se", "lcl", "ucl")]))
  # lambda_t of site B: N_{t+1} / N_t of the sums, its gradient on the cells'
  # covariance (J V J' of the groups' N_t).
  Vc <- vcov(der)
  cell <- function(t, g) sprintf("expected[%d,%s]", t, g)
  rows <- c(cell(2, "F.B"), cell(2, "M.B"), cell(3, "F.B"), cell(3, "M.B"))
  n <- der$expected$estimate[match(rows, rownames(Vc))]
  now <- n[[1]] + n[[2]]
  nxt <- n[[3]] + n[[4]]
  grad <- c(-nxt / now^2, -nxt / now^2, 1 / now, 1 / now)
  g <- bySite$growth
  expect_equal(g$estimate[g$group == "B" & g$occasion == 2], nxt / now, tolerance = 1e-10)
  expect_equal(g$se[g$group == "B" & g$occasion == 2], sqrt(drop(t(grad) %*% Vc[rows, rows] %*% grad)),
               tolerance = 1e-5)
  # The realised margin is the sum of the cells' counts.
  r <- cohmix_derived(fit)$realised
  expect_equal(bySite$realised$estimate[bySite$realised$group == "A"],
               r$estimate[r$group == "F.A"] + r$estimate[r$group == "M.A"], tolerance = 1e-10)
  # Margins compare: the difference of the sites' N, by hand.
  diffAB <- cohmix_contrast(fit, "difference", groups = c("A", "B"), table = "superpopulation", by = "site")
  b <- c(-1, 1, -1, 1)
  expect_equal(diffAB$se, sqrt(drop(t(b) %*% V[N, N] %*% b)), tolerance = 1e-6)
  expect_identical(levels(cohmix_derived(fit, by = c("sex", "site"), realised = FALSE)$expected$group),
                   levels(der$expected$group))
  expect_error(cohmix_derived(fit, by = "age"), "'by' must name grouping factors of the data \\(sex, site\\)")
  expect_error(cohmix_derived(cohmix_fit(cohmix_data(dipper)), by = "sex"), "these have none")
  expect_error(cohmix_contrast(der, by = "site"), "'by' goes with a fit")
})

test_that("losses on capture leave the recurrence at their occasion", {
  sim <- cohmix_simulate(N = 400, nOcc = 5, survival = 0.7, capture = 0.6, lossRate = 0.1, seed = 11)
  d <- cohmix_data(sim)
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  der <- cohmix_derived(fit)
  L <- .losses_by_occasion(d$groups[[1]], 5)
  expect_equal(sum(L), sum(-sim$freq[sim$freq < 0]))
  r <- .real_cells(fit$design, coef(fit))
  nt <- der$expected$estimate
  expect_equal(nt[-1], (nt[-5] - L[-5]) * r$Phi[[1]] + r$N * r$pent[-1], tolerance = 1e-10)
  # No animal is counted present after its removal: the realised count at
  # the last occasion lies above the animals caught there, and the expected
  # count's floor is 0.
  expect_false(anyNA(der$realised$se))
  expect_true(all(der$realised$lcl >= der$caught$caught))
})

test_that("on the boundary an SE is NA with the reason; fixed cells give exact zeros", {
  # No animal enters at occasions 3 and 5: their entry probabilities go to 0.
  sim <- cohmix_simulate(N = 300, nOcc = 5, entryProb = c(0.4, 0.3, 0, 0.3, 0), survival = 0.7, capture = 0.6,
                         seed = 3)
  d <- cohmix_data(sim)
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  expect_setequal(fit$estimability$boundary, c("pent[3]", "pent[5]"))
  der <- cohmix_derived(fit)
  b <- der$births
  expect_equal(is.na(b$se), c(FALSE, TRUE, FALSE, TRUE))
  expect_identical(b$note[c(2, 4)], c("boundary: pent[3]", "boundary: pent[5]"))
  expect_true(all(is.na(c(b$lcl[c(2, 4)], b$ucl[c(2, 4)]))))
  # Quantities that barely move with those cells keep their SEs.
  expect_false(anyNA(der$expected$se))
  expect_true(all(der$expected$se > 1))
  ses <- unlist(lapply(der[c("expected", "births", "growth", "superpopulation", "realised")], `[[`, "se"))
  expect_false(any(ses < 1e-6, na.rm = TRUE))
  expect_true(any(grepl("boundary: pent[3]", capture.output(print(der)), fixed = TRUE)))

  fixed <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1),
                      fixed = list(pent = data.frame(time = c(3, 5), value = 0)))
  fb <- cohmix_derived(fixed, realised = FALSE)$births
  expect_equal(fb$estimate[c(2, 4)], c(0, 0))
  expect_equal(fb$se[c(2, 4)], c(0, 0))
  expect_identical(fb$note[c(2, 4)], c("fixed", "fixed"))
  expect_true(all(is.na(fb$note[c(1, 3)])))
})

test_that("in a confounded model the identified N_t and B_t keep their SEs and the others say why not", {
  # Phi(t) p(t) pent(t): p[1] is confounded with pent[1], pent[2] and Phi[6]
  # with p[7], pent[7]; N_1 = N pent_1, B_1, N_7, B_6 and N run along those
  # ridges, while N_2 = N_1 Phi_1 + B_1 .. N_6 and B_2 .. B_5 do not.
  # They were all withheld once, tested against another point's null space.
  model <- list(Phi = ~time, p = ~time, pent = ~time)
  fit <- cohmix_fit(dipper1, model = model)
  der <- cohmix_derived(fit)
  expected <- der$expected
  births <- der$births
  identified <- list(expected = 2:6, births = 2:5, realised = 2:6)
  for (tab in names(identified)) {
    x <- der[[tab]]
    id <- x$occasion %in% identified[[tab]]
    expect_true(all(is.finite(x$se[id]) & x$se[id] > 0 & is.na(x$note[id])), info = tab)
    expect_true(all(is.na(x$se[!id]) & grepl("^not estimable: ", x$note[!id])), info = tab)
  }
  expect_match(expected$note[[1]], "p[1], pent[1], pent[2]", fixed = TRUE)
  expect_match(expected$note[[7]], "Phi[6], p[7]", fixed = TRUE)
  expect_true(is.na(der$superpopulation$se))
  # A brute-force delta method: N_t and B_t written out from the reals,
  # forward differences, the fit's covariance.
  written <- function(beta) {
    r <- .real_cells(fit$design, beta)
    B <- r$N * r$pent[-1]
    n <- r$N * r$pent[[1]]
    for (t in 1:6) n[t + 1] <- n[t] * r$Phi[[t]] + B[[t]]
    c(n, B)
  }
  b <- coef(fit)
  v0 <- written(b)
  J <- vapply(seq_along(b), function(i) (written(replace(b, i, b[[i]] + 1e-7)) - v0) / 1e-7, numeric(13))
  se <- sqrt(diag(J %*% vcov(fit) %*% t(J)))
  rows <- c(2:6, 7 + 2:5)
  expect_equal(c(expected$se, births$se)[rows], se[rows], tolerance = 1e-5)
  # Each ridge held at other points (p[1] and p[7] fixed): the identified
  # quantities stay, within what the exact likelihood's slight slope along
  # a ridge moves them, with the SEs of those identifiable models; N_1 and
  # N_7 move with the ridge.
  for (at in list(c(0.5, 0.6), c(0.8, 0.9))) {
    held <- cohmix_fit(dipper1, model = model, fixed = list(p = data.frame(time = c(1, 7), value = at)))
    dh <- cohmix_derived(held, realised = FALSE)
    both <- c(dh$expected$estimate, dh$births$estimate)
    expect_lt(max(abs(both[rows] - c(expected$estimate, births$estimate)[rows]) / se[rows]), 0.2)
    expect_equal(c(dh$expected$se, dh$births$se)[rows], se[rows], tolerance = 0.1)
    expect_gt(min(abs(dh$expected$estimate[c(1, 7)] - expected$estimate[c(1, 7)])), 5)
  }
  # Contrasts are judged by their own gradient: of identified quantities
  # they have an SE, with one that runs along a ridge they have none.
  d62 <- cohmix_contrast(der, "difference", occasions = c(2, 6))
  expect_equal(d62$se, sqrt(drop(c(-1, 1) %*% vcov(der)[c(2, 6), c(2, 6)] %*% c(-1, 1))))
  expect_true(is.finite(cohmix_contrast(der, "trend", occasions = 2:6)$se[[1]]))
  d17 <- cohmix_contrast(der, "ratio", occasions = c(1, 7))
  expect_true(is.na(d17$se))
  expect_match(d17$note, "^expected\\[1,all\\]: not estimable")
})

test_that("a zero Jacobian from a link at the end of its range is no fixed quantity", {
  # Phi(t) p(t) f(t) on the dipper: the confounded p[7] runs to 1 to the last
  # digit, so the realised count at occasion 7 (every bird there caught) has
  # a Jacobian's row and a conditional variance of 0; it is not fixed, and
  # gets no SE: it runs along the ridge of Phi[6] and p[7], which the
  # interior point of the estimability analysis, away from the end of the
  # range, shows.
  d <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))
  fit <- cohmix_fit(d, model = list(Phi = ~time, p = ~time, f = ~time))
  expect_identical(fit$reals$estimate[fit$reals$label == "p[7]"], 1)
  last <- cohmix_derived(fit)$realised[7, ]
  expect_match(last$note, "^not estimable: .*p\\[7\\]")
  expect_true(is.na(last$se))
})

test_that("arguments are checked", {
  expect_error(cohmix_derived(list()), "'fit' must be a cohmix_fit")
  expect_error(cohmix_derived(fit1, level = 95), "'level'")
  expect_error(cohmix_derived(fit1, realised = NA), "'realised'")
  expect_null(cohmix_derived(fit1, realised = FALSE)$realised)
})

test_that("realised counts: the analytic Jacobian is that of central differences of the posterior tables", {
  # Every history kind (losses, left after the last capture, given entry,
  # fixed entry), two groups, two classes, f in place of pent, and a design
  # by age, whose cells depend on the entry occasion (no analytic Jacobian:
  # central differences serve it).
  h <- dipper$ch
  i <- seq_along(h) %% 10
  kinds <- cohmix_data(data.frame(ch = h, sex = dipper$sex), groups = "sex", freq = ifelse(i == 1, -1, 1),
                       left = i == 3, fixedEntry = i == 5, entry = ifelse(i == 7, 1L, NA_integer_))
  cases <- list(
    list(what = "all kinds, 2 groups", data = kinds, model = list(Phi = ~sex, p = ~time, pent = ~time, N = ~sex)),
    list(what = "2 classes", data = dipper1, model = list(Phi = ~1, p = ~class), nClass = 2L),
    list(what = "f", data = dipper1, model = list(Phi = ~time, p = ~1, f = ~1)),
    list(what = "age", data = dipper1, model = list(Phi = ~age, p = ~1))
  )
  for (case in cases) {
    fit <- do.call(cohmix_fit, c(list(case$data, model = case$model), if (!is.null(case$nClass)) list(nClass = case$nClass)))
    model <- .model_object(fit$design, .engine_data(fit$data))
    units <- .derived_units(fit$design, fit$data, NULL)
    J <- .realised_jacobian(fit$design, fit$data, model, coef(fit), units)
    f <- function(b) .realised_parts(fit$design, fit$data, model, b, units)$vector
    cd <- .central_differences(f, unname(coef(fit)), 1e-5)
    expect_identical(dim(J), dim(cd), info = case$what)
    expect_equal(J, cd, tolerance = 1e-6, info = case$what)
    expect_identical(is.null(.model_realised(model, unname(coef(fit)))), case$what == "age", info = case$what)
  }
})
