# The PNG files of the derived quantities.

test_that("both plots are written as PNG files", {
  d <- cohmix_data(read_inp(extdata("dipper.inp")))
  der <- cohmix_derived(cohmix_fit(d, trace = FALSE))
  dir <- file.path(tempdir(), "cohmix-plots")
  files <- cohmix_plots(der, dir, prefix = "dipper")
  expect_equal(basename(files), c("dipper-entry-exit.png", "dipper-abundance.png"))
  png_magic <- as.raw(c(0x89, 0x50, 0x4e, 0x47))
  for (f in files) {
    expect_true(file.exists(f))
    expect_equal(readBin(f, "raw", 4L), png_magic)
  }
  expect_error(cohmix_plot_abundance(list()), "cohmix_derived")
})
