# Benchmark: read_inp() and cohmix_data() on a large MARK .inp file.
#   Rscript scripts/bench-data.R [records] [data-object.R to time]
# Writes, with a fixed seed, a file of one-animal records
# "<16 occasions>  1 0 ;" or "... 0 1 ;" (two group columns, a loss now and
# then; 1e6 records by default, about 24 MB), then times read_inp() and
# cohmix_data() on it, and reports the memory R used at most in each step
# (gc()'s "max used", cells of both kinds, in MB) beside the file's size.
# The functions are sourced from the working tree; a second argument times
# another copy of data-object.R (e.g. an older one) with the same readers.
args <- commandArgs(trailingOnly = TRUE)
nRec <- if (length(args) >= 1L) as.integer(args[[1]]) else 1000000L
self <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
root <- if (length(self)) normalizePath(file.path(dirname(self), "..")) else getwd()
# The data files of the package: its readers, the grouping, the data object.
for (f in setdiff(list.files(file.path(root, "R-package", "R"), "^data-.*[.]R$", full.names = TRUE),
                  if (length(args) >= 2L) file.path(root, "R-package", "R", "data-object.R"))) source(f)
if (length(args) >= 2L) source(args[[2]])

set.seed(20240611)
nOcc <- 16L
hist <- matrix(rbinom(nRec * nOcc, 1L, 0.15), nRec, nOcc)
hist[cbind(seq_len(nRec), sample.int(nOcc, nRec, replace = TRUE))] <- 1L
ch <- do.call(paste0, as.data.frame(hist))
rm(hist)
male <- runif(nRec) < 0.5
count <- ifelse(runif(nRec) < 0.01, "-1", "1")
path <- tempfile(fileext = ".inp")
writeLines(paste0(ch, "  ", ifelse(male, paste(count, "0"), paste("0", count)), " ;"), path)
rm(ch, male, count)

step <- function(label, expr) {
  invisible(gc(reset = TRUE))
  base <- sum(gc()[, 2L])
  t <- system.time(value <- expr)[["elapsed"]]
  peak <- sum(gc()[, 6L]) - base
  cat(sprintf("%-12s %6.2f s  %6.0f MB above the start\n", label, t, peak))
  value
}
cat(sprintf("%d records, %d occasions, file %.1f MB\n", nRec, nOcc, file.size(path) / 2^20))
x <- step("read_inp", read_inp(path, ngroups = 2))
d <- step("cohmix_data", cohmix_data(x, group_names = c("male", "female")))
cat(sprintf("%d distinct histories\n", nrow(d$histories)))
