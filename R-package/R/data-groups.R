# The user's grouping: one superpopulation per group, the groups being the
# combinations of one or more grouping factors (sex, site) that occur in the
# data. The data object keeps, beside the group labels, a table with one
# row per group: the level of every grouping factor and the group
# covariates. Every design data frame takes its group columns from that
# table, so that `Phi ~ sex + site` and `N ~ sex * site` read the factors
# themselves and `Phi ~ altitude` a covariate of the groups.

# Group labels of combined factors: the levels joined by ".", as
# interaction() names them.
.group_label_sep <- "."

# The grouping of a data frame `x` by the columns `cols`: the group of each
# row (a factor whose levels are the combinations present, in the order of
# the factors' own levels, the first factor varying slowest) and the table
# of the factors, one row per group.
.group_by_columns <- function(x, cols) {
  for (cc in cols) .check_group_values(x[[cc]], cc, x)
  fac <- lapply(x[cols], function(v) if (is.factor(v)) droplevels(v) else factor(v))
  key <- do.call(paste, c(lapply(fac, as.character), sep = .group_label_sep))
  codes <- do.call(order, lapply(fac, as.integer))
  present <- unique(key[codes])
  first <- match(present, key)
  table <- as.data.frame(lapply(fac, function(v) v[first]), stringsAsFactors = FALSE)
  names(table) <- cols
  rownames(table) <- NULL
  list(groups = factor(key, levels = present), table = table)
}

# The values of a grouping, one per row of the table `x`: every animal
# needs a group, and a blank value ("" from an empty spreadsheet cell) is a
# missing one, not a group of its own. The rows at fault are named (the
# file lines, for a table read from a file).
.check_group_values <- function(v, name, x) {
  for (bad in list(list(rows = which(is.na(v)), what = "NA"),
                   list(rows = which(.blank_values(v)), what = "blank values, which are missing"))) {
    if (length(bad$rows)) {
      stop(sprintf("the grouping '%s' has %s (%s); every animal needs a group", name, bad$what,
                   .rows_where(x, bad$rows)), call. = FALSE)
    }
  }
  invisible(v)
}

# TRUE where a value of a text or factor column is blank ("" or only spaces
# and tabs), as an empty spreadsheet cell reads.
.blank_values <- function(x) {
  if (is.factor(x)) {
    blank <- (!grepl("[^ \t]", levels(x)))[as.integer(x)]
    return(!is.na(blank) & blank)
  }
  if (is.character(x)) return(!is.na(x) & !grepl("[^ \t]", x))
  rep(FALSE, length(x))
}

# `group_names` of a MARK file given as a data frame: one row per group
# column freq_1, freq_2, ..., one column per grouping factor. Returns the
# group labels and the factor table.
.group_names_table <- function(group_names, G) {
  if (nrow(group_names) != G || ncol(group_names) < 1L) {
    stop(sprintf(paste0("'group_names' as a data frame must have %d rows, one per group column of 'x' ",
                        "(freq_1 .. freq_%d), and one column per grouping factor; got %d rows"),
                 G, G, nrow(group_names)), call. = FALSE)
  }
  if (anyNA(group_names)) stop("'group_names' must not hold NA", call. = FALSE)
  clash <- intersect(names(group_names), .reserved_columns)
  if (length(clash)) {
    stop(sprintf("'group_names' column '%s' clashes with a design data column; rename it", clash[[1]]),
         call. = FALSE)
  }
  table <- as.data.frame(lapply(group_names, function(v) {
    if (is.factor(v)) v else factor(as.character(v), levels = unique(as.character(v)))
  }), stringsAsFactors = FALSE)
  names(table) <- names(group_names)
  labels <- do.call(paste, c(lapply(table, as.character), sep = .group_label_sep))
  if (anyDuplicated(labels)) {
    stop(sprintf("'group_names' names the group '%s' twice; each group column needs its own combination",
                 labels[anyDuplicated(labels)]), call. = FALSE)
  }
  rownames(table) <- NULL
  list(labels = labels, table = table)
}

# The group columns of design data whose rows belong to groups `g`: every
# grouping factor and every group covariate, under its own name.
.group_design_columns <- function(data, g) {
  cols <- list()
  tab <- data$groupTable
  if (is.null(tab) && !identical(data$groupVar, "group")) {
    tab <- stats::setNames(data.frame(factor(data$groupLevels, levels = data$groupLevels)), data$groupVar)
  }
  if (!is.null(tab)) for (nm in names(tab)) cols[[nm]] <- tab[[nm]][g]
  if (!is.null(data$gcov)) for (nm in names(data$gcov)) cols[[nm]] <- data$gcov[[nm]][g]
  cols
}

# Names of the group columns of the design data (tcov may not reuse them).
.group_column_names <- function(data) {
  c(data$groupVar, names(data$groupTable), names(data$gcov))
}
