# Writing MARK .inp files: one record per history, group columns of signed
# frequencies and the individual covariates, as read_inp() reads them back.

#' Write capture histories as a MARK .inp file
#'
#' Writes one record per row, `history freq_1 ... freq_G covariates ;`, the
#' format [read_inp()] reads: what it writes reads back to the same table.
#' A first comment names the group columns, so that a MARK user sees them.
#'
#' @param data a data frame as [read_inp()] returns it (column `ch`, then
#'   `freq` or `freq_1`, `freq_2`, ..., then individual covariates named in
#'   `attr(data, "covariates")`), or a data object of [cohmix_data()], whose
#'   groups become the group columns and whose losses on capture become
#'   negative frequencies. Other history kinds (known entry, left, entered
#'   at first capture) have no place in a .inp file and stop the writer.
#' @param file path of the file to write.
#' @return `file`, invisibly.
#' @references White, G. C. and Burnham, K. P. (1999) Program MARK: survival
#'   estimation from populations of marked animals. *Bird Study* 46
#'   (Supplement), S120--S139.
#' @seealso [read_inp()]
#' @examples
#' birds <- read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), ngroups = 2)
#' path <- tempfile(fileext = ".inp")
#' write_inp(birds, path)
#' identical(read_inp(path, ngroups = 2), birds)
#'
#' # From the data object: group columns in the order of its groups.
#' write_inp(cohmix_data(birds, group_names = c("male", "female")), path)
#' readLines(path, n = 3)
#' @export
write_inp <- function(data, file) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("write_inp: 'file' must be a single file name", call. = FALSE)
  }
  header <- NULL
  if (inherits(data, "cohmix_data")) {
    h <- data$histories
    other <- h$kind != "ordinary" & h$kind != "loss"
    if (any(other)) {
      stop(sprintf(paste0("write_inp: the data hold %s histories; a .inp file holds only released ",
                          "animals and losses on capture"),
                   history_kind_labels[[as.character(h$kind[other][[1]])]]), call. = FALSE)
    }
    signed <- ifelse(h$kind == "loss", -h$freq, h$freq)
    counts <- matrix(0L, nrow(h), length(data$groupLevels))
    counts[cbind(seq_len(nrow(h)), as.integer(h$group))] <- as.integer(signed)
    header <- sprintf("/* %d occasions; group columns (%s): %s */", data$nOcc, data$groupVar,
                      paste(data$groupLevels, collapse = ", "))
    ch <- h$ch
    cov <- NULL
  } else if (is.data.frame(data)) {
    fcols <- if ("freq" %in% names(data)) "freq" else grep("^freq_[0-9]+$", names(data), value = TRUE)
    if (!"ch" %in% names(data) || length(fcols) == 0L) {
      stop("write_inp: 'data' as a data frame needs a column 'ch' and a column 'freq' or 'freq_1', 'freq_2', ...",
           call. = FALSE)
    }
    ch <- .check_ch_frame(data.frame(ch = as.character(data$ch), freq = 1L, stringsAsFactors = FALSE),
                          "data", reader = "write_inp")$ch
    counts <- as.matrix(data[fcols])
    if (!is.numeric(counts) || anyNA(counts) || any(counts != round(counts))) {
      stop(sprintf("write_inp: the frequency columns (%s) must be whole numbers without NA",
                   paste(fcols, collapse = ", ")), call. = FALSE)
    }
    # read_inp() reads 32-bit counts: a larger one would make a file that
    # does not read back.
    large <- abs(counts) > .Machine$integer.max
    if (any(large)) {
      at <- which(large, arr.ind = TRUE)[1L, ]
      stop(sprintf(paste0("write_inp: row %d of 'data': the count %s in column '%s' is more than a .inp file's ",
                          "counts hold (%d); read_inp() would refuse the file"), at[[1]],
                   format(counts[at[[1]], at[[2]]], scientific = FALSE), fcols[[at[[2]]]], .Machine$integer.max),
           call. = FALSE)
    }
    covNames <- attr(data, "covariates")
    other <- setdiff(names(data), c("ch", fcols, covNames))
    if (length(other)) stop(.no_place_message(data, other), call. = FALSE)
    cov <- if (length(covNames)) as.matrix(data[covNames]) else NULL
    if (!is.null(cov) && (!is.numeric(cov) || anyNA(cov))) {
      bad <- covNames[!vapply(data[covNames], function(v) is.numeric(v) && !anyNA(v), NA)][[1]]
      stop(sprintf("write_inp: the individual covariate '%s' must hold numbers without NA", bad), call. = FALSE)
    }
  } else {
    stop("write_inp: 'data' must be a data frame of histories or a cohmix_data object", call. = FALSE)
  }
  fields <- cbind(ch, matrix(format(counts, scientific = FALSE, trim = TRUE), nrow = length(ch)))
  # 17 significant digits: a covariate reads back to the same double.
  if (!is.null(cov)) fields <- cbind(fields, matrix(sprintf("%.17g", cov), nrow = length(ch)))
  lines <- paste(do.call(paste, as.data.frame(fields, stringsAsFactors = FALSE)), ";")
  writeLines(c(header, lines), file)
  invisible(file)
}

# Why columns of a table have no place in a .inp file, and what to do: a
# grouping column becomes the group columns through cohmix_data(); an id
# (the column cohmix_histories() named, or one with a different value on
# every row beside a column whose values repeat) is to be dropped, never
# offered as the grouping.
.no_place_message <- function(data, other) {
  distinct <- vapply(other, function(nm) !anyDuplicated(data[[nm]]), NA)
  repeats <- other[!distinct]
  ids <- intersect(other, attr(data, "id"))
  if (length(repeats)) ids <- union(ids, other[distinct])
  grouping <- setdiff(other, ids)
  plural <- function(x, one, many) if (length(x) > 1L) many else one
  quoted <- function(x) paste(sprintf("'%s'", x), collapse = ", ")
  head <- sprintf("write_inp: %s %s of 'data' %s no place in a .inp file", plural(other, "column", "columns"),
                  quoted(other), plural(other, "has", "have"))
  advice <- character(0)
  if (length(grouping)) {
    advice <- sprintf(paste0("for a grouping column write cohmix_data(data, groups = \"%s\") instead, else ",
                             "drop %s"), grouping[[1]], plural(grouping, "it", "them"))
  }
  if (length(ids)) {
    advice <- c(advice, sprintf("drop %s, which %s the animals", quoted(ids),
                                plural(ids, "identifies", "identify")))
  }
  paste0(head, "; ", paste(advice, collapse = "; "))
}
