test_that("cohmix_data pools histories within each group and sorts out losses", {
  d <- cohmix_data(c("0110", "1000", "0110", "1000", "0011", "0110"),
                   freq = c(1, 2, 3, -1, 1, -2))
  expect_s3_class(d, "cohmix_data")
  expect_identical(d$nOcc, 4L)
  expect_identical(d$R, 10L)
  g1 <- d$groups[[1]]
  expect_identical(g1$hist, matrix(c(0L, 1L, 1L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, 1L, 1L), 3, byrow = TRUE))
  expect_identical(g1$freq, c(4L, 2L, 1L))
  g2 <- d$groups[[2]]
  expect_identical(g2$hist, matrix(c(1L, 0L, 0L, 0L, 0L, 1L, 1L, 0L), 2, byrow = TRUE))
  expect_identical(g2$freq, c(1L, 2L))
  for (g in c(3, 5)) expect_identical(dim(d$groups[[g]]$hist), c(0L, 4L))
  expect_identical(d$groups[[4]]$entry, integer(0))
  expect_identical(d$ch$freq, c(4L, 2L, 1L, 1L, 2L))
  expect_identical(d$ch$group, c(1L, 1L, 1L, 2L, 2L))
  expect_output(print(d), "10 animals")

  # The three input forms give the same object.
  m <- matrix(c(0, 1, 1, 0, 1, 0, 0, 0), 2, byrow = TRUE)
  fromMatrix <- cohmix_data(m, freq = c(2, 1))
  expect_identical(fromMatrix, cohmix_data(c("0110", "1000"), freq = c(2, 1)))
  expect_identical(fromMatrix, cohmix_data(data.frame(ch = c("0110", "1000"), freq = c(2, 1))))
  expect_identical(cohmix_data(m == 1, freq = c(2, 1)), fromMatrix)
  expect_identical(cohmix_data("0110")$groups[[1]]$freq, 1L)
})

test_that("known entries go to group 4, 0-based, outside the superpopulation count", {
  d <- cohmix_data(c("0110", "0110", "0110", "1001"), freq = c(1, 2, 3, 1),
                   entry = c(2, 2, NA, 1))
  expect_identical(d$R, 3L)
  g4 <- d$groups[[4]]
  expect_identical(g4$entry, c(1L, 0L))
  expect_identical(g4$freq, c(3L, 1L))
  expect_identical(g4$hist[2, ], c(1L, 0L, 0L, 1L))
  expect_identical(d$groups[[1]]$freq, 3L)

  # Same history, different entry occasions: two rows.
  two <- cohmix_data(c("0110", "0110"), entry = c(1, 2))
  expect_identical(two$groups[[4]]$entry, c(0L, 1L))
  expect_identical(two$groups[[4]]$freq, c(1L, 1L))
})

test_that("a lone row of groups 2 to 5 gets a zero-frequency copy", {
  cases <- list(
    list(group = 2, args = list(freq = c(1, -3))),
    list(group = 3, args = list(left = c(FALSE, TRUE))),
    list(group = 4, args = list(entry = c(NA, 2))),
    list(group = 5, args = list(fixedEntry = c(FALSE, TRUE)))
  )
  for (case in cases) {
    d <- do.call(cohmix_data, c(list(c("1100", "0101")), case$args))
    g <- d$groups[[case$group]]
    expect_identical(nrow(g$hist), 2L, info = case$group)
    expect_identical(g$hist[1, ], c(0L, 1L, 0L, 1L), info = case$group)
    expect_identical(g$hist[2, ], g$hist[1, ], info = case$group)
    expect_identical(g$freq[[2]], 0L, info = case$group)
    if (case$group == 4) expect_identical(g$entry, c(1L, 1L))
    # Group 1 is never padded.
    expect_identical(nrow(d$groups[[1]]$hist), 1L)
    # The printed table shows the animals, not the padding.
    expect_identical(nrow(d$ch), 2L)
  }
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
    list(args = list(h, freq = c(0, 0)), msg = "no animals"),
    list(args = list(h, entry = c(3, NA)), msg = "'entry' of row 1 \\(3\\) is after its first capture \\(2\\)"),
    list(args = list(h, entry = c(0, NA)), msg = "'entry' must be whole occasions in 1..4"),
    list(args = list(h, entry = c(1.5, NA)), msg = "'entry' must be whole"),
    list(args = list(h, entry = 1), msg = "'entry' must be a numeric vector of length 2"),
    list(args = list(h, freq = c(-1, 1), entry = c(1, NA)), msg = "row 1 is marked as more than one"),
    list(args = list(h, left = c(TRUE, TRUE), fixedEntry = c(FALSE, TRUE)), msg = "row 2 is marked"),
    list(args = list(h, left = c(TRUE, NA)), msg = "'left' must be a logical vector"),
    list(args = list(data.frame(x = h)), msg = "needs a column 'ch'")
  )
  for (case in cases) {
    expect_error(do.call(cohmix_data, case$args), case$msg, info = case$msg)
  }
})
