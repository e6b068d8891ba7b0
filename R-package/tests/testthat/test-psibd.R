test_that("cohmix_psibd gives what a direct .C call gives, shaped for R", {
  set.seed(21)
  p <- random_params(4, 1)
  ch <- c("1100", "0110", "0011", "1001")
  freq <- c(3L, 2L, 1L, 1L)
  got <- cohmix_psibd(ch, freq, N = 12.5, entryProb = p$pent,
                      survival = p$S[, , 1], capture = p$C[, , 1])
  hist <- do.call(rbind, lapply(strsplit(ch, ""), as.integer))
  direct <- .C(cohmix:::psibd, 4L, freq, 4L, hist, 12.5, p$pent, as.double(p$S), as.double(p$C),
               double(16), double(4), 0, 1, NAOK = TRUE)
  expect_identical(as.vector(got$entryExit), direct[[9]])
  expect_identical(unname(got$histProb), direct[[10]])
  expect_identical(got$unseenProb, direct[[11]])
  expect_identical(direct[[12]], 0)
  expect_identical(dimnames(got$entryExit), list(entry = as.character(1:4), exit = as.character(1:4)))
  expect_identical(names(got$histProb), ch)
})

test_that("cohmix_psibd agrees with a plain-R evaluation of the model", {
  # nOcc = 1: a single cell holding every animal, seen or not.
  one <- cohmix_psibd("1", 3, N = 5, entryProb = 1, survival = numeric(0), capture = matrix(0.4))
  expect_equal(one$entryExit, matrix(1, 1, 1, dimnames = list(entry = "1", exit = "1")))
  expect_rel_equal(unname(one$histProb), 0.4)
  expect_rel_equal(one$unseenProb, 0.6)

  set.seed(2027)
  for (nOcc in 2:5) {
    ch <- random_histories(6, nOcc)
    freq <- sample.int(5, length(ch), replace = TRUE)
    p <- random_params(nOcc, 1)
    N <- sum(freq) + stats::runif(1, 0, 15)
    got <- cohmix_psibd(ch, freq, N, p$pent, p$S[, , 1], p$C[, , 1])
    want <- ref_entry_exit(ch, freq, N, p$pent, p$S, p$C)
    upper <- upper.tri(want, diag = TRUE)
    expect_rel_equal(got$entryExit[upper], want[upper])
    expect_true(all(got$entryExit[!upper] == 0))
    expect_equal(sum(got$entryExit), 1, tolerance = 1e-12)
    probs <- vapply(ch, function(h) ref_hist_prob(as.integer(strsplit(h, "")[[1]]), "ordinary",
                                                 p$pent, p$S, p$C, 1), 0)
    expect_rel_equal(unname(got$histProb), unname(probs))
    expect_rel_equal(got$unseenProb, ref_unseen(nOcc, p$pent, p$S, p$C, 1))
  }
})

test_that("cohmix_psibd on a cohmix_data object uses every animal of the superpopulation", {
  set.seed(3)
  p <- random_params(4, 1)
  # 0110 shows up as ordinary animals and as a loss: one pooled row of 4.
  # 1001 has a known entry and is outside the superpopulation.
  d <- cohmix_data(c("0110", "1100", "0110", "0011", "1001", "0110"),
                   freq = c(2, 1, -1, -1, 1, 1), entry = c(NA, NA, NA, NA, 1, NA))
  got <- cohmix_psibd(d, N = 10, entryProb = p$pent, survival = p$S[, , 1], capture = p$C[, , 1])
  want <- cohmix_psibd(c("0110", "1100", "0011"), c(4, 1, 1), N = 10, entryProb = p$pent,
                       survival = p$S[, , 1], capture = p$C[, , 1])
  expect_identical(got, want)
  expect_error(cohmix_psibd(d, freq = 1, N = 10, entryProb = p$pent, survival = p$S[, , 1],
                            capture = p$C[, , 1]), "'freq' must be NULL")
})

test_that("cohmix_psibd checks every argument before calling the library", {
  ok <- list(x = c("110", "011"), freq = c(2, 1), N = 10, entryProb = c(0.5, 0.3, 0.2),
             survival = matrix(0.7, 2, 2), capture = matrix(0.4, 3, 3))
  with_arg <- function(...) utils::modifyList(ok, list(...))
  expect_true(is.list(do.call(cohmix_psibd, ok)))
  cases <- list(
    list(args = with_arg(N = 2), msg = "'N' \\(2\\) is below the number of animals seen, R = 3"),
    list(args = with_arg(freq = c(2, -1)), msg = "'freq' must not be negative"),
    list(args = with_arg(freq = 1), msg = "'freq' must be a numeric vector of length 2"),
    list(args = with_arg(x = c("110", "000")), msg = "row 2 of 'x' has no capture"),
    list(args = with_arg(x = c("110", "01")), msg = "element 2 has 2 occasions"),
    list(args = with_arg(entryProb = c(0.5, 0.5)), msg = "'entryProb' has length 2"),
    list(args = with_arg(entryProb = c(0.5, 0.3, 0.3)), msg = "'entryProb' must sum to 1"),
    list(args = with_arg(survival = matrix(0.7, 3, 3)), msg = "'survival' must have dim \\(2, 2, nClass\\)"),
    list(args = with_arg(survival = array(0.7, c(2, 2, 2))), msg = "'survival' has 2 classes"),
    list(args = with_arg(survival = matrix(c(0.7, 0.7, 2, 0.7), 2)), msg = "'survival' must lie in \\[0, 1\\]"),
    list(args = with_arg(capture = matrix(0.4, 2, 2)), msg = "'capture' must have dim \\(3, 3, nClass\\)"),
    list(args = with_arg(capture = matrix(NA_real_, 3, 3)), msg = "'capture' has NA where entry <= occasion")
  )
  for (case in cases) {
    expect_error(do.call(cohmix_psibd, case$args), case$msg, info = case$msg)
  }
})
