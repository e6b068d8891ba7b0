# Capture records in long form, one row per capture as field crews keep
# them (animal, date or occasion, sex, removed), turned into capture
# histories: one row per animal, one 0/1 character per occasion, a
# negative frequency for an animal removed at its last capture.
#
# Every step is vectorised over the records (a million records take about
# a second), and every size is checked before anything the size of the
# study is allocated: one occasion typed as a date (20240503) must stop
# with the row that holds it, not build twenty million columns.

# The most occasions a study may have. Capture studies run to a few hundred
# occasions; an occasion number or a span of dates beyond this is a typing
# error (a date typed as an occasion, a year typed as 2204).
.max_occasions <- 10000L

# Capture dates run from this year to the next calendar year.
.first_year <- 1800L

#' Capture histories from capture records
#'
#' Turns a table of capture records, one row per capture of an animal, into
#' capture histories, one row per animal, ready for [cohmix_data()].
#'
#' Each record belongs to an occasion: given directly as a whole number
#' (`occasion`), or as a date binned into occasions by `breaks` (`date`).
#' Occasions in which no animal was caught are kept, as columns of zeros:
#' the model needs every sampling occasion, whether or not it caught
#' anything. An animal caught more than once within one occasion is caught
#' on that occasion; such repeated captures are collapsed into one, and a
#' message reports how many were collapsed and for how many animals.
#'
#' An animal flagged as removed (dead, or kept) on a capture is a loss on
#' capture: its history ends with that capture and its frequency is -1, as
#' in MARK files. A capture of the same animal on a later occasion is an
#' error naming the rows.
#'
#' The ids are text: numbers are written out in full (`100000`, not
#' `1e+05`). A number id beyond 2^53 is refused, since a double does not
#' hold every such number and different tags may already have merged
#' (read them as text: `read_captures(file, id = "tag")`).
#'
#' A study has at most 10,000 occasions: an occasion beyond that (a date
#' typed as an occasion, `20240503`), a `nOcc` beyond it and `breaks` that
#' make more occasions are refused before anything is built. Dates are
#' those of the years 1800 to the next one; text dates are exactly of the
#' form `2024-06-01` (a two-digit year, or text after the date, is
#' refused). Every error names the rows at fault: for records read by
#' [read_captures()], the lines of the file.
#'
#' @param records a data frame, one row per capture.
#' @param id the name of the column identifying the animal (text, a factor
#'   or numbers); no value may be missing or blank.
#' @param occasion the name of the column of occasions, whole numbers from 1
#'   to `nOcc`, as numbers or as text (zero-padded text such as `"03"`
#'   too). Give either `occasion` or `date`.
#' @param date the name of the column of capture dates, of class `Date` or
#'   `POSIXct`, or text in the ISO form `"2024-06-01"`.
#' @param breaks for `date`: how dates are binned into occasions. Either
#'   one of `"day"`, `"week"`, `"month"`, `"quarter"`, `"year"` (one occasion
#'   per calendar unit, from the first date's to the last date's, empty ones
#'   included), or a vector of increasing dates, occasion k running from
#'   `breaks[k]` (included) to `breaks[k + 1]` (excluded).
#' @param groups optional names of grouping columns (e.g. `"sex"`, or
#'   `c("sex", "site")`); every record of an animal must carry the same
#'   value in each, and no value may be missing or blank. Each becomes a
#'   column of the result, for `cohmix_data(groups = )`.
#' @param removed optional name of a column flagging the captures at which
#'   the animal was removed from the population (logical, or 0/1).
#' @param nOcc the number of occasions, for `occasion`: default the largest
#'   occasion in the records. Give it when the last occasions caught nothing
#'   ([cohmix_fit()] fixes p and the entries there where the model gives them
#'   coefficients of their own: see "Occasions without captures" there).
#' @return A data frame with one row per animal, ordered by `id` (by number
#'   for a column of numbers, else by text in the C locale's order, the same
#'   on every machine):
#'   \describe{
#'   \item{`id`}{character: the animal (the column keeps its name in
#'     `records`).}
#'   \item{`ch`}{the capture history, one `0`/`1` per occasion.}
#'   \item{`freq`}{1, or -1 for an animal removed at its last capture.}
#'   \item{the `groups` columns}{when given.}
#'   }
#'   with attributes `occasions` (a data frame of the occasions: `occasion`
#'   and, for dates, `label`, `from` and `to`: the occasion's name, such as
#'   `"1983"` for `breaks = "year"`, `"2024-05"` for `"month"`,
#'   `"2024-Q2"` for `"quarter"`, its first day for `"day"`, `"week"` and
#'   cut points, and the first and last day binned into it; its attribute
#'   `unit` is the calendar unit, `"day"` for cut points), `repeats` (the
#'   animals caught more than once within an occasion: `id`, `occasion`,
#'   `captures`) and `id` (the name of the id column).
#' @seealso [read_captures()] to read such records from a file;
#'   [cohmix_data()].
#' @examples
#' records <- data.frame(
#'   tag = c("A1", "A1", "A2", "A2", "A3", "A1", "A3"),
#'   day = as.Date(c("2024-05-03", "2024-05-20", "2024-05-04", "2024-07-02",
#'                   "2024-07-09", "2024-08-01", "2024-08-02")),
#'   sex = c("F", "F", "M", "M", "F", "F", "F"),
#'   dead = c(FALSE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE))
#' # Months as occasions: June caught nothing and is kept.
#' h <- cohmix_histories(records, id = "tag", date = "day", breaks = "month",
#'                       groups = "sex", removed = "dead")
#' h
#' attr(h, "occasions")
#' # The months name the occasions of the data, its fits and their tables.
#' cohmix_data(h, groups = "sex")$occasions
#' @export
cohmix_histories <- function(records, id, occasion = NULL, groups = NULL, removed = NULL, nOcc = NULL,
                             date = NULL, breaks = NULL) {
  if (!is.data.frame(records) || nrow(records) == 0L) {
    stop("'records' must be a data frame with one row per capture, and at least one row", call. = FALSE)
  }
  fail <- .fail_rows(records)
  column <- function(arg, name) {
    if (!is.character(name) || length(name) != 1L || is.na(name)) {
      stop(sprintf("'%s' must be the name of a column of 'records'", arg), call. = FALSE)
    }
    if (!name %in% names(records)) {
      stop(sprintf("'%s' names a column of 'records'; '%s' is not one (columns: %s)", arg, name,
                   paste(names(records), collapse = ", ")), call. = FALSE)
    }
    x <- records[[name]]
    if (anyNA(x)) fail(sprintf("column '%s' has NA", name), which(is.na(x)))
    x
  }
  # A blank id or group ("" from an empty spreadsheet cell) is missing too.
  filled <- function(x, name) {
    blank <- .blank_values(x)
    if (any(blank)) fail(sprintf("column '%s' has blank values, which are missing", name), which(blank))
    x
  }
  if (missing(id)) stop("'id' must be the name of the column identifying the animal", call. = FALSE)
  animal <- filled(column("id", id), id)
  if (is.null(occasion) == is.null(date)) {
    stop("give one of 'occasion' (a column of occasion numbers) and 'date' (a column of dates, with 'breaks')",
         call. = FALSE)
  }
  if (!is.null(occasion)) {
    if (!is.null(breaks)) stop("'breaks' bins dates; with 'occasion' there is nothing to bin", call. = FALSE)
    bin <- .occasions_given(column("occasion", occasion), occasion, nOcc, fail)
  } else {
    if (!is.null(nOcc)) stop("'nOcc' goes with 'occasion'; with 'date' the occasions are the 'breaks'", call. = FALSE)
    bin <- .occasions_from_dates(column("date", date), date, breaks, fail)
  }
  k <- bin$occ
  nOcc <- nrow(bin$table)

  ids <- .animal_ids(animal, id, fail)
  animals <- ids$animals
  a <- ids$of
  nAnimal <- length(animals)
  if (as.numeric(nAnimal) * nOcc > .Machine$integer.max) {
    stop(sprintf("%d animals over %d occasions: the histories would hold more than 2^31 - 1 occasions in all",
                 nAnimal, nOcc), call. = FALSE)
  }
  gone <- rep(FALSE, length(a))
  if (!is.null(removed)) {
    flag <- column("removed", removed)
    if (is.numeric(flag)) {
      if (!all(flag %in% c(0, 1))) {
        fail(sprintf("column '%s' of 'removed' must be logical or 0/1", removed), which(!flag %in% c(0, 1)))
      }
      flag <- flag == 1
    }
    if (!is.logical(flag)) {
      stop(sprintf("column '%s' of 'removed' must be logical or 0/1; got %s", removed, class(flag)[[1]]),
           call. = FALSE)
    }
    gone <- flag
    # The occasion of removal of each animal; nothing of it may follow.
    removalOcc <- rep(Inf, nAnimal)
    if (any(gone)) {
      o <- which(gone)[order(a[gone], k[gone])]
      o <- o[!duplicated(a[o])]
      removalOcc[a[o]] <- k[o]
    }
    after <- k > removalOcc[a]
    if (any(after)) {
      bad <- which(after)
      fail(sprintf("captures after the animal's removal (column '%s')", removed), bad,
           sprintf(" (animal%s %s)", if (length(unique(animal[bad])) > 1L) "s" else "",
                   paste(utils::head(unique(animals[a[bad]]), 5L), collapse = ", ")))
    }
  }

  # Each grouping column holds one value per animal: its value at the
  # animal's first record, which every other record must repeat.
  if (!is.null(groups) && (!is.character(groups) || !length(groups) || anyNA(groups) || anyDuplicated(groups))) {
    stop("'groups' must name one or more distinct columns of 'records'", call. = FALSE)
  }
  first <- match(seq_len(nAnimal), a)
  grp <- lapply(stats::setNames(groups, groups), function(name) {
    g <- filled(column("groups", name), name)
    if (is.factor(g)) g <- droplevels(g)
    differs <- as.character(g) != as.character(g[first[a]])
    if (any(differs)) {
      bad <- which(differs)
      i <- bad[[1]]
      fail(sprintf("the group '%s' of animal %s changes between its records", name, animals[a[[i]]]),
           c(first[a[[i]]], bad))
    }
    g[first]
  })

  # One capture per animal and occasion; the rest are repeats.
  cell <- (a - 1) * nOcc + k
  dup <- duplicated(cell)
  repeats <- data.frame(id = character(0), occasion = integer(0), captures = integer(0))
  if (any(dup)) {
    many <- sort(unique(cell[dup]))
    repeats <- data.frame(id = animals[(many - 1) %/% nOcc + 1], occasion = as.integer((many - 1) %% nOcc + 1),
                          captures = tabulate(match(cell, many), length(many)), stringsAsFactors = FALSE)
    nRepeated <- length(unique(repeats$id))
    message(sprintf(paste0("cohmix_histories: %d repeated capture%s within an occasion collapsed, ",
                           "for %d animal%s (see attr(, \"repeats\"))"),
                    sum(dup), if (sum(dup) == 1L) "" else "s", nRepeated, if (nRepeated == 1L) "" else "s"))
  }
  names(repeats)[[1]] <- id
  out <- data.frame(id = animals, ch = .history_text(cell[!dup], nAnimal, nOcc), stringsAsFactors = FALSE)
  names(out)[[1]] <- id
  freq <- rep(1L, nAnimal)
  freq[unique(a[gone])] <- -1L
  out$freq <- freq
  for (name in names(grp)) out[[name]] <- grp[[name]]
  attr(out, "occasions") <- bin$table
  attr(out, "repeats") <- repeats
  attr(out, "id") <- id
  out
}

# A function that stops with what is wrong and the rows of `records` where
# it is (the file lines, for records a reader read).
.fail_rows <- function(records = NULL) {
  function(what, rows, extra = "") {
    stop(sprintf("%s: %s%s", what, .rows_where(records, rows, "records"), extra), call. = FALSE)
  }
}

# The animals of an id column, as text, and the animal of each record.
# Numbers are ordered as numbers and written out in full; text is ordered
# in the C locale, the same on every machine.
.animal_ids <- function(x, name, fail) {
  if (is.factor(x)) x <- as.character(x)
  if (is.numeric(x)) {
    wide <- !is.finite(x) | abs(x) > 2^53
    if (any(wide)) {
      fail(sprintf(paste0("column '%s' holds numbers beyond 2^53 (or not finite), which a double does not hold ",
                          "exactly: tags that differ may have merged when they were read; read the ids as text, ",
                          "e.g. read_captures(file, id = \"%s\")"), name, name), which(wide))
    }
    u <- sort(unique(x))
    text <- ifelse(u == round(u), sprintf("%.0f", u), as.character(u))
    return(list(animals = text, of = match(x, u)))
  }
  if (!is.character(x)) {
    stop(sprintf("column '%s' of 'id' must hold text or numbers identifying the animals; got %s", name,
                 class(x)[[1]]), call. = FALSE)
  }
  u <- sort(unique(x), method = "radix")
  list(animals = u, of = match(x, u))
}

# The 0/1 history of every animal from the cells (animal - 1) * nOcc +
# occasion holding a capture: one byte per cell, then one string per animal.
.history_text <- function(cells, nAnimal, nOcc) {
  bytes <- rep(as.raw(0x30), nAnimal * nOcc)
  bytes[cells] <- as.raw(0x31)
  text <- rawToChar(bytes)
  from <- seq.int(0, by = nOcc, length.out = nAnimal)
  substring(text, from + 1, from + nOcc)
}

# Occasions given as whole numbers from 1 to nOcc: numbers, or text
# ("3", "03", as a file holds them). `fail(what, rows)` reports the rows.
.occasions_given <- function(occ, name, nOcc, fail = .fail_rows()) {
  if (is.factor(occ)) occ <- as.character(occ)
  if (is.character(occ)) {
    num <- rep(NA_real_, length(occ))
    digits <- grepl("^[0-9]+$", occ)
    num[digits] <- as.numeric(occ[digits])
  } else if (is.numeric(occ)) {
    num <- as.numeric(occ)
  } else {
    stop(sprintf("column '%s' of 'occasion' must hold whole occasion numbers; got %s", name, class(occ)[[1]]),
         call. = FALSE)
  }
  bad <- is.na(num) | !is.finite(num) | num != round(num) | num < 1
  if (any(bad)) {
    fail(sprintf("column '%s' must hold whole occasion numbers from 1 (3 or 03); '%s' is not one", name,
                 occ[bad][[1]]), which(bad))
  }
  beyond <- num > .max_occasions
  if (any(beyond)) {
    fail(sprintf(paste0("column '%s' holds occasion %s, beyond the %d occasions a study may have ",
                        "(a date typed as an occasion?)"), name, format(max(num[beyond]), scientific = FALSE),
                 .max_occasions), which(beyond))
  }
  if (is.null(nOcc)) nOcc <- max(num)
  if (!is.numeric(nOcc) || length(nOcc) != 1L || is.na(nOcc) || nOcc < 1 || nOcc != round(nOcc) ||
      nOcc > .max_occasions) {
    stop(sprintf("'nOcc' must be a single whole number from 1 to %d; got %s", .max_occasions, .shown(nOcc)),
         call. = FALSE)
  }
  if (any(num > nOcc)) fail(sprintf("occasions after 'nOcc' = %d", nOcc), which(num > nOcc))
  list(occ = as.integer(num), table = data.frame(occasion = seq_len(nOcc)))
}

# Dates as text of the form 2024-06-01, exactly: as.Date() alone reads
# "24-05-03" as the year 24 and ignores text after the date. NA where the
# text is not such a date (2024-02-30 neither). Each distinct text is read
# once: field days repeat.
.parse_dates <- function(x) {
  x <- as.character(x)
  u <- unique(x)
  d <- as.Date(rep(NA_real_, length(u)))
  form <- grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", u)
  d[form] <- as.Date(u[form], format = "%Y-%m-%d")
  d[match(x, u)]
}

# The calendar day of times, in the time zone they are in.
.calendar_days <- function(x) {
  u <- unique(x)
  as.Date(format(u, "%Y-%m-%d"))[match(x, u)]
}

# Dates binned into occasions by calendar units or by cut points.
.occasions_from_dates <- function(x, name, breaks, fail = .fail_rows()) {
  if (is.character(x) || is.factor(x)) {
    d <- .parse_dates(x)
    if (anyNA(d)) {
      fail(sprintf("column '%s' holds text that is not a date in the form 2024-06-01 ('%s')", name,
                   as.character(x[is.na(d)][[1]])), which(is.na(d)))
    }
    x <- d
  }
  if (inherits(x, "POSIXt")) x <- .calendar_days(x)
  if (!inherits(x, "Date")) {
    stop(sprintf("column '%s' of 'date' must hold dates (Date, POSIXct or text such as 2024-06-01); got %s",
                 name, class(x)[[1]]), call. = FALSE)
  }
  lastYear <- as.integer(format(Sys.Date(), "%Y")) + 1L
  outside <- x < as.Date(sprintf("%d-01-01", .first_year)) | x > as.Date(sprintf("%d-12-31", lastYear))
  if (any(outside)) {
    fail(sprintf("column '%s' holds dates before %d or after %d (%s): a typing error?", name, .first_year,
                 lastYear, format(x[outside][[1]])), which(outside))
  }
  units <- c("day", "week", "month", "quarter", "year")
  if (is.character(breaks) && length(breaks) == 1L && breaks %in% units) {
    # The dates lie within two centuries or so: the calendar units between
    # them are few enough to count by cutting.
    f <- cut(x, breaks)
    from <- as.Date(levels(f))
    if (length(from) > .max_occasions) {
      stop(sprintf("breaks = \"%s\" from %s to %s makes %d occasions, more than the %d a study may have",
                   breaks, format(min(x)), format(max(x)), length(from), .max_occasions), call. = FALSE)
    }
    to <- c(from[-1L] - 1, seq(from[[length(from)]], by = breaks, length.out = 2L)[[2L]] - 1)
    return(list(occ = as.integer(f), table = .dated_occasions(from, to, breaks)))
  }
  if (is.character(breaks)) breaks <- .parse_dates(breaks)
  if (inherits(breaks, "POSIXt")) breaks <- .calendar_days(breaks)
  if (!inherits(breaks, "Date") || length(breaks) < 2L || anyNA(breaks) || any(diff(breaks) <= 0)) {
    stop(paste0("'breaks' must be one of \"day\", \"week\", \"month\", \"quarter\", \"year\", or at least two ",
                "increasing dates (as 2024-06-01) bounding the occasions"), call. = FALSE)
  }
  n <- length(breaks) - 1L
  if (n > .max_occasions) {
    stop(sprintf("'breaks' bound %d occasions, more than the %d a study may have", n, .max_occasions),
         call. = FALSE)
  }
  k <- findInterval(as.numeric(x), as.numeric(breaks))
  outside <- k < 1L | k >= length(breaks)
  if (any(outside)) {
    fail(sprintf("dates outside the 'breaks' (%s to before %s)", format(breaks[[1]]),
                 format(breaks[[length(breaks)]])), which(outside))
  }
  list(occ = as.integer(k), table = .dated_occasions(breaks[-length(breaks)], breaks[-1L] - 1, "day"))
}

# The table of dated occasions: number, label, first and last day. The
# label names the calendar unit of each occasion ("1983", "2024-05",
# "2024-Q2"), or its first day; the unit, kept as an attribute, is the one
# in which `intervals = "dates"` measures the time between occasions.
.dated_occasions <- function(from, to, unit) {
  label <- switch(unit,
                  year = format(from, "%Y"),
                  month = format(from, "%Y-%m"),
                  quarter = paste0(format(from, "%Y"), "-Q", (as.integer(format(from, "%m")) - 1L) %/% 3L + 1L),
                  format(from, "%Y-%m-%d"))
  structure(data.frame(occasion = seq_along(from), label = label, from = from, to = to, stringsAsFactors = FALSE),
            unit = unit)
}

#' Read capture records from a CSV file
#'
#' Reads a table of capture records, one row per capture, from a delimited
#' text file, as [read_ch_csv()] reads histories: the separator (`,`, `;`
#' or tab) detected from the header line, quoted fields, blank lines
#' skipped, errors naming the file and its line. Columns become numeric or
#' logical only where that loses nothing (see [read_ch_csv()]); all others
#' stay character, dates too (they are turned into occasions by
#' [cohmix_histories()]). Name the id column in `id` to keep it as text
#' whatever it holds: tags of 17 digits, or written as `1e3` or `0x1A`, are
#' text in any case.
#'
#' @inheritParams read_ch_csv
#' @return A data frame with one row per row of the file, the file lines as
#'   row names, and attributes `file` and `line` (the file line of each
#'   row): errors of [cohmix_histories()] on these records name the lines.
#' @seealso [cohmix_histories()]
#' @examples
#' path <- tempfile(fileext = ".csv")
#' writeLines(c("tag;day;sex;dead", "A1;2024-05-03;F;0", "A1;2024-07-20;F;0",
#'              "A2;2024-05-04;M;1"), path)
#' records <- read_captures(path, id = "tag")
#' records
#' cohmix_histories(records, id = "tag", date = "day", breaks = "month",
#'                  groups = "sex", removed = "dead")
#' @export
read_captures <- function(file, sep = NULL, encoding = "UTF-8", id = NULL) {
  .read_table_file(file, "read_captures", sep, encoding, id)$data
}
