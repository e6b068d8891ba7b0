# The whole meaning of a model is decided here: design data
# for every real parameter cell, the model matrices of the formulas, the
# fixed cells, and the maps from real cells to the library's arrays of each
# group. Everything downstream (fit, gradient, inference, prediction) reads
# the object built by .cohmix_design() and decides nothing of its own.
#
# Real parameters and their cells:
#   Phi   survival per unit of time over the interval after occasion t, per
#         group, class and (when the formula uses `entry`) entry occasion;
#         the survival over the interval is Phi^interval
#   p     capture at occasion t, likewise
#   pent  entry probabilities, one set of nOcc per group (sum 1), or in
#         their place
#   f     per-capita recruitment over the interval after occasion t, per
#         group: the animals entering over it per animal present at t
#   lambda  the growth rate over that interval, S_t + f_t
#   gamma the seniority at occasion t+1 (cells of the interval after t,
#         design data of occasion t+1): the share of the animals present at
#         t+1 already present at t, S_t / (S_t + f_t)
#         (f, lambda and gamma are mapped to pent through the group's
#         survival and N by the compiled model; see recruitment_map.h)
#   N     superpopulation size per group
#   pi    class weights, one set of nClass per group (sum 1)
# The link of each parameter is links.R's (.model_link()).

.parameters <- c("Phi", "p", "pent", "N", "pi")

# The parameterisations of the entries: one of them takes the third place.
.entry_parameters <- c("pent", "f", "lambda", "gamma")

# The parameters of a model whose entries are parameterised by `entry`.
.parameter_names <- function(entry = "pent") replace(.parameters, 3L, entry)

# The likelihood a design (or a fit's design) maximises: "full",
# "conditional" on the animals seen, or "cjs", conditional on each animal's
# first capture.
.likelihood_of <- function(design) if (is.null(design$likelihood)) "full" else design$likelihood

# The parameters of a design, in the model's order.
.design_parameters <- function(design) names(design$params)

# The entry parameterisation a list of formulas asks for (checked by
# .model_formulas).
.entry_of <- function(formulas) {
  given <- intersect(.entry_parameters[-1L], names(formulas))
  if (length(given)) given[[1]] else "pent"
}

.default_formulas <- list(Phi = ~1, p = ~1, pent = ~time, N = ~group, pi = ~1)

# Design data columns that the package defines: time covariates, grouping
# factors and group covariates may not reuse them.
.reserved_columns <- c("group", "time", "Time", "class", "entry", "age", "Age", "value", "prev")

# The formulas of the `model` argument (.check_model_formulas), with
# defaults for the parameters left out.
.model_formulas <- function(formulas) {
  if (is.null(formulas)) formulas <- list()
  .check_model_formulas(formulas)
  entry <- .entry_of(formulas)
  out <- .default_formulas
  if (entry != "pent") {
    names(out)[names(out) == "pent"] <- entry
    out[[entry]] <- ~1
  }
  for (nm in names(formulas)) out[[nm]] <- formulas[[nm]]
  out
}

# Design data of every parameter: one row per real cell, with the columns the
# formulas may use, and the index columns that tie a cell to the arrays.
.design_data <- function(data, nClass, intervals, tcov, byEntry, entry = "pent") {
  nOcc <- data$nOcc
  G <- length(data$groups)
  glev <- data$groupLevels
  occ <- as.character(seq_len(nOcc))
  labels <- .occasion_labels(data)
  Time <- c(0, cumsum(intervals))
  cls <- if (nClass > 1L) seq_len(nClass) else 1L
  grid <- function(nTime, entry) {
    base <- expand.grid(t = seq_len(nTime), b = if (entry) seq_len(nTime) else NA_integer_,
                        k = cls, g = seq_len(G), KEEP.OUT.ATTRS = FALSE)
    if (entry) base <- base[base$b <= base$t, , drop = FALSE]
    base[order(base$g, base$k, base$b, base$t), c("g", "k", "b", "t")]
  }
  addColumns <- function(ix, timeLevels, withClass, withEntry) {
    dd <- data.frame(group = factor(glev[ix$g], levels = glev))
    gcols <- .group_design_columns(data, ix$g)
    for (nm in names(gcols)) dd[[nm]] <- gcols[[nm]]
    if (!is.null(ix$t)) {
      dd$time <- factor(occ[ix$t], levels = timeLevels)
      dd$Time <- Time[ix$t]
      # The occasion's name, where the data name their occasions: `time`
      # keeps the numbers that `fixed` and older code match on.
      if (!is.null(labels)) dd$occasion <- factor(labels[ix$t], levels = labels[as.integer(timeLevels)])
    }
    if (withClass) dd$class <- factor(ix$k, levels = seq_len(nClass))
    if (withEntry) {
      dd$entry <- factor(occ[ix$b], levels = occ[seq_len(nOcc)])
      age <- .age_since_entry(ix$b, ix$t, Time, length(timeLevels))
      dd$age <- age$age
      dd$Age <- age$Age
    }
    if (!is.null(tcov) && !is.null(ix$t)) {
      for (nm in names(tcov)) dd[[nm]] <- tcov[[nm]][ix$t]
    }
    dd
  }
  out <- list()
  for (nm in c("Phi", "p")) {
    nTime <- if (nm == "Phi") nOcc - 1L else nOcc
    ix <- grid(nTime, byEntry[[nm]])
    dd <- addColumns(ix, occ[seq_len(nTime)], nClass > 1L, byEntry[[nm]])
    out[[nm]] <- list(dd = dd, index = ix)
  }
  if (entry == "pent") {
    ix <- expand.grid(t = seq_len(nOcc), g = seq_len(G), KEEP.OUT.ATTRS = FALSE)[, c("g", "t")]
    out$pent <- list(dd = addColumns(ix, occ, FALSE, FALSE), index = ix, set = ix$g)
  } else {
    # f_t and lambda_t belong to the interval after occasion t, as Phi_t does.
    # gamma_{t+1} belongs to that interval too but is a share of the animals
    # at occasion t+1: its time, Time and covariates are those of t+1.
    ix <- expand.grid(t = seq_len(nOcc - 1L), g = seq_len(G), KEEP.OUT.ATTRS = FALSE)[, c("g", "t")]
    dd <- if (entry == "gamma") addColumns(transform(ix, t = t + 1L), occ[-1L], FALSE, FALSE) else
      addColumns(ix, occ[seq_len(nOcc - 1L)], FALSE, FALSE)
    out[[entry]] <- list(dd = dd, index = ix)
  }
  ix <- data.frame(g = seq_len(G))
  out$N <- list(dd = addColumns(ix, NULL, FALSE, FALSE), index = ix)
  ix <- expand.grid(k = seq_len(nClass), g = seq_len(G), KEEP.OUT.ATTRS = FALSE)[, c("g", "k")]
  dd <- addColumns(ix, NULL, TRUE, FALSE)
  if (nClass == 1L) dd$class <- factor(1L)
  out$pi <- list(dd = dd, index = ix, set = ix$g)
  out
}

# model.matrix on design data; a factor with one level (one group, say)
# becomes a column of ones, which the rank check then drops where the
# intercept already covers it.
.model_matrix <- function(formula, dd) {
  mf <- stats::model.frame(formula, dd, na.action = stats::na.fail)
  single <- vapply(mf, function(v) is.factor(v) && nlevels(v) < 2L, NA)
  for (j in which(single)) mf[[j]] <- rep(1, nrow(mf))
  X <- stats::model.matrix(attr(mf, "terms"), mf)
  attr(X, "assign") <- NULL
  attr(X, "contrasts") <- NULL
  list(X = X, terms = attr(mf, "terms"), single = names(mf)[single],
       xlev = lapply(mf[vapply(mf, is.factor, NA)], levels))
}

# The columns of X that the estimated rows identify: a column that reaches
# only fixed cells (all zero on the estimated rows) or that is aliased with
# earlier columns is dropped, as lm() leaves it out of the fit.
.kept_columns <- function(X) {
  if (nrow(X) == 0L || ncol(X) == 0L) return(integer(0))
  q <- qr(X, tol = 1e-7)
  sort(q$pivot[seq_len(q$rank)])
}

# Rows of `fixed[[nm]]` matched to cells: returns the value of every cell
# (NA = free).
.fixed_cells <- function(nm, spec, dd) {
  values <- rep(NA_real_, nrow(dd))
  if (is.null(spec)) return(values)
  if (!is.data.frame(spec) || !"value" %in% names(spec)) {
    stop(sprintf("'fixed$%s' must be a data frame with a column 'value' and design data columns to match", nm),
         call. = FALSE)
  }
  cols <- setdiff(names(spec), "value")
  unknown <- setdiff(cols, names(dd))
  if (length(unknown)) {
    stop(sprintf("'fixed$%s' matches on '%s', which is not a column of the %s design data (columns: %s)",
                 nm, unknown[[1]], nm, paste(names(dd), collapse = ", ")), call. = FALSE)
  }
  if (!is.numeric(spec$value) || anyNA(spec$value)) {
    stop(sprintf("'fixed$%s$value' must be numbers without NA", nm), call. = FALSE)
  }
  for (i in seq_len(nrow(spec))) {
    hit <- rep(TRUE, nrow(dd))
    for (cc in cols) hit <- hit & as.character(dd[[cc]]) == as.character(spec[[cc]][[i]])
    if (!any(hit)) {
      what <- paste(sprintf("%s = %s", cols, vapply(cols, function(cc) as.character(spec[[cc]][[i]]), "")),
                    collapse = ", ")
      stop(sprintf("'fixed$%s' row %d (%s) matches no %s cell", nm, i, what, nm), call. = FALSE)
    }
    values[hit] <- spec$value[[i]]
  }
  if (nm == "gamma" && any(!is.na(values) & (values <= 0 | values > 1))) {
    # gamma = 0 (every animal at t+1 new) would need infinite recruitment.
    stop("'fixed$gamma' values must lie in (0, 1]", call. = FALSE)
  }
  # A fixed value lies in the range of its real (N is refused later).
  range <- .report_link(nm)$range(0)
  bad <- !is.na(values) & (values < range[[1]] | values > range[[2]])
  if (nm != "N" && any(bad)) {
    stop(sprintf("'fixed$%s' values must %s", nm, if (is.finite(range[[2]])) "lie in [0, 1]" else "be >= 0"),
         call. = FALSE)
  }
  values
}

# One parameter's design: model matrix of the estimated cells, fixed cells,
# and which cells are estimated. `like` is the cells' model matrix of a
# model of rows (design-rows.R); `extraFixed` (NA, or a value per cell)
# fixes cells the user left free (occasions without captures,
# design-uncaught.R).
.parameter_design <- function(nm, formula, cells, fixedSpec, nClass, intervals, like = NULL, extraFixed = NULL) {
  dd <- cells$dd
  .check_formula_vars(nm, formula, dd, nClass)
  fixed <- .fixed_cells(nm, fixedSpec, dd)
  if (!is.null(extraFixed)) fixed <- ifelse(is.na(fixed), extraFixed, fixed)
  # Survival over a zero-length interval is 1 whatever Phi is: such cells
  # are not parameters (closure within a primary period).
  # Nor is recruitment over such an interval: no animal enters there.
  structural <- rep(FALSE, nrow(dd))
  if (nm %in% c("Phi", .entry_parameters[-1L])) structural <- intervals[cells$index$t] == 0
  # The reference cell of a multinomial set has eta = 0: its first occasion
  # (class) or, when that is fixed, its first free cell.
  baseline <- rep(FALSE, nrow(dd))
  if (!is.null(cells$set)) {
    free <- which(is.na(fixed))
    baseline[free[!duplicated(cells$set[free])]] <- TRUE
  }
  estimated <- is.na(fixed) & !structural & !baseline
  if (nm %in% c("pent", "pi")) {
    # Fixed shares of a set may not exceed 1; a set of only fixed cells must sum to 1.
    for (s in unique(cells$set)) {
      inSet <- cells$set == s
      total <- sum(fixed[inSet], na.rm = TRUE)
      free <- any(is.na(fixed[inSet]))
      if (total > 1 + 1e-12 || (!free && abs(total - 1) > 1e-8)) {
        stop(sprintf("'fixed$%s' values of %s '%s' sum to %g; they must sum to %s", nm, "group",
                     as.character(dd$group[inSet][[1]]), total, if (free) "at most 1" else "1"),
             call. = FALSE)
      }
    }
  }
  if (nm == "N" && any(!is.na(fixed))) {
    stop("'fixed$N' is not supported: N is estimated (profile it with confint(fit, 'N', method = \"profile\"))",
         call. = FALSE)
  }
  if (nm == "pi") {
    # One coefficient set per non-baseline class, each on the group design.
    base <- .model_matrix(formula, dd[dd$class == levels(dd$class)[[1]], , drop = FALSE])
    X0 <- base$X[match(cells$index$g, cells$index$g[cells$index$k == 1L]), , drop = FALSE]
    X <- do.call(cbind, lapply(seq_len(max(nClass - 1L, 0L)) + 1L, function(k) {
      B <- X0 * (cells$index$k == k)
      colnames(B) <- paste0("class", k, ":", colnames(X0))
      B
    }))
    if (is.null(X)) X <- matrix(0, nrow(dd), 0L)
    mm <- base
  } else {
    # The matrix is built on the estimated cells alone, so that the
    # reference level of a factor is its first estimated level (the second
    # occasion of pent, whose first occasion is the multinomial baseline).
    if (!is.null(like)) {
      # The columns of the rows' cells (design-rows.R): the coefficients are
      # theirs, and a reported cell takes its value from them.
      mm <- like
      X <- matrix(0, nrow(dd), length(like$columns), dimnames = list(NULL, like$columns))
      if (any(estimated)) X[estimated, ] <- .model_matrix_like(like, dd[estimated, , drop = FALSE])
    } else if (any(estimated)) {
      mm <- .model_matrix(formula, droplevels(dd[estimated, , drop = FALSE]))
      X <- matrix(0, nrow(dd), ncol(mm$X), dimnames = list(NULL, colnames(mm$X)))
      X[estimated, ] <- mm$X
    } else {
      mm <- list(terms = stats::terms(formula), xlev = list(), single = character(0))
      X <- matrix(0, nrow(dd), 0L)
    }
  }
  keep <- if (is.null(like)) .kept_columns(X[estimated, , drop = FALSE]) else seq_len(ncol(X))
  dropped <- if (is.null(like)) setdiff(colnames(X), colnames(X)[keep]) else like$dropped
  X <- X[, keep, drop = FALSE]
  if (ncol(X)) colnames(X) <- paste0(nm, ":", colnames(X))
  # Distinct reals: cells with the same model-matrix row and fixed value
  # (and, for a multinomial set, the same set) share one value.
  key <- paste(apply(X, 1L, paste, collapse = ","), baseline, if (!is.null(cells$set)) cells$set else "",
               sep = "|")
  key[!is.na(fixed)] <- paste("fixed", fixed[!is.na(fixed)], if (!is.null(cells$set)) cells$set[!is.na(fixed)])
  key[structural] <- "interval 0"
  # N = R_g + exp(eta) differs between groups whatever the model matrix.
  if (nm == "N") key <- paste(key, cells$index$g)
  real <- match(key, unique(key))
  list(name = nm, link = .model_link(nm), formula = formula, dd = dd, index = cells$index,
       set = cells$set, baseline = baseline, fixed = fixed, structural = structural,
       estimated = estimated, X = X, dropped = dropped, terms = mm$terms, xlev = mm$xlev,
       single = mm$single, keep = keep, real = real)
}

# The design: parameter designs, the layout of the coefficient vector
# (beta), and the maps from real cells to each group's library arrays, for
# the formulas of the `model` argument (.model_formulas).
.cohmix_design <- function(data, formulas = NULL, nClass = 1L, intervals = NULL, tcov = NULL, fixed = NULL,
                           likelihood = "full", N_scale = "unseen") {
  .check_data_object(data)
  nOcc <- data$nOcc
  if (nOcc < 2L) stop("a fit needs at least 2 occasions: with one, no parameter is estimable", call. = FALSE)
  nClass <- .check_whole(nClass, "nClass")
  formulas <- .model_formulas(formulas)
  if (is.character(intervals)) intervals <- .intervals_from_dates(data, .match_choice(intervals, "intervals",
                                                                                     c("dates", .date_units)))
  intervalUnit <- attr(intervals, "unit")
  intervals <- .check_intervals(intervals, nOcc)
  tcov <- .check_tcov(tcov, nOcc, c(.group_column_names(data), if (!is.null(.occasion_labels(data))) "occasion"))
  entry <- .entry_of(formulas)
  parNames <- .parameter_names(entry)
  if (!is.null(fixed) && (!is.list(fixed) || is.data.frame(fixed) || is.null(names(fixed)) ||
                          length(setdiff(names(fixed), parNames)))) {
    stop(sprintf("'fixed' must be a named list of data frames, names among %s",
                 paste(parNames, collapse = ", ")), call. = FALSE)
  }
  byEntry <- vapply(c(Phi = "Phi", p = "p"), function(nm) .uses_entry(formulas[[nm]], fixed[[nm]]), NA)
  cells <- .design_data(data, nClass, intervals, tcov, byEntry, entry)
  # Survival or capture of each animal's own (individual covariates, prev)
  # or the CJS likelihood: the model is evaluated by rows (design-rows.R).
  rd <- NULL
  .check_covariate_formulas(data, formulas)
  if (.needs_rows(data, formulas, likelihood)) {
    .check_row_model(data, formulas, likelihood, nClass, entry, byEntry)
    rd <- .row_design(data, formulas, likelihood, intervals, tcov, byEntry)
    for (nm in c("Phi", "p")) {
      par <- .row_parameter(nm, formulas[[nm]], rd[[nm]], fixed[[nm]], intervals)
      rd[[paste0(nm, "Par")]] <- par
      cells[[nm]] <- .report_cells(cells[[nm]], nm, formulas[[nm]], rd, par)
    }
    rd$Phi <- rd$p <- NULL
    rd$histFreq <- .history_frequencies(data)
  }
  parameter <- function(nm, extraFixed = NULL) {
    .parameter_design(nm, formulas[[nm]], cells[[nm]], fixed[[nm]], nClass, intervals,
                      like = if (!is.null(rd) && nm %in% c("Phi", "p")) rd[[paste0(nm, "Par")]],
                      extraFixed = extraFixed)
  }
  params <- lapply(stats::setNames(parNames, parNames), parameter)
  if (entry != "pent") .check_one_survival(params$Phi, entry)
  # A model of rows takes its p from the rows' own cells, which the reported
  # cells do not fix: its occasions without captures are left to the data.
  uncaught <- if (is.null(rd)) .fix_uncaught(params, data, entry, parameter) else list(params = params, fixed = list())
  params <- uncaught$params
  if (likelihood %in% c("conditional", "cjs")) params$N <- .conditional_N(params$N, data, entry)
  if (likelihood == "cjs") params$pent <- .cjs_entries(params$pent, nOcc)
  R <- vapply(data$groups, function(g) g$R, 0L)
  if (N_scale == "N") params$N <- .shared_N(params$N)
  for (nm in parNames) {
    par <- params[[nm]]
    how <- ifelse(par$structural, "interval 0", ifelse(is.na(par$fixed), "",
                  paste("fixed", format(par$fixed, digits = 4, trim = TRUE))))
    always <- if (!is.null(rd) && nm %in% c("Phi", "p")) intersect(all.vars(par$formula), c(rd$covariates, "prev"))
    params[[nm]]$label <- .cell_labels(nm, par$dd, par$real, par$formula, par$structural == FALSE & is.na(par$fixed),
                                       how, .occasion_labels(data), if (is.null(always)) character(0) else always)
  }
  if (nClass > 1L && !any(vapply(c("Phi", "p"), function(nm) "class" %in% all.vars(formulas[[nm]]), NA)) &&
      .classes_exchangeable(list(nClass = nClass, params = params))) {
    warning("nClass > 1 but neither 'model$Phi' nor 'model$p' uses 'class': the classes are identical",
            call. = FALSE)
  }

  # Coefficient layout.
  sizes <- vapply(params, function(p) ncol(p$X), 0L)
  ends <- cumsum(sizes)
  for (nm in parNames) {
    params[[nm]]$beta <- if (sizes[[nm]] > 0L) seq.int(ends[[nm]] - sizes[[nm]] + 1L, ends[[nm]]) else integer(0)
  }
  betaNames <- unlist(lapply(params, function(p) colnames(p$X)), use.names = FALSE)

  structure(list(
    formulas = formulas, entry = entry, likelihood = likelihood, N_scale = N_scale,
    Noffset = .N_floor(params$N, R), nClass = nClass, nOcc = nOcc, nGroup = length(data$groups),
    groupVar = data$groupVar, groupLevels = data$groupLevels,
    R = vapply(data$groups, function(g) g$R, 0L),
    intervals = intervals, intervalUnit = intervalUnit, tcov = tcov, fixedSpec = fixed, byEntry = byEntry,
    uncaughtFixed = uncaught$fixed, params = params, npar = sum(sizes), betaNames = betaNames, rows = rd,
    maps = .array_maps(params, nOcc, nClass, length(data$groups), entry,
                       lapply(data$groups, .losses_by_occasion, nOcc = nOcc))
  ), class = "cohmix_design")
}

# f and lambda are mapped to the entries through one survival per interval
# for the whole group (recruitment_map.h): a Phi that differs between
# classes, entry occasions or ages over one interval has no such survival.
.check_one_survival <- function(phi, entry) {
  ix <- phi$index
  several <- tapply(phi$real, paste(ix$g, ix$t), function(r) length(unique(r)) > 1L)
  if (any(several)) {
    stop(sprintf(paste0("'model$%s' needs one survival per interval for every animal of a group: ",
                        "'model$Phi' (or 'fixed$Phi') makes Phi differ between classes, entry occasions or ages ",
                        "over one interval; use 'pent' for such a model"), entry), call. = FALSE)
  }
  invisible()
}

# For each group, the cell of every element of the library's arrays:
# survival (nOcc-1)^2 x nClass and capture nOcc^2 x nClass in the host
# layout [entry, occasion, class]. Elements with occasion < entry are never
# read by the library; they point at the group's first cell.
.array_maps <- function(params, nOcc, nClass, G, entry = "pent", losses = rep(list(numeric(nOcc)), G)) {
  cube <- function(par, side, g) {
    ix <- par$index
    rows <- which(ix$g == g)
    b <- if (anyNA(ix$b)) NULL else ix$b[rows]
    key <- if (is.null(b)) (ix$k[rows] - 1L) * side + ix$t[rows] else
      ((ix$k[rows] - 1L) * side + ix$t[rows] - 1L) * side + b
    el <- expand.grid(b = seq_len(side), t = seq_len(side), k = seq_len(nClass), KEEP.OUT.ATTRS = FALSE)
    want <- if (is.null(b)) (el$k - 1L) * side + el$t else ((el$k - 1L) * side + el$t - 1L) * side + el$b
    cell <- rows[match(want, key)]
    cell[el$t < el$b | is.na(cell)] <- rows[[1]]
    cell
  }
  lapply(seq_len(G), function(g) list(
    survival = cube(params$Phi, nOcc - 1L, g),
    capture = cube(params$p, nOcc, g),
    pent = which(params[[entry]]$index$g == g),
    N = g,
    pi = which(params$pi$index$g == g),
    # The Phi cell of each interval (its first class and entry: with f or
    # lambda they are one), and the losses on capture at each occasion.
    phi = which(params$Phi$index$g == g)[match(seq_len(nOcc - 1L), params$Phi$index$t[params$Phi$index$g == g])],
    losses = as.double(losses[[g]])
  ))
}
