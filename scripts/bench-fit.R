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

dipper <- cohmix_data(read_inp(extdata("dipper.inp")))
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

timed_fit <- function(case, gradient) {
  t0 <- proc.time()[["elapsed"]]
  fit <- do.call(cohmix_fit, c(list(case$data, gradient = gradient), case$args))
  list(seconds = proc.time()[["elapsed"]] - t0, fit = fit)
}

rows <- lapply(cases, function(case) {
  a <- timed_fit(case, "analytic")
  n <- timed_fit(case, "numeric")
  data.frame(model = case$name, coefficients = a$fit$npar,
             analytic_s = round(a$seconds, 2), analytic_evals = a$fit$evaluations,
             numeric_s = round(n$seconds, 2), numeric_evals = n$fit$evaluations,
             speedup = round(n$seconds / a$seconds, 1),
             logLik_diff = signif(a$fit$logLik - n$fit$logLik, 2))
})
cat("Fits with the analytic gradient against central differences\n")
print(do.call(rbind, rows), row.names = FALSE)

# R overhead per evaluation: the objective (coefficients -> arrays -> library)
# against the bare library call on arrays prepared beforehand.
overhead <- function(data, args, label, reps = 2000L) {
  fit <- do.call(cohmix_fit, c(list(data), args))
  design <- fit$model
  ed <- cohmix:::.engine_data(data)
  beta <- coef(fit)
  arr <- cohmix:::.group_arrays(design, cohmix:::.real_cells(design, beta), 1L)
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(reps)) cohmix:::.lib_loglik(ed[[1]], arr, design$nClass)
  lib <- (proc.time()[["elapsed"]] - t0) / reps
  t0 <- proc.time()[["elapsed"]]
  for (i in seq_len(reps)) cohmix:::.loglik_beta(design, ed, beta)
  all <- (proc.time()[["elapsed"]] - t0) / reps
  data.frame(model = label, library_us = round(1e6 * lib, 1), objective_us = round(1e6 * all, 1),
             overhead_share = round((all - lib) / lib, 2))
}
cat("\nOne evaluation of the objective: R overhead against the library's own call\n")
print(rbind(overhead(dipper, list(), "dipper Phi(~1) p(~1)"),
            overhead(capsid, list(model = list(p = ~class), nClass = 2), "capsids, 2 classes")),
      row.names = FALSE)
