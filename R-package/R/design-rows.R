# The design of a model evaluated animal by animal (src/model/rows.h):
# where survival or capture differ between the animals of a group
# (individual covariates, trap dependence through `prev`) or where the
# likelihood is the Cormack-Jolly-Seber one, conditional on each animal's
# first capture. Each row is one animal, or the animals that share their
# history, kind and the values of the covariates the formulas use; each
# row picks a cell of Phi per interval and of p per occasion. The cells are
# the distinct combinations of design data that the rows reach, with their
# own model matrices on the same coefficients as the parameters' cells,
# which stay the cells reported (with each numeric covariate at its mean,
# each level of a factor and both values of `prev`).
#
# Design data of the rows' cells, beside those of every Phi and p cell:
#   the individual covariates, at the cell's occasion (the interval's first
#     for Phi) where they vary with time;
#   prev   (p only) 1 when the animal was caught at the occasion before,
#          else 0 (so 0 at the first occasion, and 0 for the animals never
#          caught, whose capture under the full likelihood is the one of P0);
#   entry, age, Age under CJS only: entry is the first capture (the release
#          cohort), age the occasions since it.

.likelihoods <- c("full", "conditional", "cjs")

# The variables of Phi's and p's formulas that make the rows differ.
.row_variables <- function(data, formulas) {
  vars <- unlist(lapply(formulas[c("Phi", "p")], all.vars), use.names = FALSE)
  intersect(vars, c(names(data$individual$covariates), "prev"))
}

# Whether a design needs rows of its own per animal.
.needs_rows <- function(data, formulas, likelihood) {
  likelihood == "cjs" || length(.row_variables(data, formulas)) > 0L
}

# Individual covariates and prev belong to Phi and p.
.check_covariate_formulas <- function(data, formulas) {
  covs <- names(data$individual$covariates)
  for (nm in setdiff(names(formulas), c("Phi", "p"))) {
    used <- intersect(all.vars(formulas[[nm]]), c(covs, "prev"))
    if (length(used)) {
      stop(sprintf(paste0("'model$%s' uses '%s': %s is shared by the animals of a group; individual ",
                          "covariates and 'prev' go in the formulas of Phi and p"), nm, used[[1]], nm),
           call. = FALSE)
    }
  }
  if ("prev" %in% all.vars(formulas$Phi)) {
    stop("'model$Phi' uses 'prev': 'prev' (caught at the occasion before) is a variable of p", call. = FALSE)
  }
  invisible()
}

# What a model of rows cannot have, each refused with its reason.
.check_row_model <- function(data, formulas, likelihood, nClass, entry, byEntry) {
  used <- .row_variables(data, formulas)
  if (likelihood == "full" && length(setdiff(used, "prev"))) {
    stop(sprintf(paste0("the individual covariate '%s' cannot enter the full likelihood: its animals never seen ",
                        "(N - R of them) have no value of it, and their probability P0 needs one. Fit ",
                        "likelihood = \"conditional\" (N by Horvitz-Thompson in cohmix_derived()) or \"cjs\""),
                 setdiff(used, "prev")[[1]]), call. = FALSE)
  }
  what <- if (likelihood == "cjs") "the CJS likelihood" else
    sprintf("individual covariates or 'prev' (%s)", paste(used, collapse = ", "))
  if (nClass > 1L) {
    stop(sprintf("%s takes one class: 'nClass' must be 1", what), call. = FALSE)
  }
  if (entry != "pent") {
    stop(sprintf("%s takes the entries as pent: '%s' maps the entries through one survival per group",
                 what, entry), call. = FALSE)
  }
  if (likelihood != "cjs" && any(byEntry)) {
    stop(sprintf(paste0("%s: survival and capture by entry occasion ('entry', 'age', 'Age') are ",
                        "available under likelihood = \"cjs\", where the entry is the first capture"), what),
         call. = FALSE)
  }
  invisible()
}

# The records the rows pool: the data's distinct histories, or with
# individual covariates in the formulas each animal's record and its values.
.row_records <- function(data, covs) {
  if (!length(covs)) {
    h <- data$histories
    return(list(group = as.integer(h$group), kind = as.integer(h$kind), freq = h$freq, entry = h$entry,
                ch = h$ch, row = seq_len(nrow(h)), covariates = list()))
  }
  r <- data$individual$records
  list(group = r$group, kind = r$kind, freq = r$freq, entry = r$entry, ch = r$ch, row = r$row,
       covariates = data$individual$covariates[covs])
}

# Dense ids of the combinations of several vectors (NA a value of its own),
# in order of first appearance.
.combination_ids <- function(parts) {
  k <- rep(0, length(parts[[1]]))
  size <- 1
  for (x in parts) {
    # Small whole numbers (occasions, groups, prev) are their own ids.
    small <- is.integer(x) && !anyNA(x) && length(x) && min(x) >= 0L && max(x) < 1e6
    ids <- if (small) x + 1L else match(x, unique(x))
    n <- max(ids, 0L) + 1
    # The codes stay whole numbers that a double holds exactly.
    if (size * n > 2^50) {
      k <- match(k, unique(k))
      size <- max(k, 0) + 1
    }
    k <- k * n + ids
    size <- size * n
  }
  match(k, unique(k))
}

# The rows, their cells and the cells' design data.
.row_design <- function(data, formulas, likelihood, intervals, tcov, byEntry) {
  nOcc <- data$nOcc
  cjs <- likelihood == "cjs"
  used <- .row_variables(data, formulas)
  covs <- setdiff(used, "prev")
  rec <- .row_records(data, covs)
  distinct <- unique(rec$ch)
  H <- .as_history_matrix(distinct, "x")
  hOf <- match(rec$ch, distinct)
  firstH <- .first_occasion(H)
  first <- firstH[hOf]
  # The occasions whose covariate values the likelihood reads: from the
  # first capture on under CJS, every one otherwise.
  needed <- function(t) if (cjs) t >= first else rep(TRUE, length(t))
  parts <- list(rec$group, rec$kind, hOf, rec$entry)
  for (nm in covs) {
    v <- rec$covariates[[nm]]
    if (is.matrix(v)) {
      for (t in seq_len(nOcc)) parts[[length(parts) + 1L]] <- ifelse(needed(t), v[, t], NA)
    } else {
      parts[[length(parts) + 1L]] <- v
    }
    .check_covariate_values(nm, v, needed, rec, nOcc)
  }
  rowOf <- .combination_ids(parts)
  # Rows in an order of their own values (group, kind, history, entry,
  # covariates), whatever the order of the records, so that the same
  # animals give the same sums to the bit however they were given.
  firstOf <- which(!duplicated(rowOf))
  firstOf <- firstOf[do.call(order, c(list(rec$group[firstOf], rec$kind[firstOf], rec$ch[firstOf],
                                           rec$entry[firstOf]),
                                      lapply(parts[-(1:4)], `[`, firstOf), list(method = "radix")))]
  rank <- integer(length(firstOf))
  rank[rowOf[firstOf]] <- seq_along(firstOf)
  rowOf <- rank[rowOf]
  # The animals of each row: whole numbers, whose sum is exact in any order.
  freq <- as.numeric(rec$freq)
  sums <- cumsum(freq[order(rowOf, method = "radix")])[cumsum(tabulate(rowOf, length(firstOf)))]
  freq <- as.integer(sums - c(0, sums[-length(sums)]))
  R <- list(group = rec$group[firstOf], kind = rec$kind[firstOf], freq = freq,
            entry = rec$entry[firstOf], hist = H[hOf[firstOf], , drop = FALSE], record = firstOf)
  R$first <- firstH[hOf[firstOf]]
  R$last <- .last_occasion(H)[hOf[firstOf]]
  nRow <- length(R$freq)

  # The cells each row reaches: Phi over the intervals, p over the
  # occasions as the history goes, and p of the same animal never caught
  # (its prev is 0 throughout).
  # The cells of Phi or p over each row's span of occasions from..nTime:
  # the combinations of design data of the (row, occasion) pairs, the parts
  # that stay with the row (group, the entry under CJS, covariates constant
  # in time) keyed once per row, then with the occasion, prev (the blocks
  # of `hist`: the row's own, 0 and 1) and the values of time-varying
  # covariates, numbered in order of first appearance among the pairs
  # (cohmix_row_cells).
  cellsOf <- function(nm, from, nTime, hist = NULL) {
    vars <- all.vars(formulas[[nm]])
    rowParts <- list()
    if (length(data$groups) > 1L) rowParts <- c(rowParts, list(R$group))
    if (byEntry[[nm]]) rowParts <- c(rowParts, list(R$first))
    mine <- intersect(covs, vars)
    varying <- mine[vapply(mine, function(v) is.matrix(rec$covariates[[v]]), NA)]
    for (v in setdiff(mine, varying)) rowParts[[length(rowParts) + 1L]] <- rec$covariates[[v]][R$record]
    rowKey <- if (length(rowParts)) .combination_ids(rowParts) else rep(1L, nRow)
    extra <- NULL
    if (length(varying)) {
      n <- pmax(nTime - from + 1L, 0L)
      blocks <- if (is.null(hist)) 1L else 3L
      r <- rep(rep.int(seq_len(nRow), n), blocks)
      t <- rep(sequence(n, from), blocks)
      extra <- .combination_ids(lapply(varying, function(v) .covariate_at(rec$covariates[[v]], R$record[r], t)))
    }
    cc <- .Call(cohmix_row_cells, as.integer(rowKey), as.integer(from), as.integer(nTime), hist, extra)
    b <- if (byEntry[[nm]]) R$first[cc$row] else rep(NA_integer_, length(cc$row))
    values <- lapply(stats::setNames(mine, mine), function(v) .covariate_at(rec$covariates[[v]], R$record[cc$row], cc$t))
    list(cell = cc$cell, index = data.frame(g = R$group[cc$row], k = 1L, b = b, t = cc$t), prev = cc$prev,
         values = values)
  }
  phiC <- cellsOf("Phi", if (cjs) R$first else rep(1L, nRow), nOcc - 1L)
  # Beside each row's own p cells, those of the same animal at prev = 0
  # (never caught: its P0) and prev = 1 (for simulation under CJS); the
  # same cells where p has no prev.
  separate <- "prev" %in% all.vars(formulas$p)
  hist <- if (separate) {
    h <- R$hist
    storage.mode(h) <- "integer"
    dimnames(h) <- NULL
    h
  }
  pAll <- cellsOf("p", if (cjs) R$first + 1L else rep(1L, nRow), nOcc, hist)
  R$phiCell <- phiC$cell[[1]]
  R$pCell <- pAll$cell[[1]]
  R$p0Cell <- if (separate) pAll$cell[[2]] else R$pCell
  R$p1Cell <- if (separate) pAll$cell[[3]] else R$pCell
  list(rows = R, covariates = covs, prev = "prev" %in% used,
       Phi = .row_cell_data(data, "Phi", phiC, intervals, tcov, byEntry[["Phi"]]),
       p = .row_cell_data(data, "p", pAll, intervals, tcov, byEntry[["p"]]),
       means = lapply(data$individual$covariates[covs], .covariate_means, w = data$individual$records$freq))
}

# Design data of the rows' cells of Phi or p, as .design_data makes them
# for the parameters' cells, with the covariates and prev.
.row_cell_data <- function(data, nm, cells, intervals, tcov, withEntry) {
  nOcc <- data$nOcc
  nTime <- if (nm == "Phi") nOcc - 1L else nOcc
  ix <- cells$index
  occ <- as.character(seq_len(nOcc))
  Time <- c(0, cumsum(intervals))
  # Factors made from their codes: the levels of the groups and occasions.
  codes <- function(x, levels) structure(as.integer(x), levels = levels, class = "factor")
  dd <- data.frame(group = codes(ix$g, data$groupLevels))
  gcols <- .group_design_columns(data, ix$g)
  for (v in names(gcols)) dd[[v]] <- gcols[[v]]
  dd$time <- codes(ix$t, occ[seq_len(nTime)])
  dd$Time <- Time[ix$t]
  if (withEntry) {
    dd$entry <- codes(ix$b, occ)
    age <- .age_since_entry(ix$b, ix$t, Time, nTime)
    dd$age <- age$age
    dd$Age <- age$Age
  }
  if (!is.null(tcov)) for (v in names(tcov)) dd[[v]] <- tcov[[v]][ix$t]
  for (v in names(cells$values)) dd[[v]] <- cells$values[[v]]
  if (!is.null(cells$prev)) dd$prev <- as.numeric(cells$prev)
  list(dd = dd, index = ix)
}

# A missing covariate value where the model reads it is refused, naming
# the animals (rows of x).
.check_covariate_values <- function(nm, v, needed, rec, nOcc) {
  miss <- if (is.matrix(v)) {
    rowSums(vapply(seq_len(nOcc), function(t) is.na(v[, t]) & needed(t), logical(nrow(v)))) > 0
  } else {
    is.na(v)
  }
  if (!any(miss)) return(invisible())
  rows <- unique(rec$row[miss])
  stop(sprintf(paste0("the individual covariate '%s' is missing where the model needs it, for %d animal%s ",
                      "(row%s %s of the data)%s"), nm, length(rows), if (length(rows) == 1L) "" else "s",
               if (length(rows) == 1L) "" else "s", paste(utils::head(rows, 10L), collapse = ", "),
               if (is.matrix(v)) ": a time-varying covariate is needed at every occasion the likelihood reads (from the first capture on under CJS, at every occasion otherwise)" else ""),
       call. = FALSE)
}

# One parameter's design on the rows' cells: fixed and structural cells and
# the model matrix of the estimated ones, whose columns (those the rows'
# cells identify) are the coefficients of the parameter.
.row_parameter <- function(nm, formula, cells, fixedSpec, intervals) {
  dd <- cells$dd
  .check_formula_vars(nm, formula, dd, 1L)
  fixed <- .fixed_cells(nm, fixedSpec, dd)
  structural <- if (nm == "Phi") intervals[cells$index$t] == 0 else rep(FALSE, nrow(dd))
  estimated <- is.na(fixed) & !structural
  if (any(estimated)) {
    mm <- .model_matrix(formula, droplevels(dd[estimated, , drop = FALSE]))
  } else {
    mm <- list(X = matrix(0, 0L, 0L), terms = stats::terms(formula), xlev = list(), single = character(0))
  }
  keep <- .kept_columns(mm$X)
  list(name = nm, fixed = fixed, structural = structural, estimated = estimated, index = cells$index,
       X = mm$X[, keep, drop = FALSE], terms = mm$terms, xlev = mm$xlev, single = mm$single,
       columns = colnames(mm$X)[keep], dropped = setdiff(colnames(mm$X), colnames(mm$X)[keep]))
}

# The model matrix of design data `dd` on the columns of a rows' parameter
# (`like`): the same terms, factor levels and columns, so that a cell
# reported and a row's cell with the same design data have one value.
.model_matrix_like <- function(like, dd) {
  mf <- stats::model.frame(stats::delete.response(like$terms), dd, xlev = like$xlev, na.action = stats::na.pass)
  for (v in like$single) mf[[v]] <- rep(1, nrow(mf))
  X <- stats::model.matrix(stats::delete.response(like$terms), mf, xlev = like$xlev)
  X[, like$columns, drop = FALSE]
}

# The parameters' cells of Phi and p for reporting: the design data of
# .design_data with each numeric covariate at its mean over the animals,
# every level of a factor covariate and, for p with prev, both values;
# cells whose design data the rows never reach (a level no row has) are
# left out.
.report_cells <- function(cells, nm, formula, rd, like) {
  vars <- all.vars(formula)
  covs <- intersect(rd$covariates, vars)
  cross <- list()
  for (v in covs) {
    m <- rd$means[[v]]
    if (length(m) == 1L && is.na(m)) cross[[v]] <- factor(like$xlev[[v]], levels = like$xlev[[v]])
  }
  if (nm == "p" && rd$prev && "prev" %in% vars) cross$prev <- c(0, 1)
  combos <- if (length(cross)) expand.grid(cross, KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE) else
    data.frame(row.names = 1L)
  n <- nrow(cells$dd)
  take <- rep(seq_len(n), nrow(combos))
  dd <- cells$dd[take, , drop = FALSE]
  index <- cells$index[take, , drop = FALSE]
  for (v in names(combos)) dd[[v]] <- rep(combos[[v]], each = n)
  for (v in setdiff(covs, names(cross))) {
    m <- rd$means[[v]]
    dd[[v]] <- if (length(m) == 1L) rep(m, nrow(dd)) else m[index$t]
  }
  ok <- rep(TRUE, nrow(dd))
  for (v in intersect(names(like$xlev), names(dd))) ok <- ok & as.character(dd[[v]]) %in% like$xlev[[v]]
  for (v in intersect(c(covs, "prev"), names(dd))) ok <- ok & !is.na(dd[[v]])
  rownames(dd) <- NULL
  rownames(index) <- NULL
  list(dd = dd[ok, , drop = FALSE], index = index[ok, , drop = FALSE])
}

# The rows' part of a model object's state (src/model/rows.h, read by
# model_state.cpp): 0-based, one column per row.
.row_state <- function(design) {
  rd <- design$rows
  R <- rd$rows
  param <- function(nm) {
    par <- rd[[paste0(nm, "Par")]]
    fixed <- as.double(par$fixed)
    fixed[is.na(fixed)] <- NaN
    X <- unname(par$X)
    storage.mode(X) <- "double"
    list(X = X, cells = which(par$estimated) - 1L, nCell = length(fixed), link = .link_code("logit"),
         fixed = fixed, structural = as.logical(par$structural), set = rep(-1L, length(fixed)),
         group = as.integer(par$index$g) - 1L, beta = as.integer(design$params[[nm]]$beta) - 1L)
  }
  hist <- t(R$hist)
  storage.mode(hist) <- "integer"
  hf <- lapply(seq_along(rd$histFreq), function(g) rd$histFreq[[g]])
  list(likelihood = match(design$likelihood, .likelihoods) - 1L, group = as.integer(R$group) - 1L,
       kind = as.integer(R$kind) - 1L, freq = as.integer(R$freq), first = as.integer(R$first) - 1L,
       last = as.integer(R$last) - 1L, entry = ifelse(R$kind == 4L, as.integer(R$entry) - 1L, -1L),
       hist = hist, phiCell = R$phiCell, pCell = R$pCell, p0Cell = R$p0Cell,
       phi = param("Phi"), p = param("p"),
       interval = as.double(design$intervals[rd$PhiPar$index$t]),
       histFreq = as.integer(unlist(hf)), histGroup = rep.int(seq_along(hf) - 1L, lengths(hf)))
}

# The animals of each group as the data pool their histories, whatever the
# covariates: the multinomial constant of the data is theirs.
.history_frequencies <- function(data) {
  lapply(data$groups, function(g) as.integer(unlist(lapply(g$kinds, `[[`, "freq"), use.names = FALSE)))
}
