# Age since entry: design columns of the cells by entry occasion, and the
# library arrays they fill.

test_that("Phi ~ age and p ~ age fill the entry-dependent arrays by occasions since entry", {
  # Four occasions, one group: survival[b, t] = Phi of age t - b, capture
  # [b, t] = p of age t - b, written out by hand.
  d <- cohmix_data(c("1100", "0110", "0011", "1010", "0101", "1001"))
  des <- cohmix:::.cohmix_design(d, list(Phi = ~age, p = ~age - 1, pent = ~1, N = ~1))
  expect_identical(colnames(des$params$Phi$X), c("Phi:(Intercept)", "Phi:age1", "Phi:age2"))
  expect_identical(colnames(des$params$p$X), paste0("p:age", 0:3))
  beta <- c(0.2, -0.5, 0.9, -1, 0.1, 0.4, 1.2, 0, 1)
  arr <- cohmix:::.model_arrays(cohmix:::.model_object(des), beta, 1L)
  phiAge <- stats::plogis(c(0.2, 0.2 - 0.5, 0.2 + 0.9))
  pAge <- stats::plogis(c(-1, 0.1, 0.4, 1.2))
  S <- matrix(0, 3, 3)
  C <- matrix(0, 4, 4)
  for (b in 1:4) for (t in b:4) {
    C[b, t] <- pAge[t - b + 1]
    if (t < 4 && b < 4) S[b, t] <- phiAge[t - b + 1]
  }
  up <- upper.tri(S, diag = TRUE)
  expect_identical(arr$survival[, , 1][up], S[up])
  expect_identical(arr$capture[, , 1][upper.tri(C, diag = TRUE)], C[upper.tri(C, diag = TRUE)])
  # The model's log-likelihood is the straightforward one on those arrays.
  rows <- data.frame(ch = c("1100", "0110", "0011", "1010", "0101", "1001"), freq = 1, group = "ordinary",
                     stringsAsFactors = FALSE)
  ref <- ref_loglik(rows, arr$N, arr$entryProb, S, C, 1)
  model <- cohmix:::.model_object(des, cohmix:::.engine_data(d))
  expect_equal(.model_value(model, beta), ref, tolerance = 1e-12)
})

test_that("Age is the time since entry and age counts occasions, whatever the intervals", {
  d <- cohmix_data(c("1100", "0110", "0011"))
  des <- cohmix:::.cohmix_design(d, list(Phi = ~Age), intervals = c(2, 0.5, 1))
  dd <- des$params$Phi$dd
  ix <- des$params$Phi$index
  Time <- c(0, 2, 2.5)
  expect_identical(dd$Age, Time[ix$t] - Time[ix$b])
  expect_identical(as.integer(as.character(dd$age)), ix$t - ix$b)
  expect_error(cohmix:::.cohmix_design(d, list(pent = ~age)), "'age' is not a variable of pent")
  expect_error(cohmix_fit(d, tcov = data.frame(Age = 1:4)), "'tcov' column 'Age' clashes")
})

test_that("fixed cells may be matched on age", {
  d <- cohmix_data(c("1100", "0110", "0011", "1010", "0101", "1001"))
  des <- cohmix:::.cohmix_design(d, list(Phi = ~1), fixed = list(Phi = data.frame(age = "0", value = 0.5)))
  phi <- des$params$Phi
  expect_identical(phi$fixed[phi$dd$age == "0"], rep(0.5, 3))
  expect_true(all(is.na(phi$fixed[phi$dd$age != "0"])))
  arr <- cohmix:::.model_arrays(cohmix:::.model_object(des), rep(1, des$npar), 1L)
  expect_identical(diag(arr$survival[, , 1]), rep(0.5, 3))
  expect_identical(arr$survival[1, 2:3, 1], rep(plogis(1), 2))
})
