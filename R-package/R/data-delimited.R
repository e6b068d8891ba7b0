# The delimited-text reader behind read_ch_csv() and read_captures(): one
# table with a header line, fields separated by ",", ";" or a tab (the
# spreadsheet exports of field crews differ by locale), every field read as
# text first so that a history such as 0011 keeps its zeros, and the file
# line of every row kept so that errors can name it.

# Reads `file` and returns list(data, line, sep): `data` a data frame of
# character columns, `line` the file line on which each row starts (the
# header is the first non-blank line), `sep` the separator used. `reader`
# names the calling function in errors.
#
# The file is read twice, each time in C and whole: once as bytes, in which
# the positions of the line ends, quotes and separators give every line,
# every record and the number of fields of each, so that a fault is named
# by its line before any field is read; then by scan(), which reads the
# fields (quoted ones too) straight into columns. No string is made per
# line: a file of a million records takes about as long as read.csv().
# Fields are trimmed of spaces and tabs; "" and NA are missing.
.read_delimited <- function(file, reader, sep = NULL, encoding = "UTF-8") {
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    stop(sprintf("%s: 'file' must be a single file name", reader), call. = FALSE)
  }
  if (!file.exists(file)) {
    stop(sprintf("%s: file '%s' does not exist", reader, file), call. = FALSE)
  }
  if (!is.null(sep) && !(is.character(sep) && length(sep) == 1L && sep %in% c(",", ";", "\t"))) {
    stop(sprintf("%s: 'sep' must be one of \",\", \";\" or \"\\t\", or NULL to detect it", reader),
         call. = FALSE)
  }
  if (!is.character(encoding) || length(encoding) != 1L || is.na(encoding)) {
    stop(sprintf("%s: 'encoding' must be a single encoding name such as \"UTF-8\" or \"latin1\"", reader),
         call. = FALSE)
  }
  fail <- function(line, what) stop(sprintf("%s: %s, line %d: %s", reader, file, line, what), call. = FALSE)
  bytes <- .file_bytes(file)
  lines <- .line_bounds(bytes)
  from <- lines$from
  to <- lines$to
  nul <- grepRaw(as.raw(0L), bytes, fixed = TRUE)
  if (length(nul)) fail(findInterval(nul, from), "holds a NUL byte, which no text holds")
  # The whole file as one string of bytes, for the few pieces read as text.
  text <- rawToChar(bytes)
  Encoding(text) <- "bytes"
  utf8 <- toupper(encoding) %in% c("UTF-8", "UTF8")
  .check_text(text, bytes, from, to, encoding, utf8, fail)
  # A UTF-8 byte-order mark, as some spreadsheets write one.
  if (length(from) && length(bytes) >= 3L && identical(bytes[1:3], as.raw(c(0xef, 0xbb, 0xbf)))) from[[1]] <- 4L

  # A record may span lines inside a quoted field; it starts on a line where
  # the quotes seen so far are balanced. Blank lines outside quotes hold no
  # record.
  quotes <- grepRaw(as.raw(0x22), bytes, all = TRUE, fixed = TRUE)
  perLine <- tabulate(findInterval(quotes, from), length(from))
  inside <- (cumsum(perLine) - perLine) %% 2L == 1L
  blank <- to < from
  # Blank too: only spaces, tabs and carriage returns (read only on the
  # lines that start with one).
  first <- bytes[pmin(from, length(bytes))]
  padded <- which(!blank & (first == as.raw(0x20) | first == as.raw(0x09) | first == as.raw(0x0d)))
  if (length(padded)) blank[padded] <- !grepl("[^ \t\r]", substring(text, from[padded], to[padded]), useBytes = TRUE)
  blank <- blank & !inside
  starts <- which(!inside & !blank)
  if (length(starts) == 0L) stop(sprintf("%s: %s: the file is empty", reader, file), call. = FALSE)
  if (length(quotes) %% 2L == 1L) {
    # Every record but the last is followed by a start, with its quotes
    # balanced: the quote never closed is in the last one.
    fail(starts[[length(starts)]], "a quoted field is not closed")
  }
  # The last line of each record: the last non-blank line before the next.
  kept <- which(!blank)
  ends <- kept[findInterval(c(starts[-1L] - 1L, length(from)), kept)]
  header <- .as_text(substring(text, from[[starts[[1]]]], to[[ends[[1]]]]), encoding, utf8)
  if (is.null(sep)) sep <- .detect_separator(header)
  shownSep <- if (sep == "\t") "\\t" else sep

  # Fields per record: the separators outside quotes (an even number of
  # quotes before them) in the record, plus one.
  seps <- grepRaw(charToRaw(sep), bytes, all = TRUE, fixed = TRUE)
  if (length(quotes)) seps <- seps[findInterval(seps, quotes) %% 2L == 0L]
  nField <- tabulate(findInterval(seps, from[starts]), length(starts)) + 1L
  wrong <- which(nField != nField[[1]])
  if (length(wrong)) {
    i <- wrong[[1]]
    fail(starts[[i]], sprintf("%d fields, the header (line %d) has %d (fields separated by '%s')", nField[[i]],
                              starts[[1]], nField[[1]], shownSep))
  }
  width <- nField[[1]]
  names <- trimws(scan(text = header, what = "", sep = sep, quote = "\"", strip.white = TRUE, quiet = TRUE,
                       na.strings = character(0), comment.char = "", blank.lines.skip = FALSE))
  if (length(names) != width) fail(starts[[1]], "the header cannot be read")
  twice <- names[duplicated(names) & names != ""]
  if (length(twice)) fail(starts[[1]], sprintf("the header names the column '%s' twice", twice[[1]]))

  n <- length(starts) - 1L
  columns <- rep(list(character(0)), width)
  if (n > 0L) {
    read <- list(file = file, what = columns, sep = sep, quote = "\"", skip = ends[[1]], quiet = TRUE,
                 strip.white = TRUE, na.strings = c("NA", ""), comment.char = "", blank.lines.skip = TRUE,
                 allowEscapes = FALSE)
    if (utf8) read$encoding <- "UTF-8" else read$fileEncoding <- encoding
    columns <- tryCatch(suppressWarnings(do.call(scan, read)), error = function(e) NULL)
    if (is.null(columns) || length(columns) != width || any(lengths(columns) != n)) {
      stop(sprintf("%s: %s: the fields cannot be read as %d rows of %d (fields separated by '%s')", reader, file,
                   n, width, shownSep), call. = FALSE)
    }
    if (!utf8) columns <- lapply(columns, enc2utf8)
  }
  data <- structure(columns, names = names, row.names = .set_row_names(n), class = "data.frame")
  list(data = data, line = starts[-1L], sep = sep)
}

# The bytes of a file; a file compressed by gzip, bzip2 or xz (as readLines()
# and scan() read them) comes decompressed.
.file_bytes <- function(file) {
  size <- max(file.size(file), 65536)
  magic <- readBin(file, "raw", 6L)
  compressed <- list(c(0x1f, 0x8b), c(0x42, 0x5a, 0x68), c(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00))
  packed <- any(vapply(compressed, function(m) length(magic) >= length(m) && all(magic[seq_along(m)] == as.raw(m)), NA))
  if (!packed) return(readBin(file, "raw", size))
  con <- gzfile(file, "rb")
  on.exit(close(con))
  parts <- list()
  repeat {
    part <- readBin(con, "raw", size)
    if (!length(part)) break
    parts[[length(parts) + 1L]] <- part
  }
  if (length(parts) == 1L) parts[[1L]] else do.call(c, parts)
}

# The first and the last byte of every line of `bytes`, the end of line
# left out: LF, CR LF or a lone CR, as readLines() takes them. A line with
# no byte has to < from.
.line_bounds <- function(bytes) {
  n <- length(bytes)
  if (n == 0L) return(list(from = integer(0), to = integer(0)))
  lf <- grepRaw(as.raw(0x0a), bytes, all = TRUE, fixed = TRUE)
  cr <- grepRaw(as.raw(0x0d), bytes, all = TRUE, fixed = TRUE)
  eol <- lf
  if (length(cr)) {
    crlf <- cr[cr < n][bytes[cr[cr < n] + 1L] == as.raw(0x0a)]
    eol <- sort(c(lf, setdiff(cr, crlf)))
  }
  from <- c(1L, eol + 1L)
  to <- c(eol - 1L, n)
  # The end of a line in CR LF is its CR.
  if (length(cr)) {
    pair <- c(eol %in% (crlf + 1L), FALSE)
    to[pair] <- to[pair] - 1L
  }
  # After a final end of line there is no line.
  if (length(eol) && eol[[length(eol)]] == n) {
    from <- from[-length(from)]
    to <- to[-length(to)]
  }
  list(from = from, to = to)
}

# Checks that the file's bytes are text in `encoding`, stopping with the
# first line that is not (fail(line, what)). `text` is the whole file.
.check_text <- function(text, bytes, from, to, encoding, utf8, fail) {
  whole <- if (utf8) validUTF8(text) else !is.na(.as_text(text, encoding, FALSE))
  if (whole) return(invisible(TRUE))
  # Only lines with a byte outside ASCII can be at fault.
  lines <- unique(findInterval(which(bytes >= as.raw(0x80)), from))
  piece <- substring(text, from[lines], to[lines])
  bad <- lines[if (utf8) !validUTF8(piece) else is.na(.as_text(piece, encoding, FALSE))][[1]]
  fail(bad, if (utf8) {
    "not valid UTF-8 text; if the file was saved in another encoding, name it, e.g. encoding = \"latin1\""
  } else sprintf("not valid text in the encoding \"%s\"", encoding))
}

# Bytes of the file as UTF-8 text: marked, or converted from `encoding`.
.as_text <- function(x, encoding, utf8) {
  if (utf8) {
    Encoding(x) <- "UTF-8"
    return(x)
  }
  tryCatch(iconv(x, from = encoding, to = "UTF-8"), error = function(e) {
    stop(sprintf("'encoding' \"%s\" is not an encoding this system converts from", encoding), call. = FALSE)
  })
}

# The separator of a header line: the most frequent of ",", ";" and tab
# outside quotes; a header of one column has none, and "," serves.
.detect_separator <- function(header) {
  unquoted <- gsub("\"[^\"]*\"", "", header)
  candidates <- c(",", ";", "\t")
  counts <- vapply(candidates, function(s) lengths(regmatches(unquoted, gregexpr(s, unquoted, fixed = TRUE))), 0L)
  if (all(counts == 0L)) return(",")
  candidates[[which.max(counts)]]
}

# Converts the text columns of a table to numbers where every value is a
# plain decimal number and nothing is lost by it, and to logical only where
# every value is spelled TRUE or FALSE: R's own conversion would read a
# column of "F" (a sex code) as FALSE, "0x1A" as 26 and "1e3" as 1000. A
# column stays text, a code (a ring, a tag, a site), when a value
#   - has a leading zero ("00123", a ring number),
#   - is written otherwise than in plain decimals ("1e3", "0x1A", "Inf"),
#   - is a whole number of more than 15 digits, which a double does not
#     always hold (17-digit tags would merge),
# or when two different texts give one number ("1.5" and "1.50"). Whole
# numbers in the 32-bit range become integers, other numbers doubles.
.convert_columns <- function(df, columns) {
  logical <- c("TRUE", "FALSE", "true", "false")
  number <- "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)$"
  for (nm in columns) {
    x <- df[[nm]]
    # The rules read the distinct values only: a column of a million
    # occasions holds a few dozen.
    u <- unique(x)
    u <- u[!is.na(u)]
    if (!length(u)) next
    if (all(u %in% logical)) {
      df[[nm]] <- toupper(x) == "TRUE"
      next
    }
    if (!all(grepl(number, u, perl = TRUE)) || any(grepl("^[+-]?0[0-9]", u, perl = TRUE))) next
    whole <- !grepl(".", u, fixed = TRUE)
    if (any(whole & nchar(u) - grepl("^[+-]", u, perl = TRUE) > 15L)) next
    num <- as.numeric(u)
    if (anyDuplicated(num)) next
    df[[nm]] <- if (all(whole) && all(abs(num) <= .Machine$integer.max)) as.integer(x) else as.numeric(x)
  }
  df
}
