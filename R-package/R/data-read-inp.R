# Reading MARK's .inp files of capture histories (the table they give is
# described in data-read.R).
#
# read_inp() reads a whole file with vectorised passes, comments first, then
# the records, rather than looping over lines in R: files of a few hundred
# thousand one-animal records are common. The fault it reports is still the
# first one in file order, the one a reader going line by line would stop at.

#' Read a MARK .inp file of capture histories
#'
#' Reads the encounter-history files of the program MARK. Each record is a
#' capture history (one `0`/`1` character per occasion), one frequency per
#' group column (e.g. males, then females), optionally the animal's
#' individual covariates, and a closing `;`, one record per line. Comments
#' `/* ... */` may appear anywhere, also over several lines; a comment ends
#' at the first `*/` after its opening and comments do not nest. Blank lines
#' are skipped.
#'
#' A frequency is the number of animals of its group column with that
#' history. A negative frequency is MARK's mark for animals not released
#' after their last capture (losses on capture): `-2` is two such animals.
#' The sign belongs to the column, not to the record, so a record may mix
#' signs: `0110 1 -1 ;` is one animal released in group 1 and one animal
#' lost on capture in group 2. A zero means that no animal of that group
#' has the history.
#'
#' A .inp file does not say how many of its numeric columns are group
#' frequencies and how many are individual covariates (MARK asks for both
#' numbers when a file is opened). Give the number of group columns as
#' `ngroups`; the columns after them are individual covariates, any numbers
#' (`23`, `-0.41`, `1e-3`), kept as the columns `covariate_names` of the
#' result. Without `ngroups`, every column is read as a group frequency
#' when all hold whole numbers (and a message says so when there are
#' several: `1111110 1 0 23 ;` is then three groups, which is wrong if 23 is
#' a body mass), and the reader stops, saying what it found and what to pass,
#' when a column after the first holds other numbers.
#'
#' The whole file is checked before anything is returned. A malformed file
#' stops with an error that names the file and the line of the first fault:
#' a `*/` without an opening `/*`, a comment never closed (the line where it
#' opens), a record without its closing `;` or with text after it, a
#' history with characters other than `0` and `1` or with another number of
#' occasions than the first record, a frequency that is not a whole number
#' or is too large for an integer, a covariate that is not a number, and a
#' record with another number of columns than the first.
#'
#' The group columns of a .inp file carry no names; give them when building
#' the data object, e.g. `cohmix_data(x, group_names = c("male", "female"))`
#' for the columns `freq_1` and `freq_2`. The individual covariates reach the
#' formulas of Phi and p through `cohmix_data(x, covariates = "mass")`, with
#' the names given here in `covariate_names`.
#'
#' @param file path of the `.inp` file. A data frame with columns `ch` and
#'   `freq` is also accepted and checked the same way, its errors naming the
#'   row.
#' @param ngroups the number of group (frequency) columns after the history,
#'   a whole number >= 1; the further columns are individual covariates.
#'   `NULL` (default): see Details.
#' @param covariate_names names for the individual-covariate columns, one
#'   per column; default `cov_1`, `cov_2`, ...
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
#'   \item{`cov_1`, ... (or `covariate_names`)}{numeric: the individual
#'     covariates, when the records have columns after the `ngroups` group
#'     columns. Their names are also in `attr(x, "covariates")`.}
#'   }
#'   For a data frame `file`: the data frame, with `ch` as trimmed character
#'   and `freq` as integer.
#' @references White, G. C. and Burnham, K. P. (1999) Program MARK: survival
#'   estimation from populations of marked animals. *Bird Study* 46
#'   (Supplement), S120--S139.
#' @seealso [write_inp()] for the reverse, [read_ch_csv()] for CSV files,
#'   [read_captures()] for one row per capture, [cohmix_data()] for the data
#'   object built from any of them.
#' @examples
#' # European dipper: 7 occasions, group columns males and females.
#' birds <- read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), ngroups = 2)
#' head(birds)
#' colSums(birds[c("freq_1", "freq_2")])
#' d <- cohmix_data(birds, group_names = c("male", "female"))
#'
#' # Capsid bugs: 13 occasions, one group column; negative counts are losses.
#' bugs <- read_inp(system.file("extdata", "capsid.inp", package = "cohmix"))
#' bugs[bugs$freq < 0, ]
#'
#' # Signs are read per column.
#' path <- tempfile(fileext = ".inp")
#' writeLines(c("/* two groups */", "0110 1 -1 ;", "1100 0 2 ;"), path)
#' read_inp(path, ngroups = 2)
#'
#' # Two group columns and a body mass.
#' writeLines(c("1111110 1 0 23 ;", "0110000 0 1 19.5 ;"), path)
#' read_inp(path, ngroups = 2, covariate_names = "mass")
#' @export
read_inp <- function(file, ngroups = NULL, covariate_names = NULL) {
  if (is.data.frame(file)) {
    return(.check_ch_frame(file, "data frame"))
  }
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop("read_inp: 'file' must be a single file name or a data frame with columns 'ch' and 'freq'",
         call. = FALSE)
  }
  if (!is.null(ngroups) && (!is.numeric(ngroups) || length(ngroups) != 1L || is.na(ngroups) ||
                            ngroups < 1 || ngroups != round(ngroups))) {
    stop(sprintf("read_inp: 'ngroups' must be a single whole number >= 1 (the group columns); got %s",
                 paste(deparse(ngroups), collapse = "")), call. = FALSE)
  }
  if (!is.null(ngroups)) ngroups <- as.integer(ngroups)
  if (!file.exists(file)) {
    stop(sprintf("read_inp: file '%s' does not exist", file), call. = FALSE)
  }
  lines <- readLines(file, warn = FALSE)
  fail <- function(line, what) {
    stop(sprintf("read_inp: %s, line %d: %s", file, line, what), call. = FALSE)
  }
  text <- .strip_block_comments(lines, fail)
  rec <- .inp_records(text, fail, ngroups, file)
  if (is.null(rec)) stop(sprintf("read_inp: %s: no capture history records", file), call. = FALSE)

  out <- data.frame(ch = rec$ch, stringsAsFactors = FALSE)
  if (ncol(rec$counts) == 1L) {
    out$freq <- rec$counts[, 1L]
  } else {
    for (j in seq_len(ncol(rec$counts))) out[[paste0("freq_", j)]] <- rec$counts[, j]
  }
  nCov <- ncol(rec$covariates)
  if (is.null(covariate_names)) covariate_names <- if (nCov) paste0("cov_", seq_len(nCov)) else character(0)
  if (!is.character(covariate_names) || length(covariate_names) != nCov || anyNA(covariate_names) ||
      anyDuplicated(covariate_names) || any(covariate_names %in% names(out))) {
    stop(sprintf(paste0("read_inp: 'covariate_names' must be %d distinct names, one per individual ",
                        "covariate column of %s, other than 'ch' and the 'freq' columns; got %s"),
                 nCov, file, paste(deparse(covariate_names), collapse = "")), call. = FALSE)
  }
  for (j in seq_len(nCov)) out[[covariate_names[[j]]]] <- rec$covariates[, j]
  attr(out, "covariates") <- covariate_names
  out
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
# list(ch, counts, covariates): counts an integer matrix of records by group
# columns, covariates a numeric matrix of records by the columns after them.
#
# A .inp file does not say how many of its numeric columns are group
# frequencies and how many individual covariates; MARK asks. `ngroups` is
# that answer; NULL reads every column as a group when all hold whole
# numbers (saying so when there is more than one) and stops, saying what was
# found and what to pass, when a later column holds other numbers.
#
# A well-formed file is read by a fast path: one pattern checks the shape of
# every record, with as many columns as the first record has, and the fields
# are then cut out whole. From the first record the fast path cannot take,
# .inp_diagnose() finds and reports the first fault; the records before it
# are well formed, so it only needs to look up to there.
.inp_records <- function(text, fail, ngroups, file) {
  # Blank as trimws() sees it: only spaces, tabs, CR and LF.
  line <- which(grepl("[^ \t\r\n]", text, perl = TRUE, useBytes = TRUE))
  if (length(line) == 0L) return(NULL)
  rec <- text[line]
  first <- trimws(sub(";.*$", "", rec[[1]], useBytes = TRUE))
  nCol <- length(strsplit(first, "[[:space:]]+", perl = TRUE, useBytes = TRUE)[[1]]) - 1L
  if (!is.null(ngroups) && nCol >= 1L && ngroups > nCol) {
    fail(line[[1]], sprintf("'ngroups' is %d, but the record has %d column%s after the history",
                            ngroups, nCol, if (nCol == 1L) "" else "s"))
  }
  suspect <- 1L
  g <- if (is.null(ngroups)) nCol else ngroups
  if (nCol >= 1L) {
    shape <- sprintf("^[ \t\r\n]*[01]+(?:[[:space:]]+%s){%d}[[:space:]]*;[ \t\r\n]*$", .inp_number, nCol)
    shapeOk <- grepl(shape, rec, perl = TRUE, useBytes = TRUE)
    if (all(shapeOk)) {
      h <- regexpr("[01]+", rec, perl = TRUE)
      nOcc <- attr(h, "match.length")
      semi <- regexpr(";", rec, fixed = TRUE)
      # Validated above: only numbers separated by white space remain.
      tok <- scan(text = substr(rec, h + nOcc, semi - 1L), what = "", quiet = TRUE)
      col <- rep_len(seq_len(nCol), length(tok))
      whole <- grepl("^[+-]?[0-9]+$", tok, perl = TRUE)
      if (is.null(ngroups) && nCol > 1L && !all(whole)) {
        j <- min(col[!whole])
        if (j > 1L) {
          k <- which(!whole & col == j)[[1]]
          r <- (k - 1L) %/% nCol + 1L
          stop(sprintf(paste0(
            "read_inp: %s: the records have %d numeric columns after the history, and column %d holds ",
            "'%s' (line %d), not a whole number: an individual covariate, not a group frequency. ",
            "A .inp file does not say how many columns are groups; pass 'ngroups', e.g. ngroups = %d ",
            "reads column%s 1%s as group frequencies and the rest as individual covariates"),
            file, nCol, j, tok[[k]], line[[r]], j - 1L, if (j > 2L) "s" else "",
            if (j > 2L) sprintf("-%d", j - 1L) else ""), call. = FALSE)
        }
      }
      counts <- suppressWarnings(as.integer(ifelse(col <= g & whole, tok, NA)))
      countOk <- !is.na(counts) | col > g
      if (all(nOcc == nOcc[[1]]) && all(countOk)) {
        if (is.null(ngroups) && nCol > 1L) {
          message(sprintf(paste0("read_inp: %s: %d whole-number columns after the history, read as %d ",
                                 "group frequencies; if some are individual covariates, pass 'ngroups'"),
                          file, nCol, nCol))
        }
        m <- matrix(tok, nrow = length(rec), byrow = TRUE)
        return(list(ch = substr(rec, h, h + nOcc - 1L),
                    counts = matrix(counts[col <= g], nrow = length(rec), byrow = TRUE),
                    covariates = matrix(as.numeric(m[, seq_len(nCol) > g]), nrow = length(rec))))
      }
      suspect <- min(which(nOcc != nOcc[[1]]), (which(!countOk) - 1L) %/% nCol + 1L)
    } else {
      suspect <- which(!shapeOk)[[1]]
    }
  }
  upTo <- seq_len(suspect)
  .inp_diagnose(rec[upTo], line[upTo], fail, g)
  # Not reached unless the two disagree on a record; the full check decides.
  .inp_diagnose(rec, line, fail, g)
}

# A number as an individual covariate may be written: 23, -1.5, .5, 2e-3.
.inp_number <- "[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"

# The full check of the records `rec` (non-blank lines, at file lines
# `line`), of which the first `ngroups` columns after the history are group
# frequencies and the rest individual covariates. Each check is evaluated
# over all records; the error is the first failing check, in the order
# below, of the first faulty record, which is what a line-by-line reader
# stopping at its first fault reports. Returns the parsed records when there
# is no fault.
.inp_diagnose <- function(rec, line, fail, ngroups) {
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
  tokCol <- sequence(pmax(nField - 1L, 0L))
  isCount <- tokCol <= ngroups
  tokWhole <- grepl("^[+-]?[0-9]+$", tok, perl = TRUE)
  tokNumber <- grepl(paste0("^", .inp_number, "$"), tok, perl = TRUE)
  counts <- suppressWarnings(as.integer(ifelse(isCount, tok, NA)))
  tokBig <- isCount & tokWhole & is.na(counts)
  nOcc <- nchar(ch, type = "bytes")

  # One column per check; the record's first TRUE column is its fault.
  bad <- cbind(
    noSemi = semi < 0L,
    afterSemi = semi > 0L & semi < nchar(rec, type = "bytes"),
    tooShort = nField < 2L,
    notBinary = !grepl("^[01]+$", ch, perl = TRUE),
    occasions = nOcc != nOcc[[1]],
    notWhole = tabulate(tokRec[isCount & !tokWhole], n) > 0L,
    notNumber = tabulate(tokRec[!isCount & !tokNumber], n) > 0L,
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
      notWhole = fail(i, sprintf("frequency '%s' is not a whole number", shown(firstOf(isCount & !tokWhole)))),
      notNumber = fail(i, sprintf("individual covariate '%s' is not a number",
                                  shown(firstOf(!isCount & !tokNumber)))),
      columns = fail(i, sprintf("%d column%s after the history, the first record (line %d) has %d",
                                nField[[r]] - 1L, if (nField[[r]] == 2L) "" else "s", line[[1]],
                                nField[[1]] - 1L)),
      tooLarge = fail(i, sprintf("frequency '%s' too large: counts are limited to %d",
                                 firstOf(tokBig), .Machine$integer.max))
    )
  }
  nCol <- nField[[1]] - 1L
  m <- matrix(tok, nrow = n, byrow = TRUE)
  list(ch = shown(ch), counts = matrix(counts[isCount], nrow = n, byrow = TRUE),
       covariates = matrix(as.numeric(m[, seq_len(nCol) > ngroups]), nrow = n))
}
