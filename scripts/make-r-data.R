# Writes the R package's data sets, R-package/data/{dipper,meadow_voles,capsid}.rda,
# from the files bundled in R-package/inst/extdata (which stay installed, for
# the readers' examples). Run from the repository root after changing a file:
#   Rscript scripts/make-r-data.R
# Base R only: the data sets must not depend on the package being installed.
extdata <- file.path("R-package", "inst", "extdata")
out <- file.path("R-package", "data")
if (!dir.exists(extdata)) stop("run from the repository root", call. = FALSE)
dir.create(out, showWarnings = FALSE)

# A MARK .inp file with one frequency column: "<ch> <freq>;" per line, /* */
# comments.
read_inp_1 <- function(file) {
  text <- paste(readLines(file, warn = FALSE), collapse = "\n")
  text <- gsub("/\\*.*?\\*/", " ", text, perl = TRUE)
  rows <- trimws(strsplit(text, ";", fixed = TRUE)[[1]])
  rows <- rows[nzchar(rows)]
  fields <- strsplit(rows, "[[:space:]]+")
  stopifnot(all(lengths(fields) == 2L))
  data.frame(ch = vapply(fields, `[`, "", 1L),
             freq = as.integer(vapply(fields, `[`, "", 2L)),
             stringsAsFactors = FALSE)
}

dipper <- utils::read.csv(file.path(extdata, "dipper.csv"), colClasses = "character")
dipper$sex <- factor(dipper$sex, levels = c("F", "M"))
stopifnot(nrow(dipper) == 294L, !anyNA(dipper$sex), all(nchar(dipper$ch) == 7L))

meadow_voles <- utils::read.csv(file.path(extdata, "meadow_voles.csv"),
                                colClasses = c("character", "integer"))
stopifnot(nrow(meadow_voles) == 171L, all(nchar(meadow_voles$ch) == 30L),
          sum(meadow_voles$freq < 0) == 10L)

capsid <- read_inp_1(file.path(extdata, "capsid.inp"))
stopifnot(sum(abs(capsid$freq)) == 1189L, all(nchar(capsid$ch) == 13L),
          sum(-capsid$freq[capsid$freq < 0]) == 7L)

for (name in c("dipper", "meadow_voles", "capsid")) {
  file <- file.path(out, paste0(name, ".rda"))
  save(list = name, file = file, compress = "xz", version = 2)
  cat("wrote", file, "\n")
}
