# Every route that prints an interval against one reference: the Wald
# interval on the link scale at the level asked for, from the SE of the
# fit's own table, back-transformed. Logit for probabilities, log(N - R)
# for N. A route at the wrong level (95% printed at 90%) or with another SE
# (predict(newdata =)) fails here.

bySex <- cohmix_data(dipper, groups = "sex")
fit <- cohmix_fit(bySex, model = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex))

reference <- function(est, se, link, level, floor = 0) {
  z <- qnorm(1 - (1 - level) / 2)
  if (link == "logit") {
    s <- se / (est * (1 - est))
    return(cbind(plogis(qlogis(est) - z * s), plogis(qlogis(est) + z * s)))
  }
  cbind(floor + (est - floor) * exp(-z * se / (est - floor)), floor + (est - floor) * exp(z * se / (est - floor)))
}

test_that("every interval route gives the reference interval at its level", {
  tab <- fit$reals[is.na(fit$reals$note), ]
  isN <- tab$parameter == "N"
  floorOf <- ifelse(isN, fit$design$R[tab$group], 0)
  linkOf <- ifelse(isN, "log", "logit")
  # Wald's limits, and for the reals whose limits the fit checks, on each
  # side the outer of Wald's and the profile's.
  refRows <- function(level) t(vapply(seq_len(nrow(tab)), function(i) {
    out <- reference(tab$estimate[[i]], tab$se[[i]], linkOf[[i]], level, floorOf[[i]])[1, ]
    if (!tab$label[[i]] %in% fit$limits$label) return(out)
    pr <- cohmix_profile(fit, tab$label[[i]], level = level)
    c(min(out[[1]], pr$lower), max(out[[2]], pr$upper))
  }, numeric(2)))
  ms <- cohmix_models(fit)
  avg <- rbind(ms$reals[c("label", "estimate", "se", "lcl", "ucl")], ms$N[c("label", "estimate", "se", "lcl", "ucl")])

  routes <- list(
    list(what = "the fit's table (printed)", level = 0.95, get = function(level) as.matrix(tab[c("lcl", "ucl")])),
    list(what = "confint()", level = 0.9, get = function(level) unname(confint(fit, tab$label, level = level))),
    list(what = "confint() at 95%", level = 0.95, get = function(level) unname(confint(fit, tab$label, level = level))),
    list(what = "predict()", level = 0.9, get = function(level) {
      t(vapply(seq_len(nrow(tab)), function(i) {
        par <- fit$design$params[[tab$parameter[[i]]]]
        pr <- predict(fit, tab$parameter[[i]], level = level)
        cell <- match(tab$label[[i]], par$label)
        c(pr$lcl[[cell]], pr$ucl[[cell]])
      }, numeric(2)))
    }),
    list(what = "cohmix_models() of one fit", level = 0.95, get = function(level) {
      t(vapply(seq_len(nrow(tab)), function(i) {
        lab <- if (tab$parameter[[i]] == "N") tab$label[[i]] else {
          par <- fit$design$params[[tab$parameter[[i]]]]
          cell <- match(tab$label[[i]], par$label)
          cohmix:::.average_labels(tab$parameter[[i]], data.frame(g = par$index$g, b = NA_integer_,
                                                               t = par$index$t, k = NA_integer_), fit$design)[[cell]]
        }
        unlist(avg[match(lab, avg$label), c("lcl", "ucl")])
      }, numeric(2)))
    })
  )
  for (r in routes) {
    expect_equal(unname(r$get(r$level)), refRows(r$level), tolerance = 1e-7, label = r$what)
  }

  # The derived superpopulation and the total N: the same formula above R.
  for (level in c(0.9, 0.95)) {
    sp <- cohmix_derived(fit, level = level, realised = FALSE)$superpopulation
    Ns <- tab[isN, ]
    expect_equal(sp$estimate[1:2], Ns$estimate)
    expect_equal(sp$se[1:2], Ns$se, tolerance = 1e-5)
    expect_equal(cbind(sp$lcl, sp$ucl)[1:2, ],
                 unname(reference(sp$estimate[1:2], sp$se[1:2], "log", level, unname(fit$design$R))), tolerance = 1e-8)
    total <- confint(fit, "N", level = level)
    expect_equal(unname(total[1, ]), c(sp$lcl[[3]], sp$ucl[[3]]), tolerance = 1e-4)
  }
})

test_that("predict(newdata =) gives the fit's own SE and interval for the fit's own cells", {
  for (level in c(0.9, 0.95)) {
    cases <- list(
      list(nm = "Phi", newdata = data.frame(sex = c("F", "M"))),
      list(nm = "p", newdata = data.frame(sex = c("F", "M"))),
      list(nm = "N", newdata = data.frame(group = c("F", "M"), sex = c("F", "M"))),
      list(nm = "N", newdata = data.frame(sex = c("F", "M")))
    )
    for (cs in cases) {
      own <- predict(fit, cs$nm, level = level)
      own <- own[match(cs$newdata$sex, as.character(own$group)), ]
      new <- predict(fit, cs$nm, newdata = cs$newdata, level = level)
      for (col in c("estimate", "se", "lcl", "ucl")) {
        expect_equal(new[[col]], own[[col]], tolerance = 1e-6, label = paste(cs$nm, col, level))
      }
    }
  }
})

test_that("no real is printed with an SE of 0 or a limit of zero width", {
  # About 50 animals, p(t) gamma(t): gamma[5] goes to 1 to the last digit,
  # where the boundary test on its link missed it; its SE was 0 and its
  # limits NaN. Such an estimate is at the boundary, without SE or limits.
  S <- 0.7
  B <- numeric(5)
  n <- 1
  for (t in 1:5) {
    B[[t]] <- 0.3 * n
    n <- n * S + B[[t]]
  }
  d <- cohmix_data(cohmix_simulate(N = 80, nOcc = 6, entryProb = c(1, B) / sum(c(1, B)), survival = S,
                                   capture = 0.4, seed = 13))
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~time, gamma = ~time))
  tab <- fit$reals
  g5 <- tab[tab$label == "gamma[5]", ]
  expect_identical(g5$note, "boundary")
  expect_true(is.na(g5$se) && is.na(g5$lcl) && is.na(g5$ucl))
  expect_true("gamma[5]" %in% fit$estimability$boundary)
  given <- !is.na(tab$se)
  expect_true(all(tab$se[given] > 0 & tab$ucl[given] > tab$lcl[given]))
})

test_that("where a Wald limit does not hold the table gives the profile's, and every route agrees", {
  # About 56 animals seen, Phi 0.97: the Wald interval of Phi, [0.519,
  # 0.945], missed the truth, while the profile stays above its target up
  # to 1. The lower Wald limit lies beyond the profile's and stays.
  d <- cohmix_data(cohmix_simulate(N = 75, nOcc = 6, survival = 0.97, capture = 0.3, seed = 2))
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time))
  phi <- fit$reals[fit$reals$label == "Phi", ]
  wald <- reference(phi$estimate, phi$se, "logit", 0.95)
  expect_identical(phi$limits, "profile upper")
  expect_equal(phi$lcl, wald[[1]], tolerance = 1e-12)
  expect_lt(wald[[2]], 0.97)
  expect_identical(phi$ucl, 1)
  expect_identical(cohmix_profile(fit, "Phi")$upper, 1)
  lim <- fit$limits[fit$limits$label == "Phi", ]
  expect_true(lim$drop_lower > qchisq(0.95, 1) / 2 && lim$drop_upper < qchisq(0.95, 1) / 2)
  # N's Wald limits are not checked in one class.
  expect_identical(fit$reals$limits[fit$reals$label == "N"], "Wald")
  out <- capture.output(print(fit))
  expect_match(out, "from the profile likelihood where noted", all = FALSE)
  expect_match(out, "Phi .* profile upper limit$", all = FALSE)
  # confint(), predict() on the fit's cells and on new design data give the
  # table's limits, and at another level the check made again there.
  expect_equal(unname(confint(fit, "Phi")[1, ]), c(phi$lcl, phi$ucl))
  expect_equal(unique(predict(fit, "Phi")$ucl), phi$ucl)
  expect_equal(predict(fit, "Phi", newdata = data.frame(group = "all"))$ucl, phi$ucl)
  at80 <- confint(fit, "Phi", level = 0.8)
  expect_equal(at80[1, 2], cohmix_profile(fit, "Phi", level = 0.8)$upper, tolerance = 1e-8)
  expect_equal(at80[1, 1], reference(phi$estimate, phi$se, "logit", 0.8)[[1]], tolerance = 1e-12)
  # With the checks' budget spent (a model of a trillion coefficients, say)
  # after the first, the most imprecise real (Phi), the limits left stay
  # Wald's and say they were not checked.
  big <- fit
  big$npar <- 1e12
  big$optimiser_evaluations <- 0L
  big$limits <- NULL
  ci <- cohmix:::.real_limits(big$reals$parameter, big$reals$estimate, big$reals$se, 0.95,
                              cohmix:::.N_offset(big$design)[big$reals$group])
  big$reals[c("lcl", "ucl")] <- ci
  big$reals$limits <- ifelse(is.na(big$reals$se), NA_character_, "Wald")
  unchecked <- cohmix:::.checked_limits(big, cohmix:::.objective(cohmix:::.fit_model(big, 1L), big$gradient))
  expect_identical(unchecked$reals$limits[unchecked$reals$label == "Phi"], "profile upper")
  u <- unchecked$reals[unchecked$reals$label == "p", ]
  expect_identical(u$limits, "Wald, unchecked")
  expect_equal(c(u$lcl, u$ucl), c(reference(u$estimate, u$se, "logit", 0.95)), tolerance = 1e-12)
  expect_match(capture.output(cohmix:::.print_reals(unchecked$reals, 4)), " p .* Wald limits, not checked$", all = FALSE)

  # Two classes, p 0.3 and 0.7, N 1000: at seed 7 the profile of N levels
  # off 0.93 below the maximum, so N has no upper limit; its Wald interval
  # was [858, 981] without a note. At seed 25 a re-maximisation started on
  # the first-order profile path alone found N's profile 33.7 below the
  # maximum at the Wald limit 1081, where it is 1.1 below.
  nOcc <- 6
  for (seed in c(7, 25)) {
    mix <- cohmix_data(cohmix_simulate(N = 1000, nOcc = nOcc, survival = 0.8,
                                       capture = cbind(rep(0.3, nOcc), rep(0.7, nOcc)), classProb = c(0.4, 0.6),
                                       seed = seed))
    two <- cohmix_fit(mix, model = list(Phi = ~1, p = ~class, pent = ~time), nClass = 2)
    N <- two$reals[two$reals$label == "N", ]
    expect_identical(N$ucl, Inf, info = seed)
    expect_true(N$limits %in% c("profile", "profile upper"), info = seed)
  }
  expect_identical(unname(confint(two, "N")[1, 2]), Inf)
  expect_identical(cohmix_models(two)$N$ucl, Inf)
  sp <- cohmix_derived(two, realised = FALSE)$superpopulation
  expect_equal(c(sp$lcl, sp$ucl), c(N$lcl, N$ucl))
})

test_that("the screen of the checks gives, on each side, the outer of the Wald and the profile limit", {
  # The screen settles a side without a profile point where a point at the
  # Wald limit is above the target (short), where a point at the end of the
  # search is too (the profile limit is the end of the range), or where the
  # fall is far beyond the target; each must give what the profile gives.
  cases <- list(
    list(what = "Phi near 1, few animals",
         data = cohmix_data(cohmix_simulate(N = 75, nOcc = 6, survival = 0.97, capture = 0.3, seed = 2)),
         model = list(Phi = ~1, p = ~1, pent = ~time)),
    list(what = "dipper, Phi(~time)", data = cohmix_data(dipper), model = list(Phi = ~time, p = ~1))
  )
  for (cs in cases) {
    f <- cohmix_fit(cs$data, model = cs$model)
    lim <- f$limits
    expect_true(any(!is.na(c(lim$screen_lower, lim$screen_upper))), label = cs$what)
    for (i in seq_len(nrow(lim))) {
      r <- f$reals[f$reals$label == lim$label[[i]], ]
      wald <- reference(r$estimate, r$se, "logit", 0.95)
      pr <- cohmix_profile(f, r$label)
      expect_equal(c(r$lcl, r$ucl), c(min(wald[[1]], pr$lower), max(wald[[2]], pr$upper)), tolerance = 1e-6,
                   label = paste(cs$what, r$label))
    }
  }
})
