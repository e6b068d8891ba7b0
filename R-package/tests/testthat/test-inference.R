# Estimable parameters: the Poisson form the analysis rests on, the count K
# and the names of the confounded sets against the theory of the
# time-dependent model, reals on the boundary in their own right, and the
# information criteria.

dipper1 <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")))

test_that("along a confounded ridge the exhaustive summary is constant and the exact likelihood is not", {
  # Phi(t) p(t) pent(t): the histories identify B1 p1 and B1 (1 - p1) Phi1 + B2
  # (B = N pent), not p1, B1 and B2 apart. Move p1 from 0.9 to 0.6 keeping both.
  fit <- cohmix_fit(dipper1, model = list(Phi = ~time, p = ~time))
  design <- fit$design
  ed <- cohmix:::.engine_data(dipper1)
  reals <- .real_cells(design, fit$coefficients)
  reals$p[c(1, 7)] <- 0.9
  B <- reals$N * reals$pent
  along <- function(p1) {
    r <- reals
    B1 <- B[1] * 0.9 / p1
    B2 <- B[2] + (B[1] * 0.1 - B1 * (1 - p1)) * reals$Phi[1]
    Bn <- c(B1, B2, B[-(1:2)])
    r$p[1] <- p1
    r$N <- sum(Bn)
    r$pent <- Bn / sum(Bn)
    cohmix:::.beta_for_reals(design, r)
  }
  b0 <- along(0.9)
  b1 <- along(0.6)
  expect_equal(.exhaustive_summary(design, ed, b1), .exhaustive_summary(design, ed, b0),
               tolerance = 1e-10)
  exact <- cohmix:::.objective(cohmix:::.model_object(design, ed), "analytic")
  expect_gt(abs(exact$value(b1) - exact$value(b0)), 1e-3)
  # The summary is the log of the expected count of each observed history
  # and of the animals seen.
  S <- .exhaustive_summary(design, ed, b0)
  arr <- cohmix:::.model_arrays(cohmix:::.model_object(design), b0, 1)
  pb <- cohmix_psibd(dipper1, N = arr$N, entryProb = arr$entryProb, survival = arr$survival[, , 1],
                     capture = arr$capture[, , 1])
  expect_equal(S, unname(log(arr$N * c(pb$histProb, 1 - pb$unseenProb))), tolerance = 1e-12)
})

test_that("the structural rank and the confounded sets of models whose structure is known", {
  # Schwarz and Arnason (1996): with time-dependent survival and capture the
  # first capture is confounded with the first two entries and the last
  # survival with the last capture and entry; with constant survival only
  # the first capture's set remains; constant capture identifies everything.
  sim <- cohmix_simulate(N = 3000, nOcc = 6, entryProb = c(0.3, 0.2, 0.15, 0.15, 0.1, 0.1),
                         survival = c(0.8, 0.7, 0.75, 0.65, 0.7), capture = c(0.4, 0.5, 0.35, 0.45, 0.5, 0.4),
                         seed = 11)
  d <- cohmix_data(sim)
  cases <- list(
    list(model = list(Phi = ~time, p = ~time), deficit = 2L,
         sets = c("p[1] with pent[1], pent[2]", "Phi[5] with p[6], pent[6]")),
    list(model = list(Phi = ~1, p = ~time), deficit = 1L, sets = "p[1] with pent[1], pent[2]"),
    list(model = list(Phi = ~time, p = ~1), deficit = 0L, sets = character(0)),
    list(model = list(Phi = ~1, p = ~1), deficit = 0L, sets = character(0)))
  for (case in cases) {
    fit <- cohmix_fit(d, model = case$model)
    info <- paste(deparse(case$model), collapse = "")
    expect_identical(fit$npar - fit$K, case$deficit, info = info)
    expect_setequal(fit$estimability$confounded, case$sets)
    expect_identical(attr(logLik(fit), "df"), fit$K)
    N <- fit$reals[fit$reals$parameter == "N", ]
    expect_identical(is.na(N$se), case$deficit > 0L, info = info)
    expect_identical(unname(fit$estimability$N_identifiable), case$deficit == 0L, info = info)
  }
})

test_that("matroid components split rows into independent spans", {
  # Rows 1-2 span one line, 3-4 another, 5 a third direction alone.
  A <- rbind(c(1, 0, 0), c(-2, 0, 0), c(0, 1, 0), c(0, 3, 0), c(0, 0, 1))
  comp <- cohmix:::.matroid_components(A)
  expect_equal(length(unique(comp)), 3L)
  expect_identical(comp[1], comp[2])
  expect_identical(comp[3], comp[4])
  expect_false(comp[1] == comp[3] || comp[5] %in% comp[1:4])
  # A row mixing the first two spans joins them; noise below the tolerance does not.
  comp <- cohmix:::.matroid_components(rbind(A, c(1, 1, 0)))
  expect_identical(comp[1], comp[3])
  comp <- cohmix:::.matroid_components(rbind(c(1, 1e-4, 0), c(1, 0, 0), c(0, 1, 0), c(0, 1, 0)))
  expect_false(comp[1] == comp[3])
})

test_that("Phi(t) p(t) pent(t) with many animals: K = 3T - 3 and the theoretical confounded sets", {
  sim <- cohmix_simulate(N = 100000, nOcc = 6, entryProb = c(0.3, 0.2, 0.15, 0.15, 0.1, 0.1),
                         survival = c(0.8, 0.7, 0.75, 0.65, 0.7),
                         capture = c(0.4, 0.5, 0.35, 0.45, 0.5, 0.4), seed = 3)
  fit <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~time, p = ~time))
  expect_true(fit$converged)
  expect_identical(fit$npar, 17L)
  expect_identical(fit$K, 15L)
  expect_setequal(fit$estimability$confounded, c("p[1] with pent[1], pent[2]", "Phi[5] with p[6], pent[6]"))
  expect_length(fit$estimability$unidentified, 0L)
  tab <- fit$reals
  estimable <- c(sprintf("Phi[%d]", 1:4), sprintf("p[%d]", 2:5))
  expect_setequal(tab$label[is.na(tab$note)], estimable)
  expect_true(all(tab$note[tab$label %in% c("p[1]", "pent[1]", "pent[2]", "Phi[5]", "p[6]", "pent[6]")] ==
                    "confounded"))
  # N and the other shares are functions of the confounded entries.
  expect_true(all(tab$note[tab$label %in% c("N", "pent[3]", "pent[4]", "pent[5]")] == "not estimable"))
  # The estimable ones are right, with SEs of the right size.
  truth <- c(0.8, 0.7, 0.75, 0.65, 0.5, 0.35, 0.45, 0.5)
  rows <- match(estimable, tab$label)
  z <- (tab$estimate[rows] - truth) / tab$se[rows]
  expect_lt(max(abs(z)), 4)
  expect_true(all(tab$se[rows] > 0.002 & tab$se[rows] < 0.02))
  # They are those of the identifiable model with each ridge held at a
  # point (p[1] and p[6] fixed). With p[6] at 1, its saturated link once
  # turned the null space at the optimum into noise: Phi[1] had SE 0.0035.
  held <- cohmix_fit(cohmix_data(sim), model = list(Phi = ~time, p = ~time),
                     fixed = list(p = data.frame(time = c(1, 6), value = 0.99)))
  expect_equal(tab$se[rows], held$reals$se[match(estimable, held$reals$label)], tolerance = 1e-4)
})

test_that("the null space at a saturated link is mapped back to the coefficients without loss", {
  # Columns u, v, s (u + v) with s = 1e-14 (a saturated link), w, u + w:
  # null vectors (1, 1, -1/s, 0, 0), near the unit vector of column 3, and
  # (1, 0, 0, 1, -1).
  set.seed(3)
  u <- rnorm(8)
  v <- rnorm(8)
  w <- rnorm(8)
  J <- cbind(u, v, 1e-14 * (u + v), w, u + w)
  Nul <- cohmix:::.null_space(J, 3L)
  expect_identical(dim(Nul), c(5L, 2L))
  inSpan <- function(x) sqrt(sum((Nul %*% crossprod(Nul, x))^2)) / sqrt(sum(x^2))
  expect_equal(inSpan(c(1, 0, 0, 1, -1)), 1, tolerance = 1e-8)
  expect_equal(inSpan(c(0, 0, 1, 0, 0)), 1, tolerance = 1e-8)
})

test_that("the dipper Phi(t) p(t) fit converges with K = 18, names its confounding, and has SEs for the rest", {
  fit <- cohmix_fit(dipper1, model = list(Phi = ~time, p = ~time))
  expect_true(fit$converged)
  expect_identical(fit$K, 18L)
  expect_setequal(fit$estimability$confounded, c("p[1] with pent[1], pent[2]", "Phi[6] with p[7], pent[7]"))
  tab <- fit$reals
  ok <- tab$label %in% c(sprintf("Phi[%d]", 1:5), sprintf("p[%d]", 2:6))
  expect_true(all(is.finite(tab$se[ok]) & tab$se[ok] > 0))
  expect_true(all(is.na(tab$se[!ok]) & !is.na(tab$note[!ok])))
  # Coefficients in the near-null space have no SE either.
  beta <- summary(fit)$coefficients
  expect_true(all(is.na(beta$se[!is.na(beta$note)])))
  expect_true(is.na(beta["p:(Intercept)", "se"]))
  expect_true(is.finite(beta["Phi:(Intercept)", "se"]))
  out <- capture.output(print(fit))
  expect_match(out, "^Status: converged", all = FALSE)
  expect_match(out, "^Confounded: .*p\\[1\\] with pent\\[1\\], pent\\[2\\]", all = FALSE)
  expect_false(any(grepl("NOT CONVERGED", out)))
  expect_match(capture.output(summary(fit)), "^Coefficients in the near-null space: .*p:\\(Intercept\\)",
               all = FALSE)
})

test_that("a model without confounding has K = npar and SEs everywhere", {
  fit <- cohmix_fit(dipper1)
  expect_identical(fit$K, fit$npar)
  expect_length(fit$estimability$confounded, 0L)
  expect_true(all(is.na(fit$reals$note)))
  expect_true(all(is.finite(fit$reals$se)))
})

test_that("reals on the boundary in their own right count in K and have no SE", {
  # Constant Phi and p on the 30 vole nights: several nights without new
  # animals put their entry probability at 0, where the data hold it.
  voles <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
  fit <- cohmix_fit(voles, model = list(Phi = ~1, p = ~1))
  expect_identical(fit$K, fit$npar)
  at0 <- fit$reals$parameter == "pent" & fit$reals$estimate < 1e-4
  expect_true(sum(at0) >= 3L)
  expect_true(all(fit$reals$note[at0] == "boundary"))
  expect_setequal(fit$estimability$boundary, fit$reals$label[at0])
  expect_true(all(is.finite(fit$reals$se[!at0])))
  expect_length(fit$estimability$confounded, 0L)
})

test_that("the 30-night vole Phi(t) p(t) fit has SEs for its estimable parameters", {
  voles <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
  fit <- cohmix_fit(voles, model = list(Phi = ~time, p = ~time))
  expect_true(fit$converged)
  # Besides the two sets of the model's structure, these histories leave one
  # more direction flat at interior points (survival over nights 20 to 22
  # with the entries at nights 10, 11, 21 and 22), but the maximum is a
  # corner of the boundary that it cannot leave: Phi[21] = Phi[22] = 1 with
  # pent[10] = pent[11] = 0, the ridge running up one and down the other.
  # Held at 0.95, Phi[21]'s profile (of the summary's likelihood) falls by
  # 1.3: the direction counts, and the two reals are on the boundary.
  expect_identical(fit$K, 3L * 30L - 3L)
  expect_setequal(fit$estimability$confounded, c("p[1] with pent[1], pent[2]", "Phi[29] with p[30], pent[30]"))
  expect_true(all(c("Phi[21]", "Phi[22]") %in% fit$estimability$boundary))
  tab <- fit$reals
  p <- tab$label %in% sprintf("p[%d]", 2:29)
  expect_true(all(is.finite(tab$se[p])))
  phi <- tab$parameter == "Phi" & is.na(tab$note)
  expect_true(all(is.finite(tab$se[phi])))
  expect_true(all(tab$note[tab$parameter == "Phi" & !phi] %in% c("boundary", "confounded")))
})

test_that("occasions that caught nothing leave the maximum, K and SEs of the study without them", {
  # The dipper with two occasions after the last, as cohmix_histories(nOcc
  # = 9) makes them. With p free there, its maximum is at 0: reached along
  # a saturating link, it once stopped short (logLik -81.9451 for -81.9241)
  # and gave p[2] an SE of 5.7e-33 from a degenerate null space.
  ch <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))$ch
  padded <- cohmix_data(paste0(ch, "00"))
  shared <- function(a, b) {
    cols <- c("estimate", "se", "lcl", "ucl")
    list(a = unname(as.matrix(a$reals[match(b$reals$label, a$reals$label), cols])),
         b = unname(as.matrix(b$reals[cols])))
  }
  for (entry in list(list(pent = ~time), list(f = ~time), list(gamma = ~time))) {
    model <- c(list(Phi = ~1, p = ~time), entry)
    f7 <- cohmix_fit(dipper1, model = model)
    f9 <- cohmix_fit(padded, model = model)
    info <- names(entry)
    expect_equal(f9$logLik, f7$logLik, tolerance = 1e-8, info = info)
    expect_identical(c(f9$K, f9$npar), c(f7$K, f7$npar), info = info)
    expect_equal(f9$AICc, f7$AICc, tolerance = 1e-8, info = info)
    tab <- shared(f9, f7)
    expect_equal(tab$a, tab$b, tolerance = 1e-4, info = info)
    p2 <- f9$reals[f9$reals$label == "p[2]", ]
    expect_equal(p2$se, 0.1194, tolerance = 1e-3, info = info)
    expect_true(all(f9$reals$how[f9$reals$parameter %in% c("p", names(entry)) & !f9$reals$label %in% f7$reals$label] ==
                      "fixed"), info = info)
    expect_match(f9$notes, "no animal was caught at occasions 8, 9: p is fixed at 0", all = FALSE, info = info)
  }
  expect_match(capture.output(print(f9)), "no animal entering at occasions 8, 9 could be caught: gamma is fixed at 1",
               all = FALSE)
  # An occasion inside the study that caught nothing: p fixed there by the
  # design or by the user is one model.
  gap <- cohmix_data(paste0(substr(ch, 1, 3), "0", substr(ch, 4, 7)))
  auto <- cohmix_fit(gap, model = list(Phi = ~1, p = ~time))
  byHand <- cohmix_fit(gap, model = list(Phi = ~1, p = ~time), fixed = list(p = data.frame(time = 4, value = 0)))
  expect_identical(auto$logLik, byHand$logLik)
  expect_identical(auto$reals[c("estimate", "se")], byHand$reals[c("estimate", "se")])
  expect_match(auto$notes, "no animal was caught at occasion 4:", all = FALSE)
  expect_false(any(grepl("no animal was caught", byHand$notes)))
})

test_that("AICc counts the estimable parameters and the animals seen; QAICc adds c-hat", {
  fit <- cohmix_fit(dipper1, model = list(Phi = ~time, p = ~time))
  K <- 18
  n <- 294
  expect_identical(fit$nobs, 294L)
  expect_equal(fit$AICc, -2 * fit$logLik + 2 * K + 2 * K * (K + 1) / (n - K - 1))
  expect_identical(attr(logLik(fit), "df"), fit$K)
  fq <- update(fit, chat = 1.5)
  Kq <- K + 1
  expect_equal(fq$QAICc, -2 * fq$logLik / 1.5 + 2 * Kq + 2 * Kq * (Kq + 1) / (n - Kq - 1))
  expect_equal(fq$reals$se, fit$reals$se * sqrt(1.5), tolerance = 1e-6)
})
