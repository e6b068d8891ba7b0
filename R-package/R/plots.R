# Plots of the derived quantities, written as PNG files.

# Open a PNG device: cairo where R has it (no X server needed), else the
# default PNG device. Returns FALSE with a warning when no PNG device can be
# opened, so that a fit is never lost to a missing graphics library.
.open_png <- function(file, width, height) {
  opened <- FALSE
  if (isTRUE(capabilities("cairo"))) {
    opened <- tryCatch({
      grDevices::png(file, width = width, height = height, res = 110, type = "cairo")
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
  }
  if (!opened && isTRUE(capabilities("png"))) {
    opened <- tryCatch({
      grDevices::png(file, width = width, height = height, res = 110)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
  }
  if (!opened) warning(sprintf("no PNG device available; '%s' not written", file), call. = FALSE)
  opened
}

#' Heatmap of the entry x exit table
#'
#' @param derived a `cohmix_derived` object.
#' @param file PNG file to write; `NULL` draws on the current device.
#' @return the file name (invisibly), or `NULL` when nothing was written.
cohmix_plot_entry_exit <- function(derived, file = NULL, main = "Expected animals by entry and exit occasion") {
  if (!inherits(derived, "cohmix_derived")) stop("'derived' must be a cohmix_derived object", call. = FALSE)
  if (!is.null(file)) {
    if (!.open_png(file, 800, 700)) return(invisible(NULL))
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  tab <- derived$entryExitN
  n <- nrow(tab)
  z <- tab
  z[lower.tri(z)] <- NA
  cols <- grDevices::hcl.colors(64, "YlOrRd", rev = TRUE)
  op <- graphics::par(mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(op), add = TRUE, after = FALSE)
  # image() puts its first index on the x axis: entry across, exit up.
  graphics::image(seq_len(n), seq_len(n), z, col = cols, xlab = "entry occasion",
                  ylab = "exit occasion (last present)", main = main, axes = FALSE)
  graphics::axis(1, at = seq_len(n))
  graphics::axis(2, at = seq_len(n), las = 1)
  graphics::box()
  up <- which(!lower.tri(tab), arr.ind = TRUE)
  dark <- tab[up] > 0.6 * max(tab[up], na.rm = TRUE)
  graphics::text(up[, 1], up[, 2], formatC(tab[up], format = "f", digits = 1), cex = 0.8,
                 col = ifelse(dark, "white", "black"))
  invisible(file)
}

#' Abundance per occasion with a 95% band
#'
#' @inheritParams cohmix_plot_entry_exit
cohmix_plot_abundance <- function(derived, file = NULL, main = "Abundance per occasion") {
  if (!inherits(derived, "cohmix_derived")) stop("'derived' must be a cohmix_derived object", call. = FALSE)
  if (!is.null(file)) {
    if (!.open_png(file, 800, 600)) return(invisible(NULL))
    on.exit(grDevices::dev.off(), add = TRUE)
  }
  a <- derived$abundance
  band <- is.finite(a$lcl) & is.finite(a$ucl)
  ylim <- range(0, a$estimate, a$ucl[band], finite = TRUE)
  graphics::plot(a$occasion, a$estimate, type = "n", ylim = ylim, xlab = "occasion",
                 ylab = "animals present", main = main, xaxt = "n", las = 1)
  graphics::axis(1, at = a$occasion)
  if (any(band)) {
    graphics::polygon(c(a$occasion[band], rev(a$occasion[band])), c(a$lcl[band], rev(a$ucl[band])),
                      col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
  }
  graphics::lines(a$occasion, a$estimate, lwd = 2, col = "steelblue4")
  graphics::points(a$occasion, a$estimate, pch = 19, col = "steelblue4")
  graphics::legend("topleft", bty = "n", legend = c("estimate", "95% interval"),
                   lwd = c(2, 10), col = c("steelblue4", grDevices::adjustcolor("steelblue", 0.3)))
  invisible(file)
}

#' Write both plots of a derived object into a directory
#'
#' @param derived a `cohmix_derived` object.
#' @param dir output directory (created when missing).
#' @param prefix file name prefix.
#' @return the paths of the files written.
cohmix_plots <- function(derived, dir = "out", prefix = "cohmix") {
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  files <- file.path(dir, paste0(prefix, c("-entry-exit.png", "-abundance.png")))
  a <- cohmix_plot_entry_exit(derived, files[1])
  b <- cohmix_plot_abundance(derived, files[2])
  unlist(c(a, b))
}
