# Several grouping factors: one superpopulation per combination, each factor
# a column of the design data, group covariates one row per group.

two_factor_histories <- function() {
  data.frame(ch = c("1100", "0110", "0011", "1010", "0101", "1111", "0100", "1001", "0010", "1110", "0111", "1000"),
             sex = rep(c("F", "M"), 6), site = rep(c("A", "A", "B"), 4), stringsAsFactors = FALSE)
}

test_that("two factors make one group per combination present, with the factors as design columns", {
  x <- two_factor_histories()
  d <- cohmix_data(x, groups = c("sex", "site"),
                   gcov = data.frame(site = c("B", "A", "B", "A"), sex = c("F", "F", "M", "M"),
                                     altitude = c(650, 300, 651, 301)))
  expect_identical(d$groupLevels, c("F.A", "F.B", "M.A", "M.B"))
  expect_identical(d$groupVar, "sex:site")
  expect_identical(as.character(d$groupTable$sex), c("F", "F", "M", "M"))
  expect_identical(as.character(d$groupTable$site), c("A", "B", "A", "B"))
  # Matched by the factors, not by row order.
  expect_identical(d$gcov$altitude, c(300, 650, 301, 651))
  R <- vapply(d$groups, `[[`, 0L, "R")
  expect_identical(unname(R), as.integer(table(paste(x$sex, x$site, sep = "."))[d$groupLevels]))

  des <- cohmix:::.cohmix_design(d, list(Phi = ~sex + site, p = ~altitude, N = ~sex * site))
  dd <- des$params$N$dd
  expect_identical(as.character(dd$sex), c("F", "F", "M", "M"))
  expect_identical(as.character(dd$site), c("A", "B", "A", "B"))
  expect_identical(colnames(des$params$N$X), c("N:(Intercept)", "N:sexM", "N:siteB", "N:sexM:siteB"))
  expect_identical(colnames(des$params$Phi$X), c("Phi:(Intercept)", "Phi:sexM", "Phi:siteB"))
  phi <- des$params$Phi
  expect_identical(unname(phi$X[, "Phi:siteB"]), as.numeric(phi$dd$site == "B"))
  expect_identical(des$params$p$dd$altitude, d$gcov$altitude[des$params$p$index$g])
})

test_that("a combination that never occurs is not a group", {
  x <- two_factor_histories()
  x <- x[!(x$sex == "M" & x$site == "B"), ]
  d <- cohmix_data(x, groups = c("site", "sex"))
  expect_identical(d$groupLevels, c("A.F", "A.M", "B.F"))
})

test_that("a two-factor grouping's likelihood is the sum of its cells' separate likelihoods", {
  x <- two_factor_histories()
  d <- cohmix_data(x, groups = c("sex", "site"))
  model <- list(Phi = ~group, p = ~group, pent = ~time * group, N = ~group)
  des <- cohmix:::.cohmix_design(d, model)
  beta <- seq(-0.4, 0.5, length.out = des$npar)
  model0 <- cohmix:::.model_object(des)
  whole <- .model_value(cohmix:::.model_object(des, cohmix:::.engine_data(d)), beta)
  cells <- vapply(seq_along(d$groupLevels), function(g) {
    arr <- cohmix:::.model_arrays(model0, beta, g)
    sub <- x[paste(x$sex, x$site, sep = ".") == d$groupLevels[[g]], ]
    cohmix_loglik(cohmix_data(sub$ch), N = arr$N, entryProb = arr$entryProb,
                  survival = arr$survival[, , 1], capture = arr$capture[, , 1])
  }, 0)
  expect_equal(whole, sum(cells), tolerance = 1e-12)
  # And at the maximum: the fully interacted fit equals the sum of the cells' fits.
  full <- cohmix_fit(d, model = model)
  sep <- vapply(d$groupLevels, function(l) {
    sub <- x[paste(x$sex, x$site, sep = ".") == l, ]
    as.numeric(logLik(cohmix_fit(cohmix_data(sub$ch), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))))
  }, 0)
  expect_equal(as.numeric(logLik(full)), sum(sep), tolerance = 1e-5)
})

test_that("group_names of a MARK file may name the factors of each group column", {
  x <- data.frame(ch = c("1100", "0110", "0011", "1010"), freq_1 = c(1, 0, 2, 1), freq_2 = c(0, 1, 1, 0),
                  freq_3 = c(1, 1, 0, 0), freq_4 = c(0, 0, 1, 3), stringsAsFactors = FALSE)
  gn <- data.frame(sex = c("M", "M", "F", "F"), site = c("A", "B", "A", "B"))
  d <- cohmix_data(x, group_names = gn)
  expect_identical(d$groupLevels, c("M.A", "M.B", "F.A", "F.B"))
  expect_identical(d$groupVar, "sex:site")
  expect_identical(unname(vapply(d$groups, `[[`, 0L, "R")), c(4L, 2L, 2L, 4L))
  des <- cohmix:::.cohmix_design(d, list(p = ~site))
  expect_identical(as.character(des$params$p$dd$site), rep(c("A", "B", "A", "B"), each = 4))
  expect_error(cohmix_data(x, group_names = gn[1:3, ]), "'group_names' as a data frame must have 4 rows")
  expect_error(cohmix_data(x, group_names = gn[c(1, 1, 2, 3), ]), "names the group 'M.A' twice")
})

test_that("group covariates are checked", {
  x <- two_factor_histories()
  cases <- list(
    list(gcov = list(a = 1:4), msg = "'gcov' must be a data frame"),
    list(gcov = data.frame(a = 1:3), msg = "'gcov' must have 4 rows, one per group in the order F.A, F.B, M.A, M.B; got 3"),
    list(gcov = data.frame(sex = c("F", "F", "M"), a = 1:3), msg = "one row for each combination of sex; 'F' has several"),
    list(gcov = data.frame(site = c("A", "B", "C"), a = 1:3), msg = "row 3 \\(site 'C'\\) matches no group"),
    list(gcov = data.frame(sex = c("F", "F", "M", "M"), site = c("A", "A", "A", "B"), a = 1:4),
         msg = "group 'F.B' has none"),
    list(gcov = data.frame(time = 1:4), msg = "'gcov' column 'time' clashes"),
    list(gcov = data.frame(a = c(1, NA, 3, 4)), msg = "'gcov' has NA in column 'a'"))
  for (cc in cases) {
    expect_error(cohmix_data(x, groups = c("sex", "site"), gcov = cc$gcov), cc$msg)
  }
  # A table of one factor's levels fills every group at that level.
  d <- cohmix_data(x, groups = c("sex", "site"), gcov = data.frame(site = c("B", "A"), altitude = c(650, 300)))
  expect_identical(d$gcov$altitude, c(300, 650, 300, 650))
  # Without factors to match on, the rows are taken in group order.
  d <- cohmix_data(x, groups = "sex", gcov = data.frame(weight = c(10, 12)))
  des <- cohmix:::.cohmix_design(d, list(Phi = ~weight))
  expect_identical(des$params$Phi$dd$weight, c(10, 12)[des$params$Phi$index$g])
})

test_that("equal N across groups: N_scale = \"N\" shares one N above every R, the sum of the groups' likelihoods", {
  d <- cohmix_data(dipper, groups = "sex")
  R <- vapply(d$groups, function(g) g$R, 0L)
  eq <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1), N_scale = "N")
  tab <- eq$reals[eq$reals$parameter == "N", ]
  expect_identical(nrow(tab), 1L)
  expect_true(tab$estimate > max(R) && tab$lcl > max(R))
  ed <- .engine_data(d)
  model <- .model_object(eq$design, ed)
  arrays <- lapply(1:2, function(g) .model_arrays(model, coef(eq), g))
  expect_identical(arrays[[1]]$N, arrays[[2]]$N)
  expect_equal(arrays[[1]]$N, tab$estimate)
  byGroup <- vapply(1:2, function(g) .lib_loglik(ed[[g]], arrays[[g]], 1L), 0)
  expect_equal(eq$logLik, sum(byGroup), tolerance = 1e-10)
  # The default reads N ~ 1 as equal unseen numbers: N differ by the R's.
  un <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
  Nun <- un$reals$estimate[un$reals$parameter == "N"]
  expect_equal(diff(Nun), diff(unname(R)), tolerance = 1e-8)
  # Both groups' derived N take the one N's interval; N ~ sex is the same on either scale.
  sp <- cohmix_derived(eq, realised = FALSE)$superpopulation
  expect_equal(sp$lcl[1:2], rep(tab$lcl, 2), tolerance = 1e-6)
  sx <- cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~sex), N_scale = "N")
  expect_equal(sx$logLik, cohmix_fit(d, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~sex))$logLik,
               tolerance = 1e-7)
  expect_output(print(eq), "N\\(~1 on N\\)")
  expect_error(cohmix_fit(d, N_scale = "N", likelihood = "conditional"), "'N_scale' has no meaning")
})

test_that("a blank group value is missing, not a group of its own, and its rows are named", {
  x <- two_factor_histories()
  x$sex[c(2, 5)] <- c("", "  ")
  cases <- list(
    list(groups = "sex", msg = "the grouping 'sex' has blank values, which are missing (rows 2, 5)"),
    list(groups = c("site", "sex"), msg = "the grouping 'sex' has blank values, which are missing (rows 2, 5)"),
    list(groups = x$sex, msg = "the grouping 'group' has blank values, which are missing (rows 2, 5)"),
    list(groups = factor(x$sex), msg = "the grouping 'group' has blank values")
  )
  for (case in cases) expect_error(cohmix_data(x, groups = case$groups), case$msg, fixed = TRUE)
  # Read from a file, an empty cell is NA, named by its line.
  path <- inp_file(c("ch,sex", "1100,M", "", "0110,", "0011,F"), ".csv")
  expect_error(cohmix_data(read_ch_csv(path), groups = "sex"),
               sprintf("the grouping 'sex' has NA (line 4 of %s)", path), fixed = TRUE)
})
