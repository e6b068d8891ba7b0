# The delimited-text reader behind read_ch_csv() and read_captures(): one
# table with a header line, fields separated by ",", ";" or a tab (the
# spreadsheet exports of field crews differ by locale), every field read as
# text first so that a history such as 0011 keeps its zeros, and the file
# line of every row kept so that errors can name it.

# Reads `file` and returns list(data, line, sep): `data` a data frame of
# character columns, `line` the file line on which each row starts (the
# header is the first non-blank line), `sep` the separator used. `reader`
# names the calling function in errors.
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
  lines <- readLines(file, warn = FALSE, encoding = "bytes")
  lines <- .to_utf8(lines, file, reader, encoding)
  # A UTF-8 byte-order mark, as some spreadsheets write one.
  if (length(lines)) lines[[1]] <- sub("^\ufeff", "", lines[[1]])

  # A record may span lines inside a quoted field; it starts on a line where
  # the quotes seen so far are balanced. Blank lines outside quotes hold no
  # record.
  quotes <- lengths(regmatches(lines, gregexpr("\"", lines, fixed = TRUE)))
  balancedBefore <- (cumsum(quotes) - quotes) %% 2L == 0L
  blank <- balancedBefore & !grepl("[^ \t\r]", lines)
  starts <- which(balancedBefore & !blank)
  if (length(starts) == 0L) stop(sprintf("%s: %s: the file is empty", reader, file), call. = FALSE)
  if (is.null(sep)) sep <- .detect_separator(lines[[starts[[1]]]])

  kept <- which(!blank)
  # Fields per record, read where the record ends (count.fields() counts a
  # record spanning lines on its last line): a row with another number of
  # fields than the header is named by its own line.
  nField <- utils::count.fields(textConnection(lines[kept]), sep = sep, quote = "\"", comment.char = "",
                                blank.lines.skip = FALSE)
  ends <- c(match(starts[-1L], kept) - 1L, length(kept))
  nField <- nField[ends]
  wrong <- which(is.na(nField) | nField != nField[[1]])
  if (length(wrong)) {
    i <- wrong[[1]]
    stop(sprintf("%s: %s, line %d: %s fields, the header (line %d) has %d (fields separated by '%s')", reader,
                 file, starts[[i]], if (is.na(nField[[i]])) "unreadable" else as.character(nField[[i]]),
                 starts[[1]], nField[[1]], if (sep == "\t") "\\t" else sep), call. = FALSE)
  }
  data <- tryCatch(
    utils::read.table(text = lines[kept], sep = sep, quote = "\"", header = TRUE, row.names = NULL,
                      colClasses = "character", strip.white = TRUE, comment.char = "",
                      check.names = FALSE, na.strings = c("NA", ""), blank.lines.skip = FALSE,
                      stringsAsFactors = FALSE, fill = FALSE),
    error = function(e) {
      # read.table counts the lines it was given; the file has blank ones too.
      what <- sub("^.*: ", "", conditionMessage(e))
      at <- regmatches(what, regexec("line ([0-9]+)", what))[[1]]
      if (length(at) == 2L) {
        k <- as.integer(at[[2]])
        if (k >= 1L && k <= length(kept)) {
          what <- sub("line [0-9]+ ", "", what)
          what <- sprintf("line %d: %s", kept[[k]], what)
        }
      }
      stop(sprintf("%s: %s, %s (fields separated by '%s')", reader, file, what,
                   if (sep == "\t") "\\t" else sep), call. = FALSE)
    })
  names(data) <- trimws(names(data))
  line <- starts[-1L]
  if (length(line) != nrow(data)) {
    stop(sprintf("%s: %s: a quoted field is not closed (%d rows read from %d records)", reader, file,
                 nrow(data), length(line)), call. = FALSE)
  }
  list(data = data, line = line, sep = sep)
}

# Lines as UTF-8 strings; a byte sequence that is not text in `encoding`
# stops with the file and the line.
.to_utf8 <- function(lines, file, reader, encoding) {
  if (toupper(encoding) %in% c("UTF-8", "UTF8")) {
    ok <- validUTF8(lines)
    if (!all(ok)) {
      i <- which(!ok)[[1]]
      stop(sprintf(paste0("%s: %s, line %d: not valid UTF-8 text; if the file was saved in another ",
                          "encoding, name it, e.g. encoding = \"latin1\""), reader, file, i), call. = FALSE)
    }
    Encoding(lines) <- "UTF-8"
    return(lines)
  }
  out <- iconv(lines, from = encoding, to = "UTF-8")
  if (anyNA(out)) {
    i <- which(is.na(out))[[1]]
    stop(sprintf("%s: %s, line %d: not valid text in the encoding \"%s\"", reader, file, i, encoding),
         call. = FALSE)
  }
  out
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
# number, and to logical only where every value is spelled TRUE or FALSE:
# R's own conversion would read a column of "F" (a sex code) as FALSE. A
# column with a leading zero ("00123", a ring number) is a code, and stays
# text.
.convert_columns <- function(df, columns) {
  for (nm in columns) {
    x <- df[[nm]]
    if (all(is.na(x))) next
    if (all(is.na(x) | x %in% c("TRUE", "FALSE", "true", "false"))) {
      df[[nm]] <- toupper(x) == "TRUE"
      next
    }
    if (any(grepl("^[+-]?0[0-9]", x))) next
    conv <- utils::type.convert(x, as.is = TRUE, na.strings = character(0))
    if (is.numeric(conv)) df[[nm]] <- conv
  }
  df
}
