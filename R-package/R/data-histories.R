# Capture records in long form, one row per capture as field crews keep
# them (animal, date or occasion, sex, removed), turned into capture
# histories: one row per animal, one 0/1 character per occasion, a
# negative frequency for an animal removed at its last capture.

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
#' @param records a data frame, one row per capture.
#' @param id the name of the column identifying the animal.
#' @param occasion the name of the column of occasions, whole numbers from 1
#'   to `nOcc`. Give either `occasion` or `date`.
#' @param date the name of the column of capture dates, of class `Date` or
#'   `POSIXct`, or text in the ISO form `"2024-06-01"`.
#' @param breaks for `date`: how dates are binned into occasions. Either
#'   one of `"day"`, `"week"`, `"month"`, `"quarter"`, `"year"` (one occasion
#'   per calendar unit, from the first date's to the last date's, empty ones
#'   included), or a vector of increasing dates, occasion k running from
#'   `breaks[k]` (included) to `breaks[k + 1]` (excluded).
#' @param groups optional names of grouping columns (e.g. `"sex"`, or
#'   `c("sex", "site")`); every record of an animal must carry the same
#'   value in each. Each becomes a column of the result, for
#'   `cohmix_data(groups = )`.
#' @param removed optional name of a column flagging the captures at which
#'   the animal was removed from the population (logical, or 0/1).
#' @param nOcc the number of occasions, for `occasion`: default the largest
#'   occasion in the records. Give it when the last occasions caught nothing.
#' @return A data frame with one row per animal, ordered by `id`:
#'   \describe{
#'   \item{`id`}{the animal (the column keeps its name in `records`).}
#'   \item{`ch`}{the capture history, one `0`/`1` per occasion.}
#'   \item{`freq`}{1, or -1 for an animal removed at its last capture.}
#'   \item{the `groups` columns}{when given.}
#'   }
#'   with attributes `occasions` (a data frame of the occasions: `occasion`
#'   and, for dates, `label`, `from` and `to`: the occasion's name, such as
#'   `"1983"` for `breaks = "year"`, `"2024-05"` for `"month"`,
#'   `"2024-Q2"` for `"quarter"`, its first day for `"day"`, `"week"` and
#'   cut points, and the first and last day binned into it; its attribute
#'   `unit` is the calendar unit, `"day"` for cut points) and `repeats` (the animals caught more than once within an
#'   occasion: `id`, `occasion`, `captures`).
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
  column <- function(arg, name) {
    if (!is.character(name) || length(name) != 1L || is.na(name)) {
      stop(sprintf("'%s' must be the name of a column of 'records'", arg), call. = FALSE)
    }
    if (!name %in% names(records)) {
      stop(sprintf("'%s' names a column of 'records'; '%s' is not one (columns: %s)", arg, name,
                   paste(names(records), collapse = ", ")), call. = FALSE)
    }
    x <- records[[name]]
    if (anyNA(x)) stop(.rows_message(sprintf("column '%s' has NA", name), which(is.na(x))), call. = FALSE)
    x
  }
  if (missing(id)) stop("'id' must be the name of the column identifying the animal", call. = FALSE)
  animal <- column("id", id)
  if (is.null(occasion) == is.null(date)) {
    stop("give one of 'occasion' (a column of occasion numbers) and 'date' (a column of dates, with 'breaks')",
         call. = FALSE)
  }
  if (!is.null(occasion)) {
    if (!is.null(breaks)) stop("'breaks' bins dates; with 'occasion' there is nothing to bin", call. = FALSE)
    occ <- column("occasion", occasion)
    bin <- .occasions_given(occ, occasion, nOcc)
  } else {
    if (!is.null(nOcc)) stop("'nOcc' goes with 'occasion'; with 'date' the occasions are the 'breaks'", call. = FALSE)
    bin <- .occasions_from_dates(column("date", date), date, breaks)
  }
  k <- bin$occ
  nOcc <- nrow(bin$table)

  animals <- sort(unique(animal))
  a <- match(animal, animals)
  gone <- rep(FALSE, length(a))
  if (!is.null(removed)) {
    flag <- column("removed", removed)
    if (is.numeric(flag) && all(flag %in% c(0, 1))) flag <- flag == 1
    if (!is.logical(flag)) {
      stop(sprintf("column '%s' of 'removed' must be logical or 0/1", removed), call. = FALSE)
    }
    gone <- flag
    # The occasion of removal of each animal; nothing of it may follow.
    removalOcc <- rep(Inf, length(animals))
    if (any(gone)) {
      ro <- tapply(k[gone], a[gone], min)
      removalOcc[as.integer(names(ro))] <- ro
    }
    after <- k > removalOcc[a]
    if (any(after)) {
      bad <- which(after)
      stop(.rows_message(sprintf("captures after the animal's removal (column '%s')", removed), bad,
                         sprintf(" (animal%s %s)", if (length(unique(animal[bad])) > 1L) "s" else "",
                                 paste(utils::head(unique(as.character(animal[bad])), 5L), collapse = ", "))),
           call. = FALSE)
    }
  }

  # Each grouping column holds one value per animal: its value at the
  # animal's first record, which every other record must repeat.
  if (!is.null(groups) && (!is.character(groups) || !length(groups) || anyNA(groups) || anyDuplicated(groups))) {
    stop("'groups' must name one or more distinct columns of 'records'", call. = FALSE)
  }
  first <- match(seq_along(animals), a)
  grp <- lapply(stats::setNames(groups, groups), function(name) {
    g <- column("groups", name)
    if (is.factor(g)) g <- droplevels(g)
    differs <- as.character(g) != as.character(g[first[a]])
    if (any(differs)) {
      bad <- which(differs)
      i <- bad[[1]]
      stop(.rows_message(sprintf("the group '%s' of animal %s changes between its records", name,
                                 as.character(animal[[i]])), c(first[a[[i]]], bad)), call. = FALSE)
    }
    g[first]
  })

  # One capture per animal and occasion; the rest are repeats.
  cell <- (a - 1) * nOcc + k
  dup <- duplicated(cell)
  repeats <- data.frame(id = animals[0], occasion = integer(0), captures = integer(0))
  if (any(dup)) {
    counts <- table(cell)
    many <- as.numeric(names(counts))[counts > 1L]
    repeats <- data.frame(id = animals[(many - 1) %/% nOcc + 1], occasion = as.integer((many - 1) %% nOcc + 1),
                          captures = as.integer(counts[counts > 1L]))
    names(repeats)[[1]] <- id
    message(sprintf(paste0("cohmix_histories: %d repeated capture%s within an occasion collapsed, ",
                           "for %d animal%s (see attr(, \"repeats\"))"),
                    sum(dup), if (sum(dup) == 1L) "" else "s", length(unique(repeats[[1]])),
                    if (length(unique(repeats[[1]])) == 1L) "" else "s"))
  }
  m <- matrix(0L, length(animals), nOcc)
  m[cbind(a, k)] <- 1L
  out <- data.frame(id = animals, ch = do.call(paste0, as.data.frame(m)), stringsAsFactors = FALSE)
  names(out)[[1]] <- id
  freq <- rep(1L, length(animals))
  freq[unique(a[gone])] <- -1L
  out$freq <- freq
  for (name in names(grp)) out[[name]] <- grp[[name]]
  attr(out, "occasions") <- bin$table
  attr(out, "repeats") <- repeats
  out
}

# Occasions given as numbers: whole, 1 to nOcc.
.occasions_given <- function(occ, name, nOcc) {
  if (!is.numeric(occ) || any(occ != round(occ)) || any(occ < 1)) {
    bad <- if (is.numeric(occ)) which(occ != round(occ) | occ < 1) else seq_along(occ)
    stop(.rows_message(sprintf("column '%s' must hold whole occasion numbers from 1", name), bad), call. = FALSE)
  }
  if (is.null(nOcc)) nOcc <- max(occ)
  if (!is.numeric(nOcc) || length(nOcc) != 1L || is.na(nOcc) || nOcc < 1 || nOcc != round(nOcc)) {
    stop("'nOcc' must be a single whole number >= 1", call. = FALSE)
  }
  if (any(occ > nOcc)) {
    stop(.rows_message(sprintf("occasions after 'nOcc' = %d", nOcc), which(occ > nOcc)), call. = FALSE)
  }
  list(occ = as.integer(occ), table = data.frame(occasion = seq_len(nOcc)))
}

# Dates binned into occasions by calendar units or by cut points.
.occasions_from_dates <- function(x, name, breaks) {
  if (is.character(x) || is.factor(x)) {
    d <- as.Date(as.character(x), optional = TRUE, tryFormats = "%Y-%m-%d")
    if (anyNA(d)) {
      stop(.rows_message(sprintf("column '%s' holds text that is not a date in the form 2024-06-01", name),
                         which(is.na(d))), call. = FALSE)
    }
    x <- d
  }
  # The calendar day in the time zone the times are in.
  if (inherits(x, "POSIXt")) x <- as.Date(format(x, "%Y-%m-%d"))
  if (!inherits(x, "Date")) {
    stop(sprintf("column '%s' of 'date' must hold dates (Date, POSIXct or text such as 2024-06-01); got %s",
                 name, class(x)[[1]]), call. = FALSE)
  }
  units <- c("day", "week", "month", "quarter", "year")
  if (is.character(breaks) && length(breaks) == 1L && breaks %in% units) {
    f <- cut(x, breaks)
    from <- as.Date(levels(f))
    to <- c(from[-1L] - 1, seq(from[[length(from)]], by = breaks, length.out = 2L)[[2L]] - 1)
    return(list(occ = as.integer(f), table = .dated_occasions(from, to, breaks)))
  }
  if (is.character(breaks)) breaks <- as.Date(breaks, optional = TRUE, tryFormats = "%Y-%m-%d")
  if (inherits(breaks, "POSIXt")) breaks <- as.Date(format(breaks, "%Y-%m-%d"))
  if (!inherits(breaks, "Date") || length(breaks) < 2L || anyNA(breaks) || any(diff(breaks) <= 0)) {
    stop(paste0("'breaks' must be one of \"day\", \"week\", \"month\", \"quarter\", \"year\", or at least two ",
                "increasing dates bounding the occasions"), call. = FALSE)
  }
  k <- findInterval(as.numeric(x), as.numeric(breaks))
  outside <- k < 1L | k >= length(breaks)
  if (any(outside)) {
    stop(.rows_message(sprintf("dates outside the 'breaks' (%s to before %s)", format(breaks[[1]]),
                               format(breaks[[length(breaks)]])), which(outside)), call. = FALSE)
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

# "what: rows 3, 8 (2 rows)", at most ten rows named.
.rows_message <- function(what, rows, extra = "") {
  rows <- sort(unique(rows))
  shown <- paste(utils::head(rows, 10L), collapse = ", ")
  if (length(rows) > 10L) shown <- paste0(shown, ", ...")
  sprintf("%s: row%s %s of 'records'%s", what, if (length(rows) == 1L) "" else "s", shown, extra)
}

#' Read capture records from a CSV file
#'
#' Reads a table of capture records, one row per capture, from a delimited
#' text file, as [read_ch_csv()] reads histories: the separator (`,`, `;`
#' or tab) detected from the header line, quoted fields, blank lines
#' skipped, errors naming the file and its line. Columns whose every value
#' is a number become numeric, `TRUE`/`FALSE` columns logical, all others
#' stay character (dates are turned into occasions by
#' [cohmix_histories()]).
#'
#' @inheritParams read_ch_csv
#' @return A data frame with one row per row of the file, and an attribute
#'   `line`, the file line of each row.
#' @seealso [cohmix_histories()]
#' @examples
#' path <- tempfile(fileext = ".csv")
#' writeLines(c("tag;day;sex;dead", "A1;2024-05-03;F;0", "A1;2024-07-20;F;0",
#'              "A2;2024-05-04;M;1"), path)
#' records <- read_captures(path)
#' records
#' cohmix_histories(records, id = "tag", date = "day", breaks = "month",
#'                  groups = "sex", removed = "dead")
#' @export
read_captures <- function(file, sep = NULL, encoding = "UTF-8") {
  tab <- .read_delimited(file, "read_captures", sep, encoding)
  df <- .convert_columns(tab$data, names(tab$data))
  attr(df, "line") <- tab$line
  df
}
