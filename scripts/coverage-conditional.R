# The likelihood conditional on the animals seen (Pradel 1996): data sets
# simulated from known survival, capture and entries, fitted with Phi(~1)
# p(~1) pent(~time) by the conditional and by the full likelihood, and for
# each the mean estimate of Phi and p, its relative bias, the mean SE and
# the share of nominal 95% intervals (the fit's table) that hold the true
# value, in two cases of 7 occasions:
#   p = 0.5       N = 500, Phi = 0.7,  p = 0.5,  entries equal after the first
#   dipper-like   N = 310, Phi = 0.56, p = 0.91, the entries of the dipper fit
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-conditional.R \
#       [--reps 500] [--cores 4] [--seed 1]
#
# Data set r of a case is drawn from its own seed, so the table does not
# depend on --cores.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options(cores = 4)

cases <- list(
  list(name = "p = 0.5", N = 500, phi = 0.7, p = 0.5, pent = c(0.25, rep(0.125, 6))),
  list(name = "dipper-like", N = 310, phi = 0.56, p = 0.91,
       pent = c(0.078, 0.170, 0.176, 0.151, 0.138, 0.156, 0.131)))

one_replicate <- function(case, r) {
  sim <- cohmix_simulate(N = case$N, nOcc = length(case$pent), entryProb = case$pent, survival = case$phi,
                         capture = case$p, seed = opt$seed * 1e6 + r)
  d <- cohmix_data(sim[c("ch", "freq")])
  model <- list(Phi = ~1, p = ~1, pent = ~time)
  out <- NULL
  for (likelihood in c("conditional", "full")) {
    fit <- tryCatch(cohmix_fit(d, model = model, likelihood = likelihood), error = function(e) NULL)
    if (is.null(fit) || !fit$converged) return(NULL)
    tab <- fit$reals
    truth <- c(Phi = case$phi, p = case$p)
    row <- match(names(truth), tab$parameter)
    out <- rbind(out, data.frame(likelihood = likelihood, parameter = names(truth), truth = unname(truth),
                                 estimate = tab$estimate[row], se = tab$se[row],
                                 covered = tab$lcl[row] <= truth & truth <= tab$ucl[row]))
  }
  out
}

started <- proc.time()[["elapsed"]]
tab <- coverage_table(cases, one_replicate, opt, by = c("likelihood", "parameter"))
cat(sprintf("%d data sets per case, seed %g, %.0f s\n\n", opt$reps, opt$seed, proc.time()[["elapsed"]] - started))
cat("| case | likelihood | parameter | true | mean estimate | relative bias | mean SE | SD of estimates | 95% coverage | fits |\n")
cat("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %s | %s | %g | %.4g | %+.1f%% | %.4f | %.4f | %.1f | %d |\n", case, likelihood,
                             parameter, truth, mean, 100 * bias, se, sd, coverage, fits)))
}
