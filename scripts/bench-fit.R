# Benchmark of fitting with the library's analytic gradient against
# central differences of the log-likelihood, on the bundled data and on a
# simulated study. Each model is fitted both ways in one run; the table
# gives wall time, evaluations (log-likelihood or gradient calls), the ratio
# of the times and the difference of the maxima.
#   R_LIBS=R-lib Rscript scripts/bench-fit.R
# Also measures the R overhead of one evaluation of the objective against the
# library's own call.
suppressPackageStartupMessages(library(cohmix))
extdata <- function(f) system.file("extdata", f, package = "cohmix")

dipper <- cohmix_data(read_inp(extdata("dipper.inp"), ngroups = 2))
capsid <- cohmix_data(read_inp(extdata("capsid.inp")))
voles <- cohmix_data(read_ch_csv(extdata("meadow_voles.csv")))
study <- cohmix_data(cohmix_simulate(N = 5000, nOcc = 20, entryProb = rep(1 / 20, 20),
                                     survival = 0.75, capture = 0.4, seed = 20))

cases <- list(
  list(name = "dipper Phi(~1) p(~1)", data = dipper, args = list()),
  list(name = "capsids, 2 classes p(~class)", data = capsid,
       args = list(model = list(p = ~class), nClass = 2)),
  list(name = "voles 30 nights Phi(~time) p(~time)", data = voles,
       args = list(model = list(Phi = ~time, p = ~time))),
  list(name = "simulated 20 x 5000 Phi(~time) p(~time)", data = study,
       args = list(model = list(Phi = ~time, p = ~time)))
)

# Seconds per fit: one fit first (what the package loads lazily, the
# byte-compiled closures), then fits repeated until a second has passed (at
# most 20), averaged; a fit that takes longer than a second is timed once.
timed_fit <- function(case, gradient) {
  fit <- function() do.call(cohmix_fit, c(list(case$data, gradient = gradient), case$args))
  t0 <- proc.time()[["elapsed"]]
  f <- fit()
  once <- proc.time()[["elapsed"]] - t0
  if (once > 1) return(list(seconds = once, fit = f))
  n <- 0L
  t0 <- proc.time()[["elapsed"]]
  repeat {
    f <- fit()
    n <- n + 1L
    spent <- proc.time()[["elapsed"]] - t0
    if (spent > 1 || n >= 20L) break
  }
  list(seconds = spent / n, fit = f)
}

rows <- lapply(cases, function(case) {
  a <- timed_fit(case, "analytic")
  n <- timed_fit(case, "numeric")
  data.frame(model = case$name, coefficients = a$fit$npar,
             analytic_s = signif(a$seconds, 3), analytic_evals = a$fit$evaluations,
             numeric_s = signif(n$seconds, 3), numeric_evals = n$fit$evaluations,
             speedup = round(n$seconds / a$seconds, 1),
             logLik_diff = signif(a$fit$logLik - n$fit$logLik, 2))
})
cat("Fits with the analytic gradient against central differences\n")
print(do.call(rbind, rows), row.names = FALSE)

# R overhead per evaluation: the objective as the optimiser calls it (coefficients
# -> arrays -> library, every group) against the bare library calls on the same
# arrays, each through its fastest route: cohmixLk through .C for the value, the
# gradient kernel through its .Call glue for value and gradient together (the
# fit's analytic objective makes one such call per point, for both requests).
# .C copies its 25 arguments; that copying, timed as the same call rejected at
# once (nOcc = 0: the library reads nothing), is taken off to give the library's
# own time. Each time is the fastest of several rounds.
# Microseconds per call of each function, the fastest of `rounds` rounds,
# the functions taking turns within a round so that a busy machine slows all
# of them alike.
per_call <- function(fs, reps, rounds = 15L) {
  for (f in fs) for (i in seq_len(50L)) f()
  best <- rep(Inf, length(fs))
  for (r in seq_len(rounds)) {
    for (j in seq_along(fs)) {
      f <- fs[[j]]
      t0 <- Sys.time()
      for (i in seq_len(reps)) f()
      best[[j]] <- min(best[[j]], as.double(Sys.time() - t0, units = "secs"))
    }
  }
  stats::setNames(1e6 * best / reps, names(fs))
}

overhead <- function(data, args, label, reps = 4000L) {
  ns <- asNamespace("cohmix")
  design <- do.call(ns$.cohmix_design, c(list(data), args[c("model", "nClass")[c("model", "nClass") %in% names(args)]]))
  ed <- ns$.engine_data(data)
  beta <- coef(do.call(cohmix_fit, c(list(data), args)))
  reals <- ns$.real_cells(design, beta)
  arr <- lapply(seq_len(design$nGroup), function(g) ns$.group_arrays(design, reals, g))
  K <- design$nClass
  lk <- ns$cohmixLk
  library_c <- function(reject) {
    s <- 0
    for (g in seq_along(arr)) {
      h <- ed[[g]]$hists
      f <- ed[[g]]$freqs
      a <- arr[[g]]
      s <- s + .C(lk, nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]], nrow(h[[4]]), f[[4]],
                  nrow(h[[5]]), f[[5]], if (reject) 0L else ed[[g]]$nOcc, K, ed[[g]]$entry, h[[1]], h[[2]], h[[3]],
                  h[[4]], h[[5]], a$N, a$entryProb, a$classProb, a$survival, a$capture, logLik = 0, status = -1L,
                  NAOK = TRUE)$logLik
    }
    s
  }
  gc <- ns$cohmix_gradient_call
  library_gradient <- function() {
    for (g in seq_along(arr)) {
      a <- arr[[g]]
      .Call(gc, ed[[g]]$hists, ed[[g]]$freqs, ed[[g]]$entry, ed[[g]]$nOcc, K, a$N, a$entryProb, a$classProb,
            a$survival, a$capture)
    }
  }
  valueObj <- ns$.objective(design, ed, "numeric")$value
  both <- ns$.objective(design, ed, "analytic")
  other <- beta + 1e-9  # alternate two points, so that each value call is a new point
  i <- 0L
  point <- function() {
    i <<- i + 1L
    b <- if (i %% 2L) beta else other
    both$value(b)
    both$gradient(b)
  }
  t <- per_call(list(lib = function() library_c(FALSE), copy = function() library_c(TRUE),
                     val = function() valueObj(beta), glib = library_gradient, gobj = point), reps)
  own <- t[["lib"]] - t[["copy"]]
  val <- t[["val"]]
  glib <- t[["glib"]]
  gobj <- t[["gobj"]]
  lib <- t[["lib"]]
  data.frame(model = label, lib_C_us = round(lib, 1), lib_own_us = round(own, 1), value_us = round(val, 1),
             value_overhead = round((val - own) / own, 2), gradient_lib_us = round(glib, 1),
             value_gradient_us = round(gobj, 1), gradient_overhead = round((gobj - glib) / glib, 2))
}
cat("\nOne evaluation of the objective, all groups: R overhead against the library's own call\n")
cat("(value: objective - library own time, as a share of the latter; gradient: objective value and\n",
    "gradient at a new point - the bare gradient call)\n", sep = "")
print(rbind(overhead(dipper, list(), "dipper Phi(~1) p(~1)"),
            overhead(capsid, list(model = list(p = ~class), nClass = 2), "capsids, 2 classes")),
      row.names = FALSE)
