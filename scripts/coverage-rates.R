# Constant per-capita recruitment f and constant growth rate lambda as model
# parameters: data sets simulated from known f (or lambda), survival and
# capture, fitted with Phi(~1) p(~1) f(~1) N(~1) (or lambda(~1)), and the
# mean estimate, its relative bias and the share of nominal 95% intervals
# (the fit's table, on the link scale) that hold the true value, in two
# cases of 7 occasions:
#   constant f        N = 500, Phi = 0.7, p = 0.5, f = 0.3
#   stable lambda     N = 400, Phi = 0.6, p = 0.6, lambda = 1 (f = 0.4)
# The entries of the simulation are those the recruitment map gives from
# the true f and survival.
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-rates.R \
#       [--reps 300] [--cores 4] [--seed 1]
#
# Data set r of a case is drawn from its own seed, so the table does not
# depend on --cores. With 300 data sets a coverage of 95% has a Monte Carlo
# SE of about 1.3 points.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options(reps = 300, cores = 4)
nOcc <- 7L

cases <- list(
  list(name = "constant f", rate = "f", N = 500, phi = 0.7, p = 0.5, f = 0.3),
  list(name = "stable lambda", rate = "lambda", N = 400, phi = 0.6, p = 0.6, f = 0.4))

one_replicate <- function(case, r) {
  S <- rep(case$phi, nOcc - 1L)
  # The entries of constant recruitment, by the compiled model's own map.
  pent <- .Call("cohmix_recruitment_call", rep(case$f, nOcc - 1L), S, rep(1, nOcc - 1L), numeric(nOcc), case$N,
                PACKAGE = "cohmix")$pent
  sim <- cohmix_simulate(N = case$N, nOcc = nOcc, entryProb = pent, survival = case$phi, capture = case$p,
                         seed = opt$seed * 1e6 + r)
  model <- list(Phi = ~1, p = ~1, N = ~1)
  model[[case$rate]] <- ~1
  fit <- tryCatch(cohmix_fit(cohmix_data(sim[c("ch", "freq")]), model = model), error = function(e) NULL)
  if (is.null(fit) || !fit$converged) return(NULL)
  tab <- fit$reals
  truth <- c(Phi = case$phi, p = case$p, case$N, if (case$rate == "f") case$f else case$phi + case$f)
  names(truth) <- c("Phi", "p", "N", case$rate)
  row <- match(names(truth), tab$parameter)
  data.frame(parameter = names(truth), truth = unname(truth), estimate = tab$estimate[row],
             covered = tab$lcl[row] <= truth & truth <= tab$ucl[row])
}

started <- proc.time()[["elapsed"]]
tab <- coverage_table(cases, one_replicate, opt, by = "parameter")
cat(sprintf("%d data sets per case, seed %g, %.0f s\n\n", opt$reps, opt$seed, proc.time()[["elapsed"]] - started))
cat("| case | parameter | true | mean estimate | relative bias | 95% coverage | fits |\n")
cat("| --- | --- | --- | --- | --- | --- | --- |\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %s | %g | %.4g | %+.1f%% | %.1f | %d |\n", case, parameter, truth, mean,
                             100 * bias, coverage, fits)))
}
