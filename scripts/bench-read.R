# Benchmark: the delimited readers and the steps from records to the data
# object, against read.csv() and, with --baseline=LIB, against another build
# of the package in one run.
#   Rscript scripts/bench-read.R [--sizes=1e5,1e6] [--repeats=3] [--lib=LIB] [--baseline=LIB]
# Writes, with a fixed seed, a file of capture records, one row per capture
# ("tag,occ,day,sex,dead": text tags of a quarter as many animals as
# records, 20 occasions, an ISO date in each occasion's month) and a file of
# histories ("ch,freq,sex", 16 occasions), both of the given sizes, and
# times on them
#   read.csv           utils::read.csv() of each file, the floor
#   read_captures      read_captures() of the records
#   read_ch_csv        read_ch_csv() of the histories
#   cohmix_histories   cohmix_histories(records, id = "tag", occasion = "occ", groups = "sex")
#   cohmix_data        cohmix_data(histories, groups = "sex")
# Every time is taken in a new R process (the first read of a file, as a
# user reads it: no string is cached from an earlier run), the median of
# the repeats. The package comes from --lib (default: R-lib of this
# checkout, as scripts/install-r-package.sh installs it) and, beside it,
# from --baseline. Prints one markdown table: seconds, and each reader's
# ratio to read.csv() of the same file.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[[1]]) else default
}
self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
root <- if (length(self)) normalizePath(file.path(dirname(self), "..")) else getwd()

# A child process: time one step on one build, print the seconds.
if (identical(option("child", ""), "yes")) {
  lib <- option("with", "")
  step <- option("step", "")
  records <- option("records", "")
  histories <- option("histories", "")
  if (!startsWith(step, "read.csv")) suppressPackageStartupMessages(library(cohmix, lib.loc = lib))
  prepared <- switch(step,
    cohmix_histories = read_captures(records),
    cohmix_data = suppressMessages(cohmix_histories(read_captures(records), id = "tag", occasion = "occ",
                                                    groups = "sex")),
    NULL)
  invisible(gc())
  t <- system.time(switch(step,
    read.csv = utils::read.csv(records),
    read.csv_histories = utils::read.csv(histories),
    read_captures = read_captures(records),
    read_ch_csv = read_ch_csv(histories),
    cohmix_histories = suppressMessages(cohmix_histories(prepared, id = "tag", occasion = "occ", groups = "sex")),
    cohmix_data = cohmix_data(prepared, groups = "sex")))[["elapsed"]]
  cat(sprintf("%.6f\n", t))
  quit(save = "no")
}

sizes <- as.numeric(strsplit(option("sizes", "1e5,1e6"), ",")[[1]])
repeats <- as.integer(option("repeats", "3"))
libs <- c(new = option("lib", file.path(root, "R-lib")))
baseline <- option("baseline", "")
if (nzchar(baseline)) libs <- c(libs, old = baseline)
for (l in libs) if (!dir.exists(file.path(l, "cohmix"))) stop("no cohmix installed in ", l, call. = FALSE)

write_files <- function(n) {
  set.seed(20240611)
  nAnimal <- max(1L, as.integer(n %/% 4))
  animal <- sample.int(nAnimal, n, replace = TRUE)
  occ <- sample.int(20L, n, replace = TRUE)
  records <- data.frame(tag = sprintf("T%07d", animal), occ = occ,
                        day = format(as.Date("2020-01-01") + (occ - 1L) * 30L + sample.int(5L, n, replace = TRUE)),
                        sex = c("F", "M")[animal %% 2L + 1L], dead = 0L)
  hist <- matrix(rbinom(n * 16, 1L, 0.15), n, 16)
  hist[cbind(seq_len(n), sample.int(16L, n, replace = TRUE))] <- 1L
  histories <- data.frame(ch = do.call(paste0, as.data.frame(hist)), freq = 1L,
                          sex = sample(c("F", "M"), n, replace = TRUE))
  files <- c(records = tempfile(fileext = ".csv"), histories = tempfile(fileext = ".csv"))
  utils::write.csv(records, files[["records"]], row.names = FALSE, quote = FALSE)
  utils::write.csv(histories, files[["histories"]], row.names = FALSE, quote = FALSE)
  files
}

rscript <- file.path(R.home("bin"), "Rscript")
time_step <- function(step, lib, files) {
  times <- vapply(seq_len(repeats), function(i) {
    out <- system2(rscript, c(shQuote(self), "--child=yes", paste0("--with=", shQuote(lib)), paste0("--step=", step),
                              paste0("--records=", shQuote(files[["records"]])),
                              paste0("--histories=", shQuote(files[["histories"]]))), stdout = TRUE)
    as.numeric(out[[length(out)]])
  }, 0)
  stats::median(times)
}

steps <- c("read_captures", "read_ch_csv", "cohmix_histories", "cohmix_data")
floors <- c(read_captures = "read.csv", read_ch_csv = "read.csv_histories")
cat(sprintf("R %s, median of %d new processes each; seconds (ratio to read.csv() of the same file)\n\n",
            getRversion(), repeats))
heads <- c("records", "read.csv, records", sprintf("read_captures (%s)", names(libs)), "read.csv, histories",
           sprintf("read_ch_csv (%s)", names(libs)), sprintf("cohmix_histories (%s)", names(libs)),
           sprintf("cohmix_data (%s)", names(libs)))
cat(sprintf("| %s |\n|%s\n", paste(heads, collapse = " | "), paste(rep("---|", length(heads)), collapse = "")))
for (n in sizes) {
  files <- write_files(n)
  cells <- format(n, big.mark = ",", scientific = FALSE)
  for (step in steps) {
    floor <- NA
    if (step %in% names(floors)) {
      floor <- time_step(floors[[step]], libs[[1]], files)
      cells <- c(cells, sprintf("%.2f", floor))
    }
    for (l in libs) {
      t <- time_step(step, l, files)
      cells <- c(cells, if (is.na(floor)) sprintf("%.2f", t) else sprintf("%.2f (%.1fx)", t, t / floor))
    }
  }
  cat(sprintf("| %s |\n", paste(cells, collapse = " | ")))
  unlink(files)
}
