# Readers for capture histories: MARK's .inp format and plain CSV.
#
# Both return a data.frame with a character column `ch` (one 0/1 character
# per occasion) and integer frequencies; a negative frequency is the MARK
# convention for animals not released after their last capture (losses on
# capture) and is kept negative here, for cohmix_data() to sort out.
#
# read_inp() reads a whole file with vectorised passes, comments first, then
# the records, rather than looping over lines in R: files of a few hundred
# thousand one-animal records are common. The fault it reports is still the
# first one in file order, the one a reader going line by line would stop at.

#' Read a MARK .inp file of capture histories
#'
#' Reads the encounter-history files of the program MARK. Each record is a
#' capture history (one `0`/`1` character per occasion), one frequency per
#' group column (e.g. males, then females) and a closing `;`, one record per
#' line. Comments `/* ... */` may appear anywhere, also over several lines;
#' a comment ends at the first `*/` after its opening and comments do not
#' nest. Blank lines are skipped.
#'
#' A frequency is the number of animals of its group column with that
#' history. A negative frequency is MARK's mark for animals not released
#' after their last capture (losses on capture): `-2` is two such animals.
#' The sign belongs to the column, not to the record, so a record may mix
#' signs: `0110 1 -1 ;` is one animal released in group 1 and one animal
#' lost on capture in group 2. A zero means that no animal of that group
#' has the history.
#'
#' The whole file is checked before anything is returned. A malformed file
#' stops with an error that names the file and the line of the first fault:
#' a `*/` without an opening `/*`, a comment never closed (the line where it
#' opens), a record without its closing `;` or with text after it, a
#' history with characters other than `0` and `1` or with another number of
#' occasions than the first record, a frequency that is not a whole number
#' or is too large for an integer, and a record with another number of
#' frequency columns than the first.
#'
#' The group columns of a .inp file carry no names; give them when building
#' the data object, e.g. `cohmix_data(x, group_names = c("male", "female"))`
#' for the columns `freq_1` and `freq_2`.
#'
#' @param file path of the `.inp` file. A data frame with columns `ch` and
#'   `freq` is also accepted and checked the same way, its errors naming the
#'   row.
#' @return A data frame with one row per record, in file order:
#'   \describe{
#'   \item{`ch`}{character: the capture history, one `0`/`1` per occasion;
#'     every row has the same number of occasions.}
#'   \item{`freq`}{integer, when the file has a single group column: the
#'     number of animals, negative for losses on capture.}
#'   \item{`freq_1`, `freq_2`, ..., `freq_G`}{integer, in place of `freq`
#'     when the file has G > 1 group columns: the count of each column, in
#'     file order, each with its own sign. There is no total column, since a
#'     row may hold released animals of one group and losses of another.}
#'   }
#'   For a data frame `file`: the data frame, with `ch` as trimmed character
#'   and `freq` as integer.
#' @references White, G. C. and Burnham, K. P. (1999) Program MARK: survival
#'   estimation from populations of marked animals. *Bird Study* 46
#'   (Supplement), S120--S139.
#' @seealso [read_ch_csv()] for CSV files, [cohmix_data()] for the data
#'   object built from either.
#' @examples
#' # European dipper: 7 occasions, group columns males and females.
#' dipper <- read_inp(system.file("extdata", "dipper.inp", package = "cohmix"))
#' head(dipper)
#' colSums(dipper[c("freq_1", "freq_2")])
#' d <- cohmix_data(dipper, group_names = c("male", "female"))
#'
#' # Capsid bugs: 13 occasions, one group column; negative counts are losses.
#' capsid <- read_inp(system.file("extdata", "capsid.inp", package = "cohmix"))
#' capsid[capsid$freq < 0, ]
#'
#' # Signs are read per column.
#' path <- tempfile(fileext = ".inp")
#' writeLines(c("/* two groups */", "0110 1 -1 ;", "1100 0 2 ;"), path)
#' read_inp(path)
#' @export
read_inp <- function(file) {
  if (is.data.frame(file)) {
    return(.check_ch_frame(file, "data frame"))
  }
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("read_inp: 'file' must be a single file name or a data frame with columns 'ch' and 'freq'",
         call. = FALSE)
  }
  if (!file.exists(file)) {
    stop(sprintf("read_inp: file '%s' does not exist", file), call. = FALSE)
  }
  lines <- readLines(file, warn = FALSE)
  fail <- function(line, what) {
    stop(sprintf("read_inp: %s, line %d: %s", file, line, what), call. = FALSE)
  }
  text <- .strip_block_comments(lines, fail)
  rec <- .inp_records(text, fail)
  if (is.null(rec)) stop(sprintf("read_inp: %s: no capture history records", file), call. = FALSE)

  out <- data.frame(ch = rec$ch, stringsAsFactors = FALSE)
  if (ncol(rec$counts) == 1L) {
    out$freq <- rec$counts[, 1L]
  } else {
    for (j in seq_len(ncol(rec$counts))) out[[paste0("freq_", j)]] <- rec$counts[, j]
  }
  out
}

#' Read capture histories from a CSV file
#'
#' Reads a comma-separated file with a header line and one row per history
#' (or per animal). The column `ch` holds the capture histories as `0`/`1`
#' strings; it is read as text, so that a history such as `0011` keeps its
#' leading zeros. The column `freq` is optional: whole numbers, negative for
#' animals not released after their last capture (losses on capture, as in
#' MARK files); without it every row is one animal. Other columns, such as a
#' grouping column `sex`, are kept and converted as [utils::read.csv()]
#' would; name one in `cohmix_data(x, groups = "sex")` to split the data.
#'
#' A malformed file stops with an error naming the file and the line (the
#' header is line 1): a missing column `ch`, a history with characters other
#' than `0` and `1` or with another number of occasions than the first row,
#' or a frequency that is not a whole number.
#'
#' @param file path of the CSV file.
#' @return A data frame with one row per row of the file, in file order:
#'   \describe{
#'   \item{`ch`}{character: the capture history, whitespace trimmed; every
#'     row has the same number of occasions.}
#'   \item{`freq`}{integer: the number of animals, negative for losses on
#'     capture; 1 for every row when the file has no `freq` column.}
#'   \item{other columns}{as in the file, e.g. `sex`.}
#'   }
#' @references White, G. C. and Burnham, K. P. (1999) Program MARK: survival
#'   estimation from populations of marked animals. *Bird Study* 46
#'   (Supplement), S120--S139.
#' @seealso [read_inp()] for MARK files, [cohmix_data()].
#' @examples
#' # European dipper, one row per bird with its sex.
#' dipper <- read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix"))
#' head(dipper)
#' table(dipper$sex)
#' d <- cohmix_data(dipper, groups = "sex")
#'
#' # Meadow voles: one row per history with its count; -1 marks a loss.
#' voles <- read_ch_csv(system.file("extdata", "meadow_voles.csv", package = "cohmix"))
#' voles[voles$freq < 0, ]
#' @export
read_ch_csv <- function(file) {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("read_ch_csv: 'file' must be a single file name", call. = FALSE)
  }
  if (!file.exists(file)) {
    stop(sprintf("read_ch_csv: file '%s' does not exist", file), call. = FALSE)
  }
  # Everything as text first: a history such as 0011 must not become 11.
  df <- utils::read.csv(file, colClasses = "character", strip.white = TRUE,
                        stringsAsFactors = FALSE)
  if (!"ch" %in% names(df)) {
    stop(sprintf("read_ch_csv: %s: no column 'ch'", file), call. = FALSE)
  }
  if (!"freq" %in% names(df)) {
    df$freq <- rep("1", nrow(df))
  }
  other <- setdiff(names(df), c("ch", "freq"))
  df[other] <- lapply(df[other], utils::type.convert, as.is = TRUE)
  # Line numbers count the header as line 1.
  .check_ch_frame(df, file, lineOffset = 1L, reader = "read_ch_csv")
}

# Removes /* ... */ comments, keeping the line structure so that errors can
# name the line: a comment becomes one space on the line where it opens, and
# the lines it covers stay, emptied. `fail(line, what)` reports a fault.
#
# A comment opens at a "/*" outside a comment and closes at the first "*/"
# after it (so "/*/" does not close itself); the pattern below does that
# left-to-right scan in one pass. Most files close each comment on the line
# that opens it, and are stripped line by line. Otherwise the lines holding a
# "/*" or "*/" are scanned as one string: the lines between them can hold
# neither, so they never change whether the scan is inside a comment, and
# are only emptied when a comment covers them.
.strip_block_comments <- function(lines, fail) {
  marker <- "/\\*|\\*/"
  marked <- which(grepl(marker, lines, perl = TRUE, useBytes = TRUE))
  if (length(marked) == 0L) return(lines)
  comment <- "/\\*[^*]*+\\*++(?:[^/*][^*]*+\\*++)*+/"
  oneLine <- gsub(comment, " ", lines[marked], perl = TRUE, useBytes = TRUE)
  if (!any(grepl(marker, oneLine, perl = TRUE, useBytes = TRUE))) {
    Encoding(oneLine) <- "unknown"
    lines[marked] <- oneLine
    return(lines)
  }

  # Positions are byte offsets into the marked lines joined by newlines, which
  # keeps substring extraction linear whatever the encoding of the comments.
  part <- lines[marked]
  partStart <- cumsum(c(1, nchar(part, type = "bytes") + 1))
  lineOf <- function(pos) marked[findInterval(pos, partStart)]
  whole <- paste(part, collapse = "\n")
  Encoding(whole) <- "bytes"
  size <- nchar(whole, type = "bytes")

  # A "/*" after the last "*/" never closes, and each such opening would make
  # the pattern scan to the end: match only up to the last "*/". (gregexpr
  # with fixed = TRUE is quadratic in the length of one long string.)
  closes <- gregexpr("\\*/", whole, perl = TRUE, useBytes = TRUE)[[1]]
  lastClose <- if (closes[[1]] > 0L) max(closes) + 1L else 0L
  m <- gregexpr(comment, substr(whole, 1L, lastClose), perl = TRUE, useBytes = TRUE)[[1]]
  from <- as.integer(m)
  if (from[[1]] < 0L) from <- integer(0)
  to <- from + attr(m, "match.length")[seq_along(from)] - 1L

  # The text outside comments, as gaps between them; the last gap runs to the
  # end. Only the last gap can hold an opening that never closes.
  gapStart <- c(1L, to + 1L)
  gaps <- substring(whole, gapStart, c(from - 1L, size))
  nGap <- length(gaps)
  tailOpen <- regexpr("/*", gaps[[nGap]], fixed = TRUE, useBytes = TRUE)
  if (tailOpen > 0L) gaps[[nGap]] <- substr(gaps[[nGap]], 1L, tailOpen - 1L)
  stray <- regexpr("*/", gaps, fixed = TRUE, useBytes = TRUE)
  if (any(stray > 0L)) {
    g <- which(stray > 0L)[[1]]
    fail(lineOf(gapStart[[g]] + stray[[g]] - 1L), "'*/' without an opening '/*'")
  }
  if (tailOpen > 0L) {
    fail(lineOf(gapStart[[nGap]] + tailOpen - 1L), "comment '/*' is never closed")
  }

  covered <- strrep("\n", findInterval(to, partStart) - findInterval(from, partStart))
  kept <- paste(c(rbind(gaps[-nGap], paste0(" ", covered)), gaps[[nGap]]), collapse = "")
  kept <- strsplit(kept, "\n", fixed = TRUE, useBytes = TRUE)[[1]]
  # strsplit drops trailing empty strings; they were empty lines.
  kept <- c(kept, rep("", length(part) - length(kept)))
  Encoding(kept) <- "unknown"
  lines[marked] <- kept
  # Lines strictly between the opening and the closing line of a comment.
  open <- lineOf(from)
  close <- lineOf(to)
  span <- close - open > 1L
  nLine <- length(lines)
  inside <- cumsum(tabulate(open[span] + 1L, nLine) - tabulate(close[span], nLine)) > 0L
  lines[inside] <- ""
  lines
}

# Parses and checks the records of an .inp file with its comments removed
# (one element per line). Returns NULL when there is no record, else
# list(ch, counts), counts an integer matrix of records by group columns.
#
# A well-formed file is read by a fast path: one pattern checks the shape of
# every record, with as many frequencies as the first record has, and the
# fields are then cut out whole. From the first record the fast path cannot
# take, .inp_diagnose() finds and reports the first fault; the records before
# it are well formed, so it only needs to look up to there.
.inp_records <- function(text, fail) {
  # Blank as trimws() sees it: only spaces, tabs, CR and LF.
  line <- which(grepl("[^ \t\r\n]", text, perl = TRUE, useBytes = TRUE))
  if (length(line) == 0L) return(NULL)
  rec <- text[line]
  first <- trimws(sub(";.*$", "", rec[[1]], useBytes = TRUE))
  nGroup <- length(strsplit(first, "[[:space:]]+", perl = TRUE, useBytes = TRUE)[[1]]) - 1L
  suspect <- 1L
  if (nGroup >= 1L) {
    shape <- sprintf("^[ \t\r\n]*[01]+(?:[[:space:]]+[+-]?[0-9]+){%d}[[:space:]]*;[ \t\r\n]*$", nGroup)
    shapeOk <- grepl(shape, rec, perl = TRUE, useBytes = TRUE)
    if (all(shapeOk)) {
      h <- regexpr("[01]+", rec, perl = TRUE)
      nOcc <- attr(h, "match.length")
      semi <- regexpr(";", rec, fixed = TRUE)
      # Validated above: only whole numbers separated by white space remain.
      tok <- scan(text = substr(rec, h + nOcc, semi - 1L), what = "", quiet = TRUE)
      counts <- suppressWarnings(as.integer(tok))
      if (all(nOcc == nOcc[[1]]) && !anyNA(counts)) {
        return(list(ch = substr(rec, h, h + nOcc - 1L),
                    counts = matrix(counts, nrow = length(rec), byrow = TRUE)))
      }
      suspect <- min(which(nOcc != nOcc[[1]]), (which(is.na(counts)) - 1L) %/% nGroup + 1L)
    } else {
      suspect <- which(!shapeOk)[[1]]
    }
  }
  upTo <- seq_len(suspect)
  .inp_diagnose(rec[upTo], line[upTo], fail)
  # Not reached unless the two disagree on a record; the full check decides.
  .inp_diagnose(rec, line, fail)
}

# The full check of the records `rec` (non-blank lines, at file lines
# `line`). Each check is evaluated over all records; the error is the first
# failing check, in the order below, of the first faulty record, which is
# what a line-by-line reader stopping at its first fault reports. Returns the
# parsed records when there is no fault.
.inp_diagnose <- function(rec, line, fail) {
  # As bytes: text outside comments may be in any encoding, even if only to
  # be reported; shown() turns it back for the message.
  Encoding(rec) <- "bytes"
  shown <- function(x) {
    Encoding(x) <- "unknown"
    x
  }
  rec <- trimws(rec)
  n <- length(rec)
  semi <- regexpr(";", rec, fixed = TRUE)
  body <- rec
  body[semi > 0L] <- substr(rec[semi > 0L], 1L, semi[semi > 0L] - 1L)
  fields <- strsplit(body, "[[:space:]]+", perl = TRUE)
  nField <- lengths(fields)
  tok <- unlist(fields, use.names = FALSE)
  firstTok <- (cumsum(nField) - nField + 1L)[nField > 0L]
  ch <- character(n)
  ch[nField > 0L] <- tok[firstTok]
  if (length(firstTok)) tok <- tok[-firstTok]
  tokRec <- rep.int(seq_len(n), pmax(nField - 1L, 0L))
  tokWhole <- grepl("^[+-]?[0-9]+$", tok, perl = TRUE)
  counts <- suppressWarnings(as.integer(tok))
  tokBig <- tokWhole & is.na(counts)
  nOcc <- nchar(ch, type = "bytes")

  # One column per check; the record's first TRUE column is its fault.
  bad <- cbind(
    noSemi = semi < 0L,
    afterSemi = semi > 0L & semi < nchar(rec, type = "bytes"),
    tooShort = nField < 2L,
    notBinary = !grepl("^[01]+$", ch, perl = TRUE),
    occasions = nOcc != nOcc[[1]],
    notWhole = tabulate(tokRec[!tokWhole], n) > 0L,
    columns = nField != nField[[1]],
    tooLarge = tabulate(tokRec[tokBig], n) > 0L
  )
  faulty <- which(rowSums(bad) > 0L)
  if (length(faulty)) {
    r <- faulty[[1]]
    i <- line[[r]]
    firstOf <- function(flags) tok[tokRec == r & flags][[1]]
    switch(colnames(bad)[which(bad[r, ])[[1]]],
      noSemi = fail(i, "record does not end with ';'"),
      afterSemi = fail(i, sprintf("unexpected text '%s' after ';' (one record per line)",
                                  shown(trimws(substring(rec[[r]], semi[[r]] + 1L))))),
      tooShort = fail(i, "a record needs a capture history and at least one frequency"),
      notBinary = fail(i, sprintf("capture history '%s' has characters other than 0 and 1", shown(ch[[r]]))),
      occasions = fail(i, sprintf("capture history '%s' has %d occasions, the first record (line %d) has %d",
                                  ch[[r]], nOcc[[r]], line[[1]], nOcc[[1]])),
      notWhole = fail(i, sprintf("frequency '%s' is not a whole number", shown(firstOf(!tokWhole)))),
      columns = fail(i, sprintf("%d frequency columns, the first record (line %d) has %d",
                                nField[[r]] - 1L, line[[1]], nField[[1]] - 1L)),
      tooLarge = fail(i, sprintf("frequency '%s' too large: counts are limited to %d",
                                 firstOf(tokBig), .Machine$integer.max))
    )
  }
  list(ch = shown(ch), counts = matrix(counts, nrow = n, byrow = TRUE))
}

# Checks a data frame of histories (ch, freq as text or numbers) and returns
# it with ch character and freq integer. `origin` names the source in errors;
# `lineOffset` turns a row number into a file line number.
.check_ch_frame <- function(df, origin, lineOffset = NA_integer_, reader = "read_inp") {
  where <- function(i) {
    if (is.na(lineOffset)) sprintf("%s, row %d", origin, i) else sprintf("%s, line %d", origin, i + lineOffset)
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
