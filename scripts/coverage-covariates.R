# Individual covariates and trap dependence: data sets simulated with a
# known effect of mass on survival and of the capture before on capture,
# fitted with Phi(~mass) p(~prev) under the CJS and the conditional
# likelihood; for each, the mean estimate of the slopes, the mean SE, the
# SD of the estimates and the share of nominal 95% Wald intervals that hold
# the truth, and under the conditional likelihood the same for the
# Horvitz-Thompson superpopulation N of cohmix_derived() (log-normal limits
# on N - R) and its numbers present N_t, entries B_t and growth rate
# lambda_t at a few occasions (log-normal limits). The truth of N_t is the
# expected number present of the N animals simulated, each with its own
# survival: the sum over them of pi_j(t), pi_j(1) = pent_1, pi_j(t + 1) =
# pi_j(t) Phi_j + pent_{t+1}; that of B_t is N pent_{t+1}, that of
# lambda_t N_{t+1} / N_t. Two cases of 7 occasions, entries equal,
# mass ~ N(0, 1):
#   N = 500   logit Phi = 0.4 + 0.8 mass, logit p = -0.4 + 0.8 prev
#   N = 250   logit Phi = 0.6 + 0.5 mass, logit p = 0 - 0.6 prev (trap-shy)
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-covariates.R \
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
  list(name = "N = 500", N = 500, phi = c(0.4, 0.8), p = c(-0.4, 0.8)),
  list(name = "N = 250, trap-shy", N = 250, phi = c(0.6, 0.5), p = c(0, -0.6)))
nOcc <- 7L

one_replicate <- function(case, r) {
  set.seed(opt$seed * 1e6 + r)
  x <- data.frame(mass = stats::rnorm(case$N))
  sim <- cohmix_simulate(N = case$N, nOcc = nOcc, covariates = x, seed = opt$seed * 1e6 + r,
                         survival = function(x, t) stats::plogis(case$phi[[1]] + case$phi[[2]] * x$mass),
                         capture = function(x, t, prev) stats::plogis(case$p[[1]] + case$p[[2]] * prev))
  d <- cohmix_data(sim, covariates = "mass")
  out <- NULL
  truth <- c("Phi:mass" = case$phi[[2]], "p:prev" = case$p[[2]])
  for (likelihood in c("cjs", "conditional")) {
    model <- list(Phi = ~mass, p = ~prev)
    if (likelihood == "conditional") model$pent <- ~1
    fit <- tryCatch(cohmix_fit(d, model = model, likelihood = likelihood, threads = 1), error = function(e) NULL)
    if (is.null(fit) || !fit$converged) return(NULL)
    b <- coef(fit)[names(truth)]
    se <- sqrt(diag(vcov(fit)))[names(truth)]
    out <- rbind(out, data.frame(likelihood = likelihood, quantity = names(truth), truth = unname(truth),
                                 estimate = unname(b), se = unname(se),
                                 covered = abs(b - truth) <= stats::qnorm(0.975) * se))
    if (likelihood == "conditional") {
      N <- cohmix_derived(fit)$superpopulation
      out <- rbind(out, data.frame(likelihood = likelihood, quantity = "N (Horvitz-Thompson)", truth = case$N,
                                   estimate = N$estimate, se = N$se, covered = N$lcl <= case$N & case$N <= N$ucl))
      der <- cohmix_derived(fit)
      pent <- rep(1 / nOcc, nOcc)
      phi <- stats::plogis(case$phi[[1]] + case$phi[[2]] * x$mass)
      present <- matrix(pent[[1]], case$N, nOcc)
      for (t in seq_len(nOcc - 1L)) present[, t + 1L] <- present[, t] * phi + pent[[t + 1L]]
      for (q in list(list("expected", 1L, "N_1"), list("expected", 4L, "N_4"), list("expected", 7L, "N_7"),
                     list("births", 3L, "B_3"), list("growth", 3L, "lambda_3"))) {
        tab <- der[[q[[1]]]][der[[q[[1]]]]$occasion == q[[2]], ]
        true <- switch(q[[1]], expected = sum(present[, q[[2]]]), births = case$N * pent[[q[[2]] + 1L]],
                       growth = sum(present[, q[[2]] + 1L]) / sum(present[, q[[2]]]))
        out <- rbind(out, data.frame(likelihood = likelihood, quantity = paste(q[[3]], "(Horvitz-Thompson)"),
                                     truth = true, estimate = tab$estimate, se = tab$se,
                                     covered = tab$lcl <= true & true <= tab$ucl))
      }
    }
  }
  out
}

started <- proc.time()[["elapsed"]]
tab <- coverage_table(cases, one_replicate, opt, by = c("likelihood", "quantity"))
cat(sprintf("%d data sets per case, seed %g, %.0f s\n\n", opt$reps, opt$seed, proc.time()[["elapsed"]] - started))
cat("| case | likelihood | quantity | true | mean estimate | mean SE | SD of estimates | 95% coverage | fits |\n")
cat("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n")
for (i in seq_len(nrow(tab))) {
  with(tab[i, ], cat(sprintf("| %s | %s | %s | %g | %.4g | %.4f | %.4f | %.1f | %d |\n", case, likelihood,
                             quantity, truth, mean, se, sd, coverage, fits)))
}
