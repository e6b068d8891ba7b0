caught_per_occasion <- function(df) {
  m <- do.call(rbind, strsplit(df$ch, "")) == "1"
  as.vector(colSums(m * abs(df$freq)))
}

test_that("bundled data sets read with the counts of their source note", {
  dipper <- read_inp(extdata("dipper.inp"))
  expect_identical(names(dipper), c("ch", "freq", "freq_1", "freq_2"))
  expect_identical(sum(dipper$freq), 294L)
  expect_identical(c(sum(dipper$freq_1), sum(dipper$freq_2)), c(141L, 153L))
  expect_identical(unique(nchar(dipper$ch)), 7L)
  expect_equal(caught_per_occasion(dipper), c(22, 60, 78, 80, 88, 98, 93))
  first <- regexpr("1", dipper$ch)
  expect_equal(as.vector(tapply(dipper$freq, factor(first, levels = 1:7), sum)),
               c(22, 49, 52, 45, 41, 46, 39))

  dipperCsv <- read_ch_csv(extdata("dipper.csv"))
  expect_identical(nrow(dipperCsv), 294L)
  expect_identical(as.vector(table(dipperCsv$sex)[c("M", "F")]), c(141L, 153L))
  expect_identical(sort(dipperCsv$ch), sort(rep(dipper$ch, dipper$freq)))

  capsid <- read_inp(extdata("capsid.inp"))
  expect_identical(names(capsid), c("ch", "freq"))
  expect_identical(unique(nchar(capsid$ch)), 13L)
  expect_identical(sum(abs(capsid$freq)), 1189L)
  expect_identical(sum(-capsid$freq[capsid$freq < 0]), 7L)

  voles <- read_ch_csv(extdata("meadow_voles.csv"))
  expect_identical(unique(nchar(voles$ch)), 30L)
  expect_identical(sum(abs(voles$freq)), 171L)
  expect_identical(sum(-voles$freq[voles$freq < 0]), 10L)

  note <- readLines(extdata("SOURCES.txt"))
  expect_true(any(grepl("dipper", note, ignore.case = TRUE)))
})

test_that("read_inp handles comments, signs, spacing and group columns", {
  path <- inp_file(c(
    "/* a header comment",
    "   over two lines */",
    "1100 2 1;  /* trailing comment */",
    "",
    "/* animal 2 */ 0110   0 -1 ;",
    "0011\t+3 0;",
    "/* a */ 1001 /* b */ 1 /* c */ 1 ; /* d",
    "*/"
  ))
  got <- read_inp(path)
  expect_identical(got$ch, c("1100", "0110", "0011", "1001"))
  expect_identical(got$freq, c(3L, -1L, 3L, 2L))
  expect_identical(got$freq_1, c(2L, 0L, 3L, 1L))
  expect_identical(got$freq_2, c(1L, -1L, 0L, 1L))

  single <- read_inp(inp_file(c("101 4;", "011 -1;")))
  expect_identical(names(single), c("ch", "freq"))
  expect_identical(single$freq, c(4L, -1L))
})

test_that("malformed .inp files are rejected naming the file and the line", {
  cases <- list(
    list(lines = c("1100 1;", "110 1;"), line = 2, msg = "has 3 occasions"),
    list(lines = c("1100 1;", "/* x */", "1120 1;"), line = 3, msg = "other than 0 and 1"),
    list(lines = c("11.0 1;"), line = 1, msg = "other than 0 and 1"),
    list(lines = c("1100 1;", "0110 1"), line = 2, msg = "does not end with ';'"),
    list(lines = c("1100 one;"), line = 1, msg = "'one' is not a whole number"),
    list(lines = c("1100 1.5;"), line = 1, msg = "'1.5' is not a whole number"),
    list(lines = c("1100 1 0;", "0110 1;"), line = 2, msg = "1 frequency columns"),
    list(lines = c("1100;"), line = 1, msg = "at least one frequency"),
    list(lines = c("1100 1; 0110 1;"), line = 1, msg = "after ';'"),
    list(lines = c("1100 1;", "/* never closed", "0110 1;"), line = 2, msg = "never closed"),
    list(lines = c("1100 1; */"), line = 1, msg = "without an opening"),
    list(lines = c("1100 -1 2;"), line = 1, msg = "mix losses")
  )
  for (case in cases) {
    path <- inp_file(case$lines)
    err <- tryCatch(read_inp(path), error = conditionMessage)
    expect_true(grepl(path, err, fixed = TRUE), info = err)
    expect_true(grepl(sprintf("line %d:", case$line), err, fixed = TRUE), info = err)
    expect_true(grepl(case$msg, err, fixed = TRUE), info = err)
  }
  expect_error(read_inp(inp_file(c("/* only a comment */", ""))), "no capture history records")
  expect_error(read_inp(file.path(tempdir(), "no-such-file.inp")), "does not exist")
})

test_that("CSV and data frame input are checked the same way", {
  df <- read_inp(data.frame(ch = c("0110", "1000"), freq = c(2, -1)))
  expect_identical(df$ch, c("0110", "1000"))
  expect_identical(df$freq, c(2L, -1L))

  noFreq <- read_ch_csv(inp_file(c("ch,sex", "0110,F", "0011,M"), ".csv"))
  expect_identical(noFreq$ch, c("0110", "0011"))
  expect_identical(noFreq$freq, c(1L, 1L))

  csvCases <- list(
    list(lines = c("ch,freq", "0110,1", "011,1"), msg = "line 3: capture history '011' has 3 occasions"),
    list(lines = c("ch,freq", "01a0,1"), msg = "line 2: capture history '01a0'"),
    list(lines = c("ch,freq", "0110,x"), msg = "line 2: frequency 'x' is not a whole number"),
    list(lines = c("h,freq", "0110,1"), msg = "no column 'ch'")
  )
  for (case in csvCases) {
    path <- inp_file(case$lines, ".csv")
    err <- tryCatch(read_ch_csv(path), error = conditionMessage)
    expect_true(grepl(path, err, fixed = TRUE), info = err)
    expect_true(grepl(case$msg, err, fixed = TRUE), info = err)
  }
  expect_error(read_inp(data.frame(ch = c("0110", "1000"), freq = c(1, 0.5))), "row 2")
  expect_error(read_inp(data.frame(ch = c("0110", "10"), freq = 1)), "row 2")
  expect_error(read_inp(data.frame(ch = "0110")), "columns 'ch' and 'freq'")
})
