# Runs every help-page example of the installed cohmix in one session, in
# the order of the pages, as a user pasting them one after another would,
# and fails if one stops with an error or leaves a bundled data set
# (dipper, meadow_voles, capsid) overwritten in the workspace. R CMD check
# clears the workspace between pages, so it would miss the second.
#   R_LIBS=<library with cohmix> Rscript scripts/check-examples.R <package directory>
args <- commandArgs(trailingOnly = TRUE)
pkgDir <- if (length(args)) args[[1]] else "R-package"
suppressPackageStartupMessages(library(cohmix))
rd <- tools::Rd_db(dir = pkgDir)
bundled <- utils::data(package = "cohmix")$results[, "Item"]
problems <- character(0)
for (page in sort(names(rd))) {
  ex <- tempfile(fileext = ".R")
  tools::Rd2ex(rd[[page]], ex, commentDontrun = TRUE, commentDonttest = FALSE)
  if (!file.exists(ex)) next
  res <- tryCatch({
    utils::capture.output(suppressMessages(source(ex, local = globalenv(), echo = FALSE)))
    NULL
  }, error = function(e) conditionMessage(e))
  if (!is.null(res)) problems <- c(problems, sprintf("%s: %s", page, res))
  over <- bundled[vapply(bundled, exists, NA, envir = globalenv(), inherits = FALSE)]
  if (length(over)) {
    problems <- c(problems, sprintf("%s: overwrites the bundled %s", page, paste(over, collapse = ", ")))
    rm(list = over, envir = globalenv())
  }
}
if (length(problems)) {
  writeLines(problems)
  quit(status = 1)
}
cat(sprintf("check: the examples of %d help pages run in one session, no bundled data set overwritten\n",
            length(rd)))
