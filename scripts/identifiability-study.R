# Simulation study of the estimability classifier: how often a fit calls
# an identifiable parameter confounded (false confounding), misses the
# confounding of a model whose structure is known (missed confounding),
# calls a survival or capture probability inside (0, 1) a boundary, and
# leaves a runaway N of a degenerate mixture unflagged.
#
# Each scenario simulates `reps` data sets (cohmix_simulate, seeds 1..reps)
# and fits one model. The structure of each model is known: Phi(.)p(.) and
# the mixtures are identifiable, Phi(.)p(t) confounds p[1] with pent[1] and
# pent[2] (one direction), Phi(t)p(t) also the last survival with the last
# capture and entry (two). Columns:
#   fits            fits with a finite log-likelihood
#   false conf.     fits with fewer estimable directions than the model has,
#                   or an identifiable real called confounded / not estimable
#   missed conf.    fits with more estimable directions than the model has,
#                   or N given an SE in a confounded model
#   boundary        fits in which the probability studied (Phi or p) is
#                   called "boundary"
#   at limit        fits in which it is estimated within 1e-8 of its limit
#                   (a probability above 1 - 1e-8, at 1 in double precision;
#                   f below 1e-8; lambda within 1e-8 of its survival): a
#                   boundary call is right there
#   N runaway       fits with N above 100 R
#   N flagged       fits whose N has no SE because N is not identifiable
#                   (runaway or degenerate class)
#   silent N        fits with N above 100 R and an SE for it
#
# The time-dependent models are also written with their entries as lambda
# and f (the same models: their K and sets are the pent model's), once
# with entries at 0 at two occasions, where lambda meets its bound
# lambda = S and f its limit 0: "boundary" there counts the fits that put
# lambda[2] (f[2]) on the boundary, at its limit.
#
# Usage: Rscript scripts/identifiability-study.R [reps] [cores]   (default
# 500 data sets per scenario, one core; about five minutes). Run it with
# R_LIBS pointing at the package to study. Data set s of a scenario is drawn
# from seed s, so the table does not depend on the cores.
suppressPackageStartupMessages(library(cohmix))
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[[1]]) else 500L
cores <- if (length(args) > 1L) as.integer(args[[2]]) else 1L

scenarios <- list(
  list(name = "Phi(.)p(.), N 300, 6 occasions", deficit = 0L, real = "p",
       sim = list(N = 300, nOcc = 6, survival = 0.75, capture = 0.4),
       fit = list(model = list(Phi = ~1, p = ~1))),
  list(name = "Phi(.)p(.), one entry 0.005, N 120", deficit = 0L, real = "p",
       sim = list(N = 120, nOcc = 6, entryProb = c(0.35, 0.25, 0.2, 0.005, 0.1, 0.095), survival = 0.75,
                  capture = 0.4),
       fit = list(model = list(Phi = ~1, p = ~1))),
  list(name = "Phi(.)p(.), Phi 0.995, 100 occasions", deficit = 0L, real = "Phi",
       sim = list(N = 150, nOcc = 100, survival = 0.995, capture = 0.08),
       fit = list(model = list(Phi = ~1, p = ~1, pent = ~1))),
  list(name = "Phi(.)p(.), p 0.997, N 400", deficit = 0L, real = "p",
       sim = list(N = 400, nOcc = 6, survival = 0.8, capture = 0.997),
       fit = list(model = list(Phi = ~1, p = ~1))),
  list(name = "Phi(.)p(t), N 300", deficit = 1L, real = "p[1]",
       sim = list(N = 300, nOcc = 6, survival = 0.75, capture = c(0.5, 0.4, 0.45, 0.5, 0.4, 0.5)),
       fit = list(model = list(Phi = ~1, p = ~time))),
  list(name = "Phi(t)p(t), N 500", deficit = 2L, real = "p[1]",
       sim = list(N = 500, nOcc = 6, survival = c(0.8, 0.7, 0.75, 0.65, 0.7),
                  capture = c(0.4, 0.5, 0.35, 0.45, 0.5, 0.4)),
       fit = list(model = list(Phi = ~time, p = ~time))),
  list(name = "Phi(t)p(t) as lambda(t), N 500", deficit = 2L, real = "p[1]",
       sim = list(N = 500, nOcc = 6, survival = c(0.8, 0.7, 0.75, 0.65, 0.7),
                  capture = c(0.4, 0.5, 0.35, 0.45, 0.5, 0.4)),
       fit = list(model = list(Phi = ~time, p = ~time, lambda = ~time))),
  list(name = "Phi(.)p(.) lambda(t), entries at 0, N 300", deficit = 0L, real = "lambda[2]",
       atLimit = function(r, tab) r$estimate - tab$estimate[tab$label == "Phi"] < 1e-8,
       sim = list(N = 300, nOcc = 6, entryProb = c(0.5, 0.2, 0, 0.2, 0, 0.1), survival = 0.7, capture = 0.5),
       fit = list(model = list(Phi = ~1, p = ~1, lambda = ~time))),
  list(name = "Phi(.)p(.) f(t), entries at 0, N 300", deficit = 0L, real = "f[2]",
       atLimit = function(r, tab) r$estimate < 1e-8,
       sim = list(N = 300, nOcc = 6, entryProb = c(0.5, 0.2, 0, 0.2, 0, 0.1), survival = 0.7, capture = 0.5),
       fit = list(model = list(Phi = ~1, p = ~1, f = ~time))),
  list(name = "2 classes, p 0.35/0.6, N 800", deficit = 0L, real = "p[c1]",
       sim = list(N = 800, nOcc = 8, survival = 0.8, capture = matrix(c(0.35, 0.6), 1),
                  classProb = c(0.4, 0.6)),
       fit = list(model = list(p = ~class), nClass = 2)),
  list(name = "2 classes fitted, no heterogeneity, N 200", deficit = 0L, real = "p[c1]",
       sim = list(N = 200, nOcc = 6, survival = 0.75, capture = 0.35),
       fit = list(model = list(Phi = ~1, p = ~class), nClass = 2)))

one_fit <- function(sc, seed) {
  sim <- do.call(cohmix_simulate, c(sc$sim, seed = seed))
  fit <- tryCatch(do.call(cohmix_fit, c(list(cohmix_data(sim)), sc$fit)), error = function(e) NULL)
  if (is.null(fit) || !is.finite(fit$logLik)) return(NULL)
  tab <- fit$reals
  N <- tab[tab$parameter == "N", ]
  R <- fit$design$R
  why <- tab$note[tab$how %in% c("estimated", "reference")]
  structuralNote <- why %in% c("confounded", "not estimable")
  expectedK <- fit$npar - sc$deficit
  r <- tab[tab$label == sc$real, ]
  runaway <- any(N$estimate > 100 * R)
  flagged <- any(grepl("not identifiable", N$note, fixed = TRUE))
  c(false = fit$K < expectedK || (sc$deficit == 0L && any(structuralNote) && !flagged),
    missed = fit$K > expectedK || (sc$deficit > 0L && any(is.finite(N$se))),
    boundary = identical(r$note, "boundary"),
    at1 = if (is.null(sc$atLimit)) r$estimate > 1 - 1e-8 else sc$atLimit(r, tab),
    runaway = runaway,
    flagged = flagged,
    silent = runaway && any(is.finite(N$se)))
}

rows <- lapply(scenarios, function(sc) {
  t0 <- proc.time()[["elapsed"]]
  res <- Filter(Negate(is.null), parallel::mclapply(seq_len(reps), function(s) one_fit(sc, s), mc.cores = cores))
  m <- do.call(rbind, res)
  pct <- function(v) sprintf("%.1f%%", 100 * mean(v))
  data.frame(scenario = sc$name, fits = nrow(m), `false conf.` = pct(m[, "false"]),
             `missed conf.` = pct(m[, "missed"]), boundary = pct(m[, "boundary"]), `at limit` = pct(m[, "at1"]),
             `N runaway` = pct(m[, "runaway"]), `N flagged` = pct(m[, "flagged"]), `silent N` = pct(m[, "silent"]),
             seconds = round(proc.time()[["elapsed"]] - t0), check.names = FALSE, stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)
cat(sprintf("cohmix %s, %d data sets per scenario\n\n", utils::packageVersion("cohmix"), reps))
cat("| ", paste(names(tab), collapse = " | "), " |\n", sep = "")
cat("|", paste(rep("---", ncol(tab)), collapse = "|"), "|\n", sep = "")
for (i in seq_len(nrow(tab))) cat("| ", paste(tab[i, ], collapse = " | "), " |\n", sep = "")
