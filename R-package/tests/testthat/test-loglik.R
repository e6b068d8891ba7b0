# Data with all five groups: ordinary, a loss, an animal known to have left,
# known entries and a fixed entry. `rows` is the same data in the reference's
# terms.
five_group_rows <- data.frame(
  ch = c("1100", "0110", "0011", "1010", "0101", "0111", "0110", "0010", "1001"),
  freq = c(3, 2, 1, 1, 2, 1, 2, 1, 1),
  group = c("ordinary", "ordinary", "ordinary", "loss", "loss", "left",
            "knownEntry", "knownEntry", "fixedEntry"),
  entry = c(NA, NA, NA, NA, NA, NA, 1, 3, NA),
  stringsAsFactors = FALSE)

as_cohmix <- function(rows) {
  cohmix_data(rows$ch,
              freq = ifelse(rows$group == "loss", -rows$freq, rows$freq),
              entry = ifelse(rows$group == "knownEntry", rows$entry, NA),
              left = rows$group == "left",
              fixedEntry = rows$group == "fixedEntry")
}

test_that("cohmix_loglik gives what a direct .C call gives", {
  set.seed(11)
  d <- as_cohmix(five_group_rows)
  p <- random_params(4, 2)
  viaWrapper <- cohmix_loglik(d, 30.5, p$pent, p$S, p$C, p$pclass)
  # The library's view: five kinds, a lone row of kinds 2 to 5 padded.
  ka <- cohmix:::.kind_arrays(d$groups[[1]], d$nOcc)
  h <- ka$hists
  f <- ka$freqs
  direct <- .C("cohmixLk",
               nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]],
               nrow(h[[4]]), f[[4]], nrow(h[[5]]), f[[5]], 4L, 2L, ka$entry,
               h[[1]], h[[2]], h[[3]], h[[4]], h[[5]],
               30.5, p$pent, p$pclass, as.double(p$S), as.double(p$C), NaN, 5L, NAOK = TRUE,
               PACKAGE = "cohmix")
  expect_identical(direct[[25]], 0L)
  # The wrapper passes the cells below the diagonal as 0; the library never
  # reads them, so the results are identical.
  expect_identical(viaWrapper, direct[[24]])
})

test_that("cohmix_loglik agrees with a plain-R evaluation of the model", {
  # nOcc = 1, one class, capture 0.4: the likelihood of 3 animals seen out of
  # N = 5 is the binomial 10 * 0.4^3 * 0.6^2.
  expect_rel_equal(cohmix_loglik(cohmix_data("1", freq = 3), 5, 1,
                                 array(0, c(0, 0, 1)), matrix(0.4)),
                   log(10 * 0.4^3 * 0.6^2))

  set.seed(2026)
  kinds <- c("ordinary", "loss", "left", "knownEntry", "fixedEntry")
  for (nOcc in 1:5) for (nClass in 1:3) {
    ch <- random_histories(8, nOcc)
    rows <- data.frame(ch = rep(ch, length.out = 2 * length(ch)), stringsAsFactors = FALSE)
    rows$group <- sample(kinds, nrow(rows), replace = TRUE, prob = c(4, 2, 2, 1, 1))
    rows$freq <- sample.int(4, nrow(rows), replace = TRUE)
    first <- regexpr("1", rows$ch)
    # Entry 0 marks "unknown" while pooling; the reference wants NA.
    rows$entry <- ifelse(rows$group == "knownEntry",
                         vapply(first, function(f) sample.int(f, 1), 0L), 0L)
    # Pool as the constructor would, so that a row stands for one history.
    rows <- stats::aggregate(freq ~ ch + group + entry, data = rows, FUN = sum)
    rows$entry[rows$entry == 0L] <- NA
    p <- random_params(nOcc, nClass)
    N <- sum(rows$freq[rows$group != "knownEntry"]) + stats::runif(1, 0, 20)
    got <- cohmix_loglik(as_cohmix(rows), N, p$pent, p$S, p$C, p$pclass)
    expect_rel_equal(got, ref_loglik(rows, N, p$pent, p$S, p$C, p$pclass))
  }
})

test_that("a lone row of groups 2 to 5 counts with exactly its own contribution", {
  set.seed(5)
  p <- random_params(4, 2)
  base <- data.frame(ch = c("1100", "0110", "0011"), freq = c(3, 2, 1),
                     group = "ordinary", entry = NA, stringsAsFactors = FALSE)
  lone <- list(loss = "0101", left = "0110", knownEntry = "0101", fixedEntry = "0111")
  for (kind in names(lone)) {
    rows <- rbind(base, data.frame(ch = lone[[kind]], freq = 2, group = kind,
                                   entry = if (kind == "knownEntry") 2 else NA))
    d <- as_cohmix(rows)
    g <- match(kind, c("ordinary", "loss", "left", "knownEntry", "fixedEntry"))
    expect_identical(nrow(cohmix:::.kind_arrays(d$groups[[1]], d$nOcc)$hists[[g]]), 2L)
    N <- 20
    got <- cohmix_loglik(d, N, p$pent, p$S, p$C, p$pclass)
    expect_rel_equal(got, ref_loglik(rows, N, p$pent, p$S, p$C, p$pclass))

    # Without the copy the library drops the row altogether: the result is
    # that of the data without it. This is why the engine pads.
    ka <- cohmix:::.kind_arrays(d$groups[[1]], d$nOcc)
    h <- ka$hists
    f <- ka$freqs
    h[[g]] <- h[[g]][1, , drop = FALSE]
    f[[g]] <- f[[g]][1]
    e <- if (g == 4L) ka$entry[1] else ka$entry
    ignored <- .C("cohmixLk", nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]],
                  nrow(h[[4]]), f[[4]], nrow(h[[5]]), f[[5]], 4L, 2L, e, h[[1]], h[[2]], h[[3]], h[[4]],
                  h[[5]], N, p$pent, p$pclass, as.double(p$S), as.double(p$C), 0, 0L,
                  PACKAGE = "cohmix")[[24]]
    expect_rel_equal(ignored, ref_loglik(base, N, p$pent, p$S, p$C, p$pclass))
    expect_gt(abs(got - ignored), 1e-3)
  }

  # Known-entry animals are outside the superpopulation count, so their terms
  # simply add up: a lone padded row contributes what it contributes inside a
  # two-row group, whatever the model of that group.
  ll <- function(ch, entry, freq = rep(1, length(ch))) {
    rows <- rbind(base, data.frame(ch = ch, freq = freq, group = "knownEntry", entry = entry))
    cohmix_loglik(as_cohmix(rows), 20, p$pent, p$S, p$C, p$pclass)
  }
  none <- cohmix_loglik(as_cohmix(base), 20, p$pent, p$S, p$C, p$pclass)
  a <- ll("0101", 1) - none
  b <- ll("0011", 3) - none
  expect_lt(a, 0)
  expect_rel_equal(ll(c("0101", "0011"), c(1, 3)) - none, a + b, tol = 1e-10)
  expect_rel_equal(ll("0101", 1, freq = 3) - none, 3 * a, tol = 1e-10)
})

test_that("cohmix_loglik takes a matrix as one class and passes IEEE results through", {
  set.seed(8)
  d <- cohmix_data(c("110", "011", "010"), freq = c(2, 1, 1))
  p <- random_params(3, 1)
  expect_identical(cohmix_loglik(d, 9, p$pent, p$S[, , 1], p$C[, , 1]),
                   cohmix_loglik(d, 9, p$pent, p$S, p$C, 1))
  # Cells with the occasion before the entry are never used: NA is fine there.
  S <- p$S
  S[2, 1, 1] <- NA
  C <- p$C
  C[3, 1, 1] <- NA
  expect_identical(cohmix_loglik(d, 9, p$pent, S, C), cohmix_loglik(d, 9, p$pent, p$S, p$C))
  # An animal caught where capture is impossible: log 0.
  C0 <- p$C
  C0[, 2, 1] <- 0
  expect_identical(cohmix_loglik(d, 9, p$pent, p$S, C0), -Inf)
  # N = R leaves no unseen animals.
  expect_true(is.finite(cohmix_loglik(d, 4, p$pent, p$S, p$C)))
  # Not a cohmix_data object yet: the constructor is applied.
  expect_identical(cohmix_loglik(c("110", "011", "010", "110"), 9, p$pent, p$S, p$C),
                   cohmix_loglik(d, 9, p$pent, p$S, p$C))
})

test_that("cohmix_loglik checks every argument before calling the library", {
  d <- cohmix_data(c("110", "011"), freq = c(2, 1))
  ok <- list(data = d, N = 10, entryProb = c(0.5, 0.3, 0.2),
             survival = array(0.7, c(2, 2, 2)), capture = array(0.4, c(3, 3, 2)),
             classProb = c(0.6, 0.4))
  with_arg <- function(...) utils::modifyList(ok, list(...))
  expect_true(is.finite(do.call(cohmix_loglik, ok)))
  cases <- list(
    list(args = with_arg(N = 2), msg = "'N' \\(2\\) is below the number of animals seen, R = 3"),
    list(args = with_arg(N = NA_real_), msg = "'N' must be one finite number"),
    list(args = with_arg(N = c(10, 11)), msg = "'N' must be one finite number"),
    list(args = with_arg(N = Inf), msg = "'N' must be one finite number"),
    list(args = with_arg(N = "10"), msg = "'N' must be one finite number"),
    list(args = with_arg(entryProb = c(0.5, 0.5)), msg = "'entryProb' has length 2, it must have one per occasion \\(3\\)"),
    list(args = with_arg(entryProb = c(0.5, NA, 0.5)), msg = "'entryProb' contains NA"),
    list(args = with_arg(entryProb = c(1.2, -0.1, -0.1)), msg = "'entryProb' must lie in \\[0, 1\\]"),
    list(args = with_arg(entryProb = c(0.5, 0.3, 0.3)), msg = "'entryProb' must sum to 1"),
    list(args = with_arg(entryProb = c("a", "b", "c")), msg = "'entryProb' must be numeric"),
    list(args = with_arg(classProb = c(0.5, 0.2, 0.3)), msg = "'classProb' has length 3"),
    list(args = with_arg(classProb = c(0.7, 0.4)), msg = "'classProb' must sum to 1"),
    list(args = with_arg(classProb = c(NA, 1)), msg = "'classProb' contains NA"),
    list(args = with_arg(survival = array(0.7, c(3, 3, 2))), msg = "'survival' must have dim \\(2, 2, nClass\\), not \\(3, 3, 2\\)"),
    list(args = with_arg(survival = array(0.7, c(2, 2, 3))), msg = "'survival' has 3 classes \\(third dim\\); it must have as many as 'capture' \\(2\\)"),
    list(args = with_arg(survival = rep(0.7, 8)), msg = "'survival' must be a matrix or a 3-way array"),
    list(args = with_arg(survival = array(0.7, c(2, 2, 2, 1))), msg = "not 4-way"),
    list(args = with_arg(survival = array(1.5, c(2, 2, 2))), msg = "'survival' must lie in \\[0, 1\\]"),
    list(args = with_arg(survival = array(NA_real_, c(2, 2, 2))), msg = "'survival' has NA where entry <= occasion"),
    list(args = with_arg(survival = array("a", c(2, 2, 2))), msg = "'survival' must be a numeric array"),
    list(args = with_arg(capture = array(0.4, c(3, 2, 2))), msg = "'capture' must have dim \\(3, 3, nClass\\)"),
    list(args = with_arg(capture = array(0.4, c(3, 3, 0)), survival = array(0.7, c(2, 2, 0)), classProb = numeric(0)),
         msg = "'capture' must have at least one class"),
    list(args = with_arg(capture = array(-0.1, c(3, 3, 2))), msg = "'capture' must lie in \\[0, 1\\]"),
    list(args = with_arg(capture = array(c(0.4, NA), c(3, 3, 2))), msg = "'capture' has NA where entry <= occasion")
  )
  for (case in cases) {
    expect_error(do.call(cohmix_loglik, case$args), case$msg, info = case$msg)
  }
})
