# Individual covariates: values of each animal (mass, wing length,
# condition) kept by cohmix_data() for the formulas of Phi and p. One
# value per animal, or one per animal and occasion for a time-varying
# covariate given as the columns mass1 .. massT of the wide form.

# The covariates `names` of the data frame `x`, each a vector (numeric or
# factor) or a numeric matrix (rows by occasions) for a time-varying one;
# list() for none.
.individual_covariate_columns <- function(x, names) {
  if (is.null(names)) return(list())
  if (!is.data.frame(x)) {
    stop("'covariates' names columns of a data frame 'x'; 'x' is not a data frame", call. = FALSE)
  }
  if (!is.character(names) || anyNA(names) || anyDuplicated(names) || !length(names)) {
    stop("'covariates' must be distinct column names of 'x'", call. = FALSE)
  }
  out <- list()
  for (nm in names) {
    if (nm %in% c(.reserved_columns, "ch", "freq")) {
      stop(sprintf("'covariates': '%s' is a column the design data define already; rename it", nm), call. = FALSE)
    }
    if (nm %in% names(x)) {
      v <- x[[nm]]
      if (is.character(v) || is.logical(v)) v <- factor(v)
      if (!is.numeric(v) && !is.factor(v)) {
        stop(sprintf("'covariates': column '%s' must be numeric or a factor", nm), call. = FALSE)
      }
      if (is.numeric(v) && any(is.infinite(v))) {
        stop(sprintf("'covariates': column '%s' has infinite values", nm), call. = FALSE)
      }
      out[[nm]] <- if (is.factor(v)) droplevels(v) else as.double(v)
      next
    }
    wide <- names(x)[startsWith(names(x), nm) & grepl("^[0-9]+$", substring(names(x), nchar(nm) + 1L))]
    if (!length(wide)) {
      stop(sprintf(paste0("'covariates': '%s' is neither a column of 'x' nor the columns %s1, %s2, ... of ",
                          "a time-varying covariate"), nm, nm, nm), call. = FALSE)
    }
    occ <- as.integer(substring(wide, nchar(nm) + 1L))
    if (!identical(sort(occ), seq_along(occ))) {
      stop(sprintf("'covariates': the columns of '%s' must be %s1 .. %s%d, one per occasion", nm, nm, nm,
                   length(occ)), call. = FALSE)
    }
    m <- as.matrix(x[wide[order(occ)]])
    if (!is.numeric(m) || any(is.infinite(m))) {
      stop(sprintf("'covariates': the time-varying '%s' must be finite numbers or NA", nm), call. = FALSE)
    }
    storage.mode(m) <- "double"
    dimnames(m) <- NULL
    out[[nm]] <- m
  }
  out
}

.check_not_group_column <- function(nm, groupColumns) {
  if (nm %in% groupColumns) {
    stop(sprintf("'covariates': '%s' is a grouping factor or group covariate already", nm), call. = FALSE)
  }
}

# The individual covariates of the data that a formula uses.
.formula_covariates <- function(data, formula) {
  intersect(all.vars(formula), names(data$individual$covariates))
}

# The value of covariate `v` of records `rec` at occasions `t` (a
# time-constant covariate ignores t).
.covariate_at <- function(v, rec, t) if (is.matrix(v)) v[cbind(rec, t)] else v[rec]

# The value of covariate v that stands for the animals in tables of reals:
# the mean over the animals (weighted by their numbers) of a numeric one,
# over every occasion of a time-varying one; NA for a factor (its levels
# are listed instead).
.covariate_means <- function(v, w) {
  if (is.factor(v)) return(NA_real_)
  if (is.matrix(v)) w <- rep(w, ncol(v))
  ok <- !is.na(v)
  sum(w[ok] * v[ok]) / sum(w[ok])
}
