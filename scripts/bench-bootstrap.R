# Benchmarks of the bootstrap and of model sets, against another build in
# one run:
#   R_LIBS=R-lib Rscript scripts/bench-bootstrap.R --baseline=LIB [--rounds 3] [--workers 4]
# Each workload runs in a fresh R process under a given library (this
# build's, the one cohmix is loaded from here, and LIB, e.g. the main branch
# installed with R CMD INSTALL -l LIB), the two alternating, and the fastest
# of --rounds rounds is kept.
# 1. cohmix_bootstrap(nsim = 100) of the dipper by sex, sequentially: the
#    ratio of the times, and whether the replicates' log-likelihoods (the
#    refits) are the same to the bit, so that the statistics of the two
#    builds can be compared even where their definitions differ.
# 2. cohmix_model_set() of 16 voles models and of 9 dipper models,
#    sequentially and on --workers multisession workers (each timed after a
#    first run; the workers started and warmed up outside the timing): the
#    times, their ratio, and whether the tables are identical.
suppressPackageStartupMessages(library(cohmix))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
args <- commandArgs(trailingOnly = TRUE)
baseline <- sub("^--baseline=", "", grep("^--baseline=", args, value = TRUE))
rounds <- option("rounds", 3)
workers <- option("workers", 4)
current <- dirname(find.package("cohmix"))
builds <- c(this = current, if (length(baseline)) c(baseline = baseline))

data_code <- '
  ext <- function(f) system.file("extdata", f, package = "cohmix")
  dipper <- cohmix_data(read_inp(ext("dipper.inp"), ngroups = 2), group_names = c("male", "female"))
  voles <- cohmix_data(read_ch_csv(ext("meadow_voles.csv")))
  volesSet <- list(Phi = list(~1, ~Time, ~I(Time^2), ~time), p = list(~1, ~Time, ~I(Time^2), ~time))
  dipperSet <- list(Phi = list(~1, ~group, ~flood), p = list(~1, ~group, ~time), N = list(~group))
  flood <- data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0)))
  timed <- function(expr) { t0 <- proc.time()[["elapsed"]]; value <- expr; list(value = value, seconds = proc.time()[["elapsed"]] - t0) }
  # A model set run in sequence, then on WORKERS multisession workers (started
  # and warmed up outside the timing), each timed after a first run.
  in_sequence_and_parallel <- function(run) {
    invisible(run())
    seq <- timed(run())
    future::plan(future::multisession, workers = WORKERS)
    invisible(future::value(lapply(seq_len(WORKERS), function(i) future::future(NULL))))
    invisible(run())
    par <- timed(run())
    future::plan(future::sequential)
    list(seconds = c(seq$seconds, par$seconds), identical = identical(seq$value$table, par$value$table))
  }'

workloads <- list(
  bootstrap = list(name = "dipper by sex, cohmix_bootstrap(nsim = 100), sequential", code = '
    fit <- cohmix_fit(dipper, model = list(N = ~group))
    invisible(cohmix_bootstrap(fit, nsim = 2, seed = 9))
    r <- timed(cohmix_bootstrap(fit, nsim = 100, seed = 1))
    seconds <- r$seconds
    out <- list(chat = r$value$chat, logLik = r$value$replicates$logLik, observed = r$value$observed)'),
  voles = list(name = "voles, 16 models: Phi, p in (~1, ~Time, ~I(Time^2), ~time)", code = '
    r <- in_sequence_and_parallel(function() do.call(cohmix_model_set, c(list(voles), volesSet)))
    seconds <- r$seconds
    out <- list(identical = r$identical)'),
  dipper = list(name = "dipper by sex, 9 models: Phi in (~1, ~group, ~flood), p in (~1, ~group, ~time)", code = '
    r <- in_sequence_and_parallel(function() do.call(cohmix_model_set, c(list(dipper), dipperSet, list(tcov = flood))))
    seconds <- r$seconds
    out <- list(identical = r$identical)')
)

run_in <- function(lib, code) {
  script <- tempfile(fileext = ".R")
  result <- tempfile(fileext = ".rds")
  writeLines(c("suppressPackageStartupMessages(library(cohmix))", gsub("WORKERS", workers, c(data_code, code)),
               sprintf("saveRDS(c(list(seconds = seconds), out), %s)", deparse(result))), script)
  env <- c(sprintf("R_LIBS=%s", paste(c(lib, .libPaths()), collapse = .Platform$path.sep)))
  status <- system2(file.path(R.home("bin"), "Rscript"), script, env = env, stdout = FALSE, stderr = FALSE)
  if (status != 0L || !file.exists(result)) stop("a workload failed under ", lib, call. = FALSE)
  readRDS(result)
}

# The fastest of the rounds of a workload in each build (each of its times
# on its own), the builds taking turns; the other results of the first round,
# and whether every round agreed with them.
fastest <- function(w) {
  runs <- lapply(builds, function(b) NULL)
  for (r in seq_len(rounds)) for (b in names(builds)) {
    res <- run_in(builds[[b]], w$code)
    if (is.null(runs[[b]])) {
      runs[[b]] <- res
    } else {
      runs[[b]]$seconds <- pmin(runs[[b]]$seconds, res$seconds)
      if (!identical(res[names(res) != "seconds"], runs[[b]][names(res) != "seconds"])) {
        stop("the rounds of a workload disagree under ", builds[[b]], call. = FALSE)
      }
    }
  }
  runs
}

cat(sprintf("Fastest of %d rounds; this build: %s%s\n\n", rounds, current,
            if (length(baseline)) sprintf(", against %s", baseline) else ""))
boot <- fastest(workloads$bootstrap)
tab <- data.frame(build = names(builds), seconds = vapply(boot, function(r) r$seconds, 0),
                  chat = vapply(boot, function(r) r$chat, 0), observed = vapply(boot, function(r) r$observed, 0))
cat(workloads$bootstrap$name, "\n")
print(tab, row.names = FALSE)
if (length(baseline)) {
  cat(sprintf("speed-up %.2f; replicates' log-likelihoods identical to the bit: %s\n",
              boot$baseline$seconds / boot$this$seconds, identical(boot$this$logLik, boot$baseline$logLik)))
}
for (w in workloads[c("voles", "dipper")]) {
  res <- fastest(w)
  cat("\n", w$name, sprintf(" (sequential and on %d multisession workers)", workers), "\n", sep = "")
  print(data.frame(build = names(builds), sequential_s = vapply(res, function(r) r$seconds[[1]], 0),
                   parallel_s = vapply(res, function(r) r$seconds[[2]], 0),
                   ratio = round(vapply(res, function(r) r$seconds[[1]] / r$seconds[[2]], 0), 2),
                   identical_tables = vapply(res, function(r) r$identical, NA)), row.names = FALSE)
}
