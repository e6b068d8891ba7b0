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
#' column `sex`, are kept. A column becomes numeric only when reading it as
#' numbers loses nothing: every value is a plain decimal number (`12`,
#' `-0.5`), none has a leading zero (ring numbers such as `00123`), none is
#' a whole number of more than 15 digits (a double does not hold every
#' 17-digit tag), and no two different values give one number (`1.5` and
#' `1.50`). Forms such as `1e3` or `0x1A` stay text: in field data they are
#' codes more often than numbers. A column whose every value is `TRUE` or
#' `FALSE` becomes logical, and every other column stays character (a `sex`
#' column holding only `F` stays `"F"`). The columns named in `id` stay
#' text whatever they hold. Name a grouping column in
#' `cohmix_data(x, groups = "sex")` to split the data. Empty fields and
#' `NA` are missing values.
#'
#' A malformed file stops with an error naming the file and its line (the
#' header is the first non-blank line; a row's line is the one it starts
#' on, counting blank lines and the lines of quoted fields): a missing
#' column `ch`, a row with another number of fields than the header, a
#' quoted field never closed, a column named twice in the header, a
#' history with characters other than `0` and `1` or with another number
#' of occasions than the first row, a frequency that is not a whole number,
#' or text that is not valid in the file's encoding. The row names of the
#' result are the file lines, so that later errors (a blank group in
#' [cohmix_data()]) name the lines too.
#'
#' The file is read once and split with vectorised string operations:
#' reading a million rows takes about as long as [utils::read.csv()].
#'
#' @param file path of the file.
#' @param sep the field separator, `","`, `";"` or `"\t"`; `NULL` (default)
#'   detects it from the header line.
#' @param encoding the encoding of the file, e.g. `"latin1"`; default
#'   `"UTF-8"`. Text is returned in UTF-8.
#' @param id `NULL`, or the names of columns to keep as text whatever they
#'   hold: the animals' ids (tags, rings) and other codes.
#' @return A data frame with one row per row of the file, in file order,
#'   the file lines as row names and attributes `file` and `line` (the file
#'   line of each row):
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
read_ch_csv <- function(file, sep = NULL, encoding = "UTF-8", id = NULL) {
  tab <- .read_table_file(file, "read_ch_csv", sep, encoding, id, c("ch", "freq"))
  df <- tab$data
  if (!"ch" %in% names(df)) {
    stop(sprintf("read_ch_csv: %s: no column 'ch' among the columns %s (fields separated by '%s')", file,
                 paste(sprintf("'%s'", names(df)), collapse = ", "),
                 if (tab$sep == "\t") "\\t" else tab$sep), call. = FALSE)
  }
  if (!"freq" %in% names(df)) {
    df$freq <- rep("1", nrow(df))
  }
  .check_ch_frame(df, file, line = tab$line, reader = "read_ch_csv")
}

# A delimited file read as a table (.read_delimited) whose columns other
# than `id` and `keep` are converted where nothing is lost (.convert_columns).
# The row names are the file lines, and the attributes `file` and `line`
# say where the rows came from, so that later errors can name the lines
# (.rows_where). `id` names columns kept as text whatever they hold.
.read_table_file <- function(file, reader, sep, encoding, id, keep = character(0)) {
  if (!is.null(id) && (!is.character(id) || !length(id) || anyNA(id))) {
    stop(sprintf("%s: 'id' must be NULL or the names of columns to keep as text, e.g. \"tag\"; got %s", reader,
                 .shown(id)), call. = FALSE)
  }
  tab <- .read_delimited(file, reader, sep, encoding)
  df <- tab$data
  missingId <- setdiff(id, names(df))
  if (length(missingId)) {
    stop(sprintf("%s: %s: 'id' names the column '%s', which the file does not have (columns: %s)", reader, file,
                 missingId[[1]], paste(sprintf("'%s'", names(df)), collapse = ", ")), call. = FALSE)
  }
  df <- .convert_columns(df, setdiff(names(df), c(id, keep)))
  attr(df, "row.names") <- tab$line
  attr(df, "file") <- file
  attr(df, "line") <- tab$line
  tab$data <- df
  tab
}

# Text with white space trimmed from both ends, read only where an end has
# some: trimws() of every value costs more than finding the few.
.trim_padded <- function(x) {
  padded <- grepl("^\\s|\\s$", x, perl = TRUE)
  if (any(padded)) x[padded] <- trimws(x[padded])
  x
}

# Where rows of a table are, for an error: "lines 4, 9 of FILE" for a
# table a reader read from a file (its row names are the file lines, and
# follow the rows through subsets and reordering), else "rows 3, 8 of
# 'records'" (`arg` names the table; NULL: "rows 3, 8"). At most ten are
# named.
.rows_where <- function(df, rows, arg = NULL) {
  rows <- sort(unique(rows))
  unit <- "row"
  place <- if (is.null(arg)) "" else sprintf(" of '%s'", arg)
  file <- attr(df, "file")
  if (is.character(file) && length(file) == 1L && .row_names_info(df) > 0L) {
    lines <- suppressWarnings(as.integer(row.names(df)[rows]))
    if (!anyNA(lines) && all(lines %in% attr(df, "line"))) {
      rows <- sort(lines)
      unit <- "line"
      place <- sprintf(" of %s", file)
    }
  }
  sprintf("%s%s %s%s%s", unit, if (length(rows) == 1L) "" else "s", paste(utils::head(rows, 10L), collapse = ", "),
          if (length(rows) > 10L) sprintf(", ... (%d %ss)", length(rows), unit) else "", place)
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
  # Every rule reads the distinct values only (a million one-animal rows
  # hold some ten thousand distinct histories, and one frequency), and the
  # first row at fault is found from them.
  ch <- .trim_padded(ch)
  u <- unique(ch)
  firstBad <- function(x, badValues) which(x %in% badValues)[[1]]
  bad <- is.na(u) | !grepl("^[01]+$", u, perl = TRUE)
  if (any(bad)) {
    i <- firstBad(ch, u[bad])
    fail(i, sprintf("capture history '%s' has characters other than 0 and 1", ch[[i]]))
  }
  len <- nchar(u)
  if (any(len != nchar(ch[[1]]))) {
    i <- firstBad(ch, u[len != nchar(ch[[1]])])
    fail(i, sprintf("capture history '%s' has %d occasions, the first has %d", ch[[i]], nchar(ch[[i]]),
                    nchar(ch[[1]])))
  }
  freq <- df$freq
  if (is.factor(freq)) freq <- as.character(freq)
  if (is.character(freq)) {
    txt <- .trim_padded(freq)
    u <- unique(txt)
    bad <- is.na(u) | !grepl("^[+-]?[0-9]+$", u, perl = TRUE)
    if (any(bad)) {
      i <- firstBad(txt, u[bad])
      fail(i, sprintf("frequency '%s' is not a whole number", freq[[i]]))
    }
    freq <- suppressWarnings(as.numeric(u))[match(txt, u)]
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
