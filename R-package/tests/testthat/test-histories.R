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

test_that("ids are text: numbers written out in full, ordered as numbers", {
  rec <- data.frame(tag = c(100000, 2, 2, 31), occ = c(1, 2, 1, 2))
  h <- cohmix_histories(rec, id = "tag", occasion = "occ")
  expect_identical(h$tag, c("2", "31", "100000"))
  expect_identical(h$ch, c("11", "01", "10"))
  # Factors by their labels, in text order.
  expect_identical(cohmix_histories(transform(rec, tag = factor(sprintf("T%d", tag))), id = "tag", occasion = "occ")$tag,
                   c("T100000", "T2", "T31"))
  # Beyond 2^53 a double does not hold every whole number: different tags
  # may have merged when they were read.
  wide <- data.frame(tag = c(1, 12345678901234567), occ = 1:2)
  expect_error(cohmix_histories(wide, id = "tag", occasion = "occ"), "beyond 2\\^53 .*: row 2 of 'records'")
  # Read from a file, 17-digit tags stay three animals.
  path <- inp_file(c("tag,occ", "12345678901234567,1", "12345678901234568,2", "12345678901234569,3"), ".csv")
  expect_identical(cohmix_histories(read_captures(path), id = "tag", occasion = "occ")$ch, c("100", "010", "001"))
})

test_that("occasions may be zero-padded text; sizes and dates are checked before anything is built", {
  padded <- data.frame(tag = c("A1", "A1", "A2", "A3"), occ = c("01", "03", "02", "10"))
  expect_identical(cohmix_histories(padded, id = "tag", occasion = "occ")$ch,
                   c("1010000000", "0100000000", "0000000001"))
  year <- as.integer(format(Sys.Date(), "%Y"))
  day <- function(...) data.frame(tag = c("A1", "A1", "A2"), day = c(...))
  cases <- list(
    # Only the row at fault is named, not the good ones.
    list(rec = transform(padded, occ = c("01", "x", "02", "10")), occasion = "occ",
         msg = "whole occasion numbers from 1 (3 or 03); 'x' is not one: row 2 of 'records'"),
    list(rec = data.frame(tag = c("A1", "A1", "A2"), occ = c(1, 2, 20240503)), occasion = "occ",
         msg = "holds occasion 20240503, beyond the 10000 occasions a study may have (a date typed as an occasion?): row 3"),
    list(rec = padded, occasion = "occ", nOcc = 1e9, msg = "'nOcc' must be a single whole number from 1 to 10000"),
    list(rec = day("2024-05-03", "24-06-10", "2024-05-20"), breaks = "month",
         msg = "not a date in the form 2024-06-01 ('24-06-10'): row 2"),
    list(rec = day("2024-05-03", "2024-06-10xyz", "2024-05-20/2024-05-21"), breaks = "month",
         msg = "not a date in the form 2024-06-01 ('2024-06-10xyz'): rows 2, 3"),
    list(rec = day("2024-05-03", "2024-02-30", "2024-05-20"), breaks = "month", msg = "('2024-02-30'): row 2"),
    list(rec = day("2024-05-03", "1799-12-31", "2024-05-20"), breaks = "month", msg = "dates before 1800 or after"),
    list(rec = day("2024-05-03", sprintf("%d-01-01", year + 2L), "2024-05-20"), breaks = "month",
         msg = sprintf("after %d (%d-01-01): a typing error?: row 2", year + 1L, year + 2L)),
    list(rec = day("1990-01-01", "2024-12-31", "2000-05-20"), breaks = "day",
         msg = "breaks = \"day\" from 1990-01-01 to 2024-12-31 makes 12784 occasions, more than the 10000"),
    list(rec = day("2024-05-03", "2024-06-10", "2024-05-20"), breaks = as.Date("2000-01-01") + 0:10001,
         msg = "'breaks' bound 10001 occasions, more than the 10000")
  )
  for (case in cases) {
    args <- list(case$rec, id = "tag")
    if (is.null(case$occasion)) args <- c(args, date = "day", list(breaks = case$breaks)) else args$occasion <- case$occasion
    if (!is.null(case$nOcc)) args$nOcc <- case$nOcc
    err <- tryCatch(do.call(cohmix_histories, args), error = conditionMessage)
    expect_match(err, case$msg, fixed = TRUE)
  }
})

test_that("errors on records read from a file name the file's lines, through subsets too", {
  path <- inp_file(c("tag,occ,day,sex", "A1,1,2024-05-03,F", "", "A2,2,24-06-10,M", "A3,20240503,2024-05-20,"), ".csv")
  rec <- read_captures(path)
  expect_error(cohmix_histories(rec, id = "tag", occasion = "occ"),
               sprintf("beyond the 10000 occasions .*: line 5 of %s", path))
  expect_error(cohmix_histories(rec, id = "tag", date = "day", breaks = "month"),
               sprintf("'24-06-10'\\): line 4 of %s", path))
  expect_error(cohmix_histories(rec[c(3, 1), ], id = "tag", date = "day", breaks = "month", groups = "sex"),
               sprintf("column 'sex' has NA: line 5 of %s", path))
  # A table built by hand counts its rows.
  expect_error(cohmix_histories(as.data.frame(as.list(rec)), id = "tag", occasion = "occ"), "row 3 of 'records'")
})

test_that("blank ids and groups are missing values, named by their rows", {
  rec <- data.frame(tag = c("A1", "A2", " ", "A3"), occ = c(1, 2, 1, 2), sex = c("F", "", "M", "M"),
                    dead = c(0, 2, 0, 0))
  expect_error(cohmix_histories(rec, id = "tag", occasion = "occ"),
               "column 'tag' has blank values, which are missing: row 3 of 'records'")
  rec$tag[[3]] <- "A4"
  expect_error(cohmix_histories(rec, id = "tag", occasion = "occ", groups = "sex"),
               "column 'sex' has blank values, which are missing: row 2 of 'records'")
  expect_error(cohmix_histories(transform(rec, sex = factor(sex)), id = "tag", occasion = "occ", groups = "sex"),
               "column 'sex' has blank values")
  expect_error(cohmix_histories(rec, id = "tag", occasion = "occ", removed = "dead"),
               "column 'dead' of 'removed' must be logical or 0/1: row 2 of 'records'")
})
