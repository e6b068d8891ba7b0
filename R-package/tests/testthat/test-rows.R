# The model evaluated animal by animal (src/model/rows.h): individual
# covariates, trap dependence and the CJS likelihood against the plain-R
# reference of helper-rows.R, and the same model written two ways.

animals <- .sim_animals(N = 70, nOcc = 5, pent = c(0.4, 0.2, 0.15, 0.15, 0.1), phi0 = 0.6, phiMass = 0.8,
                        p0 = -0.2, pPrev = 0.9, pTv = 0.5, seed = 31)
# Under CJS the time-varying covariate is not needed before the first capture.
cjsAnimals <- animals
firstCap <- regexpr("1", animals$ch)
for (t in 1:4) cjsAnimals[[paste0("tv", t)]][firstCap > t] <- NA
rowData <- cohmix_data(animals, covariates = c("mass", "tv"))
cjsData <- cohmix_data(cjsAnimals, covariates = c("mass", "tv"))

b <- function(beta, nm) if (nm %in% names(beta)) beta[[nm]] else 0
phiOf <- function(x, beta) function(i, t) stats::plogis(b(beta, "Phi:(Intercept)") + b(beta, "Phi:mass") * x$mass[[i]])
pOf <- function(x, beta) function(i, t, prev) {
  stats::plogis(b(beta, "p:(Intercept)") + b(beta, "p:prev") * prev + b(beta, "p:tv") * x[[paste0("tv", t)]][[i]])
}

# The same animals with every history kind: losses on capture, animals
# known to have left, known entries and entries at the first capture.
kindAnimals <- animals
kindAnimals$kind <- rep(c("ordinary", "loss", "left", "knownEntry", "fixedEntry"), length.out = nrow(animals))
kindAnimals$entry <- ifelse(kindAnimals$kind == "knownEntry", pmax(1L, regexpr("1", animals$ch) - 1L), NA)
kindData <- cohmix_data(kindAnimals, freq = ifelse(kindAnimals$kind == "loss", -1, 1),
                        left = kindAnimals$kind == "left", fixedEntry = kindAnimals$kind == "fixedEntry",
                        entry = kindAnimals$entry, covariates = c("mass", "tv"))

rowCases <- list(
  list(name = "CJS, covariates and prev", data = cjsData, x = cjsAnimals, likelihood = "cjs",
       model = list(Phi = ~mass, p = ~prev + tv)),
  list(name = "conditional, covariates and prev", data = rowData, x = animals, likelihood = "conditional",
       model = list(Phi = ~mass, p = ~prev + tv, pent = ~time)),
  list(name = "full, prev", data = rowData, x = animals, likelihood = "full",
       model = list(Phi = ~1, p = ~prev, pent = ~time, N = ~1)),
  list(name = "CJS, every kind", data = kindData, x = kindAnimals, likelihood = "cjs",
       model = list(Phi = ~mass, p = ~prev + tv)),
  list(name = "conditional, every kind", data = kindData, x = kindAnimals, likelihood = "conditional",
       model = list(Phi = ~mass, p = ~prev + tv, pent = ~time)),
  list(name = "full, every kind", data = kindData, x = kindAnimals, likelihood = "full",
       model = list(Phi = ~1, p = ~prev, pent = ~time, N = ~1))
)

test_that("the rows' log-likelihood and gradient match the reference from the model's definition", {
  for (case in rowCases) {
    design <- cohmix:::.cohmix_design(case$data, case$model, likelihood = case$likelihood)
    model <- cohmix:::.model_object(design, cohmix:::.engine_data(case$data))
    set.seed(5)
    for (k in 1:2) {
      beta <- stats::setNames(stats::runif(design$npar, -0.8, 0.8), design$betaNames)
      reals <- .real_cells(design, unname(beta))
      ref <- .ref_rows_loglik(case$x, case$likelihood, phiOf(case$x, beta), pOf(case$x, beta),
                              pent = reals$pent, N = reals$N)
      got <- .model_value(model, unname(beta), TRUE)
      expect_equal(got$value, ref, tolerance = 1e-10, label = case$name)
      numeric <- vapply(seq_along(beta), function(j) {
        h <- 1e-5
        up <- beta
        up[[j]] <- up[[j]] + h
        dn <- beta
        dn[[j]] <- dn[[j]] - h
        (.model_value(model, unname(up)) - .model_value(model, unname(dn))) / (2 * h)
      }, 0)
      expect_equal(got$gradient, numeric, tolerance = 1e-6, label = paste(case$name, "gradient"))
    }
  }
})

test_that("the fit's maximum is the reference's", {
  for (case in rowCases[1:2]) {
    fit <- cohmix_fit(case$data, model = case$model, likelihood = case$likelihood, threads = 1)
    beta <- coef(fit)
    refAt <- function(beta) {
      reals <- .real_cells(fit$design, unname(beta))
      .ref_rows_loglik(case$x, case$likelihood, phiOf(case$x, beta), pOf(case$x, beta), pent = reals$pent)
    }
    expect_equal(refAt(beta), fit$logLik, tolerance = 1e-10, label = case$name)
    slope <- vapply(seq_along(beta), function(j) {
      h <- 1e-4
      up <- beta
      up[[j]] <- up[[j]] + h
      dn <- beta
      dn[[j]] <- dn[[j]] - h
      (refAt(up) - refAt(dn)) / (2 * h)
    }, 0)
    expect_lt(max(abs(slope)), 1e-3, label = paste(case$name, "reference slope at the fit"))
  }
})

test_that("the dipper under CJS gives the literature's figures, and Phi(t)p(t) confounds the last Phi and p", {
  dipper <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))
  dot <- cohmix_fit(dipper, model = list(Phi = ~1, p = ~1), likelihood = "cjs")
  expect_equal(round(-2 * dot$logLik, 4), 666.8377)
  r <- dot$reals
  expect_equal(round(r$estimate[r$parameter == "Phi"], 4), 0.5602)
  expect_equal(round(r$estimate[r$parameter == "p"], 4), 0.9026)
  expect_setequal(unique(r$parameter), c("Phi", "p"))
  expect_equal(dot$K, 2L)
  tt <- cohmix_fit(dipper, model = list(Phi = ~time, p = ~time), likelihood = "cjs")
  expect_equal(tt$K, 11L)
  notes <- tt$reals$note[tt$reals$label %in% c("Phi[6]", "p[7]")]
  expect_equal(notes, c("confounded", "confounded"))
  expect_true(all(is.na(tt$reals$note[!tt$reals$label %in% c("Phi[6]", "p[7]")])))
})

test_that("a covariate that takes one value per group gives the model of the group", {
  csv <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
  csv$male <- as.numeric(csv$sex == "M")
  byCovariate <- cohmix_fit(cohmix_data(csv, covariates = "male"), model = list(Phi = ~male, p = ~male),
                            likelihood = "cjs")
  byGroup <- cohmix_fit(cohmix_data(csv, groups = "sex"), model = list(Phi = ~sex, p = ~sex), likelihood = "cjs")
  expect_equal(byCovariate$logLik, byGroup$logLik, tolerance = 1e-10)
  expect_equal(unname(coef(byCovariate)), unname(coef(byGroup)), tolerance = 1e-6)
  expect_equal(unname(sqrt(diag(vcov(byCovariate)))), unname(sqrt(diag(vcov(byGroup)))), tolerance = 1e-5)
})

test_that("animals one per row and pooled with a frequency give the same bits", {
  x <- cjsAnimals[c("ch", "mass")]
  x$mass <- round(x$mass)
  pooled <- stats::aggregate(list(freq = rep(1L, nrow(x))), x, sum)
  one <- cohmix_fit(cohmix_data(x, covariates = "mass"), model = list(Phi = ~mass, p = ~1), likelihood = "cjs")
  many <- cohmix_fit(cohmix_data(pooled, covariates = "mass"), model = list(Phi = ~mass, p = ~1),
                     likelihood = "cjs")
  expect_identical(one$logLik, many$logLik)
  expect_identical(coef(one), coef(many))
  # Rows with and without a covariate keep one constant per data set: the
  # conditional likelihood with a covariate that has no effect equals the one without.
  withCov <- cohmix_fit(cohmix_data(x, covariates = "mass"), model = list(Phi = ~mass, p = ~1, pent = ~time),
                        likelihood = "conditional", starts = NULL)
  fixedSlope <- cohmix_data(x, covariates = "mass")
  none <- cohmix_fit(fixedSlope, model = list(Phi = ~1, p = ~1, pent = ~time), likelihood = "conditional")
  design <- withCov$design
  beta0 <- stats::setNames(numeric(design$npar), design$betaNames)
  beta0[names(coef(none))] <- coef(none)
  model <- cohmix:::.model_object(design, cohmix:::.engine_data(fixedSlope))
  expect_equal(.model_value(model, unname(beta0)), none$logLik, tolerance = 1e-12)
})

test_that("CJS by rows equals the library's entered-at-first-capture kind", {
  dipper <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~time, p = ~time), likelihood = "cjs")
  d <- cohmix_data(dipper, fixedEntry = rep(TRUE, nrow(dipper)))
  T <- d$nOcc
  phi <- fit$reals$estimate[fit$reals$parameter == "Phi"]
  p <- c(0.5, fit$reals$estimate[fit$reals$parameter == "p"])
  # Entries all 1 / T and N = R (no unseen term): the kind's probability
  # is the CJS term times 1 / T times the capture at the first capture.
  capture <- matrix(rep(p, each = T), T, T)
  survival <- matrix(rep(phi, each = T - 1L), T - 1L, T - 1L)
  R <- d$groups[[1]]$R
  kind <- d$groups[[1]]$kinds$fixedEntry
  m <- kind$freq
  atFirst <- sum(m * log(p[cohmix:::.first_occasion(kind$hist)]))
  lib <- cohmix_loglik(d, N = R, entryProb = rep(1 / T, T), survival = survival, capture = capture)
  expect_equal(lib - lgamma(R + 1) + sum(lgamma(m + 1)) - R * log(1 / T) - atFirst, fit$logLik, tolerance = 1e-10)
})

test_that("the rows' value and gradient are the same bits on 1, 2 and 8 threads", {
  many <- .sim_animals(N = 2500, nOcc = 6, pent = rep(1 / 6, 6), phi0 = 0.5, phiMass = 0.5, p0 = 0, pPrev = 0.5,
                       pTv = 0.3, seed = 3)
  d <- cohmix_data(many, covariates = c("mass", "tv"))
  for (lik in c("conditional", "cjs")) {
    design <- cohmix:::.cohmix_design(d, list(Phi = ~mass, p = ~prev + tv), likelihood = lik)
    beta <- seq(-0.5, 0.5, length.out = design$npar)
    at <- lapply(c(1L, 2L, 8L), function(th) {
      model <- cohmix:::.model_object(design, cohmix:::.engine_data(d))
      cohmix:::.model_threads(model, th)
      .model_value(model, beta, TRUE)
    })
    expect_identical(at[[2]], at[[1]])
    expect_identical(at[[3]], at[[1]])
  }
})

test_that("models of rows refuse what they cannot have, saying why", {
  cases <- list(
    list(args = list(rowData, model = list(Phi = ~mass), likelihood = "full"), error = "full likelihood"),
    list(args = list(rowData, model = list(Phi = ~prev), likelihood = "cjs"), error = "variable of p"),
    list(args = list(rowData, model = list(pent = ~mass), likelihood = "conditional"), error = "shared by the animals"),
    list(args = list(rowData, model = list(Phi = ~mass), nClass = 2, likelihood = "conditional"), error = "one class"),
    list(args = list(rowData, model = list(Phi = ~mass, f = ~1), likelihood = "conditional"), error = "entries as pent"),
    list(args = list(rowData, model = list(Phi = ~mass, pent = ~1), likelihood = "cjs"), error = "no place in the CJS"),
    list(args = list(cjsData, model = list(p = ~tv), likelihood = "conditional"), error = "missing where the model needs it"),
    list(args = list(rowData, model = list(Phi = ~mass + age), likelihood = "conditional"),
         error = "available under likelihood")
  )
  for (case in cases) expect_error(do.call(cohmix_fit, case$args), case$error)
  expect_error(cohmix_data(animals, covariates = "wing"), "neither a column")
  expect_error(cohmix_derived(cohmix_fit(cjsData, model = list(Phi = ~mass), likelihood = "cjs")), "CJS")
})

# The conditional model of rowCases[[2]] at fixed coefficients, with each
# animal's survival over the intervals and its P0 by the reference.
conditionalReference <- function() {
  design <- cohmix:::.cohmix_design(rowData, rowCases[[2]]$model, likelihood = "conditional")
  model <- cohmix:::.model_object(design, cohmix:::.engine_data(rowData))
  beta <- stats::setNames(seq(-0.4, 0.6, length.out = design$npar), design$betaNames)
  pent <- .real_cells(design, unname(beta))$pent
  phi <- phiOf(animals, beta)
  p <- pOf(animals, beta)
  S <- lapply(seq_len(nrow(animals)), function(i) vapply(1:4, function(t) phi(i, t), 0))
  P0 <- vapply(seq_len(nrow(animals)), function(i) .ref_unseen(5, S[[i]], function(t, prev) p(i, t, prev), pent), 0)
  list(model = model, beta = beta, pent = pent, S = S, P0 = P0)
}

test_that("the Horvitz-Thompson N sums 1 / (1 - P0) of each animal, and its gradient is the N's", {
  ref <- conditionalReference()
  model <- ref$model
  beta <- ref$beta
  P0 <- ref$P0
  ht <- cohmix:::.model_superpopulation(model, unname(beta))
  expect_equal(ht$N, sum(1 / (1 - P0)), tolerance = 1e-10)
  expect_equal(ht$sampling, sum(P0 / (1 - P0)^2), tolerance = 1e-10)
  numeric <- vapply(seq_along(beta), function(j) {
    up <- dn <- unname(beta)
    up[[j]] <- up[[j]] + 1e-5
    dn[[j]] <- dn[[j]] - 1e-5
    (cohmix:::.model_superpopulation(model, up)$N - cohmix:::.model_superpopulation(model, dn)$N) / 2e-5
  }, 0)
  expect_equal(drop(ht$gradient), numeric, tolerance = 1e-6)
  fit <- cohmix_fit(rowData, model = rowCases[[2]]$model, likelihood = "conditional")
  tab <- cohmix_derived(fit)$superpopulation
  expect_true(tab$lcl > nrow(animals) && tab$lcl < tab$estimate && tab$estimate < tab$ucl)
})

test_that("predict() and the covariate plot give the real at new covariate values", {
  fit <- cohmix_fit(cjsData, model = list(Phi = ~mass, p = ~prev), likelihood = "cjs")
  b <- coef(fit)
  pr <- predict(fit, "Phi", newdata = data.frame(mass = c(-1, 0, 2)))
  expect_equal(pr$estimate, stats::plogis(b[["Phi:(Intercept)"]] + b[["Phi:mass"]] * c(-1, 0, 2)))
  expect_true(all(pr$lcl < pr$estimate & pr$estimate < pr$ucl))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- cohmix_plot_covariate(fit, "Phi", "mass", values = c(-1, 0, 2))
  expect_identical(drawn$estimate, pr$estimate)
  expect_error(cohmix_plot_covariate(fit, "Phi", "wing"), "must name a variable of the Phi formula")
  # The reals table reports p at both values of prev, Phi at the mean mass,
  # and their labels say so.
  mass <- format(mean(cjsAnimals$mass), digits = 4, trim = TRUE)
  expect_setequal(fit$reals$label, c(sprintf("Phi[mass=%s]", mass), "p[prev=0]", "p[prev=1]"))
})

test_that("a CJS fit simulates its releases again, and bootstraps from them", {
  fit <- cohmix_fit(cjsData, model = list(Phi = ~mass, p = ~prev), likelihood = "cjs")
  sims <- simulate(fit, nsim = 2, seed = 9)
  releases <- function(d) sort(regexpr("1", d$individual$records$ch[rep(seq_len(nrow(d$individual$records)),
                                                                       d$individual$records$freq)]))
  expect_identical(releases(sims[[1]]), releases(cjsData))
  expect_false(identical(sims[[1]]$histories, sims[[2]]$histories))
  expect_error(cohmix_bootstrap(fit, nsim = 2), "individual covariates")
  plain <- cohmix_fit(cohmix_data(animals["ch"]), model = list(Phi = ~1, p = ~1), likelihood = "cjs")
  b <- cohmix_bootstrap(plain, nsim = 3, seed = 2)
  expect_identical(b$failures, 0L)
  expect_true(b$observed > 0 && b$p.value > 0 && b$p.value <= 1)
})

test_that("cohmix_simulate() draws animals that differ by their covariates and their last capture", {
  x <- data.frame(mass = c(rep(-3, 300), rep(3, 300)))
  sim <- cohmix_simulate(N = 600, nOcc = 5, covariates = x, seed = 1, entryProb = c(1, 0, 0, 0, 0),
                         survival = function(x, t) stats::plogis(x$mass), capture = function(x, t, prev) 0.5 + 0.4 * prev)
  caughtAgain <- tapply(nchar(gsub("0", "", sim$ch)) > 1, sim$mass, mean)
  expect_lt(caughtAgain[["-3"]], caughtAgain[["3"]])
  expect_identical(attr(sim, "truth")$N, 600)
  expect_error(cohmix_simulate(N = 10, nOcc = 3, covariates = data.frame(a = 1:3)), "one row per animal")
})

test_that("covariates named by read_inp() pass through to the formulas, by group column", {
  path <- tempfile(fileext = ".inp")
  on.exit(unlink(path))
  writeLines(c("11010 1 0 -0.5;", "10110 0 1 0.3;", "01100 1 1 1.2;", "00111 2 0 -1.1;", "11111 0 1 0.8;",
               "10001 1 0 0.1;", "01011 0 1 -0.2;"), path)
  x <- read_inp(path, ngroups = 2, covariate_names = "mass")
  d <- cohmix_data(x, group_names = c("F", "M"), covariates = "mass")
  # One record per row and group column with animals: row 3 is in both groups.
  expect_identical(d$individual$covariates$mass, c(-0.5, 1.2, -1.1, 0.1, 0.3, 1.2, 0.8, -0.2))
  expect_identical(d$individual$records$freq, c(1L, 1L, 2L, 1L, 1L, 1L, 1L, 1L))
  fit <- cohmix_fit(d, model = list(Phi = ~mass, p = ~1), likelihood = "cjs")
  expect_true(is.finite(fit$logLik))
  expect_true("Phi:mass" %in% names(coef(fit)))
})

test_that("the Horvitz-Thompson N of two groups has a total and contrasts", {
  two <- animals
  two$sex <- rep(c("F", "M"), length.out = nrow(two))
  d <- cohmix_data(two, groups = "sex", covariates = "mass")
  fit <- cohmix_fit(d, model = list(Phi = ~mass, p = ~1, pent = ~1), likelihood = "conditional")
  tab <- cohmix_derived(fit)$superpopulation
  expect_identical(as.character(tab$group), c("F", "M", "total"))
  expect_equal(tab$estimate[[3]], sum(tab$estimate[1:2]))
  # The sampling parts of the groups are independent: the total's variance
  # is the sum of theirs plus twice their delta-method covariance.
  V <- vcov(cohmix_derived(fit), table = "superpopulation")
  expect_equal(unname(sqrt(diag(V))), tab$se)
  expect_equal(V[3, 3], V[1, 1] + V[2, 2] + 2 * V[1, 2])
  diff <- cohmix_contrast(fit, "difference", groups = c("F", "M"), table = "superpopulation")
  expect_equal(diff$estimate, tab$estimate[[2]] - tab$estimate[[1]])
  expect_equal(diff$se, sqrt(V[1, 1] + V[2, 2] - 2 * V[1, 2]))
  expect_error(cohmix_posterior(cohmix_fit(d, model = list(Phi = ~1, p = ~prev, pent = ~1, N = ~1))), "'prev'")
})

test_that("the Horvitz-Thompson N_t and B_t weight each animal's presence by 1 / (1 - P0), with their sampling part", {
  ref <- conditionalReference()
  pent <- ref$pent
  P0 <- ref$P0
  y <- matrix(0, nrow(animals), 9L)
  for (i in seq_len(nrow(animals))) {
    present <- pent[[1]]
    for (t in 1:4) present[[t + 1L]] <- present[[t]] * ref$S[[i]][[t]] + pent[[t + 1L]]
    y[i, ] <- c(present, pent[-1L])
  }
  w <- 1 / (1 - P0)
  out <- cohmix:::.model_presence(ref$model, unname(ref$beta))
  expect_equal(drop(out$value), c(sum(w), colSums(y * w)[1:5], sum(w) * pent[-1L]), tolerance = 1e-10)
  expected <- crossprod(cbind(1, y) * sqrt(P0 / (1 - P0)^2))
  expect_equal(out$sampling[, , 1], unname(expected), tolerance = 1e-10)
  expect_identical(cohmix:::.model_presence(ref$model, unname(ref$beta), FALSE)$value, out$value)
})

test_that("a covariate that takes one value per group gives the group model's N_t, B_t and rates from its Horvitz-Thompson N", {
  csv <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
  csv$male <- as.numeric(csv$sex == "M")
  model <- list(Phi = ~male, p = ~1, pent = ~time)
  byCovariate <- cohmix_derived(cohmix_fit(cohmix_data(csv, groups = "sex", covariates = "male"), model = model,
                                           likelihood = "conditional"))
  byGroup <- cohmix_fit(cohmix_data(csv, groups = "sex"), model = list(Phi = ~sex, p = ~1, pent = ~time),
                        likelihood = "conditional")
  # The rates of the sums are the group model's rates, which N cancels from.
  groupRates <- cohmix_derived(byGroup)
  for (what in c("growth", "recruitment", "seniority")) {
    mine <- byCovariate[[what]][byCovariate[[what]]$group != "total", ]
    expect_equal(mine$estimate, groupRates[[what]]$estimate, tolerance = 1e-5, info = what)
    expect_equal(mine$se, groupRates[[what]]$se, tolerance = 1e-4, info = what)
  }
  # The group model: N by Horvitz-Thompson times each group's recurrence of
  # the expected N_t and B_t, with the delta method's variance and the
  # sampling part of N scaled by the share present (or entering).
  design <- byGroup$design
  model0 <- cohmix:::.fit_model0(byGroup)
  R <- as.double(design$R)
  tables <- function(b) {
    N <- R / (1 - exp(cohmix:::.unseen_log_probabilities(design, b, model0)))
    unlist(lapply(1:2, function(g) {
      arr <- cohmix:::.model_arrays(model0, b, g)
      arr$N <- N[[g]]
      r <- cohmix:::.expected_recurrence(arr, numeric(7))
      c(r$present, r$births)
    }))
  }
  beta <- unname(coef(byGroup))
  est <- tables(beta)
  J <- cohmix:::.central_differences(tables, beta, 1e-5)
  P0 <- exp(cohmix:::.unseen_log_probabilities(design, beta, model0))
  N <- R / (1 - P0)
  share <- est / rep(N, each = 13)
  se <- sqrt(rowSums((J %*% vcov(byGroup)) * J) + share^2 * rep(R * P0 / (1 - P0)^2, each = 13))
  got <- byCovariate$expected[byCovariate$expected$group != "total", ]
  births <- byCovariate$births[byCovariate$births$group != "total", ]
  inGroup <- rep(1:2, each = 13)
  isN <- rep(c(rep(TRUE, 7), rep(FALSE, 6)), 2)
  expect_equal(got$estimate, est[isN], tolerance = 1e-5)
  expect_equal(births$estimate, est[!isN], tolerance = 1e-5)
  expect_equal(got$se, se[isN], tolerance = 1e-4)
  expect_equal(births$se, se[!isN], tolerance = 1e-4)
  # N_1 and the entries after it make up N; the total is the groups' sum.
  Nht <- byCovariate$superpopulation$estimate
  expect_equal(got$estimate[c(1, 8)] + c(sum(births$estimate[1:6]), sum(births$estimate[7:12])), Nht[1:2])
  total <- byCovariate$expected[byCovariate$expected$group == "total", ]
  expect_equal(total$estimate, got$estimate[1:7] + got$estimate[8:14])
  V <- vcov(byCovariate, table = "expected")
  expect_equal(unname(sqrt(diag(V))), byCovariate$expected$se)
  # N_1 and the entries make up N: its variance, and their covariance with
  # N, is N's (the sampling parts of N and of the sums counted together).
  VN <- vcov(byCovariate, table = c("superpopulation", "expected", "births"))
  w <- as.numeric(rownames(VN) %in% c("expected[1,F]", sprintf("births[%d,F]", 1:6)))
  expect_equal(drop(w %*% VN %*% w), VN["superpopulation[F]", "superpopulation[F]"])
  expect_equal(sum(VN["superpopulation[F]", ] * w), VN["superpopulation[F]", "superpopulation[F]"])
  diff <- cohmix_contrast(byCovariate, "difference", occasions = c(1, 7), groups = "total", table = "expected")
  expect_equal(diff$estimate, total$estimate[[7]] - total$estimate[[1]])
  expect_equal(diff$se, sqrt(V["expected[1,total]", "expected[1,total]"] + V["expected[7,total]", "expected[7,total]"] -
                               2 * V["expected[1,total]", "expected[7,total]"]))
})

test_that("predict() at the reals' covariate values gives the reals table's estimates, SEs and limits", {
  x <- cjsAnimals
  x$sex <- rep(c("F", "M"), length.out = nrow(x))
  d <- cohmix_data(x, covariates = c("mass", "sex"))
  mass <- mean(x$mass)
  cases <- list(
    list(likelihood = "cjs", model = list(Phi = ~mass + sex, p = ~prev + time), parameter = "Phi",
         newdata = data.frame(mass = mass, sex = c("F", "M")),
         labels = sprintf("Phi[sex=%s,mass=%s]", c("F", "M"), format(mass, digits = 4, trim = TRUE))),
    list(likelihood = "cjs", model = list(Phi = ~mass + sex, p = ~prev + time), parameter = "p",
         newdata = data.frame(prev = c(0, 1), time = 3), labels = c("p[prev=0,3]", "p[prev=1,3]")),
    list(likelihood = "conditional", model = list(Phi = ~sex, p = ~prev + mass, pent = ~1), parameter = "p",
         newdata = data.frame(prev = c(0, 1), mass = mass),
         labels = sprintf("p[prev=%d,mass=%s]", 0:1, format(mass, digits = 4, trim = TRUE))))
  for (case in cases) {
    fit <- cohmix_fit(d, model = case$model, likelihood = case$likelihood)
    pr <- predict(fit, case$parameter, newdata = case$newdata)
    reals <- fit$reals[match(case$labels, fit$reals$label), ]
    expect_false(anyNA(reals$estimate), label = paste(case$labels, collapse = " "))
    for (col in c("estimate", "se", "lcl", "ucl")) expect_equal(pr[[col]], reals[[col]], tolerance = 1e-12)
  }
})

test_that("a fit with individual covariates has no deviance, and its summary and model table say why", {
  withMass <- cohmix_fit(cjsData, model = list(Phi = ~mass, p = ~prev), likelihood = "cjs")
  withPrev <- cohmix_fit(cjsData, model = list(Phi = ~1, p = ~prev), likelihood = "cjs")
  expect_identical(cohmix:::glance.cohmix_fit(withMass)$deviance, NA_real_)
  expect_true(is.finite(cohmix:::glance.cohmix_fit(withPrev)$deviance))
  why <- "Deviance: NA, each animal's probability is its own \\(individual covariates\\)"
  expect_match(capture.output(summary(withMass)), why, all = FALSE)
  expect_false(any(grepl("Deviance", capture.output(summary(withPrev)))))
  expect_match(capture.output(cohmix_models(list(withMass, withPrev))),
               "^Deviance NA \\(Phi\\(~mass\\) p\\(~prev\\)\\): each animal's probability is its own", all = FALSE)
})

test_that("each (animal, occasion) of the rows takes the one cell of its design data", {
  design <- cohmix:::.cohmix_design(rowData, list(Phi = ~mass, p = ~prev + tv + mass, pent = ~time),
                                    likelihood = "conditional")
  R <- design$rows$rows
  X <- design$rows$pPar$X
  # Cells are distinct combinations of the occasion and the design data.
  expect_false(anyDuplicated(as.data.frame(cbind(X, design$rows$pPar$index$t))) > 0)
  rec <- rowData$individual$records
  tv <- rowData$individual$covariates$tv[R$record, ]
  mass <- rowData$individual$covariates$mass[R$record]
  prevOwn <- cbind(0L, R$hist[, -5L])
  for (case in list(list(cells = R$pCell, prev = prevOwn), list(cells = R$p0Cell, prev = 0 * prevOwn),
                    list(cells = R$p1Cell, prev = 1 + 0 * prevOwn))) {
    pairs <- which(t(case$cells) >= 0, arr.ind = TRUE)  # row, occasion
    got <- X[t(case$cells)[pairs] + 1L, , drop = FALSE]
    want <- cbind(1, case$prev[pairs], tv[pairs], mass[pairs[, 1]])
    expect_equal(unname(got), want)
  }
  phi <- design$rows$PhiPar$X[R$phiCell + 1L, "mass"]
  expect_equal(unname(phi), rep(mass, each = 4))
})

test_that("the exhaustive summary of rows has the Jacobian of its values, the same bits on 1 and 8 threads", {
  for (case in rowCases[1:3]) {
    design <- cohmix:::.cohmix_design(case$data, case$model, likelihood = case$likelihood)
    model <- cohmix:::.model_object(design, cohmix:::.engine_data(case$data))
    beta <- seq(-0.3, 0.4, length.out = design$npar)
    s <- cohmix:::.model_summary(model, beta, TRUE)
    J <- cohmix:::.central_differences(function(b) cohmix:::.model_summary(model, b)$value, beta, 1e-6)
    expect_equal(s$jacobian, J, tolerance = 1e-6, info = case$name)
    cohmix:::.model_threads(model, 8L)
    expect_identical(cohmix:::.model_summary(model, beta, TRUE), s, info = case$name)
  }
})
