# Labels of the distinct reals of a parameter, in the design's own words
# (design.R builds the design and calls .cell_labels() on each parameter).

# Labels of cells, one per distinct real, in the design's own words: the
# parameter name and, in brackets, the design values that tell its distinct
# reals apart. First the formula's own variables and the index columns
# (group, entry "b2", occasion, class "c1"), each shown when it is constant
# within every estimated real, varies between them and is not already
# implied by the parts shown before it; covariates are named (`effort=3`,
# `flood=1`), so that a value never reads as an occasion. Where reals still
# share a label (a multinomial baseline beside the shared cells of
# `pent ~ 1`, fixed cells in several groups), the occasions, groups,
# classes and entry occasions each real covers are added, as ranges
# (`pent[2-5]`). Fixed cells and cells of zero-length intervals say so.
# Every cell carries the label of its real. Where the data name their
# occasions (`occasionLabels`), occasions and entry occasions are shown by
# their names (`p[1983]`, `pent[1982-1985]`), and the design column
# `occasion`, which holds those names, is the column `time`.
# `always`: design columns shown on every label, whether or not they tell
# reals apart: the individual covariates and prev of a model of rows, whose
# value a reported cell stands at (`Phi[mass=12.3]`, `p[prev=1]`).
.cell_labels <- function(nm, dd, real, formula, free, how, occasionLabels = NULL, always = character(0)) {
  index <- intersect(c("group", "entry", "time", "class"), names(dd))
  if (nm == "N") index <- setdiff(index, "class")
  alias <- function(v) v != "group" && identical(as.character(dd[[v]]), as.character(dd$group))
  vars <- intersect(all.vars(formula), names(dd))
  if (!is.null(occasionLabels)) vars <- unique(replace(vars, vars == "occasion", "time"))
  vars <- vars[!vapply(vars, alias, NA)]
  prefix <- function(v) {
    if (v == "entry") "b" else if (v == "class") "c" else if (v %in% index) "" else paste0(v, "=")
  }
  named <- function(v) if (v %in% c("time", "entry")) occasionLabels else NULL
  shown <- .distinguishing_columns(dd, real, free, unique(c(vars, index)))
  shown <- c(shown, setdiff(intersect(always, names(dd)), shown))
  reals <- sort(unique(real))
  first <- match(reals, real)
  suffix <- ifelse(free[first], "", paste0(" (", how[first], ")"))
  compose <- function(parts, added) {
    paste0(vapply(reals, function(r) .real_label(nm, dd[real == r, parts, drop = FALSE], free[real == r][[1]],
                                                 added, prefix, named), ""), suffix)
  }
  # Reals that still share a label are told apart by the cells they cover.
  duplicates <- function(l) sum(duplicated(l) | duplicated(l, fromLast = TRUE))
  added <- character(0)
  labels <- compose(shown, added)
  for (v in intersect(c("group", "time", "class", "entry"), setdiff(index, shown))) {
    if (!duplicates(labels)) break
    more <- compose(c(shown, v), c(added, v))
    if (duplicates(more) < duplicates(labels)) {
      shown <- c(shown, v)
      added <- c(added, v)
      labels <- more
    }
  }
  make.unique(labels, sep = " #")[match(real, reals)]
}

# The design columns that tell the estimated reals apart: each constant
# within every real, varying between them, and not implied by the columns
# chosen before it.
.distinguishing_columns <- function(dd, real, free, candidates) {
  shown <- character(0)
  if (!any(free)) return(shown)
  key <- rep("", nrow(dd))
  for (v in candidates) {
    x <- .cell_value_text(dd[[v]])
    constant <- all(tapply(x[free], real[free], function(z) length(unique(z)) == 1L))
    varies <- length(unique(x[free])) > 1L
    implied <- all(tapply(x[free], key[free], function(z) length(unique(z)) == 1L))
    if (constant && varies && !implied) {
      shown <- c(shown, v)
      key <- paste(key, x)
    }
  }
  shown
}

# The label of one real from the design data of its cells (the columns to
# show). A column shown for the reals' own values is left out of a fixed or
# structural real over which it varies; columns `added` to tell reals apart
# are shown on every real; `named(v)` gives the names of the occasions
# that column v numbers (NULL: shown as numbers).
.real_label <- function(nm, cells, free, added, prefix, named = function(v) NULL) {
  pieces <- vapply(names(cells), function(v) {
    x <- cells[[v]]
    if (!free && !v %in% added && length(unique(as.character(x))) > 1L) return(NA_character_)
    paste0(prefix(v), .covered_values(x, named(v)))
  }, "")
  pieces <- pieces[!is.na(pieces)]
  if (length(pieces) > 1L) pieces <- ifelse(grepl(",", pieces), paste0("{", pieces, "}"), pieces)
  if (length(pieces)) paste0(nm, "[", paste(pieces, collapse = ","), "]") else nm
}

# A design value as the label shows it: numbers to 4 significant digits.
.cell_value_text <- function(x) {
  if (is.numeric(x)) format(x, digits = 4, trim = TRUE) else as.character(x)
}

# The values of one design column over the cells of a real: numbered
# levels (occasions, classes, entry occasions) as ranges ("2-5", "1,4-7"),
# other values listed in their order. Occasions with `names` show the
# names of the first and last occasion of each run ("1982-1985", or
# "2024-05..2024-08" where the names hold a "-" of their own).
.covered_values <- function(x, names = NULL) {
  if (is.factor(x)) {
    lev <- levels(x)[levels(x) %in% as.character(x)]
    num <- suppressWarnings(as.integer(lev))
    if (!anyNA(num) && identical(as.character(num), lev) && all(diff(num) >= 1L)) return(.ranges(num, names))
    return(paste(lev, collapse = ","))
  }
  paste(.cell_value_text(sort(unique(x))), collapse = ",")
}

.ranges <- function(v, names = NULL) {
  v <- sort(unique(v))
  show <- if (is.null(names)) as.character else function(i) names[i]
  dash <- if (!is.null(names) && any(grepl("-", names, fixed = TRUE))) ".." else "-"
  run <- cumsum(c(1L, diff(v) != 1L))
  pieces <- vapply(split(v, run), function(r) {
    if (length(r) == 1L) show(r) else paste0(show(r[[1]]), dash, show(r[[length(r)]]))
  }, "")
  paste(pieces, collapse = ",")
}
