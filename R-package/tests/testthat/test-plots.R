# Plots draw on the current device and leave it as they found it; files
# are written only by cohmix_write_plots().

bySex <- cohmix_fit(cohmix_data(dipper, groups = "sex"),
                    model = list(Phi = ~sex, p = ~time, pent = ~time, N = ~sex))

# Runs `draw` on a fresh file device and returns what it changed.
on_device <- function(draw) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  dev <- grDevices::dev.cur()
  before <- graphics::par("mfrow", "mar", "oma")
  draw()
  list(dev = grDevices::dev.cur() == dev, par = identical(graphics::par("mfrow", "mar", "oma"), before))
}

test_that("every plot draws on the current device and restores its layout", {
  der <- cohmix_derived(bySex)
  post <- cohmix_posterior(bySex)
  draws <- list(
    abundance = function() cohmix_plot_abundance(der),
    `one group` = function() cohmix_plot_abundance(der, groups = "total", main = "total"),
    `from the fit` = function() cohmix_plot_abundance(bySex),
    parameters = function() plot(bySex),
    pent = function() plot(bySex, parameters = "pent"),
    `entry x exit` = function() cohmix_plot_entry_exit(post, "M"))
  for (nm in names(draws)) {
    got <- on_device(draws[[nm]])
    expect_true(got$dev, info = nm)
    expect_true(got$par, info = nm)
  }
})

test_that("fixed cells and cells on the boundary are drawn, not as estimates", {
  # The voles' entries are 0 on many nights: those pent sit on the boundary.
  fit <- cohmix_fit(cohmix_data(meadow_voles), fixed = list(p = data.frame(time = 30, value = 0.9)))
  expect_true(all(c("fixed", "boundary") %in% fit$reals$note))
  expect_true(on_device(function() plot(fit))$dev)
})

test_that("cohmix_write_plots writes PNG files and leaves the current device alone", {
  skip_if_not(isTRUE(capabilities("png")) || isTRUE(capabilities("cairo")), "no PNG device")
  dir <- file.path(tempdir(), "cohmix-write-plots")
  grDevices::pdf(NULL)
  dev <- grDevices::dev.cur()
  files <- cohmix_write_plots(bySex, dir, "dipper")
  expect_identical(grDevices::dev.cur(), dev)
  grDevices::dev.off()
  expect_identical(basename(files), paste0("dipper-", c("parameters", "abundance", "entry-exit-F", "entry-exit-M"),
                                           ".png"))
  for (f in files) expect_identical(readBin(f, "raw", 4L), as.raw(c(0x89, 0x50, 0x4e, 0x47)))
})

test_that("plot arguments are checked", {
  expect_error(cohmix_plot_abundance(list()), "cohmix_derived or cohmix_fit")
  expect_error(cohmix_plot_abundance(bySex, groups = "X"), "'groups' must be among")
  expect_error(plot(bySex, parameters = "N"), "'parameters'")
  expect_error(cohmix_plot_entry_exit(bySex, group = 3), "'group' must be one of the groups")
  expect_error(cohmix_write_plots(list(), tempdir()), "'fit' must be a cohmix_fit")
})

test_that("a fit with f draws f in place of pent, and refuses pent", {
  fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, f = ~time, N = ~1))
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(fit), fit)
  expect_error(plot(fit, "pent"), "'parameters' must be among \"Phi\", \"p\", \"f\"")
})
