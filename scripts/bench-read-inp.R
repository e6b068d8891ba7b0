# Benchmark: read_inp() on a large MARK .inp file.
#   Rscript scripts/bench-read-inp.R [records] [repeats]
# Writes, with a fixed seed, files of one-animal records
# "<16 occasions>  1 0 ;" or "... 0 1 ;" (two group columns, a loss now and
# then, 192,411 records by default, about 4.6 MB):
#   sparse   a two-line header comment, a trailing comment on every 1000th
#            record and a three-line comment every 10,000 records
#   dense    a trailing comment on every record (the comment pass at its worst)
#   plain    no comment at all
# and times read_inp() on each (median of the repeats), beside the floor of
# any reader: readLines() alone, and read.table() on the plain file, which
# splits the fields but checks nothing. The reader is sourced from the
# working tree, so no install is needed.
args <- commandArgs(trailingOnly = TRUE)
nRec <- if (length(args) >= 1L) as.integer(args[[1]]) else 192411L
nRep <- if (length(args) >= 2L) as.integer(args[[2]]) else 5L

self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
root <- if (length(self)) normalizePath(file.path(dirname(self), "..")) else getwd()
for (f in c("data-read.R", "data-read-inp.R")) {
  path <- file.path(root, "R-package", "R", f)
  if (file.exists(path)) source(path)
}

set.seed(20240611)
nOcc <- 16L
hist <- matrix(rbinom(nRec * nOcc, 1L, 0.3), nRec, nOcc)
hist[cbind(seq_len(nRec), sample.int(nOcc, nRec, replace = TRUE))] <- 1L
ch <- do.call(paste0, as.data.frame(hist))
male <- runif(nRec) < 0.5
count <- ifelse(runif(nRec) < 0.01, "-1", "1")
freqs <- ifelse(male, paste(count, "0"), paste("0", count))
records <- paste0(ch, "  ", freqs, " ;")

sparse <- records
every <- seq(1000L, nRec, by = 1000L)
sparse[every] <- paste(sparse[every], "/* batch", every %/% 1000L, "*/")
block <- seq(10000L, nRec, by = 10000L)
sparse[block] <- paste0("/* session ", block %/% 10000L, "\n   releases and losses\n*/ ", sparse[block])
sparse <- c("/* simulated birds, 16 occasions, 2 groups", "   group 1 = males, group 2 = females */", sparse)
dense <- paste0(records, " /* bird ", seq_len(nRec), " */")

files <- c(sparse = tempfile(fileext = ".inp"), dense = tempfile(fileext = ".inp"),
           plain = tempfile(fileext = ".inp"))
writeLines(sparse, files[["sparse"]])
writeLines(dense, files[["dense"]])
writeLines(records, files[["plain"]])

median_time <- function(f) {
  median(vapply(seq_len(nRep), function(i) system.time(f())[["elapsed"]], 0))
}
got <- read_inp(files[["sparse"]], ngroups = 2)
stopifnot(nrow(got) == nRec, identical(got$ch, ch),
          identical(got$freq_1 + got$freq_2, as.integer(count)))

runs <- list(
  "read_inp, sparse comments" = function() read_inp(files[["sparse"]], ngroups = 2),
  "read_inp, dense comments" = function() read_inp(files[["dense"]], ngroups = 2),
  "read_inp, no comment" = function() read_inp(files[["plain"]], ngroups = 2),
  "readLines only (floor)" = function() readLines(files[["sparse"]]),
  "read.table, no checks" = function() {
    utils::read.table(files[["plain"]], colClasses = c("character", "integer", "integer", "character"))
  }
)
cat(sprintf("%d records, %d occasions, 2 group columns; median of %d runs (R %s)\n",
            nRec, nOcc, nRep, getRversion()))
cat(sprintf("  %-28s %9s %9s %8s\n", "", "size MB", "seconds", "us/line"))
for (name in names(runs)) {
  file <- if (grepl("dense", name)) files[["dense"]] else if (grepl("no comment|read.table", name)) files[["plain"]] else files[["sparse"]]
  t <- median_time(runs[[name]])
  cat(sprintf("  %-28s %9.2f %9.3f %8.2f\n", name, file.size(file) / 1e6, t, 1e6 * t / nRec))
}
unlink(files)
