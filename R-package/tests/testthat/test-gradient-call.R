# The .Call glue of the library's gradient and posterior routines, called
# directly with hand-built arrays of the five history kinds (the padding and
# validation of the R front end are not involved).

gc_call <- function(fun, a) {
  .Call(fun, a$hists, a$freqs, a$entry, a$nOcc, a$nClass, a$N, a$pent, a$pclass, a$S, a$C)
}

gc_loglik <- function(a) {
  h <- a$hists
  f <- a$freqs
  .C("cohmixLk", nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]],
     nrow(h[[4]]), f[[4]], nrow(h[[5]]), f[[5]], a$nOcc, a$nClass, a$entry,
     h[[1]], h[[2]], h[[3]], h[[4]], h[[5]], as.double(a$N), as.double(a$pent),
     as.double(a$pclass), as.double(a$S), as.double(a$C), logLik = 0, status = -1L,
     NAOK = TRUE, PACKAGE = "cohmix")$logLik
}

gc_rows <- function(rows, nOcc) matrix(as.integer(unlist(rows)), ncol = nOcc, byrow = TRUE)
gc_none <- function(nOcc) matrix(integer(0), 0L, nOcc)

# Two occasions, one class: p = (1/2, 1/2), S = 1/2, C(1,1) = 1/4,
# C(1,2) = 1/2, C(2,2) = 3/4; ordinary "10" x1, "01" x2, "11" x1, N = 8
# (derivatives worked out in tests/test_gradient.cpp of the library).
gc_two_occasions <- function() {
  list(hists = list(gc_rows(list(c(1, 0), c(0, 1), c(1, 1)), 2L), gc_none(2L), gc_none(2L), gc_none(2L), gc_none(2L)),
       freqs = list(c(1L, 2L, 1L), integer(0), integer(0), integer(0), integer(0)), entry = integer(0),
       nOcc = 2L, nClass = 1L, N = 8, pent = c(0.5, 0.5), pclass = 1,
       S = array(0.5, c(1, 1, 1)), C = array(c(0.25, NaN, 0.5, 0.75), c(2, 2, 1)))
}

test_that("the gradient call returns the hand-derived derivatives", {
  a <- gc_two_occasions()
  g <- gc_call(cohmix:::cohmix_gradient_call, a)
  expect_named(g, c("logLik", "status", "N", "entryProb", "classProb", "survival", "capture"))
  expect_identical(g$status, 0L)
  expect_equal(g$logLik, gc_loglik(a), tolerance = 1e-14)
  expect_equal(g$entryProb, c(672, 368) / 65, tolerance = 1e-14)
  expect_equal(g$classProb, 8, tolerance = 1e-14)
  expect_equal(dim(g$survival), c(1L, 1L, 1L))
  expect_equal(g$survival[1, 1, 1], 56 / 195, tolerance = 1e-14)
  expect_equal(dim(g$capture), c(2L, 2L, 1L))
  expect_equal(as.vector(g$capture), c(736 / 195, 0, 56 / 195, -544 / 195), tolerance = 1e-14)
  expect_equal(g$N, 533 / 840 + log(13 / 32), tolerance = 1e-14)
})

# Four occasions, two classes, survival and capture by entry, rows in all
# five kinds (kind 4 with its 0-based entries).
gc_mixture <- function() {
  set.seed(20261218)
  T <- 4L
  nClass <- 2L
  hist <- function(n) gc_rows(lapply(seq_len(n), function(i) {
    r <- rbinom(T, 1, 0.4)
    if (!any(r == 1)) r[sample.int(T, 1)] <- 1
    r
  }), T)
  hists <- list(hist(6), hist(3), hist(3), hist(3), hist(2))
  first <- apply(hists[[4]], 1, function(r) which(r == 1)[1])
  list(hists = hists, freqs = lapply(hists, function(h) sample(1:3, nrow(h), replace = TRUE)),
       entry = as.integer(first - 1L - (first > 1)), nOcc = T, nClass = nClass, N = 60,
       pent = runif(T, 0.1, 0.9) / T, pclass = c(0.6, 0.4),
       S = array(runif((T - 1)^2 * nClass, 0.1, 0.9), c(T - 1, T - 1, nClass)),
       C = array(runif(T^2 * nClass, 0.1, 0.9), c(T, T, nClass)))
}

test_that("the gradient call matches central differences of cohmixLk", {
  a <- gc_mixture()
  g <- gc_call(cohmix:::cohmix_gradient_call, a)
  L <- gc_loglik(a)
  expect_equal(g$logLik, L, tolerance = 1e-12)
  numeric_derivative <- function(name, i, h) {
    at <- function(x) {
      b <- a
      b[[name]][i] <- x
      gc_loglik(b)
    }
    x <- a[[name]][i]
    (4 * (at(x + h / 2) - at(x - h / 2)) / h - (at(x + h) - at(x - h)) / (2 * h)) / 3
  }
  check <- function(analytic, name, cells, h = 1e-4) {
    for (i in cells) {
      fd <- numeric_derivative(name, i, h)
      expect_lt(abs(analytic[i] - fd), 1e-6 * abs(fd) + 1e-9 * (abs(L) + 1) / h, label = sprintf("%s[%d]", name, i))
    }
  }
  T <- a$nOcc
  used <- function(side) which(as.vector(outer(seq_len(side), seq_len(side), `<=`)))
  check(g$N, "N", 1L, h = 1e-3 * a$N)
  check(g$entryProb, "pent", seq_len(T))
  check(g$classProb, "pclass", seq_len(a$nClass))
  check(g$survival, "S", c(used(T - 1L), (T - 1L)^2 + used(T - 1L)))
  check(g$capture, "C", c(used(T), T^2 + used(T)))
  expect_true(all(g$capture[!outer(seq_len(T), seq_len(T), `<=`)] == 0))
})

test_that("the posterior call gives row posteriors that sum to 1 and psibd's table for one class", {
  a <- gc_mixture()
  p <- gc_call(cohmix:::cohmix_posterior_call, a)
  rows <- sum(vapply(a$hists, nrow, 0L))
  expect_named(p, c("rowClass", "entry", "exit", "unseenClass", "unseenEntry", "unseenExit", "entryExit"))
  expect_equal(dim(p$rowClass), c(rows, a$nClass))
  expect_equal(dim(p$entry), c(rows, a$nOcc))
  expect_equal(rowSums(p$entry), rep(1, rows), tolerance = 1e-14)
  expect_equal(rowSums(p$exit), rep(1, rows), tolerance = 1e-14)
  expect_equal(c(sum(p$unseenEntry), sum(p$unseenExit), sum(p$entryExit)), c(1, 1, 1), tolerance = 1e-13)
  expect_true(all(p$entry[cbind(sum(vapply(a$hists[1:3], nrow, 0L)) + seq_along(a$entry), a$entry + 1L)] == 1))

  one <- gc_two_occasions()
  q <- gc_call(cohmix:::cohmix_posterior_call, one)
  h <- one$hists[[1]]
  ps <- .C("psibd", nrow(h), one$freqs[[1]], 2L, h, 8, one$pent, 0.5, as.double(one$C[, , 1]),
           entryExit = double(4), histProb = double(3), unseenProb = 0, spareOut = 0, NAOK = TRUE,
           PACKAGE = "cohmix")
  expect_identical(as.vector(q$entryExit), ps$entryExit)
  expect_identical(as.vector(q$rowClass), ps$histProb)
  expect_identical(q$unseenClass, ps$unseenProb)
})

test_that("the calls stop on arrays that do not fit nOcc, nClass and the rows", {
  a <- gc_two_occasions()
  bad <- function(...) {
    b <- a
    v <- list(...)
    for (n in names(v)) b[n] <- list(v[[n]])
    expect_error(gc_call(cohmix:::cohmix_gradient_call, b))
    expect_error(gc_call(cohmix:::cohmix_posterior_call, b))
  }
  bad(hists = a$hists[1:4])
  bad(hists = replace(a$hists, 1L, list(matrix(1L, 3, 3))))
  bad(hists = replace(a$hists, 1L, list(matrix(1, 3, 2))))
  bad(freqs = replace(a$freqs, 1L, list(c(1L, 2L))))
  bad(entry = 0L)
  bad(pent = 0.5)
  bad(pclass = c(0.5, 0.5))
  bad(S = numeric(0))
  bad(C = array(0.5, c(2, 2, 2)))
  bad(nOcc = 0L)
  bad(nClass = NA_integer_)
  b <- a
  b$C <- rep(0.5, 3)
  expect_error(gc_call(cohmix:::cohmix_gradient_call, b), "'capture' must have 4 values")
})
