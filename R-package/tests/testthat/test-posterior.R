# Per-history posteriors of entry, exit and class: a hand-checked history,
# sums to 1, and agreement with psibd's entry x exit table.

three <- cohmix_data(c("010", "110", "011", "111", "100", "001"), freq = c(6, 4, 5, 3, 7, 4))
fit3 <- cohmix_fit(three, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
post3 <- cohmix_posterior(fit3)

test_that("a three-occasion history has the posterior its path terms give", {
  r <- .real_cells(fit3$design, coef(fit3))
  S <- r$Phi[[1]]
  p <- r$p[[1]]
  e <- r$pent
  # History 010: entry at 1 or 2, exit at 2 or 3.
  t12 <- e[1] * (1 - p) * S * p * (1 - S)
  t13 <- e[1] * (1 - p) * S * p * S * (1 - p)
  t22 <- e[2] * p * (1 - S)
  t23 <- e[2] * p * S * (1 - p)
  all <- t12 + t13 + t22 + t23
  i <- match("010", post3$histories$ch)
  expect_equal(unname(post3$entry[i, ]), c(t12 + t13, t22 + t23, 0) / all, tolerance = 1e-12)
  expect_equal(unname(post3$exit[i, ]), c(0, t12 + t22, t13 + t23) / all, tolerance = 1e-12)
  # 111 entered at 1 and was present at 3: no doubt left.
  j <- match("111", post3$histories$ch)
  expect_equal(unname(post3$entry[j, ]), c(1, 0, 0))
  expect_equal(unname(post3$exit[j, ]), c(0, 0, 1))
  expect_null(post3$class)
})

test_that("posteriors sum to 1 and, with the frequencies, give psibd's table", {
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  post <- cohmix_posterior(fit)
  for (m in list(post$entry, post$exit, post$unseen$entry, post$unseen$exit)) {
    expect_equal(unname(rowSums(m)), rep(1, nrow(m)), tolerance = 1e-12)
    expect_true(all(m >= 0))
  }
  r <- .real_cells(fit$design, coef(fit))
  N <- r$N
  pb <- cohmix_psibd(fit$data, N = N, entryProb = r$pent, survival = matrix(r$Phi[[1]], 6, 6),
                     capture = matrix(r$p[[1]], 7, 7))
  m <- post$histories$freq
  unseen <- N - 294
  expect_equal(colSums(m * post$entry) + unseen * post$unseen$entry[1, ], N * rowSums(pb$entryExit),
               tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(colSums(m * post$exit) + unseen * post$unseen$exit[1, ], N * colSums(pb$entryExit),
               tolerance = 1e-10, ignore_attr = TRUE)
  expect_equal(post$entryExit$all, N * pb$entryExit, tolerance = 1e-12, ignore_attr = TRUE)
  expect_output(print(post), "Posteriors of 32 distinct histories")
})

test_that("mixtures: class posteriors sum to 1 and to the class weights at the optimum", {
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~class, pent = ~time, N = ~1), nClass = 2)
  post <- cohmix_posterior(fit)
  expect_equal(unname(rowSums(post$class)), rep(1, nrow(post$class)), tolerance = 1e-12)
  r <- .real_cells(fit$design, coef(fit))
  # Free class weights: N pi_k is the expected number of class k animals.
  counts <- colSums(post$histories$freq * post$class) + (r$N - 294) * post$unseen$class[1, ]
  expect_equal(unname(counts), r$N * r$pi, tolerance = 1e-4)
})

test_that("every history kind keeps its rows and what its kind fixes", {
  # A lone loss row (padded with a twin for the library), two left rows, a
  # known entry and two fixed entries beside the ordinary histories.
  ch <- c("0110", "1100", "0011", "1010", "0110", "0100", "0010", "0111", "0011", "0101")
  freq <- c(5, 4, 6, -3, 2, 2, 3, 2, 4, 3)
  left <- c(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE)
  entry <- c(NA, NA, NA, NA, NA, NA, 2, NA, NA, NA)
  fixedEntry <- c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE)
  d <- cohmix_data(ch, freq = freq, left = left, entry = entry, fixedEntry = fixedEntry)
  fit <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~1, N = ~1))
  post <- cohmix_posterior(fit)
  h <- post$histories
  expect_identical(nrow(post$entry), nrow(h))
  first <- regexpr("1", h$ch)
  last <- vapply(strsplit(h$ch, ""), function(x) max(which(x == "1")), 0L)
  at <- function(m, occ) m[cbind(seq_len(nrow(m)), occ)]
  # Removed or gone after the last capture: the exit is the last capture.
  gone <- h$kind %in% c("loss", "left")
  expect_equal(at(post$exit, last)[gone], rep(1, sum(gone)))
  known <- h$kind == "knownEntry"
  expect_equal(at(post$entry, h$entry)[known], 1)
  fixed <- h$kind == "fixedEntry"
  expect_equal(at(post$entry, first)[fixed], rep(1, sum(fixed)))
  # Ordinary rows keep their uncertainty: the row 0110 may have entered at 1.
  expect_gt(post$entry[h$ch == "0110" & h$kind == "ordinary", 1], 0)
  for (m in list(post$entry, post$exit)) expect_equal(unname(rowSums(m)), rep(1, nrow(m)), tolerance = 1e-12)
  # The known-entry animal is not among the N: it is in its own table.
  der <- cohmix_derived(fit)
  q <- .presence(post$entry, post$exit)
  expect_equal(der$knownEntry$estimate, q[known, ] * 3, tolerance = 1e-10)
  expect_equal(der$knownEntry$lcl[2:3], c(3, 3))
  sup <- !known
  N <- der$superpopulation$estimate
  q0 <- .presence(post$unseen$entry, post$unseen$exit)[1, ]
  expect_equal(der$realised$estimate, colSums(h$freq[sup] * q[sup, ]) + (N - d$groups[[1]]$R) * q0,
               tolerance = 1e-10)
})
