# Check of the delta-method SEs of cohmix_contrast(): data sets simulated
# from known parameters, fitted with Phi(~1) p(~1) pent(~time) N(~1), and
# for each contrast of the expected N_t
#   difference   N_6 - N_2
#   ratio        N_6 / N_2
#   trend        slope of log N_t on time over occasions 2..7
# the mean of the printed SEs beside the standard deviation of the
# estimates over the data sets (the SE they estimate), and the share of
# nominal 95% intervals that hold the truth, in two cases: a dipper-like
# study (p about 0.9) and one with p = 0.5, the population growing. The
# realised difference and trend (of the numbers present in each data set)
# are scored against that data set's own animals, their SE against the
# spread of estimate minus truth.
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-contrasts.R \
#       [--reps 500] [--cores 4] [--seed 1] [--out contrasts.md]
#
# With 500 data sets a coverage of 95% has a Monte Carlo SE of about 1%, and
# the SD of the estimates a relative Monte Carlo SE of about 3%.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options()

cases <- list(
  list(name = "dipper-like", N = 310, phi = 0.56, p = 0.91,
       pent = c(0.078, 0.171, 0.176, 0.151, 0.138, 0.156, 0.130)),
  list(name = "p = 0.5, growing", N = 600, phi = 0.7, p = 0.5, pent = c(0.1, 0.1, 0.12, 0.14, 0.16, 0.18, 0.2))
)

# The expected numbers present at the true parameters, and the contrasts.
truth_of <- function(case) {
  nOcc <- length(case$pent)
  nt <- numeric(nOcc)
  nt[1] <- case$N * case$pent[1]
  for (t in seq_len(nOcc - 1L)) nt[t + 1L] <- nt[t] * case$phi + case$N * case$pent[t + 1L]
  occ <- 2:7
  w <- (occ - mean(occ)) / sum((occ - mean(occ))^2)
  c(difference = nt[[6]] - nt[[2]], ratio = nt[[6]] / nt[[2]], trend = sum(w * log(nt[occ])))
}

one_replicate <- function(case, r) {
  sim <- cohmix_simulate(N = case$N, nOcc = length(case$pent), entryProb = case$pent, survival = case$phi,
                         capture = case$p, seed = opt$seed * 1e6 + r)
  fit <- tryCatch(cohmix_fit(cohmix_data(sim[c("ch", "freq")]),
                             model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1)), error = function(e) NULL)
  if (is.null(fit) || !fit$converged) return(NULL)
  der <- cohmix_derived(fit)
  cs <- rbind(cohmix_contrast(der, "difference", occasions = c(2, 6)),
              cohmix_contrast(der, "ratio", occasions = c(2, 6)),
              cohmix_contrast(der, "trend", occasions = 2:7)[1, ],
              cohmix_contrast(der, "difference", occasions = c(2, 6), table = "realised"),
              cohmix_contrast(der, "trend", occasions = 2:7, table = "realised")[1, ])
  # The realised contrasts are scored against this data set's own animals.
  present <- attr(sim, "truth")$abundance
  occ <- 2:7
  w <- (occ - mean(occ)) / sum((occ - mean(occ))^2)
  truth <- c(truth_of(case), present[[6]] - present[[2]], sum(w * log(present[occ])))
  cbind(estimate = cs$estimate, se = cs$se, lcl = cs$lcl, ucl = cs$ucl, truth = truth)
}

started <- proc.time()[["elapsed"]]
rows <- list()
for (case in cases) {
  truth <- truth_of(case)
  runs <- parallel::mclapply(seq_len(opt$reps), function(r) one_replicate(case, r), mc.cores = opt$cores,
                             mc.preschedule = FALSE)
  runs <- runs[!vapply(runs, is.null, NA)]
  names <- c(names(truth), "realised difference", "realised trend")
  for (j in seq_along(names)) {
    m <- do.call(rbind, lapply(runs, function(x) x[j, ]))
    given <- !is.na(m[, "se"])
    # The SD of the estimates measures an expected contrast's SE; a realised
    # one's SE is that of the estimate about the data set's own count.
    spread <- if (j <= length(truth)) stats::sd(m[, "estimate"]) else stats::sd(m[, "estimate"] - m[, "truth"])
    rows[[length(rows) + 1L]] <- sprintf("| %s | %s | %.4g | %.4g | %.4g | %.1f | %d |", case$name, names[[j]],
      mean(m[, "truth"]), mean(m[given, "se"]), spread,
      100 * mean(m[given, "lcl"] <= m[given, "truth"] & m[given, "truth"] <= m[given, "ucl"]), length(runs))
  }
}
elapsed <- proc.time()[["elapsed"]] - started
lines <- c(
  sprintf("Contrasts of expected and realised N_t: mean SE, SD of the estimates and coverage (%%) of nominal 95%% intervals, %d data sets per case (%.0f s on %d cores)",
          opt$reps, elapsed, opt$cores),
  "",
  "| case | contrast | truth (mean) | mean SE | SD of estimates (about the truth, realised) | coverage | fits |",
  "|---|---|---:|---:|---:|---:|---:|",
  unlist(rows),
  "",
  vapply(cases, function(case) sprintf("- %s: N = %d, Phi = %g, p = %g, pent = (%s), %d occasions", case$name,
                                       case$N, case$phi, case$p, paste(signif(case$pent, 3), collapse = ", "),
                                       length(case$pent)), ""))
cat(lines, sep = "\n")
if (nzchar(opt$out)) writeLines(lines, opt$out)
