# The units of derived tables: a group, or a sum of groups (a margin by one
# grouping factor, the total), and their floors of animals known present.

# The rows of the derived tables: each group, or with `by` the margins
# summed over the other grouping factors, then the total over the groups
# when there are several rows. Each row is a set of groups whose numbers
# present, entries and N add up; its rates are those of the sums.
.derived_units <- function(design, data, by, total = TRUE) {
  G <- design$nGroup
  if (is.null(by)) {
    sets <- as.list(seq_len(G))
    labels <- design$groupLevels
  } else {
    tab <- data$groupTable
    if (!is.character(by) || !length(by) || anyNA(by) || anyDuplicated(by) || !all(by %in% names(tab))) {
      stop(sprintf("'by' must name grouping factors of the data%s; got %s",
                   if (is.null(tab)) " (these have none)" else sprintf(" (%s)", paste(names(tab), collapse = ", ")),
                   paste(deparse(by), collapse = "")), call. = FALSE)
    }
    key <- do.call(paste, c(lapply(tab[by], as.character), sep = .group_label_sep))
    labels <- unique(key[do.call(order, lapply(tab[by], as.integer))])
    sets <- lapply(labels, function(l) which(key == l))
  }
  if (total && length(sets) > 1L) {
    sets <- c(sets, list(seq_len(G)))
    labels <- c(labels, if ("total" %in% labels) "(total)" else "total")
  }
  list(labels = labels, sets = sets)
}

# A quantity summed over the groups of each row (.derived_units): `x` a
# list of one vector per group.
.over_units <- function(x, units) unlist(lapply(units$sets, function(s) Reduce(`+`, x[s])), use.names = FALSE)

# The floor of N of each row: the sum of its groups' floors.
.unit_floors <- function(design, units) {
  floor <- .N_offset(design)
  vapply(units$sets, function(s) sum(floor[s]), 0)
}
