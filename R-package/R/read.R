# Readers for capture histories: MARK's .inp format and plain CSV.
#
# Both return a data.frame with a character column `ch` (one 0/1 character
# per occasion) and an integer column `freq`; a negative frequency is the
# MARK convention for animals not released after their last capture (losses
# on capture) and is kept negative here, for cohmix_data() to sort out.

# Read a MARK .inp file of capture histories
# 
# Each record is a history string, one frequency per group (e.g. per sex)
# and a closing `;`. `/* ... */` comments may appear anywhere, also over
# several lines. Returns `ch`, `freq` (the sum of the group columns) and,
# when there are several group columns, `freq_1`, `freq_2`, ...
read_inp <- function(file) {
  if (is.data.frame(file)) {
    return(check_ch_frame(file, "data frame"))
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
  text <- strip_block_comments(lines, fail)

  # One slot per line, filled in order; unused slots are dropped at the end.
  ch <- character(length(text))
  counts <- vector("list", length(text))
  where <- integer(length(text))
  nRec <- 0L
  for (i in seq_along(text)) {
    rec <- trimws(text[[i]])
    if (!nzchar(rec)) next
    semi <- regexpr(";", rec, fixed = TRUE)
    if (semi < 0L) fail(i, "record does not end with ';'")
    rest <- trimws(substring(rec, semi + 1L))
    if (nzchar(rest)) fail(i, sprintf("unexpected text '%s' after ';' (one record per line)", rest))
    fields <- strsplit(trimws(substring(rec, 1L, semi - 1L)), "[[:space:]]+")[[1]]
    if (length(fields) < 2L || !nzchar(fields[[1]])) {
      fail(i, "a record needs a capture history and at least one frequency")
    }
    h <- fields[[1]]
    if (!grepl("^[01]+$", h)) {
      fail(i, sprintf("capture history '%s' has characters other than 0 and 1", h))
    }
    if (nRec > 0L && nchar(h) != nchar(ch[[1]])) {
      fail(i, sprintf("capture history '%s' has %d occasions, the first record (line %d) has %d",
                      h, nchar(h), where[[1]], nchar(ch[[1]])))
    }
    f <- fields[-1L]
    bad <- !grepl("^[+-]?[0-9]+$", f)
    if (any(bad)) fail(i, sprintf("frequency '%s' is not a whole number", f[bad][[1]]))
    if (nRec > 0L && length(f) != length(counts[[1]])) {
      fail(i, sprintf("%d frequency columns, the first record (line %d) has %d",
                      length(f), where[[1]], length(counts[[1]])))
    }
    fi <- suppressWarnings(as.integer(f))
    if (anyNA(fi)) fail(i, "frequency too large")
    if (any(fi < 0L) && any(fi > 0L)) {
      fail(i, "frequencies mix losses on capture (negative) and releases (positive)")
    }
    nRec <- nRec + 1L
    ch[[nRec]] <- h
    counts[[nRec]] <- fi
    where[[nRec]] <- i
  }
  ch <- ch[seq_len(nRec)]
  counts <- counts[seq_len(nRec)]
  where <- where[seq_len(nRec)]
  if (nRec == 0L) stop(sprintf("read_inp: %s: no capture history records", file), call. = FALSE)

  groupFreq <- do.call(rbind, counts)
  total <- rowSums(groupFreq)
  if (any(abs(total) > .Machine$integer.max)) {
    fail(where[abs(total) > .Machine$integer.max][[1]], "frequency too large")
  }
  out <- data.frame(ch = ch, freq = as.integer(total), stringsAsFactors = FALSE)
  if (ncol(groupFreq) > 1L) {
    for (j in seq_len(ncol(groupFreq))) out[[paste0("freq_", j)]] <- groupFreq[, j]
  }
  out
}

# Read capture histories from a CSV file
# 
# The file needs a column `ch` of 0/1 strings; a column `freq` (whole
# numbers, negative for losses on capture) is optional and defaults to 1.
# Other columns (e.g. sex) are kept as they are.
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
  # Line numbers count the header as line 1.
  check_ch_frame(df, file, lineOffset = 1L, reader = "read_ch_csv")
}

# Removes /* ... */ comments from a vector of lines, keeping the line
# structure so that errors can name the line. A comment may span lines.
strip_block_comments <- function(lines, fail) {
  inComment <- FALSE
  openedAt <- 0L
  out <- character(length(lines))
  for (i in seq_along(lines)) {
    s <- lines[[i]]
    kept <- ""
    repeat {
      if (inComment) {
        end <- regexpr("*/", s, fixed = TRUE)
        if (end < 0L) { s <- ""; break }
        s <- substring(s, end + 2L)
        inComment <- FALSE
      }
      start <- regexpr("/*", s, fixed = TRUE)
      if (start < 0L) { kept <- paste0(kept, s); break }
      kept <- paste0(kept, substring(s, 1L, start - 1L), " ")
      s <- substring(s, start + 2L)
      inComment <- TRUE
      openedAt <- i
    }
    if (grepl("*/", kept, fixed = TRUE)) fail(i, "'*/' without an opening '/*'")
    out[[i]] <- kept
  }
  if (inComment) fail(openedAt, "comment '/*' is never closed")
  out
}

# Checks a data frame of histories (ch, freq as text or numbers) and returns
# it with ch character and freq integer. `origin` names the source in errors;
# `lineOffset` turns a row number into a file line number.
check_ch_frame <- function(df, origin, lineOffset = NA_integer_, reader = "read_inp") {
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
