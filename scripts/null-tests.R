# Null distributions of the p-values that cohmix prints: data sets
# simulated under the null hypothesis, and how often each test rejects at
# the 5% level (with a check of the uniformity of its p-values):
#   (a) anova(): the likelihood-ratio test of Phi(~1) against Phi(~time)
#       (5 df) when survival is constant, and of Phi(~1) against
#       Phi(~group) (1 df) when two groups share it, with the Wald z-test of
#       the group coefficient that summary() prints;
#   (b) cohmix_gof(): TESTs 3.SR, 3.SM, 2.CT, 2.CL and their total on data
#       from the model itself (no transients, no trap dependence), and the
#       mean and sd of the signed statistics of 3.SR and 2.CT (N(0, 1)
#       under the model);
#   (b') cohmix_gof() on a robust design (closed within primary periods):
#       the tests between the periods, as the intervals of 0 make them, and
#       across every occasion, as they were run before they knew the design;
#   (c) cohmix_bootstrap(): the parametric bootstrap p-values of the
#       deviance and of Pearson's statistic (sparse cells pooled), from the
#       same replicates, and their c-hat, on fewer data sets (each one costs
#       nsim refits); the observed deviance is the model table's.
# Cases, 7 occasions: dipper-like (N = 310, Phi = 0.56, p = 0.91), p = 0.5
# (N = 500, Phi = 0.7), and for the GOF tests a large one (N = 5000,
# Phi = 0.7, p = 0.5); model Phi(~1) p(~1) pent(~time) N(~group). The
# bootstrap adds p = 0.5 with 3% of the caught animals lost on capture,
# and a sparse case of 15 occasions (N = 300, Phi = 0.8, p = 0.3), most of
# whose seen histories have expected counts far below 1. The robust design:
# 6 periods of 3 nights, N = 600, entries on the first nights only,
# Phi = 0.7 between periods, p = 0.3 a night.
#
#   R_LIBS=<library with cohmix> Rscript scripts/null-tests.R \
#       [--reps 500] [--boot-reps 200] [--boot-nsim 99] [--cores 4] [--seed 1] [--out null.md]
#
# --boot-reps 0 skips (c). Every data set (and every bootstrap) has its own
# seed, so the tables do not depend on --cores. With 500 data sets a
# rejection rate of 5% has a Monte Carlo SE of about 1%. With nsim = 99 a
# bootstrap p-value is at most 0.05 with probability exactly 5% when the
# replicates and the data are exchangeable.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options()
bootReps <- option("boot-reps", 200)
bootNsim <- option("boot-nsim", 99)

nOcc <- 7L
dipperPent <- c(0.078, 0.171, 0.176, 0.151, 0.138, 0.156, 0.130)
evenPent <- c(0.2, rep(0.8 / 6, 6))
cases <- list(
  dipper = list(name = "dipper-like", N = 310, phi = 0.56, p = 0.91, pent = dipperPent),
  half = list(name = "p = 0.5", N = 500, phi = 0.7, p = 0.5, pent = evenPent),
  large = list(name = "p = 0.5, N = 5000", N = 5000, phi = 0.7, p = 0.5, pent = evenPent),
  groups = list(name = "dipper-like, 2 groups", N = c(150, 160), phi = 0.56, p = 0.91, pent = dipperPent),
  losses = list(name = "p = 0.5, 3% lost on capture", N = 500, phi = 0.7, p = 0.5, pent = evenPent, loss = 0.03),
  sparse = list(name = "15 occasions, p = 0.3", N = 300, phi = 0.8, p = 0.3, pent = rep(1 / 15, 15), nOcc = 15L)
)
null <- list(Phi = ~1, p = ~1, pent = ~time, N = ~group)

# Data set r of a case (one group, or the groups of case$N).
simulate_case <- function(case, r, stream) {
  G <- length(case$N)
  sims <- lapply(seq_len(G), function(g)
    cohmix_simulate(N = case$N[[g]], nOcc = if (is.null(case$nOcc)) nOcc else case$nOcc, entryProb = case$pent,
                    survival = case$phi, capture = case$p, lossRate = if (is.null(case$loss)) 0 else case$loss,
                    seed = opt$seed * 1e6 + stream * 1e5 + r * 10 + g))
  df <- do.call(rbind, lapply(seq_len(G), function(g) cbind(sims[[g]], group = rep(paste0("g", g), nrow(sims[[g]])))))
  if (G > 1L) cohmix_data(df, groups = "group") else cohmix_data(df[c("ch", "freq")])
}

run <- function(f) {
  out <- parallel::mclapply(seq_len(opt$reps), f, mc.cores = opt$cores)
  out[!vapply(out, is.null, NA)]
}
started <- proc.time()[["elapsed"]]

# ---- (a) likelihood-ratio and Wald tests -----------------------------------

fit_or_null <- function(data, model) {
  fit <- tryCatch(cohmix_fit(data, model = model), error = function(e) NULL)
  if (is.null(fit) || !fit$converged) NULL else fit
}
lr_replicate <- function(case, stream, alternative, wald = NULL) function(r) {
  data <- simulate_case(case, r, stream)
  f0 <- fit_or_null(data, null)
  f1 <- fit_or_null(data, utils::modifyList(null, list(Phi = alternative)))
  if (is.null(f0) || is.null(f1)) return(NULL)
  a <- anova(f0, f1)
  out <- c(LR = a$LR[[2]], df = a$df[[2]], p = a$p.value[[2]])
  if (!is.null(wald)) out[["wald"]] <- summary(f1)$coefficients[wald, "p.value"]
  out
}
lrRuns <- list(
  list(label = "Phi(~1) vs Phi(~time), dipper-like", df = 5,
       runs = run(lr_replicate(cases$dipper, 1, ~time))),
  list(label = "Phi(~1) vs Phi(~time), p = 0.5", df = 5,
       runs = run(lr_replicate(cases$half, 2, ~time))),
  list(label = "Phi(~1) vs Phi(~group), dipper-like, 2 groups", df = 1,
       runs = run(lr_replicate(cases$groups, 3, ~group, wald = "Phi:groupg2")))
)

# Share of p-values at most 0.01, 0.05, 0.10; KS test of uniformity; the
# share in each tenth of [0, 1].
p_summary <- function(p) {
  p <- p[!is.na(p)]
  ks <- suppressWarnings(stats::ks.test(p, "punif")$p.value)
  deciles <- tabulate(pmin(10L, 1L + floor(10 * p)), 10L) / length(p)
  c(n = length(p), r01 = 100 * mean(p <= 0.01), r05 = 100 * mean(p <= 0.05), r10 = 100 * mean(p <= 0.10),
    ks = ks, mean = mean(p), stats::setNames(100 * deciles, sprintf("d%d", 1:10)))
}
pct <- function(v) sprintf("%.1f", v)

lines <- c("**(a) Likelihood-ratio tests (anova) and the Wald z-test (summary), under the null**", "",
           "| test | fits | df as expected | mean LR (df) | reject at 1% | at 5% | at 10% | KS p | p-values per tenth of [0, 1] (%) |",
           "|---|---:|---:|---:|---:|---:|---:|---:|---|")
for (t in lrRuns) {
  m <- do.call(rbind, t$runs)
  s <- p_summary(m[, "p"])
  lines <- c(lines, sprintf("| %s | %d | %d | %.2f (%d) | %s | %s | %s | %.2f | %s |", t$label, nrow(m),
                            sum(m[, "df"] == t$df), mean(m[, "LR"]), t$df, pct(s[["r01"]]), pct(s[["r05"]]),
                            pct(s[["r10"]]), s[["ks"]], paste(sprintf("%.0f", s[sprintf("d%d", 1:10)]), collapse = " ")))
  if ("wald" %in% colnames(m)) {
    s <- p_summary(m[, "wald"])
    lines <- c(lines, sprintf("| Wald z of Phi:groupg2 (summary), dipper-like, 2 groups | %d | | | %s | %s | %s | %.2f | %s |",
                              s[["n"]], pct(s[["r01"]]), pct(s[["r05"]]), pct(s[["r10"]]), s[["ks"]],
                              paste(sprintf("%.0f", s[sprintf("d%d", 1:10)]), collapse = " ")))
  }
  negative <- sum(m[, "LR"] < -1e-6)
  if (negative) lines <- c(lines, sprintf("| (%d fits of the larger model below the smaller one) | | | | | | | | |", negative))
}

# ---- (b) goodness-of-fit tests -----------------------------------------------

gofTests <- c("3.SR", "3.SM", "2.CT", "2.CL", "total")
gof_replicate <- function(case, stream) function(r) {
  g <- cohmix_gof(simulate_case(case, r, stream))
  t <- g$tests[match(gofTests, g$tests$test), ]
  comp <- g$components[g$components$df > 0, ]
  list(p = stats::setNames(t$p.value, gofTests), stat = stats::setNames(t$statistic, gofTests),
       df = stats::setNames(t$df, gofTests), signed = stats::setNames(t$signed, gofTests),
       fisher = stats::setNames(vapply(gofTests[1:4], function(x) mean(comp$method[comp$test == x] == "fisher"), 0),
                                gofTests[1:4]))
}
gofCases <- list(cases$dipper, cases$half, cases$large)
gofRuns <- lapply(seq_along(gofCases), function(i) run(gof_replicate(gofCases[[i]], 3 + i)))

lines <- c(lines, "", "**(b) Component goodness-of-fit tests (cohmix_gof) on data from the model**", "",
           paste0("| quantity | ", paste(vapply(gofCases, `[[`, "", "name"), collapse = " | "), " |"),
           paste0("|---|", paste(rep("---:", length(gofCases)), collapse = "|"), "|"))
field <- function(runs, what) do.call(rbind, lapply(runs, `[[`, what))
rowOf <- function(label, values) paste0("| ", label, " | ", paste(values, collapse = " | "), " |")
for (test in gofTests) {
  lines <- c(lines, rowOf(sprintf("%s: reject at 5%% (computed)", test), vapply(gofRuns, function(runs) {
    p <- field(runs, "p")[, test]
    sprintf("%.1f (%d)", 100 * mean(p[!is.na(p)] <= 0.05), sum(!is.na(p)))
  }, "")))
  lines <- c(lines, rowOf(sprintf("%s: mean statistic / mean df", test), vapply(gofRuns, function(runs) {
    s <- field(runs, "stat")[, test]
    d <- field(runs, "df")[, test]
    ok <- d > 0
    sprintf("%.2f / %.2f", mean(s[ok]), mean(d[ok]))
  }, "")))
  if (test != "total") {
    lines <- c(lines, rowOf(sprintf("%s: components by Fisher's test (%%)", test), vapply(gofRuns, function(runs) {
      sprintf("%.0f", 100 * mean(field(runs, "fisher")[, test], na.rm = TRUE))
    }, "")))
  }
}
for (test in c("3.SR", "2.CT")) {
  lines <- c(lines, rowOf(sprintf("%s signed: mean (sd)", test), vapply(gofRuns, function(runs) {
    s <- field(runs, "signed")[, test]
    s <- s[!is.na(s)]
    sprintf("%.2f (%.2f)", mean(s), stats::sd(s))
  }, "")))
}
# The one-sided readings the help page suggests: 3.SR above 1.64
# (transients), 2.CT below -1.64 (trap-happiness), each at 5%.
oneSided <- list(`3.SR` = function(v) v > stats::qnorm(0.95), `2.CT` = function(v) v < -stats::qnorm(0.95))
for (test in names(oneSided)) {
  lines <- c(lines, rowOf(sprintf("%s signed %s: share (%%)", test, if (test == "3.SR") "> 1.64" else "< -1.64"),
                          vapply(gofRuns, function(runs) {
    s <- field(runs, "signed")[, test]
    sprintf("%.1f", 100 * mean(oneSided[[test]](s[!is.na(s)])))
  }, "")))
}
lines <- c(lines, rowOf("data sets", vapply(gofRuns, function(runs) as.character(length(runs)), "")))

# ---- (b') component tests on a robust design --------------------------------

# 6 primary periods of 3 nights: survival 1 and no entries within a period.
robust <- list(periods = 6L, nights = 3L, N = 600, phi = 0.7, p = 0.3)
robustIntervals <- rep(c(0, 0, 1), robust$periods)[-(robust$periods * robust$nights)]
robust_data <- function(r) {
  T <- robust$periods * robust$nights
  first <- seq(1L, T, by = robust$nights)
  pent <- numeric(T)
  pent[first] <- 1 / robust$periods
  cohmix_data(cohmix_simulate(N = robust$N, nOcc = T, entryProb = pent,
                              survival = ifelse(robustIntervals == 0, 1, robust$phi), capture = robust$p,
                              seed = opt$seed * 1e6 + 6e5 + r))
}
robustRuns <- run(function(r) {
  d <- robust_data(r)
  tests <- function(g) g$tests$p.value[match(gofTests, g$tests$test)]
  rbind(periods = tests(cohmix_gof(d, intervals = robustIntervals)), nights = tests(cohmix_gof(d)))
})
lines <- c(lines, "", sprintf(paste0("**(b') Component tests on a robust design (%d periods of %d nights, closed within a period, ",
                                     "Phi = %g between periods, p = %g a night, N = %d): rejection rates at 5%% (%%)**"),
                              robust$periods, robust$nights, robust$phi, robust$p, robust$N), "",
           paste0("| tests | ", paste(gofTests, collapse = " | "), " | data sets |"),
           paste0("|---|", paste(rep("---:", length(gofTests) + 1L), collapse = "|"), "|"))
for (how in c("periods", "nights")) {
  p <- do.call(rbind, lapply(robustRuns, function(m) m[how, ]))
  label <- if (how == "periods") "between the periods (cohmix_gof(data, intervals))" else "across every night (no intervals)"
  lines <- c(lines, sprintf("| %s | %s | %d |", label,
                            paste(vapply(seq_along(gofTests), function(j) pct(100 * mean(p[, j] <= 0.05, na.rm = TRUE)), ""),
                                  collapse = " | "), nrow(p)))
}

# ---- (c) the parametric bootstrap ------------------------------------------

if (bootReps > 0) {
  # One bootstrap scores both statistics on the same replicates: Pearson's
  # from its own observed value, the deviance from the model table's.
  boot_replicate <- function(case, stream) function(r) {
    fit <- fit_or_null(simulate_case(case, r, stream), null)
    if (is.null(fit)) return(NULL)
    b <- cohmix_bootstrap(fit, nsim = bootNsim, statistic = "pearson", seed = opt$seed * 1e5 + r)
    ok <- is.na(b$replicates$failure)
    dev <- b$replicates$deviance[ok]
    observed <- cohmix_models(fit, average = FALSE)$table$deviance
    c(p = (1 + sum(dev >= observed)) / (length(dev) + 1), chat = observed / mean(dev),
      pearsonP = b$p.value, pearsonChat = b$chat, pooled = b$cells$share, failures = b$failures)
  }
  bootRun <- function(case, stream) {
    out <- parallel::mclapply(seq_len(bootReps), boot_replicate(case, stream), mc.cores = opt$cores)
    do.call(rbind, out[!vapply(out, is.null, NA)])
  }
  bootCases <- list(cases$dipper, cases$half, cases$losses, cases$sparse)
  bootRuns <- lapply(seq_along(bootCases), function(i) bootRun(bootCases[[i]], 7 + i))
  lines <- c(lines, "", sprintf(paste0("**(c) Parametric bootstrap p-values and c-hat of the deviance and of Pearson's ",
                                       "statistic (cohmix_bootstrap, nsim = %d, the same replicates)**"), bootNsim), "",
             paste0("| case | statistic | data sets | reject at 5% | at 10% | mean p | mean c-hat (sd) | ",
                    "share of Pearson's unpooled statistic in pooled cells | replicates dropped | p-values per tenth of [0, 1] (%) |"),
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
  for (i in seq_along(bootCases)) {
    m <- bootRuns[[i]]
    for (stat in c("deviance", "pearson")) {
      p <- m[, if (stat == "deviance") "p" else "pearsonP"]
      chat <- m[, if (stat == "deviance") "chat" else "pearsonChat"]
      s <- p_summary(p)
      lines <- c(lines, sprintf("| %s | %s | %d | %s | %s | %.3f | %.3f (%.3f) | %s | %d | %s |", bootCases[[i]]$name, stat,
                                nrow(m), pct(s[["r05"]]), pct(s[["r10"]]), s[["mean"]], mean(chat), stats::sd(chat),
                                if (stat == "pearson") sprintf("%.0f%%", 100 * mean(m[, "pooled"])) else "",
                                as.integer(sum(m[, "failures"])),
                                paste(sprintf("%.0f", s[sprintf("d%d", 1:10)]), collapse = " ")))
    }
  }
}

elapsed <- proc.time()[["elapsed"]] - started
lines <- c(sprintf("Null distributions of the printed p-values: %d simulated data sets per case%s (%.0f s on %d cores)",
                   opt$reps, if (bootReps > 0) sprintf(", %d for the bootstrap", bootReps) else "", elapsed, opt$cores),
           "", lines)
cat(lines, sep = "\n")
if (nzchar(opt$out)) writeLines(lines, opt$out)
