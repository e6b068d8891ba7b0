# Goodness-of-fit tests of the CJS part: tables and statistics worked out by
# hand on two small data sets, the pooling order, the behaviour on data
# simulated with and without transients and trap-dependence, and the bundled
# data.

# A cohmix_data object built from its documented layout, for groups given as
# data frames (ch, freq, kind[, entry]).
gof_data <- function(...) {
  groups <- list(...)
  kinds <- c("ordinary", "loss", "left", "knownEntry", "fixedEntry")
  nOcc <- nchar(groups[[1]]$ch[[1]])
  build <- function(label, df) {
    ks <- lapply(stats::setNames(kinds, kinds), function(k) {
      rows <- df[df$kind == k, ]
      hist <- matrix(as.integer(unlist(strsplit(rows$ch, ""))), nrow(rows), nOcc, byrow = TRUE)
      out <- list(hist = hist, freq = as.integer(rows$freq))
      if (k == "knownEntry") out$entry <- as.integer(rows$entry)
      out
    })
    list(label = label, R = sum(df$freq[df$kind != "knownEntry"]), kinds = ks)
  }
  structure(list(nOcc = nOcc, groupVar = "group", groupLevels = names(groups),
                 groups = Map(build, names(groups), groups)),
            class = "cohmix_data")
}

# Five occasions, sparse: every computed component goes to Fisher's test.
# One animal lost on capture at 3 (history 01100).
fixtureA <- data.frame(
  ch = c("11000", "10100", "01100", "01010", "01000", "10010", "00110", "00101", "00100",
         "11011", "01100"),
  freq = c(3, 2, 4, 1, 5, 2, 3, 2, 6, 1, 1),
  kind = c(rep("ordinary", 10), "loss"), stringsAsFactors = FALSE)

# Four occasions, with tables large enough for Pearson's chi-square. Two
# animals left after their capture at 2; one history has a known entry.
fixtureB <- data.frame(
  ch = c("0110", "0101", "0100", "1110", "1101", "1100", "1010", "1001", "0011", "0010",
         "1001", "1100"),
  freq = c(6, 4, 10, 5, 3, 4, 3, 2, 3, 2, 1, 2),
  kind = c(rep("ordinary", 10), "knownEntry", "left"),
  entry = c(rep(NA, 10), 1, NA), stringsAsFactors = FALSE)

tab2 <- function(v, rows, cols) matrix(as.integer(v), 2, byrow = TRUE, dimnames = list(rows, cols))
NO <- c("new", "old")
SEEN <- c("seen again", "never seen again")
CT <- c("caught", "not caught")

comp <- function(g, test, i) g$components[g$components$test == test & g$components$occasion == i, ]

test_that("the tables of a sparse data set, with a loss on capture, are those worked out by hand", {
  g <- cohmix_gof(gof_data(a = fixtureA))
  tb <- g$tables$a
  # 3.SR at 2: the lost animal is new and seen again (at 3); at 3 it is caught
  # but not released, so it is left out (it would be an old animal never seen again).
  expect_identical(tb[["3.SR"]][["2"]], tab2(c(6, 5, 1, 3), NO, SEEN))
  expect_identical(tb[["3.SR"]][["3"]], tab2(c(5, 6, 0, 6), NO, SEEN))
  expect_identical(tb[["3.SR"]][["4"]], tab2(c(0, 0, 1, 6), NO, SEEN))
  # 3.SM at 2: next capture at 3, 4 or 5; the empty column 5 is dropped.
  expect_identical(tb[["3.SM"]][["2"]], tab2(c(5, 1, 0, 1), NO, c("3", "4")))
  expect_identical(tb[["3.SM"]][["3"]], tab2(c(3, 2, 0, 0), NO, c("4", "5")))
  # 2.CT: the newly marked at i are in the row "caught".
  expect_identical(tb[["2.CT"]][["2"]], tab2(c(5, 2, 2, 2), CT, c("3", "4-5")))
  expect_identical(tb[["2.CT"]][["3"]], tab2(c(3, 2, 4, 0), CT, c("4", "5")))
  expect_identical(tb[["2.CL"]][["2"]],
                   matrix(2L, 2, 1, dimnames = list(CT, "4")))

  # Fisher, by hand from the hypergeometric counts:
  # 3.SR at 2: rows 11, 4, column 7 of 15: weights 165 1320 2772 1848 330
  # for 3..7 new animals seen again, out of choose(15, 7) = 6435; 6 observed.
  # 3.SR at 3: rows 11, 6, column 5 of 17: weights 6 165 1100 2475 1980 462
  # for 0..5, out of choose(17, 5) = 6188; 5 observed.
  p2 <- (165 + 1320 + 1848 + 330) / 6435
  p3 <- (6 + 165 + 462) / 6188
  sr2 <- comp(g, "3.SR", 2)
  sr3 <- comp(g, "3.SR", 3)
  expect_identical(c(sr2$method, sr3$method), c("fisher", "fisher"))
  expect_equal(c(sr2$p.value, sr3$p.value), c(p2, p3), tolerance = 1e-9)
  stats2 <- qchisq(c(p2, p3), 1, lower.tail = FALSE)
  expect_equal(c(sr2$statistic, sr3$statistic), stats2, tolerance = 1e-9)
  expect_identical(c(sr2$df, sr3$df), c(1L, 1L))
  # New animals are seen again more often than old ones here: negative.
  expect_equal(c(sr2$signed, sr3$signed), -sqrt(stats2), tolerance = 1e-9)

  # Empty row (no new animal at 4), empty row after dropping columns (3.SM
  # at 3), a single column (2.CL at 2): not computed, 0 df.
  for (nc in list(comp(g, "3.SR", 4), comp(g, "3.SM", 3), comp(g, "2.CL", 2))) {
    expect_identical(nc$df, 0L)
    expect_true(is.na(nc$statistic) && is.na(nc$p.value) && is.na(nc$signed) && is.na(nc$method))
  }
  t <- g$tests
  sr <- t[t$test == "3.SR", ]
  expect_equal(sr$statistic, sum(stats2), tolerance = 1e-9)
  expect_identical(sr$df, 2L)
  expect_equal(sr$p.value, pchisq(sum(stats2), 2, lower.tail = FALSE), tolerance = 1e-9)
  expect_equal(sr$signed, -sum(sqrt(stats2)) / sqrt(2), tolerance = 1e-9)
  cl <- t[t$test == "2.CL", ]
  expect_true(is.na(cl$statistic) && cl$df == 0L && is.na(cl$p.value))
  expect_equal(t$statistic[t$test == "total"], sum(t$statistic[1:3]), tolerance = 1e-12)
  expect_identical(t$df[t$test == "total"], 5L)
})

test_that("Pearson's chi-square where every expected count is at least 2", {
  g <- cohmix_gof(gof_data(b = fixtureB))
  tb <- g$tables$b
  # The two animals that left after 2 are not released at 2 (else old animals
  # never seen again would be 6); the known-entry history 1001 is ordinary.
  expect_identical(tb[["3.SR"]][["2"]], tab2(c(10, 10, 8, 4), NO, SEEN))
  expect_identical(tb[["3.SR"]][["3"]], tab2(c(3, 2, 0, 14), NO, SEEN))
  expect_identical(tb[["3.SM"]][["2"]], tab2(c(6, 4, 5, 3), NO, c("3", "4")))
  expect_identical(tb[["2.CT"]][["2"]], tab2(c(11, 7, 3, 3), CT, c("3", "4")))
  expect_length(tb[["2.CL"]], 0L)

  # 2 x 2 Pearson: n (ad - bc)^2 / (r1 r2 c1 c2).
  cases <- list(
    list(test = "3.SR", i = 2, stat = 32 * (40 - 80)^2 / (20 * 12 * 18 * 14), sign = 1),
    list(test = "3.SM", i = 2, stat = 18 * (18 - 20)^2 / (10 * 8 * 11 * 7), sign = NA),
    list(test = "2.CT", i = 2, stat = 24 * (33 - 21)^2 / (18 * 6 * 14 * 10), sign = -1))
  for (cs in cases) {
    r <- comp(g, cs$test, cs$i)
    expect_identical(r$method, "chisq", label = cs$test)
    expect_equal(r$statistic, cs$stat, tolerance = 1e-12, label = cs$test)
    expect_equal(r$p.value, pchisq(cs$stat, 1, lower.tail = FALSE), tolerance = 1e-12)
    expect_equal(r$signed, cs$sign * sqrt(cs$stat), tolerance = 1e-12, label = cs$test)
  }
  # 3.SR at 3: rows 5, 14, column 3 of 19; weights 364 455 140 10 for 0..3
  # new animals seen again; 3 observed, the least likely table alone.
  r <- comp(g, "3.SR", 3)
  expect_identical(r$method, "fisher")
  expect_equal(r$p.value, 10 / 969, tolerance = 1e-9)
  expect_equal(r$signed, -qchisq(10 / 969, 1, lower.tail = FALSE)^0.5, tolerance = 1e-9)

  # No 2.CL component with 4 occasions: the test is not computed.
  cl <- g$tests[g$tests$test == "2.CL", ]
  expect_identical(cl$df, 0L)
  expect_true(is.na(cl$statistic))
  tot <- g$tests[g$tests$test == "total", ]
  expect_identical(tot$df, 4L)
  expect_equal(g$chat, tot$statistic / 4, tolerance = 1e-12)
})

test_that("Pearson's test from an expected count of 2 up, Fisher's below", {
  # [3 1; 1 3]: every expected count is exactly 2; chi2 = 4 * 1^2 / 2.
  at2 <- .gof_component(matrix(c(3L, 1L, 1L, 3L), 2), directional = TRUE)
  expect_identical(at2$method, "chisq")
  expect_equal(at2$statistic, 2)
  expect_equal(at2$signed, -sqrt(2))
  # [3 1; 1 2]: the expected count of cell [2, 2] is 9 / 7. Hypergeometric
  # weights for cell [1, 1] = 1..4: 4 18 12 1 of choose(7, 4) = 35.
  below <- .gof_component(matrix(c(3L, 1L, 1L, 2L), 2), directional = FALSE)
  expect_identical(below$method, "fisher")
  expect_equal(below$p.value, (4 + 12 + 1) / 35, tolerance = 1e-9)
  expect_true(is.na(below$signed))
})

test_that("a table the likeliest of its margins gives exactly 0, not a rounding residue", {
  # Fisher's p-value of [2 0; 27 4] is 1 less a unit of rounding, whose
  # chi-square value was once printed as 1.9e-32 with a signed root -1.4e-16.
  r <- .gof_component(matrix(c(2L, 27L, 0L, 4L), 2), directional = TRUE)
  expect_identical(c(r$method, r$p.value, r$statistic, r$signed), c("fisher", "1", "0", "0"))
  expect_output(print(structure(list(tests = data.frame(group = "a", test = "total", statistic = 1e-17, df = 1L,
                                                      p.value = 1, signed = -1e-17),
                                     components = data.frame(group = "a", method = "fisher", df = 1L)),
                                class = "cohmix_gof")),
                "total 0.000  1 1  0.000", fixed = TRUE)
})

test_that("sparse columns are pooled in the documented order", {
  cases <- list(
    # empty column 6 dropped; then 7 (smallest, last) into 5, then 5-7 into 4
    list(tab = rbind(c(10, 6, 1, 0, 1), c(9, 5, 2, 0, 0)), occ = 3:7,
         want = rbind(c(10, 8), c(9, 7)), cols = c("3", "4-7")),
    # the smallest column merges with the smaller neighbour, the later on ties
    list(tab = rbind(c(5, 1, 5, 1, 5), c(5, 1, 5, 2, 5)), occ = 2:6,
         want = rbind(c(5, 6, 6), c(5, 6, 7)), cols = c("2", "3-4", "5-6")),
    # the latest of equally small columns goes first
    list(tab = rbind(c(1, 5, 1), c(1, 5, 1)), occ = 4:6,
         want = rbind(c(1, 6), c(1, 6)), cols = c("4", "5-6")),
    # every expected count at least 2: nothing to pool
    list(tab = rbind(c(4, 4, 3), c(4, 4, 3)), occ = 2:4,
         want = rbind(c(4, 4, 3), c(4, 4, 3)), cols = c("2", "3", "4")),
    # an empty row: only the empty columns go
    list(tab = rbind(c(3, 0, 1, 1), c(0, 0, 0, 0)), occ = 3:6,
         want = rbind(c(3, 1, 1), c(0, 0, 0)), cols = c("3", "5", "6")))
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    tab <- matrix(as.integer(cs$tab), 2, dimnames = list(NO, cs$occ))
    want <- matrix(as.integer(cs$want), 2, dimnames = list(NO, cs$cols))
    expect_identical(.gof_pool(tab, cs$occ), want, label = paste("case", k))
  }
})

# CJS histories: newPerOcc animals marked at each of occasions 1..nOcc-1,
# survival phi, capture p (pAfterCapture just after a capture), and a share
# of transients that never survive their first interval.
sim_cjs <- function(seed, nOcc = 8L, newPerOcc = 60L, phi = 0.7, p = 0.5,
                    pAfterCapture = p, transient = 0) {
  set.seed(seed)
  first <- rep(seq_len(nOcc - 1L), each = newPerOcc)
  n <- length(first)
  hist <- matrix(0L, n, nOcc)
  hist[cbind(seq_len(n), first)] <- 1L
  alive <- rep(TRUE, n)
  trans <- stats::runif(n) < transient
  for (t in 2:nOcc) {
    after <- first < t
    s <- ifelse(trans & first == t - 1L, 0, phi)
    alive <- alive & (!after | stats::runif(n) < s)
    pt <- ifelse(hist[, t - 1L] == 1L, pAfterCapture, p)
    hist[after, t] <- as.integer(alive[after] & stats::runif(sum(after)) < pt[after])
  }
  ch <- apply(hist, 1L, paste, collapse = "")
  tab <- table(ch)
  gof_data(sim = data.frame(ch = names(tab), freq = as.integer(tab), kind = "ordinary",
                            stringsAsFactors = FALSE))
}

test_that("data from the model: 3.SR and 2.CT are rarely significant", {
  pv <- vapply(1:20, function(s) {
    t <- cohmix_gof(sim_cjs(s))$tests
    t$p.value[match(c("3.SR", "2.CT"), t$test)]
  }, numeric(2))
  expect_gte(sum(pv[1, ] >= 0.05), 16)
  expect_gte(sum(pv[2, ] >= 0.05), 16)
})

test_that("transients and trap-dependence are found, in their direction", {
  cases <- list(
    list(what = "transients", test = "3.SR", sign = 1, args = list(transient = 0.4)),
    list(what = "trap-happiness", test = "2.CT", sign = -1,
         args = list(p = 0.3, pAfterCapture = 0.7)),
    list(what = "trap-shyness", test = "2.CT", sign = 1,
         args = list(p = 0.7, pAfterCapture = 0.3)))
  for (cs in cases) for (seed in 1:3) {
    t <- cohmix_gof(do.call(sim_cjs, c(seed, cs$args)))$tests
    r <- t[t$test == cs$test, ]
    expect_lt(r$p.value, 0.05, label = paste(cs$what, seed))
    expect_gt(cs$sign * r$signed, 1.64, label = paste(cs$what, seed))
  }
})

test_that("groups are tested apart; c-hat pools them; a fit's data are used", {
  two <- gof_data(a = fixtureB, b = transform(fixtureB, freq = 3 * freq))
  g <- cohmix_gof(two)
  expect_identical(unique(g$tests$group), c("a", "b"))
  alone <- cohmix_gof(gof_data(a = fixtureB))
  expect_equal(g$tests[g$tests$group == "a", ], alone$tests)
  expect_equal(g$components[g$components$group == "a", ], alone$components)
  tot <- g$tests[g$tests$test == "total", ]
  expect_equal(g$chat, sum(tot$statistic) / sum(tot$df))

  fit <- structure(list(data = two), class = "cohmix_fit")
  expect_equal(cohmix_gof(fit), g)
  expect_error(cohmix_gof(fixtureB), "'data' must be a cohmix_data object")

  out <- capture.output(print(g, components = TRUE))
  expect_true(any(grepl("^Group a:", out)) && any(grepl("^Group b:", out)))
  expect_true(any(grepl("All groups: chi2", out)))
  expect_true(any(grepl("not computed", out)))
})

test_that("with intervals of 0 the tests run between primary periods", {
  # fixtureB's four occasions as four periods of two nights: a capture in a
  # period falls on the first night, the second or both, so that collapsed
  # to "caught in the period" the histories are fixtureB's again.
  spread <- function(ch, shift) {
    v <- strsplit(ch, "")[[1]]
    paste(vapply(seq_along(v), function(t) {
      if (v[[t]] == "0") "00" else c("10", "01", "11")[(t + shift) %% 3 + 1]
    }, ""), collapse = "")
  }
  nightly <- transform(fixtureB, ch = mapply(spread, ch, seq_along(ch)))
  byPeriod <- cohmix_gof(gof_data(b = fixtureB))
  g <- cohmix_gof(gof_data(b = nightly), intervals = c(0, 1, 0, 1, 0, 1, 0))
  expect_identical(g$periods, rep(1:4, each = 2))
  expect_identical(g$nOcc, 4L)
  expect_identical(g[c("tests", "components", "tables", "chat")], byPeriod[c("tests", "components", "tables", "chat")])
  expect_match(g$notes, "4 primary periods of the 8 occasions \\(1-2, 3-4, 5-6, 7-8\\)")
  # Night by night the same animals give other tables.
  expect_false(identical(cohmix_gof(gof_data(b = nightly))$tests, byPeriod$tests))

  # A fit's own intervals and classes: the same tests, and a word on the mixture.
  fit <- structure(list(data = gof_data(b = nightly), design = list(intervals = c(0, 1, 0, 1, 0, 1, 0), nClass = 2L)),
                   class = "cohmix_fit")
  gf <- cohmix_gof(fit)
  expect_identical(gf$tests, byPeriod$tests)
  expect_length(gf$notes, 2L)
  expect_match(gf$notes[[2]], "2 classes, but these tests assume one")
  out <- capture.output(print(gf))
  expect_true(any(grepl("^Note: the intervals of 0 make 4 primary periods", out)))
  expect_error(cohmix_gof(fit, intervals = rep(1, 7)), "a fit's tests use the fit's own intervals")
  expect_error(cohmix_gof(gof_data(b = nightly), intervals = c(0, 1)), "'intervals' must have 7 non-negative values")
  expect_match(cohmix_gof(gof_data(b = nightly), intervals = c(0, 0, 0, 1, 0, 0, 0))$notes[[2]],
               "with 2 primary periods no component can be computed")
})

test_that("the bundled data sets run, with the four tests per group", {
  ext <- function(f) system.file("extdata", f, package = "cohmix")
  d <- cohmix_data(read_inp(ext("dipper.inp")), group_names = c("male", "female"))
  g <- cohmix_gof(d)
  expect_identical(g$tests$group, rep(c("male", "female"), each = 5))
  expect_identical(g$tests$test, rep(c("3.SR", "3.SM", "2.CT", "2.CL", "total"), 2))
  # 7 occasions: 5 + 4 + 4 + 3 components per sex
  expect_identical(nrow(g$components), 32L)
  expect_output(print(g), "Group female")

  # Losses on capture: capsids (13 occasions) and meadow voles (30 nights).
  for (x in list(read_inp(ext("capsid.inp")), read_ch_csv(ext("meadow_voles.csv")))) {
    t <- cohmix_gof(cohmix_data(x))$tests
    expect_true(all(t$df[t$test == "total"] > 0))
  }
})
