# Names and dates of the occasions: from dated records or given, they stand
# for the occasion numbers in every table and plot, and give the intervals.

# The dipper's captures as dated records: one per capture, in June of the
# years 1981 to 1987, on a day that varies between birds.
dipper_records <- function() {
  m <- do.call(rbind, strsplit(dipper$ch, ""))
  do.call(rbind, lapply(seq_len(nrow(m)), function(i) {
    t <- which(m[i, ] == "1")
    data.frame(bird = sprintf("b%03d", i), seen = as.Date(sprintf("%d-06-%02d", 1980 + t, 1 + i %% 28)),
               sex = dipper$sex[[i]], stringsAsFactors = FALSE)
  }))
}

# The labels that an occasion axis (side 1 with explicit positions) of the
# plot `draw` shows.
axis_labels <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  items <- grDevices::recordPlot()[[1]]
  axes <- Filter(function(item) identical(item[[2]][[1]]$name, "C_axis") && !is.null(item[[2]][[3]]), items)
  lapply(axes, function(item) as.character(item[[2]][[4]]))
}

test_that("years from dated records name the occasions in the reals, the design, the derived tables and the plots", {
  h <- cohmix_histories(dipper_records(), id = "bird", date = "seen", breaks = "year", groups = "sex")
  expect_identical(attr(h, "occasions")$label, as.character(1981:1987))
  d <- cohmix_data(h, groups = "sex")
  expect_identical(d$occasions$label, as.character(1981:1987))
  model <- list(Phi = ~1, p = ~time, pent = ~1, N = ~sex)
  fit <- cohmix_fit(d, model = model)
  plain <- cohmix_fit(cohmix_data(dipper, groups = "sex"), model = model)
  # The same model: the names change the labels, not the numbers.
  expect_equal(fit$reals$estimate, plain$reals$estimate, tolerance = 1e-6)
  expect_identical(fit$reals$label[fit$reals$parameter == "p"], sprintf("p[%d]", 1981:1987))
  # pent ~ 1: the baseline and the shared cells, named as ranges of years.
  expect_identical(fit$reals$label[fit$reals$parameter == "pent"],
                   c("pent[F,1981]", "pent[F,1982-1987]", "pent[M,1981]", "pent[M,1982-1987]"))
  dd <- predict(fit, "p")
  expect_identical(levels(dd$time), as.character(1:7))
  expect_identical(as.character(dd$occasion), as.character(rep(1981:1987, 2)))
  expect_output(print(fit), "7 occasions \\(1981 to 1987\\)")

  der <- cohmix_derived(fit)
  expect_identical(as.character(der$expected$occasion[der$expected$group == "F"]), as.character(1981:1987))
  expect_identical(as.character(der$growth$occasion[der$growth$group == "total"]), as.character(1981:1986))
  expect_identical(as.character(der$realised$occasion[1:7]), as.character(1981:1987))
  derPlain <- cohmix_derived(plain)
  expect_equal(der$growth$estimate, derPlain$growth$estimate, tolerance = 1e-6)
  expect_identical(rownames(vcov(der, "growth"))[[1]], "growth[1981,F]")
  # Contrasts take occasions by name or number, and name them.
  byName <- cohmix_contrast(der, "ratio", occasions = c(1982, 1986))
  expect_identical(byName$estimate, cohmix_contrast(der, "ratio", occasions = c(2, 6))$estimate)
  expect_identical(byName$contrast, "expected[1986,total] / expected[1982,total]")
  expect_match(cohmix_contrast(der, "trend")$contrast[[1]], "over occasions 1981-1987")

  expect_identical(axis_labels(function() plot(fit, parameters = c("Phi", "p"))),
                   list(as.character(1981:1986), as.character(1981:1987)))
  expect_identical(axis_labels(function() cohmix_plot_abundance(der, groups = "total")),
                   list(as.character(1981:1987)))
  expect_identical(rownames(cohmix_posterior(fit)$entryExit$F), as.character(1981:1987))
})

test_that("calendar units name their occasions, and names with a dash of their own are ranged with ..", {
  records <- data.frame(tag = c("a", "a", "b", "c", "c"),
                        day = as.Date(c("2024-02-10", "2024-05-03", "2024-05-20", "2024-06-11", "2024-09-30")))
  cases <- list(list(breaks = "month", labels = sprintf("2024-%02d", 2:9)),
                list(breaks = "quarter", labels = c("2024-Q1", "2024-Q2", "2024-Q3")),
                list(breaks = "year", labels = "2024"),
                list(breaks = as.Date(c("2024-01-01", "2024-05-15", "2024-12-31")),
                     labels = c("2024-01-01", "2024-05-15")))
  for (cc in cases) {
    h <- cohmix_histories(records, id = "tag", date = "day", breaks = cc$breaks)
    expect_identical(attr(h, "occasions")$label, cc$labels, info = format(cc$breaks[[1]]))
  }
  d <- cohmix_data(rep(c("1100", "0110", "0011", "1001", "1111"), 4), occasions = sprintf("2024-%02d", 5:8))
  des <- cohmix:::.cohmix_design(d, list(pent = ~1))
  expect_identical(unique(des$params$pent$label), c("pent[2024-05]", "pent[2024-06..2024-08]"))
})

test_that("occasion names are checked", {
  ch <- c("1100", "0110", "0011")
  cases <- list(
    list(occasions = 1:3, msg = "'occasions' must name the 4 occasions, each once and without NA; got 3"),
    list(occasions = c(1, 2, 2, 3), msg = "got 4, '2' twice"),
    list(occasions = c("a", NA, "b", "c"), msg = "without NA"),
    list(occasions = as.Date("2024-01-01") + c(0, 7, 3, 9), msg = "increasing dates"),
    list(occasions = list(1, 2, 3, 4), msg = "labels or dates"),
    list(occasions = data.frame(year = 1:4), msg = "needs a column 'label'"))
  for (cc in cases) expect_error(cohmix_data(ch, occasions = cc$occasions), cc$msg)
  # A time covariate may not take the name of the occasions' column.
  d <- cohmix_data(ch, occasions = 2001:2004)
  expect_error(cohmix_fit(d, tcov = data.frame(occasion = 1:4)), "'tcov' column 'occasion' clashes")
})

test_that("intervals from the occasions' dates, in the unit of the bins or the one named", {
  len <- cohmix:::.date_interval_lengths
  d <- function(...) as.Date(c(...))
  cases <- list(
    list(from = d("1981-01-01", "1982-01-01", "1984-01-01"), unit = "year", want = c(1, 2)),
    list(from = d("2024-01-15", "2024-02-15", "2024-05-15"), unit = "month", want = c(1, 3)),
    list(from = d("2024-01-01", "2024-04-01", "2025-01-01"), unit = "quarter", want = c(1, 3)),
    list(from = d("2024-06-01", "2024-06-08", "2024-06-22"), unit = "week", want = c(1, 2)),
    list(from = d("2024-06-01", "2024-06-03"), unit = "day", want = 2),
    # Days that do not fall on the same day of the month (of the year):
    # days over the mean length of the unit.
    list(from = d("2024-01-01", "2024-01-31"), unit = "month", want = 30 / 30.4375),
    list(from = d("2023-01-01", "2023-07-02"), unit = "year", want = 182 / 365.25))
  for (cc in cases) expect_equal(len(cc$from, cc$unit), cc$want, info = paste(cc$unit, format(cc$from[[1]])))

  # Records binned by month measure in months by default.
  rec <- data.frame(tag = c("a", "a", "b", "b"), day = as.Date(c("2024-01-05", "2024-02-07", "2024-02-09", "2024-04-01")))
  monthly <- cohmix_data(cohmix_histories(rec, id = "tag", date = "day", breaks = "month"))
  expect_identical(cohmix:::.cohmix_design(monthly, NULL, intervals = "dates")$intervals, c(1, 1, 1))
  expect_identical(cohmix:::.cohmix_design(monthly, NULL, intervals = "year")$intervals, rep(1 / 12, 3))
  # The dipper without 1983: 2 years between 1982 and 1984; occasions given
  # as dates are days apart.
  gappy <- cohmix_data(dipper$ch, occasions = as.Date(sprintf("%d-06-01", c(1981, 1982, 1984:1988))))
  fit <- cohmix_fit(gappy, model = list(Phi = ~1, p = ~1, pent = ~1, N = ~1), intervals = "year")
  expect_identical(fit$design$intervals, c(1, 2, 1, 1, 1, 1))
  expect_output(print(fit), "Intervals from the occasions' dates, in years")
  expect_identical(cohmix:::.cohmix_design(gappy, NULL, intervals = "dates")$intervals,
                   c(365, 731, 365, 365, 365, 366))
  expect_error(cohmix_fit(cohmix_data(dipper), intervals = "dates"), "these data have none")
  expect_error(cohmix_fit(gappy, intervals = "decade"), "'intervals' must be one of \"dates\", \"day\"")
})

test_that("a robust design from dates: nights within months give the voles' intervals, periods and closure", {
  nights <- as.Date(sprintf("1981-%02d-01", rep(6:11, each = 5))) + 0:4
  rd <- cohmix_robust_design(nights, primary = "month")
  expect_identical(rd$intervals, rep(c(0, 0, 0, 0, 1), 6)[1:29])
  expect_identical(levels(rd$tcov$primary), sprintf("1981-%02d", 6:11))
  expect_identical(as.integer(rd$tcov$primary), rep(1:6, each = 5))
  expect_identical(rd$tcov$secondary, rep(1:5, 6))
  expect_identical(rd$fixed, list(pent = data.frame(secondary = 2:5, value = 0)))
  # The design is the one written by hand in the README.
  months <- c("Jun", "Jul", "Aug", "Sep", "Oct", "Nov")
  hand <- data.frame(month = factor(rep(months, each = 5), levels = months), night = rep(1:5, 6))
  voles <- cohmix_data(meadow_voles)
  a <- cohmix:::.cohmix_design(voles, list(Phi = ~primary, p = ~primary, pent = ~time), intervals = rd$intervals,
                               tcov = rd$tcov, fixed = rd$fixed)
  b <- cohmix:::.cohmix_design(voles, list(Phi = ~month, p = ~month, pent = ~time),
                               intervals = rep(c(0, 0, 0, 0, 1), 6)[1:29], tcov = hand,
                               fixed = list(pent = data.frame(night = 2:5, value = 0)))
  for (nm in c("Phi", "p", "pent")) {
    expect_identical(unname(a$params[[nm]]$X), unname(b$params[[nm]]$X), info = nm)
    expect_identical(a$params[[nm]]$fixed, b$params[[nm]]$fixed, info = nm)
  }
  # A month without nights: two months between the periods on either side;
  # periods from cut points, measured in days.
  skip <- cohmix_robust_design(as.Date(c("2024-05-02", "2024-05-03", "2024-07-09", "2024-07-10")))
  expect_identical(skip$intervals, c(0, 2, 0))
  cut <- cohmix_robust_design(as.Date(c("2024-05-02", "2024-05-03", "2024-07-09")),
                              primary = as.Date(c("2024-05-01", "2024-06-15", "2024-08-01")))
  expect_identical(cut$intervals, c(0, 45))
  expect_identical(cohmix_robust_design(as.Date(c("2024-05-02", "2024-06-03")))$fixed, list())
  expect_error(cohmix_robust_design(as.Date(c("2024-05-02", "2024-05-01"))), "increasing dates")
  expect_error(cohmix_robust_design(nights, primary = "day"), "a period of its own")
  expect_error(cohmix_robust_design(nights, unit = "decade"), "'unit' must be one of")
})
