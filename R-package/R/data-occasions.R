# The names and dates of the occasions. A data object may carry, once, a
# table of its occasions: a label for each ("1983", "2024-05") and, when
# they were built from dated records, the first and last day of each and
# the calendar unit they were binned by. Everything that shows an
# occasion (the reals' labels, the design data, the derived tables, the
# plots' axes) reads the labels from there; a data object without them
# shows occasions as their numbers 1..nOcc. The dates give the lengths of
# the intervals (`intervals = "dates"`) and the primary periods of a
# robust design.

# Calendar units in which dates are binned and intervals measured.
.date_units <- c("day", "week", "month", "quarter", "year")

# The occasions table of a data object from the `occasions` argument of
# cohmix_data(): NULL, labels (one per occasion), dates, or the table that
# cohmix_histories() attaches to its histories.
.occasion_table <- function(occasions, nOcc) {
  if (is.null(occasions)) return(NULL)
  if (is.data.frame(occasions)) {
    if (!"label" %in% names(occasions)) {
      stop("'occasions' as a data frame needs a column 'label' (as cohmix_histories() gives it)", call. = FALSE)
    }
    tab <- occasions
  } else if (inherits(occasions, c("Date", "POSIXt"))) {
    if (inherits(occasions, "POSIXt")) occasions <- as.Date(format(occasions, "%Y-%m-%d"))
    if (anyNA(occasions) || any(diff(occasions) <= 0)) {
      stop("'occasions' as dates must be increasing dates without NA, one per occasion", call. = FALSE)
    }
    tab <- .dated_occasions(occasions, occasions, "day")
  } else if (is.atomic(occasions) && !is.list(occasions)) {
    tab <- data.frame(occasion = seq_along(occasions), label = as.character(occasions), stringsAsFactors = FALSE)
  } else {
    stop("'occasions' must be labels or dates, one per occasion, or a table from cohmix_histories()", call. = FALSE)
  }
  label <- as.character(tab$label)
  if (length(label) != nOcc || anyNA(label) || any(label == "") || anyDuplicated(label)) {
    stop(sprintf("'occasions' must name the %d occasions, each once and without NA; got %d%s", nOcc, length(label),
                 if (anyDuplicated(label)) sprintf(", '%s' twice", label[anyDuplicated(label)]) else ""),
         call. = FALSE)
  }
  out <- data.frame(occasion = seq_len(nOcc), label = label, stringsAsFactors = FALSE)
  if (all(c("from", "to") %in% names(tab))) {
    out$from <- tab$from
    out$to <- tab$to
    attr(out, "unit") <- if (is.null(attr(tab, "unit"))) "day" else attr(tab, "unit")
  }
  out
}

# The labels of the occasions of a data object (NULL: shown as numbers).
.occasion_labels <- function(data) data$occasions$label

# The occasion labels of occasion numbers `t`: the labels, or the numbers.
.occasion_names <- function(data, t) {
  labels <- .occasion_labels(data)
  if (is.null(labels)) t else factor(labels[t], levels = labels)
}

# The length of each interval between dated occasions in `unit`, from
# the first day of each occasion: calendar months (over 3 for quarters, 12
# for years) between two days that fall on the same day of the month, else
# days over the mean length of the unit (30.4375 days a month, 365.25 a
# year), so that calendar bins are whole units apart.
.date_interval_lengths <- function(from, unit) {
  days <- as.numeric(diff(from))
  if (unit %in% c("day", "week")) return(days / if (unit == "week") 7 else 1)
  y <- as.integer(format(from, "%Y"))
  m <- as.integer(format(from, "%m"))
  d <- as.integer(format(from, "%d"))
  months <- diff(12L * y + m)
  perMonth <- if (unit == "month") 1 else if (unit == "quarter") 3 else 12
  sameDay <- diff(d) == 0L
  ifelse(sameDay, months / perMonth, days / (30.4375 * perMonth))
}

# The intervals of `intervals = "dates"` (in the unit the occasions were
# binned by) or `intervals = "month"` and the other units.
.intervals_from_dates <- function(data, intervals) {
  tab <- data$occasions
  if (is.null(tab$from)) {
    stop(paste0("'intervals' = \"", intervals, "\" measures the time between the occasions' dates; these data ",
                "have none (build them from dated records with cohmix_histories(), or give cohmix_data() ",
                "'occasions' as dates)"), call. = FALSE)
  }
  unit <- if (intervals == "dates") attr(tab, "unit") else intervals
  structure(.date_interval_lengths(tab$from, unit), unit = unit)
}

#' A robust design from the dates of the occasions
#'
#' Builds the primary periods of a robust design (Pollock 1982) from the
#' dates of the occasions: occasions whose dates fall in one calendar unit
#' (`primary = "month"`: the nights of one month) form one closed primary
#' period. It returns what [cohmix_fit()] needs for such a design:
#' intervals of 0 between the occasions of a period and, between periods,
#' the time from the start of one period to the start of the next; a time
#' covariate naming each occasion's period and its place in it; and the
#' entry probabilities fixed to 0 on the second and later occasions of each
#' period, which closes the periods to entries.
#'
#' @param dates the dates of the occasions, one per occasion, increasing
#'   (`Date`, `POSIXct`, or text such as `"2024-06-01"`), or a
#'   `cohmix_data` object whose occasions carry dates (built by
#'   [cohmix_histories()] with `breaks = "day"`, or given to
#'   [cohmix_data()] as `occasions`), whose first days are taken.
#' @param primary how dates are grouped into primary periods: one of
#'   `"week"`, `"month"`, `"quarter"`, `"year"`, or increasing dates that
#'   bound the periods, as `breaks` of [cohmix_histories()].
#' @param unit the unit of the intervals between primary periods: default
#'   `primary` (days for cut points); one of `"day"`, `"week"`, `"month"`,
#'   `"quarter"`, `"year"`.
#' @return A list with
#'   \describe{
#'   \item{intervals}{the `nOcc - 1` interval lengths, 0 within a period.}
#'   \item{tcov}{a data frame, one row per occasion: `primary` (a factor
#'     of the periods' labels, such as `"1981-06"`) and `secondary` (the
#'     occasion's place within its period, 1, 2, ...).}
#'   \item{fixed}{`list(pent = data.frame(secondary = 2:m, value = 0))`, or
#'     an empty list when no period has more than one occasion.}
#'   \item{occasions}{a data frame of the occasions: `date`, `primary`,
#'     `secondary`.}
#'   }
#' @references Pollock, K. H. (1982) A capture-recapture design robust to
#'   unequal probability of capture. *Journal of Wildlife Management* 46,
#'   752--757.
#'
#' Kendall, W. L., Nichols, J. D. and Hines, J. E. (1997) Estimating
#' temporary emigration using capture-recapture data with Pollock's robust
#' design. *Ecology* 78, 563--578.
#' @seealso [cohmix_fit()] (Intervals and closure)
#' @examples
#' # Five nights in each of six months: the meadow voles' design.
#' nights <- as.Date(sprintf("1981-%02d-01", rep(6:11, each = 5))) + 0:4
#' robust <- cohmix_robust_design(nights, primary = "month")
#' robust$intervals
#' head(robust$tcov)
#' fit <- cohmix_fit(cohmix_data(meadow_voles),
#'                   model = list(Phi = ~primary, p = ~primary, pent = ~time),
#'                   intervals = robust$intervals, tcov = robust$tcov, fixed = robust$fixed)
#' fit
#' @export
cohmix_robust_design <- function(dates, primary = "month", unit = NULL) {
  if (inherits(dates, "cohmix_data")) {
    if (is.null(dates$occasions$from)) {
      stop("'dates' as a data object needs occasions with dates (cohmix_histories() with breaks = \"day\")",
           call. = FALSE)
    }
    dates <- dates$occasions$from
  }
  if (is.character(dates) || is.factor(dates)) {
    d <- as.Date(as.character(dates), optional = TRUE, tryFormats = "%Y-%m-%d")
    if (anyNA(d)) stop("'dates' holds text that is not a date in the form 2024-06-01", call. = FALSE)
    dates <- d
  }
  if (inherits(dates, "POSIXt")) dates <- as.Date(format(dates, "%Y-%m-%d"))
  if (!inherits(dates, "Date") || length(dates) < 2L || anyNA(dates) || any(diff(dates) <= 0)) {
    stop("'dates' must be at least two increasing dates without NA, one per occasion", call. = FALSE)
  }
  if (is.character(primary) && length(primary) == 1L && primary == "day") {
    stop("'primary' = \"day\" puts every occasion in a period of its own; group days by \"week\", \"month\", ...",
         call. = FALSE)
  }
  # Periods are binned as records are by cohmix_histories(); periods without
  # an occasion are left out.
  bin <- tryCatch(.occasions_from_dates(dates, "dates", primary), error = function(e) {
    stop(sub("'breaks'", "'primary'", sub("column 'dates' of 'date'", "'dates'", conditionMessage(e))),
         call. = FALSE)
  })
  if (is.null(unit)) unit <- attr(bin$table, "unit")
  unit <- .match_choice(unit, "unit", .date_units)
  period <- bin$occ
  starts <- bin$table$from[period]
  secondary <- stats::ave(seq_along(period), period, FUN = seq_along)
  newPeriod <- diff(period) != 0L
  intervals <- numeric(length(dates) - 1L)
  intervals[newPeriod] <- .date_interval_lengths(starts[c(TRUE, newPeriod)], unit)
  present <- bin$table$label[sort(unique(period))]
  tcov <- data.frame(primary = factor(bin$table$label[period], levels = present), secondary = secondary)
  fixed <- if (max(secondary) > 1L) list(pent = data.frame(secondary = seq.int(2L, max(secondary)), value = 0)) else
    list()
  list(intervals = intervals, tcov = tcov, fixed = fixed,
       occasions = data.frame(date = dates, primary = tcov$primary, secondary = secondary))
}
