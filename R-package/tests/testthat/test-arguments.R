# Bad arguments to the exported functions: each gives an error that names
# the argument and states the rule, never a base-R message, a NaN or a hang.

d <- cohmix_data(dipper)
fit <- cohmix_fit(d)
fitT <- cohmix_fit(d, model = list(p = ~time))

test_that("every export refuses a bad value with an error naming the argument", {
  cases <- list(
    list(quote(cohmix_fit(d, nClass = 2, model = list(p = ~class), n_starts = "a")), "'n_starts' must be a whole number"),
    list(quote(cohmix_fit(d, nClass = 2, model = list(p = ~class), n_starts = 0)), "'n_starts' must be a whole number"),
    list(quote(cohmix_fit(d, control = NULL)), "'control' must be a named list"),
    list(quote(cohmix_fit(d, control = 3)), "'control' must be a named list"),
    list(quote(cohmix_fit(d, chat = Inf)), "'chat' must be one finite number >= 1"),
    list(quote(cohmix_fit(d, trace = "yes")), "'trace' must be TRUE or FALSE"),
    list(quote(cohmix_fit(d, seed = "x")), "'seed' must be NULL or one whole number"),
    list(quote(confint(fit, level = 2)), "'level' must be one number in \\(0, 1\\)"),
    list(quote(confint(fit, level = "a")), "'level' must be one number in \\(0, 1\\)"),
    list(quote(confint(fit, parm = 3)), "'parm' must be labels"),
    list(quote(predict(fit, "p", level = 0)), "'level' must be one number in \\(0, 1\\)"),
    list(quote(vcov(fit, reals = "a")), "'reals' must be TRUE or FALSE"),
    list(quote(update(fit, nope = 3)), "update\\(\\) changes arguments of cohmix_fit\\(\\) given by name.*'nope'"),
    list(quote(cohmix_models(fit, chat = Inf)), "'chat' must be one finite number >= 1"),
    list(quote(cohmix_models(fit, average = "a")), "'average' must be TRUE or FALSE"),
    list(quote(cohmix_profile(fit, "N", control = NULL)), "'control' must be a named list"),
    list(quote(cohmix_plot_abundance(fit, main = 3)), "'main' must be NULL"),
    list(quote(plot(fit, main = c("a", "b"))), "'main' must be NULL"),
    list(quote(cohmix_write_plots(fit, tempdir(), width = "a")), "'width' must be a whole number"),
    list(quote(simulate(fit, nsim = "a")), "'nsim' must be a whole number"),
    list(quote(simulate(fit, nsim = 1, seed = "a")), "'seed' must be NULL or one whole number"),
    list(quote(cohmix_simulate(N = 10, nOcc = 3, seed = "a")), "'seed' must be NULL or one whole number"),
    list(quote(print(fit, digits = "a")), "'digits' must be a whole number"),
    list(quote(print(cohmix_posterior(fit), n = "a")), "'n' must be a whole number >= 0"),
    list(quote(print(cohmix_gof(d), components = "a")), "'components' must be TRUE or FALSE"),
    list(quote(predict(fit, "N", newdata = data.frame(x = 1))), "'newdata' for N needs a column 'group'"),
    list(quote(predict(fit, "N", newdata = data.frame(group = "male"))), "'newdata\\$group' has 'male', not a group"),
    list(quote(predict(fitT, "p", newdata = data.frame(time = c("2", "99")))),
         "'newdata\\$time' has '99', not a level the p formula was fitted with"),
    list(quote(cohmix_data(c("11", "01"), groups = c("a", "b"), freq = c(1, 0))), "group 'b' of 'group' has no animal"),
    list(quote(cohmix_data(data.frame(ch = c("11", "01"), freq_1 = c(1, 1), freq_2 = c(0, 0)))),
         "group '2' of 'group' has no animal")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], label = deparse(cs[[1]]))
  }
})

test_that("anova refuses failed fits and warns where the fits cannot be nested", {
  fitPhi <- cohmix_fit(d, model = list(Phi = ~time))
  failed <- fitPhi
  failed$logLik <- -Inf
  failed$converged <- FALSE
  expect_error(anova(fit, failed), "needs two converged fits; the second is not \\(FAILED")
  # More parameters and a lower maximum: not nested.
  worse <- fitPhi
  worse$logLik <- fit$logLik - 1
  expect_warning(out <- anova(fit, worse), "not nested")
  expect_lt(out$LR[[2]], 0)
  # Phi(t) p(.) and Phi(.) p(t): neither nested in the other.
  expect_warning(anova(fitPhi, fitT), "not nested")
  bySex <- cohmix_data(dipper, groups = "sex")
  expect_warning(anova(cohmix_fit(bySex, model = list(Phi = ~sex, N = ~sex)),
                       cohmix_fit(bySex, model = list(p = ~sex, N = ~sex))),
                 "same number of estimable parameters")
  expect_silent(anova(fit, fitPhi))
})

test_that("a study in which every animal is caught every time gives a fit, not an internal error", {
  one <- cohmix_data(data.frame(ch = "11111", freq = 50))
  f <- cohmix_fit(one)
  expect_true(f$converged)
  tab <- f$reals
  expect_identical(tab$note[tab$parameter %in% c("Phi", "p", "N")], rep("boundary", 3))
  # The maximum is one point on the boundary: nothing is confounded, every
  # direction counts, and the entries after the first read 0, not 3e-16.
  expect_length(f$estimability$confounded, 0L)
  expect_identical(f$K, f$npar)
  expect_identical(tab$estimate[tab$parameter == "pent"], c(1, 0, 0, 0, 0))
  expect_true(all(tab$note[tab$parameter == "pent"] == "boundary"))
  expect_equal(tab$estimate[tab$parameter == "N"], 50)
  expect_true(all(is.na(tab$se[tab$parameter == "N"])))
})

test_that("'group' of the library calls is a group number or label, never TRUE", {
  bySex <- cohmix_data(dipper, groups = "sex")
  args <- list(data = bySex, N = 200, entryProb = rep(1 / 7, 7), survival = matrix(0.6, 6, 6),
               capture = matrix(0.5, 7, 7))
  F1 <- do.call(cohmix_loglik, c(args, group = 1))
  expect_identical(do.call(cohmix_loglik, c(args, group = "F")), F1)
  expect_false(identical(do.call(cohmix_loglik, c(args, group = 2)), F1))
  for (bad in list(TRUE, 1.5, 0, 3, "female", c(1, 2), NA)) {
    expect_error(do.call(cohmix_loglik, c(args, list(group = bad))),
                 "'group' must be one of the groups: a number from 1 to 2 or a label ('F', 'M')", fixed = TRUE,
                 label = deparse(bad))
  }
  expect_error(do.call(cohmix_psibd, c(list(x = bySex), args[-1], group = TRUE)), "'group' must be one of the groups")
})

test_that("threads are capped at the machine's cores, and a fit holds none once it returns", {
  cores <- parallel::detectCores()
  skip_if(is.na(cores))
  expect_message(n <- cohmix:::.threads(cores + 1), sprintf("%d threads asked for, %d used", cores + 1L, cores))
  expect_identical(n, as.integer(cores))
  old <- options(cohmix.threads = cores + 3)
  on.exit(options(old), add = TRUE)
  expect_message(cohmix:::.threads(), "the machine has")
  options(cohmix.threads = NULL)
  # The default asks for nothing: capped, if at all, in silence.
  expect_silent(n <- cohmix:::.threads())
  expect_identical(n, min(2L, as.integer(cores)))

  # The voles are large enough for a pool: it is started for the call and
  # stopped after it (the size before the reset is what remained).
  voles <- cohmix_data(read_ch_csv(extdata("meadow_voles.csv")))
  fit <- cohmix_fit(voles, threads = 2)
  model <- cohmix:::.fit_model(fit)
  expect_identical(cohmix:::.model_threads(model, 1L), 1L)
  cohmix_posterior(fit, threads = 2)
  expect_identical(cohmix:::.model_threads(model, 1L), 1L)
})

test_that("anova of two fits of the same formulas has a row for each, and equal K gives no test", {
  bySex <- cohmix_data(dipper, groups = "sex")
  fac <- cohmix_fit(bySex, model = list(Phi = ~flood, N = ~sex), tcov = data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0))))
  num <- cohmix_fit(bySex, model = list(Phi = ~flood, N = ~sex), tcov = data.frame(flood = c(0, 1, 1, 0, 0, 0, 0)))
  expect_warning(a <- anova(fac, num), sprintf("same number of estimable parameters \\(K = %d\\)", fac$K))
  expect_identical(rownames(a), paste(cohmix:::.model_label(fac$design), c("[fit 1]", "[fit 2]")))
  expect_identical(a$LR, c(NA_real_, NA_real_))
  expect_identical(a$p.value, c(NA_real_, NA_real_))
  # Equal K and a lower log-likelihood: still the same-K warning, not "more parameters".
  other <- cohmix_fit(bySex, model = list(p = ~sex, N = ~sex))
  expect_identical(other$K, fac$K)
  msgs <- character(0)
  withCallingHandlers(anova(fac, other), warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_length(msgs, 1L)
  expect_match(msgs, "same number of estimable parameters")
})
