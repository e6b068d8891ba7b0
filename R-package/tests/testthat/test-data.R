# The data object: groups (each its own superpopulation) and, within each,
# the five history kinds, pooled and unpadded.

kind <- function(d, k, g = 1) d$groups[[g]]$kinds[[k]]

test_that("cohmix_data pools histories within each kind and sorts out losses", {
  d <- cohmix_data(c("0110", "1000", "0110", "1000", "0011", "0110"),
                   freq = c(1, 2, 3, -1, 1, -2))
  expect_s3_class(d, "cohmix_data")
  expect_identical(d$nOcc, 4L)
  expect_identical(d$groups$all$R, 10L)
  expect_identical(kind(d, "ordinary")$hist, matrix(c(0L, 1L, 1L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, 1L, 1L), 3, byrow = TRUE))
  expect_identical(kind(d, "ordinary")$freq, c(4L, 2L, 1L))
  expect_identical(kind(d, "loss")$hist, matrix(c(1L, 0L, 0L, 0L, 0L, 1L, 1L, 0L), 2, byrow = TRUE))
  expect_identical(kind(d, "loss")$freq, c(1L, 2L))
  for (k in c("left", "fixedEntry")) expect_identical(dim(kind(d, k)$hist), c(0L, 4L))
  expect_identical(kind(d, "knownEntry")$entry, integer(0))
  expect_identical(d$histories$freq, c(4L, 2L, 1L, 1L, 2L))
  expect_identical(as.character(d$histories$kind), c(rep("ordinary", 3), "loss", "loss"))
  expect_output(print(d), "10 animals")

  # The three input forms give the same object.
  m <- matrix(c(0, 1, 1, 0, 1, 0, 0, 0), 2, byrow = TRUE)
  fromMatrix <- cohmix_data(m, freq = c(2, 1))
  expect_identical(fromMatrix, cohmix_data(c("0110", "1000"), freq = c(2, 1)))
  expect_identical(fromMatrix, cohmix_data(data.frame(ch = c("0110", "1000"), freq = c(2, 1))))
  expect_identical(cohmix_data(m == 1, freq = c(2, 1)), fromMatrix)
})

test_that("known entries are 1-based and outside the superpopulation count", {
  d <- cohmix_data(c("0110", "0110", "0110", "1001"), freq = c(1, 2, 3, 1), entry = c(2, 2, NA, 1))
  expect_identical(d$groups$all$R, 3L)
  expect_identical(kind(d, "knownEntry")$entry, c(2L, 1L))
  expect_identical(kind(d, "knownEntry")$freq, c(3L, 1L))
  # Same history, different entry occasions: two rows.
  two <- cohmix_data(c("0110", "0110"), entry = c(1, 2))
  expect_identical(kind(two, "knownEntry")$freq, c(1L, 1L))
})

test_that("groups come from MARK group columns, read per column, or from a data-frame column", {
  inp <- data.frame(ch = c("0110", "1100", "0011"), freq_1 = c(1, 0, 2), freq_2 = c(-1, 3, 0))
  d <- cohmix_data(inp, group_names = c("male", "female"))
  expect_identical(d$groupLevels, c("male", "female"))
  expect_identical(d$groupVar, "group")
  # "0110 1 -1": a release in group 1, a loss in group 2.
  expect_identical(kind(d, "ordinary", "male")$freq, c(1L, 2L))
  expect_identical(kind(d, "loss", "female")$hist, matrix(c(0L, 1L, 1L, 0L), 1))
  expect_identical(kind(d, "ordinary", "female")$freq, 3L)
  expect_identical(vapply(d$groups, function(g) g$R, 0L), c(male = 3L, female = 4L))
  expect_output(print(d), "group female: R = 4")

  csv <- data.frame(ch = c("0110", "1100", "0110"), sex = c("F", "M", "F"), stringsAsFactors = FALSE)
  bySex <- cohmix_data(csv, groups = "sex")
  expect_identical(bySex$groupVar, "sex")
  expect_identical(bySex$groupLevels, c("F", "M"))
  expect_identical(kind(bySex, "ordinary", "F")$freq, 2L)

  # The bundled dipper: 141 males and 153 females.
  dipper <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix")),
                        group_names = c("male", "female"))
  expect_identical(vapply(dipper$groups, function(g) g$R, 0L), c(male = 141L, female = 153L))

  expect_error(cohmix_data(inp, group_names = "one"), "'group_names' must be 2 distinct names")
  expect_error(cohmix_data(csv, groups = "age"), "'groups' names a column of 'x'; 'age' is not one")
  csv$sex[2] <- NA
  expect_error(cohmix_data(csv, groups = "sex"), "the grouping 'sex' has NA \\(row 2\\)")
  expect_error(cohmix_data(c("01", "10"), group_names = "a"), "'x' has none")
})

test_that("no animal caught is said as such", {
  empty <- data.frame(ch = character(0), freq = integer(0))
  expect_error(cohmix_data(empty), "no animal was caught")
})

test_that("cohmix_data rejects what the model cannot take", {
  h <- c("0110", "1000")
  cases <- list(
    list(args = list(c("0110", "0000", "0000")), msg = "2 capture histories without any capture \\(rows 2, 3\\)"),
    list(args = list(c("0110", "010")), msg = "element 2 has 3 occasions"),
    list(args = list(c("0110", "01x0")), msg = "other than 0 and 1"),
    list(args = list(matrix(c(0, 2, 1, 0), 2)), msg = "only 0 and 1"),
    list(args = list(matrix(c(0, NA, 1, 0), 2)), msg = "contains NA"),
    list(args = list(list(1, 2)), msg = "must be 0/1 history strings"),
    list(args = list(h, freq = 1), msg = "'freq' must be a numeric vector of length 2"),
    list(args = list(h, freq = c(1, NA)), msg = "'freq' contains NA"),
    list(args = list(h, freq = c(1, 1.5)), msg = "'freq' must be whole"),
    list(args = list(h, freq = c(0, 0)), msg = "holds no animal"),
    list(args = list(h, entry = c(3, NA)), msg = "'entry' of row 1 \\(3\\) is after its first capture \\(2\\)"),
    list(args = list(h, entry = c(0, NA)), msg = "'entry' must be whole occasions in 1..4"),
    list(args = list(h, entry = c(1.5, NA)), msg = "'entry' must be whole"),
    list(args = list(h, entry = 1), msg = "'entry' must be a numeric vector of length 2"),
    list(args = list(h, freq = c(-1, 1), entry = c(1, NA)), msg = "row 1 is marked as more than one"),
    list(args = list(h, left = c(TRUE, TRUE), fixedEntry = c(FALSE, TRUE)), msg = "row 2 is marked"),
    list(args = list(h, left = c(TRUE, NA)), msg = "'left' must be a logical vector"),
    list(args = list(data.frame(x = h)), msg = "needs a column 'ch'"),
    list(args = list(data.frame(ch = h, freq_1 = c(1, 1), freq_2 = c(NA, 0.5))),
         msg = "column 'freq_2' of 'x' must hold whole numbers of at most 2\\^31 - 1 without NA \\(rows 1, 2\\)"),
    list(args = list(read_ch_csv(inp_file(c("ch", "0110", "", "0000"), ".csv"))),
         msg = "1 capture history without any capture \\(line 4 of .*[.]csv\\)")
  )
  for (case in cases) {
    expect_error(do.call(cohmix_data, case$args), case$msg, info = case$msg)
  }
})
