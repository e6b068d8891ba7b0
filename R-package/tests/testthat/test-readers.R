caught_per_occasion <- function(ch, count) {
  m <- do.call(rbind, strsplit(ch, "")) == "1"
  as.vector(colSums(m * abs(count)))
}

test_that("bundled data sets read with the counts of their source note", {
  dipper <- read_inp(extdata("dipper.inp"), ngroups = 2)
  expect_identical(names(dipper), c("ch", "freq_1", "freq_2"))
  expect_identical(nrow(dipper), 294L)
  expect_identical(c(sum(dipper$freq_1), sum(dipper$freq_2)), c(141L, 153L))
  expect_identical(unique(nchar(dipper$ch)), 7L)
  birds <- dipper$freq_1 + dipper$freq_2
  expect_equal(caught_per_occasion(dipper$ch, birds), c(22, 60, 78, 80, 88, 98, 93))
  first <- regexpr("1", dipper$ch)
  expect_equal(as.vector(tapply(birds, factor(first, levels = 1:7), sum)),
               c(22, 49, 52, 45, 41, 46, 39))

  # The CSV holds the same birds; its sex column matches the group columns.
  dipperCsv <- read_ch_csv(extdata("dipper.csv"))
  expect_identical(nrow(dipperCsv), 294L)
  expect_identical(as.vector(table(dipperCsv$sex)[c("M", "F")]), c(141L, 153L))
  expect_identical(sort(dipperCsv$ch[dipperCsv$sex == "M"]), sort(rep(dipper$ch, dipper$freq_1)))
  expect_identical(sort(dipperCsv$ch[dipperCsv$sex == "F"]), sort(rep(dipper$ch, dipper$freq_2)))

  capsid <- read_inp(extdata("capsid.inp"))
  expect_identical(names(capsid), c("ch", "freq"))
  expect_identical(unique(nchar(capsid$ch)), 13L)
  expect_identical(sum(abs(capsid$freq)), 1189L)
  expect_identical(capsid$freq[capsid$freq < 0], rep(-1L, 7))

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
    "  \t ",
    "/* animal 2 */ 0110   1 -1 ;",
    "0011\t+3 0;",
    "/* a */ 1001 /* b */ 1 /* c */ 1 ; /* d",
    "*/",
    "/*/ a comment, not closed by its own slash */ 1111 0 -2;",
    "/**/1010 /* ** / * */ 4 0;"
  ))
  got <- read_inp(path, ngroups = 2)
  expect_identical(names(got), c("ch", "freq_1", "freq_2"))
  expect_identical(got$ch, c("1100", "0110", "0011", "1001", "1111", "1010"))
  # Signs belong to the column: record 2 is a release in group 1 and a loss in group 2.
  expect_identical(got$freq_1, c(2L, 1L, 3L, 1L, 0L, 4L))
  expect_identical(got$freq_2, c(1L, -1L, 0L, 1L, -2L, 0L))

  single <- read_inp(inp_file(c("101 4;", "011 -1;")))
  expect_identical(names(single), c("ch", "freq"))
  expect_identical(single$freq, c(4L, -1L))

  # CRLF line ends, and comments in any encoding (UTF-8, then a Latin-1 byte).
  crlf <- tempfile(fileext = ".inp")
  writeBin(charToRaw("/* two\r\n lines */\r\n1100 1 0;\r\n0110 0 1;\r\n"), crlf)
  expect_identical(read_inp(crlf, ngroups = 2)$freq_2, c(0L, 1L))
  enc <- tempfile(fileext = ".inp")
  writeLines(c("/* donn\u00e9es", " de Marzolin */ 1100 1;", "0110 2; /* caf\xe9 */", "1010 3; /* \xe9"),
             enc, useBytes = TRUE)
  expect_error(read_inp(enc), "line 4: comment '/\\*' is never closed")
  writeLines(c("/* donn\u00e9es", " de Marzolin */ 1100 1;", "0110 2; /* caf\xe9 */"), enc, useBytes = TRUE)
  expect_identical(read_inp(enc)$freq, c(1L, 2L))
})

test_that("malformed .inp files are rejected naming the file and the line", {
  cases <- list(
    list(lines = c("1100 1;", "110 1;"), line = 2, msg = "has 3 occasions, the first record (line 1) has 4"),
    list(lines = c("/* header", "   two lines */", "1100 1;", "/* a", " b */ 110 1;"), line = 5,
         msg = "has 3 occasions, the first record (line 3) has 4"),
    list(lines = c("1100 1;", "/* x */", "1120 1;"), line = 3, msg = "'1120' has characters other than 0 and 1"),
    list(lines = c("11.0 1;"), line = 1, msg = "other than 0 and 1"),
    list(lines = c("1100 1;", "0110 1"), line = 2, msg = "does not end with ';'"),
    list(lines = c("1100 one;"), line = 1, msg = "'one' is not a whole number"),
    list(lines = c("1100 1 1.5;"), ngroups = 2, line = 1, msg = "'1.5' is not a whole number"),
    list(lines = c("1100 1 0 x;"), ngroups = 2, line = 1, msg = "individual covariate 'x' is not a number"),
    list(lines = c("1100 1 0;"), ngroups = 3, line = 1, msg = "'ngroups' is 3, but the record has 2 columns"),
    list(lines = c("1100 1 0;", "0110 1;"), line = 2, msg = "1 column after the history, the first record (line 1) has 2"),
    list(lines = c("1100;"), line = 1, msg = "at least one frequency"),
    list(lines = c("1100 1;", " ;"), line = 2, msg = "at least one frequency"),
    list(lines = c("1100 1; 0110 1;"), line = 1, msg = "unexpected text '0110 1;' after ';'"),
    list(lines = c("1100 3000000000;"), line = 1, msg = "'3000000000' too large"),
    list(lines = c("1100 1 0;", "0110 1 -99999999999;"), line = 2, msg = "'-99999999999' too large"),
    # Comment faults.
    list(lines = c("1100 1;", "/* never closed", "0110 1;"), line = 2, msg = "never closed"),
    list(lines = c("/* closed */ 1100 1;", "/* a", "*/", "0110 1; /* open", "", "1010 1;"), line = 4,
         msg = "never closed"),
    list(lines = c("1100 1; /*/"), line = 1, msg = "never closed"),
    list(lines = c("1100 1; */"), line = 1, msg = "without an opening"),
    list(lines = c("/* a", "", "*/ 1100 1; */"), line = 3, msg = "without an opening"),
    list(lines = c("/* comments /* do not nest */ 1100 1;", "*/"), line = 2, msg = "without an opening"),
    # The first faulty line is reported, and on it the first fault.
    list(lines = c("1100 1;", "0111 1", "1100 x;"), line = 2, msg = "does not end with ';'"),
    list(lines = c("1100 1 0;", "110 1;"), line = 2, msg = "has 3 occasions"),
    list(lines = c("1100 1;", "11a x;"), line = 2, msg = "other than 0 and 1")
  )
  for (case in cases) {
    path <- inp_file(case$lines)
    err <- tryCatch(read_inp(path, ngroups = case$ngroups), error = conditionMessage)
    expect_true(grepl(path, err, fixed = TRUE), info = err)
    expect_true(grepl(sprintf("line %d:", case$line), err, fixed = TRUE), info = err)
    expect_true(grepl(case$msg, err, fixed = TRUE), info = err)
  }
  expect_error(read_inp(inp_file(c("/* only a comment */", ""))), "no capture history records")
  expect_error(read_inp(inp_file(character(0))), "no capture history records")
  expect_error(read_inp(file.path(tempdir(), "no-such-file.inp")), "does not exist")
})

test_that("comments are stripped as a line-by-line scan would strip them", {
  # The straightforward scan: inside a comment look for "*/", outside for "/*".
  scan_lines <- function(lines) {
    inComment <- FALSE
    openedAt <- 0L
    out <- character(length(lines))
    for (i in seq_along(lines)) {
      s <- lines[[i]]
      kept <- ""
      repeat {
        if (inComment) {
          end <- regexpr("*/", s, fixed = TRUE)
          if (end < 0L) break
          s <- substring(s, end + 2L)
          inComment <- FALSE
        }
        start <- regexpr("/*", s, fixed = TRUE)
        if (start < 0L) {
          kept <- paste0(kept, s)
          break
        }
        kept <- paste0(kept, substring(s, 1L, start - 1L), " ")
        s <- substring(s, start + 2L)
        inComment <- TRUE
        openedAt <- i
      }
      if (grepl("*/", kept, fixed = TRUE)) return(sprintf("line %d: '*/' without an opening '/*'", i))
      out[[i]] <- kept
    }
    if (inComment) return(sprintf("line %d: comment '/*' is never closed", openedAt))
    out
  }
  fail <- function(line, what) stop(sprintf("line %d: %s", line, what), call. = FALSE)
  pieces <- c("/*", "*/", "*", "/", "/*/", "**/", "a", " ", "01")
  set.seed(41)
  for (k in 1:1500) {
    lines <- vapply(seq_len(sample.int(6L, 1L)), function(i) {
      paste(sample(pieces, sample(0:6, 1L), replace = TRUE), collapse = "")
    }, "")
    want <- scan_lines(lines)
    got <- tryCatch(.strip_block_comments(lines, fail), error = conditionMessage)
    if (!identical(got, want)) break
  }
  # The first disagreement, if any, with its lines.
  expect_identical(got, want, info = paste(lines, collapse = "\\n"))
})

test_that("CSV and data frame input are checked the same way", {
  df <- read_inp(data.frame(ch = c("0110", "1000"), freq = c(2, -1)))
  expect_identical(df$ch, c("0110", "1000"))
  expect_identical(df$freq, c(2L, -1L))

  noFreq <- read_ch_csv(inp_file(c("ch,sex,mass", "0110,F,61.5", "0011,M,70"), ".csv"))
  expect_identical(noFreq$ch, c("0110", "0011"))
  expect_identical(noFreq$freq, c(1L, 1L))
  expect_identical(noFreq$sex, c("F", "M"))
  expect_identical(noFreq$mass, c(61.5, 70))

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

test_that("read_inp reads the columns after the groups as individual covariates", {
  lines <- c("/* males, females, mass */", "1111110 1 0 23 ;", "0110000 0 1 19.5 ;", "0000011 0 -1 -2e-1 ;")
  got <- read_inp(inp_file(lines), ngroups = 2, covariate_names = "mass")
  expect_identical(names(got), c("ch", "freq_1", "freq_2", "mass"))
  expect_identical(got$freq_1, c(1L, 0L, 0L))
  expect_identical(got$freq_2, c(0L, 1L, -1L))
  expect_identical(got$mass, c(23, 19.5, -0.2))
  expect_identical(attr(got, "covariates"), "mass")
  expect_identical(names(read_inp(inp_file(lines[2:3]), ngroups = 2)), c("ch", "freq_1", "freq_2", "cov_1"))

  # Without ngroups: whole numbers are read as groups, and it is said; a
  # decimal after the first column stops the reader with what to pass.
  expect_message(three <- read_inp(inp_file(lines[2])), "3 group frequencies; if some are individual covariates")
  expect_identical(ncol(three), 4L)
  err <- tryCatch(read_inp(inp_file(lines[2:3])), error = conditionMessage)
  expect_match(err, "column 3 holds '19.5' (line 2)", fixed = TRUE)
  expect_match(err, "ngroups = 2 reads columns 1-2 as group frequencies", fixed = TRUE)
  expect_silent(read_inp(inp_file("0110 2 ;")))
  expect_error(read_inp(inp_file(lines[2:3]), ngroups = 2, covariate_names = c("a", "b")), "1 distinct names")
  expect_error(read_inp(inp_file(lines[2:3]), ngroups = 0), "'ngroups' must be a single whole number >= 1")
})

test_that("write_inp writes what read_inp reads back", {
  path <- tempfile(fileext = ".inp")
  birds <- read_inp(extdata("dipper.inp"), ngroups = 2)
  write_inp(birds, path)
  expect_identical(read_inp(path, ngroups = 2), birds)

  withMass <- read_inp(inp_file(c("1100 1 0 0.1 ;", "0110 0 -2 23 ;")), ngroups = 2, covariate_names = "mass")
  write_inp(withMass, path)
  expect_identical(read_inp(path, ngroups = 2, covariate_names = "mass"), withMass)

  # From the data object: groups become columns, losses negative counts.
  d <- cohmix_data(data.frame(ch = c("110", "011", "110", "100"), freq = c(2, -1, 1, 3),
                              sex = c("F", "F", "M", "M")), groups = "sex")
  write_inp(d, path)
  back <- cohmix_data(read_inp(path, ngroups = 2), group_names = c("F", "M"))
  expect_identical(back$histories[c("ch", "freq", "kind")], d$histories[c("ch", "freq", "kind")])
  expect_identical(as.character(back$histories$group), as.character(d$histories$group))
  expect_match(readLines(path, n = 1L), "group columns (sex): F, M", fixed = TRUE)
  expect_error(write_inp(cohmix_data(c("110", "011"), left = c(TRUE, FALSE)), path),
               "left after last capture histories")
})

test_that("read_ch_csv detects the separator, keeps text as text and names the right line", {
  seps <- list(comma = ",", semicolon = ";", tab = "\t")
  for (nm in names(seps)) {
    s <- seps[[nm]]
    path <- inp_file(c(paste("ch", "sex", "mass", sep = s), paste("0110", "F", "1.5", sep = s),
                       paste("0011", "F", "2", sep = s)), ".csv")
    got <- read_ch_csv(path)
    expect_identical(got$ch, c("0110", "0011"), info = nm)
    # A sex column of only "F" is text, not FALSE.
    expect_identical(got$sex, c("F", "F"), info = nm)
    expect_identical(got$mass, c(1.5, 2), info = nm)
  }
  # Line numbers count blank lines and the lines of a quoted field.
  cases <- list(
    list(lines = c("ch,freq", "", "0110,1", "", "", "01a0,1"), msg = "line 6: capture history '01a0'"),
    list(lines = c("ch,note", "0110,\"two", "lines\"", "011,x"), msg = "line 4: capture history '011' has 3"),
    list(lines = c("", "ch;freq", "0110;1", "0110;x"), msg = "line 4: frequency 'x'"),
    list(lines = c("ch,sex", "", "0110,F", "", "0011,F,extra"), msg = "line 5: 3 fields, the header (line 1) has 2")
  )
  for (case in cases) {
    path <- inp_file(case$lines, ".csv")
    err <- tryCatch(read_ch_csv(path), error = conditionMessage)
    expect_match(err, path, fixed = TRUE)
    expect_match(err, case$msg, fixed = TRUE)
  }
  path <- inp_file(c("ch,site,ring", "0110,\"Marzolin; east\",00123", "0011,TRUE,10456"), ".csv")
  got <- read_ch_csv(path)
  expect_identical(got$site, c("Marzolin; east", "TRUE"))
  # A leading zero makes a code, kept as text.
  expect_identical(got$ring, c("00123", "10456"))

  # A Latin-1 byte: named with its line; read when the encoding is given.
  latin <- tempfile(fileext = ".csv")
  writeLines(c("ch,site", "0110,north", "0011,for\xeat"), latin, useBytes = TRUE)
  expect_error(read_ch_csv(latin), sprintf("%s, line 3: not valid UTF-8", latin), fixed = TRUE)
  expect_identical(read_ch_csv(latin, encoding = "latin1")$site, c("north", "for\u00eat"))
  expect_error(read_ch_csv(latin, sep = "|"), "'sep' must be one of")
})

test_that("write_inp does not drop a grouping column silently", {
  byRow <- data.frame(ch = c("110", "011"), freq = 1L, sex = c("F", "M"))
  path <- tempfile(fileext = ".inp")
  expect_error(write_inp(byRow, path), "column 'sex' of 'data' has no place in a .inp file; .*groups = \"sex\"")
  write_inp(cohmix_data(byRow, groups = "sex"), path)
  expect_identical(read_inp(path, ngroups = 2)$freq_2, c(0L, 1L))
})

test_that("a column becomes numbers only where reading it so loses nothing", {
  # One column per case: the values in the file, and what the reader gives.
  cases <- list(
    list(x = c("1", "20", "-3"), want = c(1L, 20L, -3L)),
    list(x = c("1.5", "2", ".5"), want = c(1.5, 2, 0.5)),
    list(x = c("123456789012345", "1"), want = c(123456789012345, 1)),
    list(x = c("", "3"), want = c(NA, 3L)),
    list(x = c("TRUE", "false"), want = c(TRUE, FALSE)),
    # Codes, kept as text: tags of 17 digits (a double holds no such
    # number exactly), exponent and hexadecimal forms, leading zeros, and
    # two texts of one number.
    list(x = c("12345678901234567", "12345678901234568"), want = c("12345678901234567", "12345678901234568")),
    list(x = c("1e3", "1000"), want = c("1e3", "1000")),
    list(x = c("1e3", "26"), want = c("1e3", "26")),
    list(x = c("0x1A", "26"), want = c("0x1A", "26")),
    list(x = c("007", "12"), want = c("007", "12")),
    list(x = c("1.5", "1.50"), want = c("1.5", "1.50")),
    list(x = c("Inf", "1"), want = c("Inf", "1")),
    list(x = c("F", "F"), want = c("F", "F"))
  )
  for (case in cases) {
    path <- inp_file(c("ch,x", paste0("0110,", case$x)), ".csv")
    expect_identical(read_ch_csv(path)$x, case$want, info = paste(case$x, collapse = " "))
    expect_identical(read_captures(path)$x, case$want, info = paste(case$x, collapse = " "))
  }
  # Columns named in 'id' stay text whatever they hold.
  path <- inp_file(c("tag,occ", "101,1", "20,2"), ".csv")
  expect_identical(read_captures(path, id = "tag")$tag, c("101", "20"))
  expect_identical(read_captures(path, id = "tag")$occ, c(1L, 2L))
  expect_error(read_captures(path, id = "ring"), "'id' names the column 'ring', which the file does not have")
})

test_that("the delimited reader reads quoted, CR LF, compressed and marked files as plain ones", {
  plain <- read_captures(inp_file(c("tag,occ,note", "A1,1,x", "A2,2,", "A3,3,y z"), ".csv"))
  expect_identical(plain$note, c("x", NA, "y z"))
  expect_identical(attr(plain, "line"), 2:4)
  same <- function(path) {
    got <- read_captures(path)
    expect_identical(unclass(got)[names(plain)], unclass(plain)[names(plain)], info = path)
  }
  # Every field quoted, as write.csv() writes them.
  same(inp_file(c("\"tag\",\"occ\",\"note\"", "\"A1\",1,\"x\"", "\"A2\",2,\"\"", "\"A3\",3,\"y z\""), ".csv"))
  # CR LF line ends, and a UTF-8 byte-order mark before the header.
  crlf <- tempfile(fileext = ".csv")
  writeBin(charToRaw("\xef\xbb\xbftag,occ,note\r\nA1,1,x\r\nA2,2,\r\nA3,3,y z\r\n"), crlf)
  same(crlf)
  # A gzip-compressed file.
  gz <- tempfile(fileext = ".csv.gz")
  con <- gzfile(gz, "w")
  writeLines(c("tag,occ,note", "A1,1,x", "A2,2,", "A3,3,y z"), con)
  close(con)
  same(gz)
  # Trailing separators (a spreadsheet's empty last column) move nothing.
  trailing <- read_captures(inp_file(c("tag,occ,", "A1,1,", "A2,2,"), ".csv"))
  expect_identical(trailing$occ, c(1L, 2L))
  expect_true(all(is.na(trailing[[3]])))
  # The row names are the file lines: they follow the rows through a subset.
  rec <- read_captures(inp_file(c("tag,occ", "", "A1,1", "\"A2\",\"two", "lines\"", "A3,3"), ".csv"))
  expect_identical(attr(rec, "line"), c(3L, 4L, 6L))
  expect_identical(rownames(rec[c(3, 1), ]), c("6", "3"))
})

test_that("the delimited reader names the line of every fault in the file's layout", {
  nul <- tempfile(fileext = ".csv")
  writeBin(c(charToRaw("ch,sex\n0110,F\n0011,"), as.raw(0), charToRaw("M\n")), nul)
  cases <- list(
    list(path = inp_file(c("ch,sex", "0110,F", "0011,\"M", "1100,F"), ".csv"), msg = "line 3: a quoted field is not closed"),
    list(path = inp_file(c("ch,sex,sex", "0110,F,M"), ".csv"), msg = "line 1: the header names the column 'sex' twice"),
    list(path = inp_file(c("ch,sex", "0110,\"F,M\"", "0011,F,M"), ".csv"), msg = "line 3: 3 fields, the header (line 1) has 2"),
    list(path = nul, msg = "line 3: holds a NUL byte")
  )
  for (case in cases) {
    err <- tryCatch(read_ch_csv(case$path), error = conditionMessage)
    expect_match(err, case$path, fixed = TRUE)
    expect_match(err, case$msg, fixed = TRUE)
  }
})

test_that("write_inp refuses counts read_inp cannot read back, and never offers an id as the grouping", {
  path <- tempfile(fileext = ".inp")
  big <- data.frame(ch = c("1100", "0110"), freq_1 = c(1, 5), freq_2 = c(2, 3e9))
  expect_error(write_inp(big, path), "row 2 of 'data': the count 3000000000 in column 'freq_2' is more than")
  expect_false(file.exists(path))

  # As cohmix_histories() returns them: the id column is named, the sex
  # column is the grouping.
  rec <- data.frame(ring = c("A1", "A1", "A2", "A3", "A3"), occ = c(1, 3, 2, 1, 2), sex = c("F", "F", "M", "F", "F"))
  h <- cohmix_histories(rec, id = "ring", occasion = "occ", groups = "sex")
  err <- tryCatch(write_inp(h, path), error = conditionMessage)
  expect_match(err, "groups = \"sex\"", fixed = TRUE)
  expect_match(err, "drop 'ring', which identifies the animals", fixed = TRUE)
  # Without the mark, a column with a value per row beside one whose values
  # repeat is taken for the id.
  attr(h, "id") <- NULL
  expect_identical(tryCatch(write_inp(h, path), error = conditionMessage), err)
})
