# Coverage of the intervals of the derived growth rate lambda_t, per-capita
# recruitment f_t (log-normal) and seniority gamma_t (logit scale) of
# cohmix_derived(): data sets simulated from known parameters, fitted with
# Phi(~1) p(~1) pent(~time) N(~1), and the share of nominal 95% intervals
# that hold the value at the true parameters (the expected quantities are
# functions of the parameters), in two cases, 7 occasions each:
#   dipper-like   N = 310, Phi = 0.56, p = 0.91, the entries of the dipper fit
#   p = 0.5       N = 500, Phi = 0.7,  p = 0.5,  entries equal after the first
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-recruitment.R \
#       [--reps 500] [--cores 4] [--seed 1]
#
# Data set r of a case is drawn from its own seed, so the table does not
# depend on --cores. With 500 data sets a coverage of 95% has a Monte Carlo
# SE of about 1%.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options(cores = max(1L, min(4L, parallel::detectCores() - 1L)))

cases <- list(
  list(name = "dipper-like", N = 310, phi = 0.56, p = 0.91,
       pent = c(0.078, 0.170, 0.176, 0.151, 0.138, 0.156, 0.131)),
  list(name = "p = 0.5", N = 500, phi = 0.7, p = 0.5, pent = c(0.25, rep(0.125, 6))))

# The rates at the true parameters, from the package's own map.
ns <- asNamespace("cohmix")
truth_of <- function(case) {
  S <- rep(case$phi, length(case$pent) - 1L)
  r <- ns$.pent_to_rates(case$pent, S)
  list(growth = r$lambda, recruitment = r$f, seniority = r$gamma)
}

one_replicate <- function(case, r) {
  nOcc <- length(case$pent)
  sim <- cohmix_simulate(N = case$N, nOcc = nOcc, entryProb = case$pent, survival = case$phi,
                         capture = case$p, seed = opt$seed * 1e6 + r)
  fit <- tryCatch(cohmix_fit(cohmix_data(sim[c("ch", "freq")]),
                             model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1)),
                  error = function(e) NULL)
  if (is.null(fit) || !fit$converged) return(NULL)
  der <- cohmix_derived(fit, realised = FALSE)
  truth <- truth_of(case)
  unlist(lapply(names(truth), function(nm) {
    tab <- der[[nm]]
    hit <- ifelse(is.na(tab$lcl), NA, tab$lcl <= truth[[nm]] & truth[[nm]] <= tab$ucl)
    stats::setNames(hit, paste0(c(growth = "lambda_", recruitment = "f_", seniority = "gamma_")[[nm]],
                                tab$occasion))
  }))
}

started <- proc.time()[["elapsed"]]
tab <- NULL
for (case in cases) {
  runs <- parallel::mclapply(seq_len(opt$reps), function(r) one_replicate(case, r), mc.cores = opt$cores)
  ok <- !vapply(runs, is.null, NA)
  hits <- do.call(rbind, runs[ok])
  col <- sprintf("%.1f", 100 * colMeans(hits, na.rm = TRUE))
  col <- ifelse(colSums(is.na(hits)) > 0, sprintf("%s (%d without)", col, colSums(is.na(hits))), col)
  tab <- cbind(tab, stats::setNames(col, colnames(hits)))
  colnames(tab)[ncol(tab)] <- sprintf("%s (%d fits)", case$name, sum(ok))
}
cat("| quantity |", paste(colnames(tab), collapse = " | "), "|\n")
cat("|", paste(rep("---", ncol(tab) + 1L), collapse = " | "), "|\n")
for (i in seq_len(nrow(tab))) cat("|", rownames(tab)[[i]], "|", paste(tab[i, ], collapse = " | "), "|\n")
cat(sprintf("\n%d data sets per case, %.0f s on %d cores\n", opt$reps, proc.time()[["elapsed"]] - started, opt$cores))
