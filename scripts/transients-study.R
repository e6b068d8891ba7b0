# Transients: data sets simulated with a share of animals that leave at
# once (present at their entry occasion only) among residents of constant
# survival, fitted
#   one class     Phi(~1) p(~1) pent(~time) N(~1): ignores the transients
#   transients    the same, nClass = 2 with Phi of class 2 fixed at 0 and
#                 pi(~1): class 2 are the transients
# and TEST 3.SR of cohmix_gof() on each data set. The table gives, per case
# and model, the mean estimate of the residents' Phi and of the transient
# share pi[c2], the coverage of their 95% Wald intervals, and the same over
# the data sets where TEST 3.SR signals transience (signed statistic above
# 1.64, the one-sided 5% test). The case without transients checks that
# the mixture does not invent them (its true share, 0, lies on the boundary,
# where no logit-scale interval reaches: no coverage is given).
#
#   R_LIBS=<library with cohmix> Rscript scripts/transients-study.R \
#       [--reps 500] [--cores 4] [--seed 1] [--out transients.md]
#
# Data set r of a case is drawn from its own seed, so the table does not
# depend on --cores. About a minute with 500 data sets per case on 4 cores.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options(cores = max(1L, min(4L, parallel::detectCores() - 1L)))

nOcc <- 8
cases <- list(
  list(name = "30% transients", N = 800, Phi = 0.7, p = 0.5, share = 0.3),
  list(name = "50% transients, p = 0.7", N = 600, Phi = 0.6, p = 0.7, share = 0.5),
  list(name = "no transients", N = 600, Phi = 0.7, p = 0.5, share = 0))

model <- list(Phi = ~1, p = ~1, pent = ~time, N = ~1, pi = ~1)
fixed <- list(Phi = data.frame(class = 2, value = 0))

# The row of predict() for the residents' Phi and for pi of class 2.
real_row <- function(fit, nm, class = NULL) {
  pr <- predict(fit, nm)
  if (!is.null(class)) pr <- pr[as.character(pr$class) == class, , drop = FALSE]
  pr[1L, c("estimate", "lcl", "ucl")]
}

one_rep <- function(case, r) {
  S <- array(0, c(nOcc - 1L, nOcc - 1L, 2L))
  S[, , 1L] <- case$Phi
  sim <- cohmix_simulate(N = case$N, nOcc = nOcc, survival = S, capture = case$p,
                         classProb = c(1 - case$share, case$share), seed = opt$seed * 100000 + r)
  d <- cohmix_data(sim)
  gof <- cohmix_gof(d)$tests
  sr <- gof$signed[gof$test == "3.SR"][[1]]
  one <- cohmix_fit(d, model = model[c("Phi", "p", "pent", "N")])
  two <- cohmix_fit(d, model = model, nClass = 2, fixed = fixed, n_starts = 3)
  a <- real_row(one, "Phi")
  b <- real_row(two, "Phi", "1")
  w <- real_row(two, "pi", "2")
  c(sr = sr, phi1 = a$estimate, phi1lo = a$lcl, phi1hi = a$ucl,
    phi2 = b$estimate, phi2lo = b$lcl, phi2hi = b$ucl,
    share = w$estimate, sharelo = w$lcl, sharehi = w$ucl, dAIC = AIC(one) - AIC(two))
}

covers <- function(lo, hi, truth) mean(!is.na(lo) & lo <= truth & truth <= hi)

started <- proc.time()[["elapsed"]]
rows <- list()
for (case in cases) {
  res <- parallel::mclapply(seq_len(opt$reps), function(r) tryCatch(one_rep(case, r), error = function(e) NULL),
                            mc.cores = opt$cores)
  ok <- !vapply(res, is.null, NA)
  m <- do.call(rbind, res[ok])
  signal <- m[, "sr"] > 1.64
  summarise <- function(sel, label) {
    s <- m[sel, , drop = FALSE]
    data.frame(case = case$name, datasets = label, n = nrow(s),
               Phi = case$Phi, `Phi one class` = mean(s[, "phi1"]),
               `cover one class` = covers(s[, "phi1lo"], s[, "phi1hi"], case$Phi),
               `Phi transients` = mean(s[, "phi2"]),
               `cover transients` = covers(s[, "phi2lo"], s[, "phi2hi"], case$Phi),
               share = case$share, `share est` = mean(s[, "share"]),
               # A share of 0 lies on the boundary, where a logit interval never reaches.
               `cover share` = if (case$share > 0) covers(s[, "sharelo"], s[, "sharehi"], case$share) else NA,
               `AIC prefers transients` = mean(s[, "dAIC"] > 0),
               check.names = FALSE)
  }
  rows[[length(rows) + 1L]] <- summarise(rep(TRUE, nrow(m)), sprintf("all (%d failed)", sum(!ok)))
  if (any(signal)) rows[[length(rows) + 1L]] <- summarise(signal, "3.SR > 1.64")
}
tab <- do.call(rbind, rows)

out <- tab
out[] <- lapply(tab, function(v) if (is.numeric(v) && any(v != round(v))) formatC(v, format = "f", digits = 3) else v)
lines <- c(paste("|", paste(names(out), collapse = " | "), "|"),
           paste("|", paste(rep("---", ncol(out)), collapse = " | "), "|"),
           apply(out, 1L, function(row) paste("|", paste(trimws(row), collapse = " | "), "|")))
cat(lines, sep = "\n")
cat(sprintf("\n%d data sets per case, %d occasions, %.0f s on %d cores\n", opt$reps, nOcc,
            proc.time()[["elapsed"]] - started, opt$cores))
if (nzchar(opt$out)) writeLines(lines, opt$out)
