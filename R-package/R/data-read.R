# Reading capture histories, what every reader shares: each returns a data
# frame with a character column `ch` (one 0/1 character per occasion) and
# integer frequencies; a negative frequency is the MARK convention for
# animals not released after their last capture (losses on capture) and is
# kept negative here, for cohmix_data() to sort out. .check_ch_frame()
# checks such a table for every reader; read_ch_csv() reads one from a
# delimited text file (data-delimited.R), read_inp() from a MARK file
# (data-read-inp.R).

#' Read capture histories from a CSV file
#'
#' Reads a delimited text file with a header line and one row per history
#' (or per animal). Fields may be separated by commas, semicolons or tabs
#' (spreadsheets write `;` where the decimal mark is a comma): the
#' separator is the most frequent of the three in the header line, unless
#' given as `sep`. Fields may be quoted with `"`. Blank lines are skipped.
#'
#' The column `ch` holds the capture histories as `0`/`1` strings; it is
#' read as text, so that a history such as `0011` keeps its leading zeros.
#' The column `freq` is optional: whole numbers, negative for animals not
#' released after their last capture (losses on capture, as in MARK files);
#' without it every row is one animal. Other columns, such as a grouping
#' column `sex`, are kept: a column whose every value is a number becomes
#' numeric (unless a value has a leading zero, as ring numbers such as
#' `00123` do), one whose every value is `TRUE` or `FALSE` logical, and
#' every other column stays character (a `sex` column holding only `F`
#' stays `"F"`). Name one in `cohmix_data(x, groups = "sex")` to split the data.
#'
#' A malformed file stops with an error naming the file and its line (the
#' header is the first non-blank line; a row's line is the one it starts
#' on, counting blank lines and the lines of quoted fields): a missing
#' column `ch`, a history with characters other than `0` and `1` or with
#' another number of occasions than the first row, a frequency that is not
#' a whole number, or text that is not valid in the file's encoding.
#'
#' @param file path of the file.
#' @param sep the field separator, `","`, `";"` or `"\t"`; `NULL` (default)
#'   detects it from the header line.
#' @param encoding the encoding of the file, e.g. `"latin1"`; default
#'   `"UTF-8"`. Text is returned in UTF-8.
#' @return A data frame with one row per row of the file, in file order:
#'   \describe{
#'   \item{`ch`}{character: the capture history, whitespace trimmed; every
#'     row has the same number of occasions.}
#'   \item{`freq`}{integer: the number of animals, negative for losses on
#'     capture; 1 for every row when the file has no `freq` column.}
#'   \item{other columns}{as in the file, e.g. `sex`, converted as above.}
#'   }
#' @references White, G. C. and Burnham, K. P. (1999) Program MARK: survival
#'   estimation from populations of marked animals. *Bird Study* 46
#'   (Supplement), S120--S139.
#' @seealso [read_inp()] for MARK files, [read_captures()] for one row per
#'   capture, [cohmix_data()].
#' @examples
#' # European dipper, one row per bird with its sex.
#' birds <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
#' head(birds)
#' table(birds$sex)
#' d <- cohmix_data(birds, groups = "sex")
#'
#' # Meadow voles: one row per history with its count; -1 marks a loss.
#' voles <- read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix"))
#' voles[voles$freq < 0, ]
#'
#' # Semicolons, as a spreadsheet with decimal commas writes them.
#' path <- tempfile(fileext = ".csv")
#' writeLines(c("ch;sex", "0110;F", "", "0011;F"), path)
#' read_ch_csv(path)
#' @export
read_ch_csv <- function(file, sep = NULL, encoding = "UTF-8") {
  tab <- .read_delimited(file, "read_ch_csv", sep, encoding)
  df <- tab$data
  if (!"ch" %in% names(df)) {
    stop(sprintf("read_ch_csv: %s: no column 'ch' among the columns %s (fields separated by '%s')", file,
                 paste(sprintf("'%s'", names(df)), collapse = ", "),
                 if (tab$sep == "\t") "\\t" else tab$sep), call. = FALSE)
  }
  if (!"freq" %in% names(df)) {
    df$freq <- rep("1", nrow(df))
  }
  df <- .convert_columns(df, setdiff(names(df), c("ch", "freq")))
  .check_ch_frame(df, file, line = tab$line, reader = "read_ch_csv")
}

# Checks a data frame of histories (ch, freq as text or numbers) and returns
# it with ch character and freq integer. `origin` names the source in errors;
# `line`, when given, is the file line of each row.
.check_ch_frame <- function(df, origin, line = NULL, reader = "read_inp") {
  where <- function(i) {
    if (is.null(line)) sprintf("%s, row %d", origin, i) else sprintf("%s, line %d", origin, line[[i]])
  }
  fail <- function(i, what) stop(sprintf("%s: %s: %s", reader, where(i), what), call. = FALSE)
  if (!all(c("ch", "freq") %in% names(df))) {
    stop(sprintf("%s: %s needs columns 'ch' and 'freq'", reader, origin), call. = FALSE)
  }
  if (nrow(df) == 0L) stop(sprintf("%s: %s: no capture histories", reader, origin), call. = FALSE)
  ch <- df$ch
  if (is.factor(ch)) ch <- as.character(ch)
  if (!is.character(ch)) {
    stop(sprintf("%s: %s: column 'ch' must be character (0/1 strings), not %s",
                 reader, origin, class(ch)[[1]]), call. = FALSE)
  }
  ch <- trimws(ch)
  bad <- is.na(ch) | !grepl("^[01]+$", ch)
  if (any(bad)) {
    i <- which(bad)[[1]]
    fail(i, sprintf("capture history '%s' has characters other than 0 and 1", ch[[i]]))
  }
  len <- nchar(ch)
  if (any(len != len[[1]])) {
    i <- which(len != len[[1]])[[1]]
    fail(i, sprintf("capture history '%s' has %d occasions, the first has %d", ch[[i]], len[[i]], len[[1]]))
  }
  freq <- df$freq
  if (is.factor(freq)) freq <- as.character(freq)
  if (is.character(freq)) {
    txt <- trimws(freq)
    bad <- is.na(txt) | !grepl("^[+-]?[0-9]+$", txt)
    if (any(bad)) {
      i <- which(bad)[[1]]
      fail(i, sprintf("frequency '%s' is not a whole number", freq[[i]]))
    }
    freq <- suppressWarnings(as.numeric(txt))
  }
  if (!is.numeric(freq)) {
    stop(sprintf("%s: %s: column 'freq' must be numeric", reader, origin), call. = FALSE)
  }
  bad <- is.na(freq) | !is.finite(freq) | freq != round(freq) | abs(freq) > .Machine$integer.max
  if (any(bad)) {
    i <- which(bad)[[1]]
    fail(i, sprintf("frequency '%s' is not a whole number", format(freq[[i]])))
  }
  df$ch <- ch
  df$freq <- as.integer(freq)
  df
}
