# Checks of the model arguments: formulas, intervals, time covariates, model
# lists.

# The `model` argument: a named list of one-sided formulas, for the
# parameters, with f, lambda or gamma in place of pent (one way at most).
.check_model_formulas <- function(formulas) {
  if (inherits(formulas, "formula") || !is.list(formulas) || (length(formulas) > 0L && is.null(names(formulas)))) {
    stop("'model' must be a named list of one-sided formulas, e.g. list(Phi = ~sex, p = ~time)", call. = FALSE)
  }
  unknown <- setdiff(names(formulas), c(.parameters, .entry_parameters))
  if (length(unknown)) {
    stop(sprintf("'model' has %s; the parameters are %s, and f, lambda or gamma in place of pent",
                 paste(sQuote(unknown, FALSE), collapse = ", "), paste(.parameters, collapse = ", ")),
         call. = FALSE)
  }
  entries <- intersect(.entry_parameters, names(formulas))
  if (length(entries) > 1L) {
    stop(sprintf("'model' must parameterise the entries one way: pent, f, lambda or gamma; got %s",
                 paste(entries, collapse = " and ")), call. = FALSE)
  }
  for (nm in names(formulas)) {
    f <- formulas[[nm]]
    if (!inherits(f, "formula") || length(f) != 2L) {
      stop(sprintf("'model$%s' must be a one-sided formula such as ~time", nm), call. = FALSE)
    }
  }
  invisible(formulas)
}

# Checks that a formula names only variables of its parameter's design data.
.check_formula_vars <- function(nm, formula, dd, nClass) {
  vars <- all.vars(formula)
  allowed <- names(dd)
  if (nm == "pi") allowed <- setdiff(allowed, "class")
  unknown <- setdiff(vars, allowed)
  if (!length(unknown)) return(invisible())
  v <- unknown[[1]]
  why <- if (v == "class" && nm %in% c("Phi", "p")) {
    "'class' is a variable only with nClass > 1 (a mixture of classes)"
  } else if (v == "class" && nm == "pi") {
    "the class weights have one parameter set per class already; their formula takes group variables"
  } else if (v %in% c("class", "entry", "age", "Age", "time", "Time")) {
    sprintf("'%s' is not a variable of %s", v, nm)
  } else {
    sprintf("'%s' is not a variable of the %s design data", v, nm)
  }
  stop(sprintf("'model$%s' uses '%s': %s (available: %s)", nm, v, why,
               paste(setdiff(allowed, if (nm == "pi") "class"), collapse = ", ")), call. = FALSE)
}

# The lengths of the nOcc - 1 intervals between occasions (default 1).
.check_intervals <- function(intervals, nOcc) {
  if (is.null(intervals)) return(rep(1, nOcc - 1L))
  if (!is.numeric(intervals) || length(intervals) != nOcc - 1L || anyNA(intervals) ||
      any(!is.finite(intervals)) || any(intervals < 0)) {
    stop(sprintf("'intervals' must have %d non-negative values, one per interval; got %s",
                 nOcc - 1L, if (is.numeric(intervals)) sprintf("%d", length(intervals)) else class(intervals)[[1]]),
         call. = FALSE)
  }
  as.double(intervals)
}

# Time covariates: a data frame of one row per occasion, without NA, whose
# columns are not design data columns already.
.check_tcov <- function(tcov, nOcc, groupVar) {
  if (is.null(tcov)) return(NULL)
  if (!is.data.frame(tcov)) stop("'tcov' must be a data frame with one row per occasion", call. = FALSE)
  if (nrow(tcov) != nOcc) {
    stop(sprintf("'tcov' must have %d rows, one per occasion; got %d", nOcc, nrow(tcov)), call. = FALSE)
  }
  if (anyNA(tcov)) {
    bad <- names(tcov)[vapply(tcov, anyNA, NA)]
    stop(sprintf("'tcov' has NA in column %s; time covariates need a value at every occasion",
                 paste(sQuote(bad, FALSE), collapse = ", ")), call. = FALSE)
  }
  clash <- intersect(names(tcov), c(.reserved_columns, groupVar))
  if (length(clash)) {
    stop(sprintf("'tcov' column %s clashes with a design data column; rename it",
                 paste(sQuote(clash, FALSE), collapse = ", ")), call. = FALSE)
  }
  rownames(tcov) <- NULL
  tcov
}

# The `models` of a model set: a list of named lists of formulas.
.check_model_list <- function(models) {
  ok <- is.list(models) && length(models) > 0L && all(vapply(models, function(m) {
    is.list(m) && length(m) > 0L && !is.null(names(m)) && all(vapply(m, inherits, NA, "formula"))
  }, NA))
  if (!ok) {
    stop("'models' must be a list of models, each a named list of formulas such as list(Phi = ~sex, p = ~1)",
         call. = FALSE)
  }
  models
}

# The models of a set once each: a model given twice (the same formula for
# every parameter, once the defaults are filled in) would split its Akaike
# weight with its copy. Returns the positions of the models to fit, the
# first of each, with a message naming those dropped.
.distinct_models <- function(models, labels) {
  keys <- vapply(seq_along(models), function(i) {
    f <- tryCatch(.model_formulas(models[[i]]), error = function(e) NULL)
    # A list that is no model fails in its fit, and is listed there.
    if (is.null(f)) return(sprintf("unread %d", i))
    f <- f[order(names(f))]
    paste(names(f), vapply(f, function(x) paste(deparse(x), collapse = ""), ""), sep = "", collapse = "; ")
  }, "")
  again <- which(duplicated(keys))
  for (i in again) {
    message(sprintf("cohmix_model_set: model '%s' is model '%s' again (the same formulas); it is fitted once",
                    labels[[i]], labels[[match(keys[[i]], keys)]]))
  }
  setdiff(seq_along(models), again)
}
