# Coverage of the intervals of cohmix_derived(): data sets simulated from
# known parameters, fitted with Phi(~1) p(~1) pent(~time) N(~group), and
# the share of nominal 95% intervals that hold the truth, for
#   N               the superpopulation size (interval from the excess over R)
#   expected N_t    the recurrence at the true parameters
#   B_t             N pent_{t+1} at the true parameters
#   realised N_t    the number of the simulated animals present at t
# in four cases: a dipper-like study (p about 0.9) and one with p = 0.5,
# each with one group and with two groups (the total over groups is
# scored apart).
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-derived.R \
#       [--reps 500] [--cores 4] [--seed 1] [--out coverage.md]
#
# With 500 data sets a coverage of 95% has a Monte Carlo SE of about 1%.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options()

# The analytic gradient where this build has the library's gradient kernel.
gradient <- if (exists("cohmix_gradient_call", envir = asNamespace("cohmix"), inherits = FALSE)) "analytic" else "numeric"

dipperPent <- c(0.078, 0.171, 0.176, 0.151, 0.138, 0.156, 0.130)
cases <- list(
  list(name = "dipper-like, 1 group", N = 310, phi = 0.56, p = 0.91, pent = dipperPent),
  list(name = "dipper-like, 2 groups", N = c(150, 160), phi = 0.56, p = 0.91, pent = dipperPent),
  list(name = "p = 0.5, 1 group", N = 500, phi = 0.7, p = 0.5, pent = c(0.2, rep(0.8 / 6, 6))),
  list(name = "p = 0.5, 2 groups", N = c(250, 250), phi = 0.7, p = 0.5, pent = c(0.2, rep(0.8 / 6, 6)))
)

# Expected numbers present and entries at the true parameters.
expected_truth <- function(N, phi, pent) {
  nOcc <- length(pent)
  nt <- numeric(nOcc)
  nt[1] <- N * pent[1]
  for (t in seq_len(nOcc - 1L)) nt[t + 1L] <- nt[t] * phi + N * pent[t + 1L]
  list(expected = nt, births = N * pent[-1L])
}

# One data set of a case: the intervals' hits (TRUE / FALSE / NA for no
# interval) for every quantity, per group and, with two groups, in total.
one_replicate <- function(case, r) {
  G <- length(case$N)
  nOcc <- length(case$pent)
  sims <- lapply(seq_len(G), function(g)
    cohmix_simulate(N = case$N[[g]], nOcc = nOcc, entryProb = case$pent, survival = case$phi,
                    capture = case$p, seed = opt$seed * 1e6 + r * 10 + g))
  df <- do.call(rbind, lapply(seq_len(G), function(g) cbind(sims[[g]], group = paste0("g", g))))
  data <- if (G > 1L) cohmix_data(df, groups = "group") else cohmix_data(df[c("ch", "freq")])
  fit <- tryCatch(cohmix_fit(data, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group), gradient = gradient),
                  error = function(e) NULL)
  if (is.null(fit) || !fit$converged) return(NULL)
  der <- cohmix_derived(fit)
  truthOf <- function(g) {
    if (g > G) {
      parts <- lapply(seq_len(G), truthOf)
      return(lapply(stats::setNames(names(parts[[1]]), names(parts[[1]])),
                    function(nm) Reduce(`+`, lapply(parts, `[[`, nm))))
    }
    e <- expected_truth(case$N[[g]], case$phi, case$pent)
    list(N = case$N[[g]], expected = e$expected, births = e$births,
         realised = attr(sims[[g]], "truth")$abundance)
  }
  labels <- levels(der$expected$group)
  hits <- lapply(seq_along(labels), function(g) {
    truth <- truthOf(g)
    hit <- function(tab, value) {
      tab <- tab[tab$group == labels[[g]], ]
      ifelse(is.na(tab$lcl), NA, tab$lcl <= value & value <= tab$ucl)
    }
    c(stats::setNames(hit(der$superpopulation, truth$N), "N"),
      stats::setNames(hit(der$expected, truth$expected), sprintf("expected N_%d", seq_len(nOcc))),
      stats::setNames(hit(der$births, truth$births), sprintf("B_%d", seq_len(nOcc - 1L))),
      stats::setNames(hit(der$realised, truth$realised), sprintf("realised N_%d", seq_len(nOcc))))
  })
  list(group = do.call(rbind, hits[seq_len(G)]), total = if (G > 1L) hits[[G + 1L]])
}

started <- proc.time()[["elapsed"]]
results <- lapply(cases, function(case) {
  runs <- parallel::mclapply(seq_len(opt$reps), function(r) one_replicate(case, r), mc.cores = opt$cores,
                             mc.preschedule = FALSE)
  ok <- !vapply(runs, is.null, NA)
  byGroup <- do.call(rbind, lapply(runs[ok], `[[`, "group"))
  total <- if (length(case$N) > 1L) do.call(rbind, lapply(runs[ok], `[[`, "total"))
  list(case = case, fits = sum(ok), group = byGroup, total = total)
})
elapsed <- proc.time()[["elapsed"]] - started

# Coverage in percent among the intervals given, and the share without one.
coverage <- function(m) {
  v <- 100 * colMeans(m, na.rm = TRUE)
  stats::setNames(sprintf("%.1f", v), names(v))
}
missing <- function(m) colSums(is.na(m))
columns <- list()
for (res in results) {
  if (length(res$case$N) > 1L) {
    columns[[paste0(res$case$name, ", per group")]] <- list(hits = res$group, fits = res$fits)
    columns[[paste0(res$case$name, ", total")]] <- list(hits = res$total, fits = res$fits)
  } else {
    columns[[res$case$name]] <- list(hits = res$group, fits = res$fits)
  }
}
rows <- colnames(columns[[1]]$hits)
tab <- vapply(columns, function(col) coverage(col$hits)[rows], character(length(rows)))
rownames(tab) <- rows
noInterval <- vapply(columns, function(col) sum(missing(col$hits)), 0)
worst <- vapply(columns, function(col) sprintf("%.1f", 100 * min(colMeans(col$hits, na.rm = TRUE))), "")

lines <- c(
  sprintf("Coverage (%%) of nominal 95%% intervals, %d simulated data sets per case (%s gradient, %.0f s on %d cores)",
          opt$reps, gradient, elapsed, opt$cores),
  "",
  paste0("| quantity | ", paste(names(columns), collapse = " | "), " |"),
  paste0("|---|", paste(rep("---:", length(columns)), collapse = "|"), "|"),
  vapply(rows, function(r) paste0("| ", r, " | ", paste(tab[r, ], collapse = " | "), " |"), ""),
  paste0("| lowest | ", paste(worst, collapse = " | "), " |"),
  paste0("| fits converged | ", paste(vapply(columns, function(col) col$fits, 0), collapse = " | "), " |"),
  paste0("| intervals not given | ", paste(noInterval, collapse = " | "), " |"),
  "",
  "Cases (one group; two groups split N and share the other parameters):",
  vapply(cases, function(case) sprintf("- %s: N = %s, Phi = %g, p = %g, pent = (%s), %d occasions",
                                       case$name, paste(case$N, collapse = " + "), case$phi, case$p,
                                       paste(signif(case$pent, 3), collapse = ", "), length(case$pent)), ""))
cat(lines, sep = "\n")
if (nzchar(opt$out)) writeLines(lines, opt$out)
