# Benchmarks of fitting.
#   R_LIBS=R-lib Rscript scripts/bench-fit.R [--baseline=LIB] [--only-baseline]
# 1. The library's analytic gradient against central differences of the
#    log-likelihood, on the bundled data and on a simulated study: each model
#    fitted both ways in one run; wall time, the optimiser's evaluations, the
#    ratio of the times and the difference of the maxima.
# 2. The R overhead of one evaluation of the model against the library's own
#    call.
# 3. With --baseline=LIB (a library holding another build of cohmix, e.g. the
#    main branch installed with R CMD INSTALL -l LIB): the same workloads
#    timed in that build and in this one, in one run, each in a fresh R
#    process, the two alternating, the fastest of a few rounds; the ratio of
#    the times, and the differences of logLik and of the SEs of the reals.
#    --only-baseline runs this part and part 4 only.
# 4. Threads: a 2000-animal study of 100 occasions and a 3e5-animal one of
#    20, each fitted on 8 threads and on 1, with the logLik and the
#    coefficients compared bit for bit.
suppressPackageStartupMessages(library(cohmix))
extdata <- function(f) system.file("extdata", f, package = "cohmix")

dipper <- cohmix_data(read_inp(extdata("dipper.inp"), ngroups = 2))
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

# Seconds per fit: one fit first (what the package loads lazily, the
# byte-compiled closures), then fits repeated until a second has passed (at
# most 20), averaged; a fit that takes longer than a second is timed once.
timed_fit <- function(case, gradient) {
  fit <- function() do.call(cohmix_fit, c(list(case$data, gradient = gradient), case$args))
  t0 <- proc.time()[["elapsed"]]
  f <- fit()
  once <- proc.time()[["elapsed"]] - t0
  if (once > 1) return(list(seconds = once, fit = f))
  n <- 0L
  t0 <- proc.time()[["elapsed"]]
  repeat {
    f <- fit()
    n <- n + 1L
    spent <- proc.time()[["elapsed"]] - t0
    if (spent > 1 || n >= 20L) break
  }
  list(seconds = spent / n, fit = f)
}

args <- commandArgs(trailingOnly = TRUE)
baseline <- sub("^--baseline=", "", grep("^--baseline=", args, value = TRUE))
onlyBaseline <- "--only-baseline" %in% args

if (!onlyBaseline) {
rows <- lapply(cases, function(case) {
  a <- timed_fit(case, "analytic")
  n <- timed_fit(case, "numeric")
  data.frame(model = case$name, coefficients = a$fit$npar,
             analytic_s = signif(a$seconds, 3), analytic_evals = a$fit$optimiser_evaluations,
             numeric_s = signif(n$seconds, 3), numeric_evals = n$fit$optimiser_evaluations,
             speedup = round(n$seconds / a$seconds, 1),
             logLik_diff = signif(a$fit$logLik - n$fit$logLik, 2))
})
cat("Fits with the analytic gradient against central differences\n")
print(do.call(rbind, rows), row.names = FALSE)

# R overhead per evaluation: the objective as the optimiser calls it (coefficients
# -> arrays -> library, every group) against the bare library calls on the same
# arrays, each through its fastest route: cohmixLk through .C for the value, the
# gradient kernel through its .Call glue for value and gradient together (the
# fit's analytic objective makes one such call per point, for both requests).
# .C copies its 25 arguments; that copying, timed as the same call rejected at
# once (nOcc = 0: the library reads nothing), is taken off to give the library's
# own time. Each time is the fastest of several rounds.
# Microseconds per call of each function, the fastest of `rounds` rounds,
# the functions taking turns within a round so that a busy machine slows all
# of them alike.
per_call <- function(fs, reps, rounds = 15L) {
  for (f in fs) for (i in seq_len(50L)) f()
  best <- rep(Inf, length(fs))
  for (r in seq_len(rounds)) {
    for (j in seq_along(fs)) {
      f <- fs[[j]]
      t0 <- Sys.time()
      for (i in seq_len(reps)) f()
      best[[j]] <- min(best[[j]], as.double(Sys.time() - t0, units = "secs"))
    }
  }
  stats::setNames(1e6 * best / reps, names(fs))
}

overhead <- function(data, args, label, reps = 4000L) {
  ns <- asNamespace("cohmix")
  design <- ns$.cohmix_design(data, args$model, if (is.null(args$nClass)) 1L else args$nClass)
  ed <- ns$.engine_data(data)
  beta <- coef(do.call(cohmix_fit, c(list(data), args)))
  model <- ns$.model_object(design, ed)
  arr <- lapply(seq_len(design$nGroup), function(g) ns$.model_arrays(model, unname(beta), g))
  nClass <- design$nClass
  lk <- ns$cohmixLk
  library_c <- function(reject) {
    s <- 0
    for (g in seq_along(arr)) {
      h <- ed[[g]]$hists
      f <- ed[[g]]$freqs
      a <- arr[[g]]
      s <- s + .C(lk, nrow(h[[1]]), f[[1]], nrow(h[[2]]), f[[2]], nrow(h[[3]]), f[[3]], nrow(h[[4]]), f[[4]],
                  nrow(h[[5]]), f[[5]], if (reject) 0L else ed[[g]]$nOcc, nClass, ed[[g]]$entry, h[[1]], h[[2]], h[[3]],
                  h[[4]], h[[5]], a$N, a$entryProb, a$classProb, a$survival, a$capture, logLik = 0, status = -1L,
                  NAOK = TRUE)$logLik
    }
    s
  }
  gc <- ns$cohmix_gradient_call
  library_gradient <- function() {
    for (g in seq_along(arr)) {
      a <- arr[[g]]
      .Call(gc, ed[[g]]$hists, ed[[g]]$freqs, ed[[g]]$entry, ed[[g]]$nOcc, nClass, a$N, a$entryProb, a$classProb,
            a$survival, a$capture)
    }
  }
  valueObj <- ns$.objective(model, "numeric")$value
  both <- ns$.objective(model, "analytic")
  beta <- unname(beta)
  other <- beta + 1e-9  # alternate two points, so that each value call is a new point
  i <- 0L
  point <- function() {
    i <<- i + 1L
    b <- if (i %% 2L) beta else other
    both$value(b)
    both$gradient(b)
  }
  t <- per_call(list(lib = function() library_c(FALSE), copy = function() library_c(TRUE),
                     val = function() valueObj(beta), glib = library_gradient, gobj = point), reps)
  own <- t[["lib"]] - t[["copy"]]
  val <- t[["val"]]
  glib <- t[["glib"]]
  gobj <- t[["gobj"]]
  lib <- t[["lib"]]
  data.frame(model = label, lib_C_us = round(lib, 1), lib_own_us = round(own, 1), value_us = round(val, 1),
             value_overhead = round((val - own) / own, 2), gradient_lib_us = round(glib, 1),
             value_gradient_us = round(gobj, 1), gradient_overhead = round((gobj - glib) / glib, 2))
}
cat("\nOne evaluation of the objective, all groups: R overhead against the library's own call\n")
cat("(value: objective - library own time, as a share of the latter; gradient: objective value and\n",
    "gradient at a new point - the bare gradient call)\n", sep = "")
print(rbind(overhead(dipper, list(), "dipper Phi(~1) p(~1)"),
            overhead(capsid, list(model = list(p = ~class), nClass = 2), "capsids, 2 classes")),
      row.names = FALSE)
}

# ---- 3. Against another build, in one run ----------------------------------

# The code of a Phi(~time) p(~time) fit of N animals simulated over nOcc
# occasions (equal entries, survival and capture as given), the fit timed,
# saving `out` (by default what the fit workloads compare).
.simulated_fit <- function(nOcc, N = 2000, survival = 0.9, capture = 0.3, seed = nOcc,
                           out = "list(logLik = f$logLik, se = f$reals$se, K = f$K)") sprintf('
    d <- cohmix_data(cohmix_simulate(N = %s, nOcc = %d, entryProb = rep(1 / %d, %d), survival = %s,
                                     capture = %s, seed = %d))
    t0 <- proc.time()[["elapsed"]]
    f <- cohmix_fit(d, model = list(Phi = ~time, p = ~time))
    seconds <- proc.time()[["elapsed"]] - t0
    out <- %s', format(N), nOcc, nOcc, nOcc, format(survival), format(capture), seed, out)

# Each workload is R code run in a fresh process under a given library; it
# prints the seconds of the timed part and saves what is compared.
workloads <- list(
  list(name = "voles 30 nights Phi(~time) p(~time), fit", rounds = 3L, code = '
    d <- cohmix_data(read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix")))
    f <- cohmix_fit(d, model = list(Phi = ~time, p = ~time))
    t0 <- proc.time()[["elapsed"]]
    f <- cohmix_fit(d, model = list(Phi = ~time, p = ~time))
    seconds <- proc.time()[["elapsed"]] - t0
    out <- list(logLik = f$logLik, se = f$reals$se, K = f$K)'),
  list(name = "simulated 100 occasions x 1125 histories Phi(~time) p(~time), fit", rounds = 2L, code = .simulated_fit(100L)),
  list(name = "simulated 200 occasions x 1227 histories Phi(~time) p(~time), fit, 1 thread", rounds = 2L,
       threads = 1L, code = .simulated_fit(200L)),
  list(name = "simulated 100 occasions x 1125 histories, cohmix_derived() with realised SEs", rounds = 2L, code = '
    d <- cohmix_data(cohmix_simulate(N = 2000, nOcc = 100, entryProb = rep(1 / 100, 100), survival = 0.9,
                                     capture = 0.3, seed = 100))
    f <- cohmix_fit(d, model = list(Phi = ~time, p = ~time))
    t0 <- proc.time()[["elapsed"]]
    der <- cohmix_derived(f)
    seconds <- proc.time()[["elapsed"]] - t0
    out <- list(logLik = f$logLik, se = der$realised$se, K = f$K)'),
  list(name = "dipper by sex Phi(~sex) N(~sex), cohmix_profile() of every real", rounds = 2L, code = '
    d <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
    f <- cohmix_fit(d, model = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex))
    t0 <- proc.time()[["elapsed"]]
    pr <- cohmix_profile(f)
    seconds <- proc.time()[["elapsed"]] - t0
    out <- list(logLik = f$logLik, se = f$reals$se, K = f$K, lower = pr$lower, upper = pr$upper)')
)

run_in <- function(lib, code, threads = NULL) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  writeLines(c("suppressPackageStartupMessages(library(cohmix))",
               if (!is.null(threads)) sprintf("options(cohmix.threads = %d)", threads), code,
               sprintf("saveRDS(c(list(seconds = seconds), out), %s)", deparse(result))), script)
  env <- c(sprintf("R_LIBS=%s", paste(c(lib, .libPaths()), collapse = .Platform$path.sep)))
  status <- system2(file.path(R.home("bin"), "Rscript"), script, env = env, stdout = FALSE, stderr = FALSE)
  if (status != 0L || !file.exists(result)) stop("a workload failed under ", lib, call. = FALSE)
  readRDS(result)
}

if (length(baseline)) {
  current <- dirname(find.package("cohmix"))
  cat("\nAgainst the build in ", baseline, " (this build: ", current, "), fastest of the rounds\n", sep = "")
  rows <- lapply(workloads, function(w) {
    base <- now <- NULL
    for (r in seq_len(w$rounds)) {
      b <- run_in(baseline, w$code, w$threads)
      n <- run_in(current, w$code, w$threads)
      if (is.null(base) || b$seconds < base$seconds) base <- b
      if (is.null(now) || n$seconds < now$seconds) now <- n
    }
    seRel <- max(abs(now$se / base$se - 1), na.rm = TRUE)
    data.frame(workload = w$name, baseline_s = signif(base$seconds, 3), this_s = signif(now$seconds, 3),
               ratio = round(base$seconds / now$seconds, 1), logLik_diff = signif(now$logLik - base$logLik, 2),
               se_max_rel_diff = signif(seRel, 2), same_K = now$K == base$K,
               same_NA_se = identical(is.na(now$se), is.na(base$se)))
  })
  print(do.call(rbind, rows), row.names = FALSE)
}

# ---- 4. Threads ------------------------------------------------------------

threadsRow <- function(code) {
  here <- dirname(find.package("cohmix"))
  t8 <- run_in(here, code, threads = 8L)
  t1 <- run_in(here, code, threads = 1L)
  data.frame(histories = t8$rows, threads_8_s = signif(t8$seconds, 3), threads_1_s = signif(t1$seconds, 3),
             ratio = round(t1$seconds / t8$seconds, 1), same_logLik_bits = identical(t8$logLik, t1$logLik),
             same_coefficients_bits = identical(t8$coefficients, t1$coefficients))
}
threadsOut <- 'list(logLik = f$logLik, coefficients = f$coefficients, rows = nrow(d$histories))'
long <- .simulated_fit(100L, out = threadsOut)
cat("\nA 2000-animal, 100-occasion study, Phi(~time) p(~time): 8 threads against 1\n")
print(threadsRow(long), row.names = FALSE)

cat("\nA 3e5-animal, 20-occasion study, Phi(~time) p(~time): 8 threads against 1\n")
big <- .simulated_fit(20L, N = 3e5, survival = 0.75, capture = 0.4, out = threadsOut)
print(threadsRow(big), row.names = FALSE)
