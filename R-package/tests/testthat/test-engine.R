# The model object (src/model.cpp) against direct library calls and
# differences of its own values, at random coefficients over designs that
# reach every branch of the mapping (every link, groups, mixtures, cohorts,
# intervals of 0 and other lengths, fixed cells, time covariates, all five
# history kinds).

# The dipper by sex, with some animals moved to the other history kinds:
# losses, animals that left, known entries (at or before the first capture)
# and fixed entries.
engine_dipper <- function() {
  d <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
  set.seed(31)
  kind <- sample(c("ordinary", "loss", "left", "knownEntry", "fixedEntry"), nrow(d), replace = TRUE,
                 prob = c(6, 1, 1, 1, 1))
  first <- regexpr("1", d$ch)
  last <- vapply(strsplit(d$ch, ""), function(r) max(which(r == "1")), 0L)
  # None where the model cannot have them: no departure after the last
  # occasion; in the closed periods below, no entry at occasion 3 or 6 and no
  # departure after 2 or 5.
  kind[kind == "left" & last %in% c(2L, 5L, nchar(d$ch))] <- "ordinary"
  kind[kind == "fixedEntry" & first %in% c(3L, 6L)] <- "ordinary"
  cohmix_data(d[c("ch", "sex")], freq = ifelse(kind == "loss", -1, 1), groups = "sex",
              entry = ifelse(kind == "knownEntry", pmax(1L, first - 1L), NA),
              left = kind == "left", fixedEntry = kind == "fixedEntry")
}

engine_cases <- list(
  list(name = "groups", args = list(model = list(Phi = ~sex, p = ~time, N = ~group))),
  list(name = "mixture, p ~ class", args = list(model = list(p = ~class + time, pi = ~group), nClass = 2)),
  list(name = "three classes, a fixed p", args = list(model = list(Phi = ~class, p = ~class * sex), nClass = 3,
                                                   fixed = list(p = data.frame(time = 2, value = 0.5)))),
  list(name = "cohorts, Phi ~ entry", args = list(model = list(Phi = ~entry, p = ~sex))),
  list(name = "mixture by entry", args = list(model = list(Phi = ~entry + class, p = ~class), nClass = 2)),
  list(name = "intervals 0, 2, 0.5; closed periods", args = list(
    model = list(Phi = ~time, p = ~time), intervals = c(1, 0, 2, 0.5, 0, 1),
    fixed = list(pent = data.frame(time = c(3, 6), value = 0)))),
  list(name = "fixed first entry share", args = list(fixed = list(pent = data.frame(time = 1, value = 0.3)))),
  list(name = "time covariates", args = list(
    model = list(Phi = ~flood, p = ~effort + sex),
    tcov = data.frame(flood = c(0, 1, 1, 0, 0, 0, 0), effort = c(2, 5, 3, 4, 4, 6, 5)))),
  # Entries through the recruitment map, with the losses of the data; lambda
  # is lifted above survival ("lift"), where it has a population behind it,
  # but not so far that the first occasion holds fewer animals than it loses.
  list(name = "f ~ time, Phi ~ sex", args = list(model = list(Phi = ~sex, p = ~time, f = ~time, N = ~group))),
  list(name = "lambda ~ sex, Phi ~ time", lift = "lambda:",
       args = list(model = list(Phi = ~time, lambda = ~sex, N = ~1))),
  list(name = "f, intervals 0, 2, 0.5", args = list(
    model = list(Phi = ~time, f = ~time), intervals = c(1, 0, 2, 0.5, 0, 1))),
  list(name = "f with a mixture in p", args = list(model = list(p = ~class, f = ~1), nClass = 2)),
  # The seniority: every gamma in (0, 1) has a population; closed periods
  # make its cells structural (gamma = 1) and Phi's slope through it 0.
  list(name = "gamma ~ time, Phi ~ sex, intervals 0, 2, 0.5", args = list(
    model = list(Phi = ~sex, p = ~time, gamma = ~time, N = ~group), intervals = c(1, 0, 2, 0.5, 0, 1))),
  # One N shared by the groups, on log(N - max R).
  list(name = "equal N, N_scale = N", args = list(model = list(Phi = ~sex, N = ~1), N_scale = "N")),
  # The likelihood conditional on the animals seen, against the full one's
  # library value: log L - [log N! - log (N - R)! - log R!] - (N - R) log P0
  # - R log(1 - P0).
  list(name = "conditional, groups", conditional = TRUE,
       args = list(model = list(Phi = ~sex, p = ~time), likelihood = "conditional")),
  list(name = "conditional mixture, f", conditional = TRUE, data = "plain",
       args = list(model = list(p = ~class, f = ~time), nClass = 2, likelihood = "conditional")),
  list(name = "conditional, gamma ~ sex, Phi ~ time", conditional = TRUE, data = "plain",
       args = list(model = list(Phi = ~time, gamma = ~sex), likelihood = "conditional")),
  # Arrays too large for the engine's scratch on the stack.
  list(name = "25 occasions, 2 classes", data = "long", args = list(model = list(p = ~class), nClass = 2))
)

engine_long <- function() {
  cohmix_data(cohmix_simulate(N = 150, nOcc = 25, entryProb = rep(1 / 25, 25), survival = 0.8, capture = 0.3,
                              seed = 5))
}

# The dipper by sex with ordinary histories only (no losses).
engine_plain <- function() cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")),
                                       groups = "sex")

# The conditional log-likelihood from the library's full one, per group.
engine_conditional_total <- function(e, beta) {
  logP0 <- cohmix:::.unseen_log_probabilities(e$design, beta, cohmix:::.model_object(e$design))
  sum(vapply(seq_len(e$design$nGroup), function(g) {
    arr <- cohmix:::.model_arrays(e$model, beta, g)
    L <- cohmix:::.lib_loglik(e$ed[[g]], arr, e$design$nClass)
    R <- sum(unlist(e$ed[[g]]$freqs[-4]))
    N <- arr$N
    L - (lgamma(N + 1) - lgamma(N - R + 1) - lgamma(R + 1)) - (N - R) * logP0[[g]] - R * log1p(-exp(logP0[[g]]))
  }, 0))
}

# `args` as cohmix_fit() takes them; the design calls `model` `formulas`.
engine_setup <- function(data, args) {
  names(args)[names(args) == "model"] <- "formulas"
  design <- suppressWarnings(do.call(cohmix:::.cohmix_design, c(list(data), args)))
  ed <- cohmix:::.engine_data(data)
  list(design = design, ed = ed, model = cohmix:::.model_object(design, ed))
}

# The exact log-likelihood: one cohmixLk call per group on the model's arrays.
engine_library_total <- function(e, beta) {
  sum(vapply(seq_len(e$design$nGroup), function(g) {
    cohmix:::.lib_loglik(e$ed[[g]], cohmix:::.model_arrays(e$model, beta, g), e$design$nClass)
  }, 0))
}

test_that("the model's log-likelihood is the library's, its gradient and Jacobian its derivatives", {
  data <- list(dipper = engine_dipper(), long = engine_long(), plain = engine_plain())
  set.seed(2027)
  for (case in engine_cases) {
    e <- engine_setup(data[[if (is.null(case$data)) "dipper" else case$data]], case$args)
    model0 <- cohmix:::.model_object(e$design)
    for (draw in 1:2) {
      beta <- rnorm(e$design$npar, 0, 0.5)
      if (!is.null(case$lift)) {
        up <- startsWith(e$design$betaNames, case$lift)
        beta[up] <- 0.1 + 0.2 * abs(beta[up])
      }
      both <- .model_value(e$model, beta, TRUE)
      expect_true(is.finite(both$value), label = case$name)
      expect_identical(.model_value(e$model, beta), both$value, label = case$name)
      reference <- if (isTRUE(case$conditional)) engine_conditional_total else engine_library_total
      expect_equal(both$value, reference(e, beta), tolerance = 1e-12, label = case$name)
      value <- function(b) .model_value(e$model, b)
      expect_equal(both$gradient, drop(cohmix:::.central_differences(value, beta, 1e-5)), tolerance = 1e-6,
                   label = case$name)
      # Every cell of every parameter; the reals need no data.
      J <- cohmix:::.model_jacobian(model0, beta)
      expect_identical(cohmix:::.model_reals(model0, beta), cohmix:::.model_reals(e$model, beta))
      for (nm in names(J)) {
        cells <- function(b) {
          v <- cohmix:::.model_reals(model0, b)[[nm]]
          replace(v, is.nan(v), 0)
        }
        expect_equal(J[[nm]], cohmix:::.central_differences(cells, beta, 1e-6), tolerance = 1e-7,
                     label = paste(case$name, nm))
      }
    }
  }
})

test_that("each group's part adds up to the whole, value and gradient", {
  e <- engine_setup(engine_dipper(), engine_cases[[3]]$args)
  beta <- seq(-0.4, 0.4, length.out = e$design$npar)
  parts <- cohmix:::.model_groups(e$model, beta)
  both <- .model_value(e$model, beta, TRUE)
  expect_equal(sum(parts$value), both$value, tolerance = 1e-14)
  expect_equal(rowSums(parts$gradient), both$gradient, tolerance = 1e-12)
})

test_that("the compiled Hessian is the differences of the gradient, the same bits on 1, 2, 3 and 8 threads", {
  # The optimiser's gradient, to the bit: the span route's for a design by
  # occasion, the kernel's for one by entry.
  for (case in engine_cases[c(2L, 4L)]) {
    e <- engine_setup(engine_dipper(), case$args)
    beta <- seq(-0.5, 0.5, length.out = e$design$npar)
    grad <- function(b) -.model_value(e$model, b, TRUE)$gradient
    H <- cohmix:::.central_differences(grad, beta, 1e-5)
    H1 <- cohmix:::.model_hessian(e$model, beta)
    expect_identical(H1, (H + t(H)) / 2, label = case$name)
    for (threads in c(2L, 3L, 8L)) {
      cohmix:::.model_threads(e$model, threads)
      expect_identical(cohmix:::.model_hessian(e$model, beta), H1, label = paste(case$name, threads, "threads"))
    }
    expect_identical(cohmix:::.model_threads(e$model, 1L), 8L)
  }
})

test_that("a fit by the span route is the fit by the kernel", {
  # One model, two routes of its gradient: the same value at every point
  # (the optimiser's path differs only through the gradient's last bits),
  # so the same optimum to the optimiser's tolerance, the same K, confounded
  # sets, boundary and notes, and SEs to the differences of the optima. The
  # voles' Phi(~time) p(~time) has ten reals on the boundary: nlminb stops
  # within 1e-9 of the maximum's log-likelihood but some 1e-6 from it in the
  # reals, and the SEs, conditional on the boundary, follow. Two of them,
  # Phi[28] and p[29], lie next to the set of Phi[29] with p[30] (p[30] at
  # 1 - 3e-6): the curvature left along that set's end is some 1e-10 of the
  # largest, at the cut below which a direction counts as flat, and the two
  # optima 1e-7 apart fall on either side of it (their SEs 4.5% apart).
  dipper <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
  voles <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
  cases <- list(
    list(dipper, list(Phi = ~sex, p = ~time, pent = ~time, N = ~sex), "full", reals = 1e-8, se = 1e-6),
    list(dipper, list(Phi = ~time, p = ~1, f = ~sex), "conditional", reals = 1e-8, se = 1e-6),
    list(voles, list(Phi = ~time, p = ~time), "full", reals = 1e-5, se = 1e-3, nearCut = c("Phi[28]", "p[29]")))
  for (case in cases) {
    fits <- lapply(c("span", "kernel"), function(route) {
      old <- options(cohmix.route = route)
      on.exit(options(old))
      cohmix_fit(case[[1]], model = case[[2]], likelihood = case[[3]])
    })
    label <- paste(deparse(case[[2]]), case[[3]])
    expect_equal(fits[[1]]$logLik, fits[[2]]$logLik, tolerance = 1e-9, label = label)
    expect_identical(fits[[1]]$K, fits[[2]]$K, label = label)
    expect_identical(fits[[1]]$estimability[c("confounded", "unidentified", "boundary")],
                     fits[[2]]$estimability[c("confounded", "unidentified", "boundary")], label = label)
    expect_identical(fits[[1]]$reals$note, fits[[2]]$reals$note, label = label)
    expect_equal(fits[[1]]$reals$estimate, fits[[2]]$reals$estimate, tolerance = case$reals, label = label)
    away <- !fits[[1]]$reals$label %in% case$nearCut
    expect_equal(fits[[1]]$reals$se[away], fits[[2]]$reals$se[away], tolerance = case$se, label = label)
    expect_equal(fits[[1]]$reals$se[!away], fits[[2]]$reals$se[!away], tolerance = 0.05, label = label)
  }
})

test_that("the model counts every evaluation: the optimiser's, the Hessian's", {
  e <- engine_setup(engine_dipper(), list())
  obj <- cohmix:::.objective(e$model, "analytic")
  beta <- rep(0.1, e$design$npar)
  obj$value(beta)
  obj$gradient(beta)
  expect_identical(obj$count(), 1L)
  obj$hessian(beta)
  expect_identical(cohmix:::.model_evaluations(e$model), 1 + 2 * e$design$npar)
})

test_that("an N that overflows gives -Inf and no gradient", {
  e <- engine_setup(engine_dipper(), list())
  beta <- rep(0, e$design$npar)
  beta[startsWith(e$design$betaNames, "N:")] <- 800
  expect_identical(.model_value(e$model, beta), -Inf)
  expect_identical(.model_value(e$model, beta, TRUE),
                   list(value = -Inf, gradient = rep(NaN, e$design$npar)))
})

test_that("the model checks its state once and refuses what it cannot read", {
  e <- engine_setup(engine_dipper(), list(model = list(p = ~class), nClass = 2))
  setup <- function(state) .Call(cohmix:::cohmix_model_setup, state)
  plain <- unclass(e$model)[names(e$model) != "engine"]
  bad <- plain
  n <- bad$params$p$nCell
  bad$groups[[2]]$capture[5] <- n
  expect_error(setup(bad), sprintf("groups\\[\\[2\\]\\]\\$capture\\[5\\] = %d lies outside 0 .. %d", n, n - 1L))
  bad <- plain
  bad$params$pent$cells <- bad$params$pent$cells[-1]
  expect_error(setup(bad), "pent\\$cells must have")
  bad <- plain
  bad$groups[[1]]$freqs[[1]] <- bad$groups[[1]]$freqs[[1]][-1]
  expect_error(setup(bad), "hists\\[\\[1\\]\\] must be an integer matrix")
  expect_error(setup(plain[c(2, 1, 3:length(plain))]), "must be 'nOcc'")

  beta <- rep(0, e$design$npar)
  expect_error(.model_value(e$model, beta[-1]),
               sprintf("'beta' must be a double vector of %d coefficients", length(beta)))
  expect_error(cohmix:::.model_arrays(e$model, beta, 3), "'g' must be a group number in 1 .. 2")
  # A saved and restored model is empty; it is rebuilt, never used.
  restored <- unserialize(serialize(e$model, NULL))
  expect_error(.model_value(restored, beta), "rebuild it")
  expect_error(.model_value(plain, beta), "must be the list of .model_object")
})

test_that("a large group is evaluated by shares of its rows: the library's value, the same bits on any threads", {
  # More than two shares of distinct ordinary histories (2 x 640 at 20
  # occasions): the model splits them into shares, each a library call of
  # its own; some animals are losses on capture, which go with the first
  # share.
  sim <- cohmix_simulate(N = 40000, nOcc = 20, entryProb = rep(1 / 20, 20), survival = 0.8, capture = 0.5,
                         seed = 3)
  sim$freq[seq(5, 200, by = 5)] <- -sim$freq[seq(5, 200, by = 5)]
  d <- cohmix_data(sim)
  expect_gt(length(d$groups[[1]]$kinds$ordinary$freq), 2 * 640)
  expect_gt(length(d$groups[[1]]$kinds$loss$freq), 1)
  e <- engine_setup(d, list(model = list(Phi = ~time, p = ~time)))
  set.seed(4)
  beta <- rnorm(e$design$npar, 0, 0.3)
  one <- .model_value(e$model, beta, TRUE)
  expect_equal(one$value, engine_library_total(e, beta), tolerance = 1e-12)
  arr <- cohmix:::.model_arrays(e$model, beta, 1)
  whole <- cohmix:::.lib_gradient(e$ed[[1]], arr, 1L)
  expect_equal(one$value, whole$logLik, tolerance = 1e-12)
  expect_equal(cohmix:::.model_groups(e$model, beta)$value, one$value, tolerance = 1e-14)
  # The posteriors, row by row in the whole call's order.
  k <- e$ed[[1]]
  post <- cohmix:::.model_posterior(e$model, beta, 1)
  expect_equal(post, .Call(cohmix:::cohmix_posterior_call, k$hists, k$freqs, k$entry, k$nOcc, 1L, arr$N,
                           arr$entryProb, arr$classProb, arr$survival, arr$capture), tolerance = 1e-13)
  for (threads in c(2L, 3L, 8L)) {
    cohmix:::.model_threads(e$model, threads)
    expect_identical(.model_value(e$model, beta, TRUE), one, label = paste(threads, "threads"))
    expect_identical(cohmix:::.model_posterior(e$model, beta, 1), post, label = paste(threads, "threads"))
  }
})

test_that("a fit is the same to the last bit on 1, 2, 3 and 8 threads", {
  voles <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
  fits <- lapply(c(1L, 2L, 3L, 8L), function(threads) {
    cohmix_fit(voles, model = list(Phi = ~time, p = ~time), threads = threads)
  })
  for (f in fits[-1]) {
    expect_identical(f$logLik, fits[[1]]$logLik)
    expect_identical(f$coefficients, fits[[1]]$coefficients)
    expect_identical(f$hessian, fits[[1]]$hessian)
    expect_identical(f$reals, fits[[1]]$reals)
  }
  expect_error(cohmix_fit(voles, threads = 0), "'threads' must be one whole number >= 1; got 0")
})

test_that("the exhaustive summary is log N P(h) of each observed history and log N (1 - P0), with its Jacobian", {
  # Against the posterior kernel (P(h) as the sum of its class terms, P0 as
  # that of the unseen animal's) and central differences, over every design
  # and history kind above.
  data <- list(dipper = engine_dipper(), long = engine_long(), plain = engine_plain())
  by_posterior <- function(e, beta) {
    unlist(lapply(seq_len(e$design$nGroup), function(g) {
      post <- cohmix:::.model_posterior(e$model, beta, g)
      ka <- e$ed[[g]]
      n <- vapply(ka$hists, nrow, 0L)
      starts <- c(0L, cumsum(n))[seq_along(n)]
      rows <- unlist(lapply(seq_along(n), function(k) starts[[k]] + which(ka$freqs[[k]] != 0 | seq_len(n[[k]]) == 1L)))
      N <- cohmix:::.model_arrays(e$model, beta, g)$N
      logP <- log(rowSums(matrix(post$rowClass, ncol = e$design$nClass))[rows])
      logSeen <- log1p(-sum(post$unseenClass))
      # Conditional on the animals seen: log(P(h) / (1 - P0)), and no N.
      if (identical(e$design$likelihood, "conditional")) return(logP - logSeen)
      c(log(N) + logP, log(N) + logSeen)
    }))
  }
  set.seed(2031)
  for (case in engine_cases) {
    e <- engine_setup(data[[if (is.null(case$data)) "dipper" else case$data]], case$args)
    beta <- rnorm(e$design$npar, 0, 0.5)
    if (!is.null(case$lift)) {
      up <- startsWith(e$design$betaNames, case$lift)
      beta[up] <- 0.1 + 0.2 * abs(beta[up])
    }
    s <- cohmix:::.model_summary(e$model, beta, TRUE)
    expect_equal(s$value, by_posterior(e, beta), tolerance = 1e-12, info = case$name)
    J <- cohmix:::.central_differences(function(b) cohmix:::.model_summary(e$model, b)$value, beta, 1e-6)
    expect_equal(s$jacobian, J, tolerance = 1e-6, info = case$name)
  }
})

test_that("values at many points and the summary give the same bits on every number of threads", {
  e <- engine_setup(engine_long(), list(model = list(Phi = ~time, p = ~time)))
  set.seed(2033)
  B <- matrix(rnorm(e$design$npar * 5, 0, 0.3), e$design$npar)
  one <- cohmix:::.model_values(e$model, B)
  expect_identical(one, apply(B, 2L, function(b) .model_value(e$model, b)))
  s1 <- cohmix:::.model_summary(e$model, B[, 1], TRUE)
  for (threads in c(2L, 3L, 8L)) {
    cohmix:::.model_threads(e$model, threads)
    expect_identical(cohmix:::.model_values(e$model, B), one, info = threads)
    expect_identical(cohmix:::.model_summary(e$model, B[, 1], TRUE), s1, info = threads)
  }
  cohmix:::.model_threads(e$model, 1L)
})
