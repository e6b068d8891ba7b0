# Plots of fits and of their derived abundance. Every plot function draws on
# the current device, as base graphics do; writing image files is the
# separate, explicit step of cohmix_write_plots().

#' Abundance per occasion: expected, realised and caught
#'
#' Draws, for each group (and their total), the expected number present
#' \eqn{N_t} with its confidence band, the realised number present with its
#' interval, and the number of animals caught at each occasion, on the
#' current device (one panel per group).
#'
#' @param x a `cohmix_derived` object, or a `cohmix_fit` (then
#'   [cohmix_derived()] is called on it).
#' @param groups the groups to draw (labels, as in `x$expected$group`);
#'   default all, the total included.
#' @param main title; default names the data set and the model.
#' @param ... graphical parameters passed to [plot.default()] for each panel.
#' @return `x`, invisibly.
#' @seealso [cohmix_write_plots()] to write the plots to PNG files.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
#' cohmix_plot_abundance(cohmix_derived(fit))
#' @export
cohmix_plot_abundance <- function(x, groups = NULL, main = NULL, ...) {
  if (inherits(x, "cohmix_fit")) x <- cohmix_derived(x)
  if (!inherits(x, "cohmix_derived")) stop("'x' must be a cohmix_derived or cohmix_fit object", call. = FALSE)
  if (is.null(x$expected)) stop(sprintf("no abundance to draw: %s", x$conditional), call. = FALSE)
  .check_title(main)
  all <- levels(x$expected$group)
  if (is.null(groups)) groups <- all
  if (!is.character(groups) || !length(groups) || !all(groups %in% all)) {
    stop(sprintf("'groups' must be among %s", paste(sQuote(all, FALSE), collapse = ", ")), call. = FALSE)
  }
  if (is.null(main)) main <- sprintf("%s: %s", x$data, x$model)
  many <- length(groups) > 1L
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  if (many) {
    nc <- ceiling(sqrt(length(groups)))
    graphics::par(mfrow = c(ceiling(length(groups) / nc), nc), oma = c(0, 0, 2.5, 0))
  }
  cols <- c(expected = "steelblue4", band = grDevices::adjustcolor("steelblue", 0.25), realised = "darkorange3",
            caught = "grey45")
  for (g in groups) {
    e <- x$expected[x$expected$group == g, ]
    r <- if (!is.null(x$realised)) x$realised[x$realised$group == g, ] else NULL
    n <- x$caught[x$caught$group == g, ]
    ylim <- range(0, e$estimate, e$ucl, r$estimate, r$ucl, n$caught, finite = TRUE)
    first <- g == groups[[1]]
    # Headroom for the legend above the data of the first panel.
    if (first) ylim[2] <- ylim[2] * 1.3
    title <- if (many) paste(g) else main
    # Occasions at their numbers; the axis names them.
    e$occasion <- as.integer(e$occasion)
    graphics::plot(e$occasion, e$estimate, type = "n", ylim = ylim, xlab = "occasion", ylab = "animals",
                   main = title, xaxt = "n", las = 1, ...)
    .occasion_axis(e$occasion, levels(x$expected$occasion))
    band <- is.finite(e$lcl) & is.finite(e$ucl)
    if (any(band)) {
      graphics::polygon(c(e$occasion[band], rev(e$occasion[band])), c(e$lcl[band], rev(e$ucl[band])),
                        col = cols[["band"]], border = NA)
    }
    graphics::lines(e$occasion, e$estimate, lwd = 2, col = cols[["expected"]])
    graphics::points(as.integer(n$occasion), n$caught, pch = 17, col = cols[["caught"]])
    if (!is.null(r) && any(is.finite(r$estimate))) {
      at <- as.integer(r$occasion) + 0.12
      ok <- is.finite(r$lcl) & is.finite(r$ucl) & r$ucl > r$lcl
      if (any(ok)) {
        graphics::arrows(at[ok], r$lcl[ok], at[ok], r$ucl[ok], angle = 90, code = 3, length = 0.03,
                         col = cols[["realised"]])
      }
      graphics::points(at, r$estimate, pch = 19, col = cols[["realised"]])
    }
    if (first) {
      graphics::legend("top", bty = "n", cex = 0.8, ncol = 2,
                       legend = c("expected N_t", sprintf("%g%% band", 100 * x$level), "realised N_t", "caught"),
                       lwd = c(2, 8, NA, NA), pch = c(NA, NA, 19, 17),
                       col = cols[c("expected", "band", "realised", "caught")])
    }
  }
  if (many) graphics::mtext(main, outer = TRUE, font = 2, line = 0.8)
  invisible(x)
}

#' Real parameters of a fit by occasion
#'
#' One panel per parameter (by default Phi, p and pent), with each cell's
#' estimate and confidence interval against its occasion, one series per
#' group, class and (for designs by entry) entry occasion. Cells that are
#' fixed are drawn as open diamonds at their value; cells that are not
#' estimable (confounded) are marked with a cross on the occasion axis;
#' cells on the boundary, which have no SE, as open circles without an
#' interval; cells of zero-length intervals are left out. Draws on the
#' current device.
#'
#' @param x a `cohmix_fit` object.
#' @param parameters the parameters to draw, among `"Phi"`, `"p"` and the
#'   fit's entry parameter (`"pent"`, or `"f"`, `"lambda"` or `"gamma"` where the fit
#'   has them in its place); default all three.
#' @param main title; default names the data set and the model.
#' @param ... graphical parameters passed to [plot.default()] for each panel.
#' @return `x`, invisibly.
#' @seealso [predict.cohmix_fit()] for the numbers drawn.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper, groups = "sex"),
#'                   model = list(Phi = ~sex, p = ~time, pent = ~time, N = ~sex))
#' plot(fit)
#' @export
plot.cohmix_fit <- function(x, parameters = NULL, main = NULL, ...) {
  .check_title(main)
  drawable <- c("Phi", "p", .design_parameters(x$design)[[3]])
  if (is.null(parameters)) parameters <- drawable
  if (!is.character(parameters) || !length(parameters) || !all(parameters %in% drawable)) {
    stop(sprintf("'parameters' must be among %s", paste0("\"", drawable, "\"", collapse = ", ")), call. = FALSE)
  }
  if (is.null(main)) main <- sprintf("%s: %s", .data_name(x), .model_label(x$design))
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::par(mfrow = c(1L, length(parameters)), oma = c(0, 0, 2.5, 0), mar = c(4.5, 4, 2, 1))
  for (nm in parameters) .plot_parameter(x, nm, ...)
  graphics::mtext(main, outer = TRUE, font = 2, line = 0.8)
  invisible(x)
}

# One panel: the cells of parameter nm against their occasion, one series
# per combination of the index columns that vary (group, class, entry).
.plot_parameter <- function(fit, nm, ...) {
  tab <- stats::predict(fit, nm)
  tab$time <- as.integer(as.character(tab$time))
  by <- intersect(c("group", "class", "entry"), names(tab))
  by <- by[vapply(by, function(v) length(unique(tab[[v]])) > 1L, NA)]
  series <- if (length(by)) interaction(tab[by], drop = TRUE, sep = ", ", lex.order = TRUE) else
    factor(rep(nm, nrow(tab)))
  S <- nlevels(series)
  palette <- if (S <= 7L) grDevices::palette.colors(8L, "Okabe-Ito")[-1L][seq_len(S)] else
    grDevices::hcl.colors(S, "Dark 3")
  if (S == 1L) palette <- "black"
  col <- palette[as.integer(series)]
  at <- tab$time + if (S > 1L) ((seq_len(S) - (S + 1) / 2) * min(0.5 / S, 0.12))[as.integer(series)] else 0
  # How each cell is drawn: estimates with their limits; estimates
  # without limits (on the boundary) open; fixed values as diamonds; cells the data do not
  # determine only as a cross on the occasion axis; zero-length intervals
  # not at all.
  how <- ifelse(is.na(tab$note), "estimate", tab$note)
  how[how == "confounded"] <- "not estimable"
  how[how == "flat at the optimum"] <- "boundary"
  how[how == "estimate" & !(is.finite(tab$lcl) & is.finite(tab$ucl) & tab$ucl > tab$lcl)] <- "boundary"
  style <- data.frame(how = c("estimate", "boundary", "fixed", "not estimable"), pch = c(19, 1, 5, 4),
                      key = c("estimate", "on the boundary (no SE)", "fixed", "not estimable"),
                      stringsAsFactors = FALSE)
  values <- c(tab$estimate[how %in% style$how[1:3]], tab$ucl[how == "estimate"])
  top <- if (nm %in% c("pent", "f", "lambda")) max(values[is.finite(values)], 0.05) * 1.1 else 1
  graphics::plot(range(tab$time) + c(-0.4, 0.4), c(0, top), type = "n", main = nm, ylab = nm,
                 xlab = if (nm %in% c("Phi", "f", "lambda")) "interval after occasion" else "occasion", xaxt = "n",
                 las = 1, ...)
  .occasion_axis(sort(unique(tab$time)), .occasion_labels(fit$data))
  ci <- how == "estimate" & is.finite(tab$lcl) & is.finite(tab$ucl)
  if (any(ci)) {
    graphics::arrows(at[ci], tab$lcl[ci], at[ci], tab$ucl[ci], angle = 90, code = 3, length = 0.025, col = col[ci])
  }
  for (i in seq_len(nrow(style))) {
    on <- how == style$how[[i]]
    if (!any(on)) next
    y <- if (style$how[[i]] == "not estimable") rep(graphics::par("usr")[3], sum(on)) else tab$estimate[on]
    graphics::points(at[on], y, pch = style$pch[[i]], col = col[on], xpd = NA)
  }
  marks <- style[style$how %in% how & style$how != "estimate", , drop = FALSE]
  if (S > 1L || nrow(marks)) {
    graphics::legend("topright", bty = "n", cex = 0.75,
                     legend = c(if (S > 1L) levels(series), marks$key),
                     col = c(if (S > 1L) palette, rep("grey30", nrow(marks))),
                     pch = c(if (S > 1L) rep(19, S), marks$pch))
  }
}

#' Expected animals by entry and exit occasion
#'
#' A heat map of the expected number of the N animals of a group that
#' entered at each occasion (across) and were last present at each occasion
#' (up), given the histories, from [cohmix_posterior()]. Draws on the
#' current device.
#'
#' @param x a `cohmix_posterior` object, or a `cohmix_fit`.
#' @param group the group to draw (label or number).
#' @param main title; default names the data set, the model and the group.
#' @return `x`, invisibly.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
#' cohmix_plot_entry_exit(fit)
#' @export
cohmix_plot_entry_exit <- function(x, group = 1L, main = NULL) {
  if (inherits(x, "cohmix_fit")) x <- cohmix_posterior(x)
  if (!inherits(x, "cohmix_posterior")) stop("'x' must be a cohmix_posterior or cohmix_fit object", call. = FALSE)
  .check_title(main)
  labels <- names(x$entryExit)
  g <- .check_group(labels, group)
  tab <- x$entryExit[[g]]
  if (is.null(main)) {
    main <- sprintf("%s: %s%s", x$data, x$model, if (length(labels) > 1L) sprintf(", group %s", labels[[g]]) else "")
  }
  n <- nrow(tab)
  z <- tab
  z[lower.tri(z)] <- NA
  op <- graphics::par(mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(op))
  # image() puts its first index across: entry across, exit up.
  graphics::image(seq_len(n), seq_len(n), z, col = grDevices::hcl.colors(64, "YlOrRd", rev = TRUE),
                  xlab = "entry occasion", ylab = "exit occasion (last present)", main = main, axes = FALSE,
                  cex.main = 0.9)
  graphics::axis(1, at = seq_len(n), labels = rownames(tab))
  graphics::axis(2, at = seq_len(n), labels = colnames(tab), las = 1)
  graphics::box()
  up <- which(!lower.tri(tab), arr.ind = TRUE)
  dark <- tab[up] > 0.6 * max(tab[up], na.rm = TRUE)
  graphics::text(up[, 1], up[, 2], formatC(tab[up], format = "f", digits = 1), cex = 0.75,
                 col = ifelse(dark, "white", "black"))
  invisible(x)
}

# The occasion axis at occasion numbers `at`, named by `labels` where the
# data name their occasions.
.occasion_axis <- function(at, labels = NULL) {
  graphics::axis(1, at = at, labels = if (is.null(labels)) at else labels[at])
}

#' Write the plots of a fit to PNG files
#'
#' Writes `<prefix>-parameters.png` ([plot.cohmix_fit()]),
#' `<prefix>-abundance.png` ([cohmix_plot_abundance()]) and
#' `<prefix>-entry-exit.png` (one per group, `<prefix>-entry-exit-<group>.png`,
#' with several; [cohmix_plot_entry_exit()]) into `dir`. Uses the cairo PNG device where R
#' has it (no X server needed). When no PNG device can be opened, it warns
#' and writes nothing.
#'
#' @param fit a `cohmix_fit` object.
#' @param dir output directory (created when missing).
#' @param prefix file name prefix.
#' @param derived the derived abundance to draw; default `cohmix_derived(fit)`.
#' @param width,height,res size in pixels and resolution of each file.
#' @return The paths of the files written (character; empty when none).
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
#' cohmix_write_plots(fit, tempdir(), "dipper")
#' @export
cohmix_write_plots <- function(fit, dir, prefix = "cohmix", derived = NULL, width = 1000, height = 650,
                               res = 110) {
  .check_fit(fit)
  if (!is.character(dir) || length(dir) != 1L || is.na(dir)) stop("'dir' must be one directory name", call. = FALSE)
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) stop("'prefix' must be one string", call. = FALSE)
  .check_whole(width, "width")
  .check_whole(height, "height")
  .check_whole(res, "res")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  if (is.null(derived)) derived <- cohmix_derived(fit)
  jobs <- list(parameters = function() plot(fit), abundance = function() cohmix_plot_abundance(derived))
  post <- cohmix_posterior(fit)
  labels <- names(post$entryExit)
  for (g in seq_along(labels)) {
    key <- if (length(labels) > 1L) paste0("entry-exit-", make.names(labels[[g]])) else "entry-exit"
    jobs[[key]] <- local({
      gg <- g
      function() cohmix_plot_entry_exit(post, gg)
    })
  }
  written <- character(0)
  for (key in names(jobs)) {
    file <- file.path(dir, sprintf("%s-%s.png", prefix, key))
    if (!.open_png(file, width, height, res)) break
    ok <- tryCatch({
      jobs[[key]]()
      TRUE
    }, finally = grDevices::dev.off())
    if (ok) written <- c(written, file)
  }
  written
}

# Opens a PNG device: cairo where R has it, else the default PNG device.
# FALSE with a warning when none can be opened.
.open_png <- function(file, width, height, res) {
  for (type in c(if (isTRUE(capabilities("cairo"))) "cairo", if (isTRUE(capabilities("png"))) "default")) {
    opened <- tryCatch({
      if (type == "cairo") grDevices::png(file, width = width, height = height, res = res, type = "cairo")
      else grDevices::png(file, width = width, height = height, res = res)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    if (opened) return(TRUE)
  }
  warning(sprintf("no PNG device available; '%s' not written", file), call. = FALSE)
  FALSE
}

#' A real parameter against an individual covariate
#'
#' Draws a real parameter (survival or capture) of a fit against one of its
#' individual covariates (or any numeric design variable of its formula),
#' with its confidence band from [predict.cohmix_fit()], and the animals'
#' values of the covariate as a rug: the figure of a covariate effect.
#'
#' @param fit a `cohmix_fit` object.
#' @param parameter `"Phi"` or `"p"`.
#' @param covariate the name of a numeric variable of the parameter's
#'   formula, e.g. `"mass"`.
#' @param values the values of the covariate to draw at; default 100 over
#'   the range of the animals' values.
#' @param at a list (or one-row data frame) of the formula's other
#'   variables, e.g. `list(time = "3", prev = 0)`; a variable left out takes
#'   its value in the first cell of the fit's table of reals (numeric
#'   covariates at their mean).
#' @param level confidence level of the band.
#' @param main title; default names the model.
#' @param ... graphical parameters passed to [plot.default()].
#' @return The predictions drawn (a data frame as [predict.cohmix_fit()]
#'   gives it), invisibly.
#' @seealso [predict.cohmix_fit()] for the numbers.
#' @references Lebreton, J.-D., Burnham, K. P., Clobert, J. and Anderson,
#'   D. R. (1992) Modeling survival and testing biological hypotheses using
#'   marked animals: a unified approach with case studies. *Ecological
#'   Monographs* 62, 67--118.
#' @examples
#' x <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
#' set.seed(1)
#' x$mass <- round(rnorm(nrow(x)), 2)
#' fit <- cohmix_fit(cohmix_data(x, covariates = "mass"), model = list(Phi = ~mass, p = ~1),
#'                   likelihood = "cjs")
#' cohmix_plot_covariate(fit, "Phi", "mass")
#' @export
cohmix_plot_covariate <- function(fit, parameter = c("Phi", "p"), covariate, values = NULL, at = list(),
                                  level = 0.95, main = NULL, ...) {
  .check_fit(fit)
  parameter <- .match_choice(parameter, "parameter", c("Phi", "p"))
  .check_title(main)
  par <- fit$design$params[[parameter]]
  vars <- all.vars(stats::delete.response(par$terms))
  if (!is.character(covariate) || length(covariate) != 1L || !covariate %in% vars) {
    stop(sprintf("'covariate' must name a variable of the %s formula (%s)", parameter,
                 paste(vars, collapse = ", ")), call. = FALSE)
  }
  if (is.null(values)) {
    seen <- fit$data$individual$covariates[[covariate]]
    if (is.null(seen)) seen <- par$dd[[covariate]]
    if (!is.numeric(seen)) stop(sprintf("'covariate' '%s' is not numeric", covariate), call. = FALSE)
    values <- seq(min(seen, na.rm = TRUE), max(seen, na.rm = TRUE), length.out = 100L)
  }
  if (!is.numeric(values) || !length(values) || anyNA(values)) {
    stop("'values' must be numbers without NA", call. = FALSE)
  }
  if (is.data.frame(at)) at <- as.list(at)
  if (!is.list(at) || (length(at) && is.null(names(at)))) {
    stop("'at' must be a named list of the formula's other variables", call. = FALSE)
  }
  newdata <- data.frame(x = values)
  names(newdata) <- covariate
  for (v in setdiff(vars, covariate)) {
    newdata[[v]] <- if (!is.null(at[[v]])) rep(at[[v]], length.out = length(values)) else par$dd[[v]][[1]]
  }
  pr <- stats::predict(fit, parameter, newdata = newdata, level = level)
  if (is.null(main)) main <- .model_label(fit$design)
  graphics::plot(values, pr$estimate, type = "n", ylim = range(c(0, 1, pr$lcl, pr$ucl), na.rm = TRUE),
                 xlab = covariate, ylab = parameter, main = main, ...)
  ok <- !is.na(pr$lcl) & !is.na(pr$ucl)
  if (any(ok)) {
    graphics::polygon(c(values[ok], rev(values[ok])), c(pr$lcl[ok], rev(pr$ucl[ok])),
                      col = grDevices::adjustcolor("steelblue", 0.25), border = NA)
  }
  graphics::lines(values, pr$estimate, col = "steelblue4", lwd = 2)
  seen <- fit$data$individual$covariates[[covariate]]
  if (is.numeric(seen)) {
    seen <- unique(as.vector(seen))
    seen <- seen[!is.na(seen) & seen >= min(values) & seen <= max(values)]
    if (length(seen)) graphics::rug(seen, col = "grey45")
  }
  invisible(pr)
}
