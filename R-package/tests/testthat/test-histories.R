# Capture records, one row per capture, to histories.

records <- data.frame(
  tag = c("A1", "A1", "A2", "A2", "A3", "A1", "A3", "A1"),
  occ = c(1, 3, 1, 4, 4, 5, 5, 5),
  sex = c("F", "F", "M", "M", "F", "F", "F", "F"),
  dead = c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, FALSE),
  stringsAsFactors = FALSE)

test_that("records become one history per animal, repeats collapsed, removals losses", {
  expect_message(h <- cohmix_histories(records, id = "tag", occasion = "occ", groups = "sex",
                                       removed = "dead", nOcc = 6),
                 "1 repeated capture within an occasion collapsed, for 1 animal")
  # Occasions 2 and 6 caught nothing and are kept.
  expect_identical(h$tag, c("A1", "A2", "A3"))
  expect_identical(h$ch, c("101010", "100100", "000110"))
  expect_identical(h$freq, c(1L, -1L, 1L))
  expect_identical(h$sex, c("F", "M", "F"))
  expect_identical(attr(h, "repeats"), data.frame(tag = "A1", occasion = 5L, captures = 2L))
  d <- cohmix_data(h, groups = "sex")
  expect_identical(d$nOcc, 6L)
  expect_identical(d$groups$M$kinds$loss$freq, 1L)

  late <- rbind(records, data.frame(tag = "A2", occ = 6, sex = "M", dead = FALSE))
  expect_error(cohmix_histories(late, id = "tag", occasion = "occ", removed = "dead"),
               "captures after the animal's removal \\(column 'dead'\\): row 9 of 'records' \\(animal A2\\)")
  swap <- records
  swap$sex[[6]] <- "M"
  expect_error(cohmix_histories(swap, id = "tag", occasion = "occ", groups = "sex"),
               "the group 'sex' of animal A1 changes between its records: rows 1, 6")
  # Several grouping columns, each carried to the histories and checked.
  sited <- transform(records, site = c("N", "N", "S", "S", "S", "N", "S", "N"))
  h2 <- cohmix_histories(sited, id = "tag", occasion = "occ", groups = c("sex", "site"))
  expect_identical(h2[c("sex", "site")], data.frame(sex = c("F", "M", "F"), site = c("N", "S", "S")))
  expect_identical(cohmix_data(h2, groups = c("sex", "site"))$groupLevels, c("F.N", "F.S", "M.S"))
  sited$site[[8]] <- "S"
  expect_error(cohmix_histories(sited, id = "tag", occasion = "occ", groups = c("sex", "site")),
               "the group 'site' of animal A1 changes between its records: rows 1, 8")
  expect_error(cohmix_histories(records, id = "tag", occasion = "occ", groups = c("sex", "sex")),
               "'groups' must name one or more distinct columns")
  expect_error(cohmix_histories(records, id = "tag", occasion = "occ", nOcc = 4),
               "occasions after 'nOcc' = 4: rows 6, 7, 8")
  na <- records
  na$occ[[2]] <- NA
  expect_error(cohmix_histories(na, id = "tag", occasion = "occ"), "column 'occ' has NA: row 2")
  expect_error(cohmix_histories(records, id = "tag"), "give one of 'occasion'")
  expect_error(cohmix_histories(records, id = "animal", occasion = "occ"), "'animal' is not one")
})

test_that("dates are binned into occasions by calendar units or by cut points", {
  dated <- data.frame(tag = c(1, 1, 2, 3), day = c("2024-05-03", "2024-07-31", "2024-05-30", "2024-08-01"))
  h <- cohmix_histories(dated, id = "tag", date = "day", breaks = "month")
  # May to August, June empty.
  expect_identical(h$ch, c("1010", "1000", "0001"))
  occ <- attr(h, "occasions")
  expect_identical(occ$from, as.Date(c("2024-05-01", "2024-06-01", "2024-07-01", "2024-08-01")))
  expect_identical(occ$to, as.Date(c("2024-05-31", "2024-06-30", "2024-07-31", "2024-08-31")))

  cuts <- as.Date(c("2024-05-01", "2024-05-15", "2024-08-01", "2024-09-01"))
  h2 <- cohmix_histories(dated, id = "tag", date = "day", breaks = cuts)
  expect_identical(h2$ch, c("110", "010", "001"))
  expect_error(cohmix_histories(dated, id = "tag", date = "day", breaks = cuts[1:3]),
               "dates outside the 'breaks' \\(2024-05-01 to before 2024-08-01\\): row 4")
  # Times are binned by their calendar day where they were taken.
  late <- data.frame(tag = 1:2, at = as.POSIXct(c("2024-05-31 23:30", "2024-06-01 00:10"), tz = "Pacific/Auckland"))
  expect_identical(cohmix_histories(late, id = "tag", date = "at", breaks = "month")$ch, c("10", "01"))
  bad <- dated
  bad$day[[3]] <- "30/05/2024"
  expect_error(cohmix_histories(bad, id = "tag", date = "day", breaks = "month"), "not a date .*: row 3")
})

test_that("read_captures reads records with the CSV reader's rules", {
  path <- tempfile(fileext = ".csv")
  writeLines(c("tag;day;sex;dead", "A1;2024-05-03;F;0", "", "A1;2024-07-20;F;0", "A2;2024-05-04;F;1"), path)
  rec <- read_captures(path)
  expect_identical(rec$sex, c("F", "F", "F"))
  expect_identical(rec$dead, c(0L, 0L, 1L))
  expect_identical(attr(rec, "line"), c(2L, 4L, 5L))
  h <- cohmix_histories(rec, id = "tag", date = "day", breaks = "month", removed = "dead")
  expect_identical(h$ch, c("101", "100"))
  expect_identical(h$freq, c(1L, -1L))
})
