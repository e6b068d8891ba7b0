# Checks of the arguments users give the exported functions, all of them
# here. Each stops with an error that names the argument, states the rule
# and shows what was given, so that no base-R message ("is.list(val) is
# not TRUE", "NaNs produced") stands for a wrong argument. `arg` is the
# argument's name. (Faults in the content of a file are the readers' to
# report, with the file and its line: data-read*.R.)

# What was given, short enough for an error message.
.shown <- function(x) {
  if (is.null(x)) return("NULL")
  text <- paste(deparse(x, width.cutoff = 40L, nlines = 1L), collapse = "")
  if (nchar(text) > 40L) text <- paste0(substr(text, 1L, 37L), "...")
  text
}

# ---- Values any call may take --------------------------------------------

# A confidence level: one number strictly between 0 and 1.
.check_level <- function(level, arg = "level") {
  if (!is.numeric(level) || length(level) != 1L || !is.finite(level) || level <= 0 || level >= 1) {
    stop(sprintf("'%s' must be one number in (0, 1), e.g. 0.95; got %s", arg, .shown(level)), call. = FALSE)
  }
  invisible(level)
}

# A whole number >= `min` (a count of starts, simulations, digits).
.check_whole <- function(x, arg, min = 1) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != round(x) || x < min) {
    stop(sprintf("'%s' must be a whole number >= %d; got %s", arg, as.integer(min), .shown(x)), call. = FALSE)
  }
  invisible(as.integer(x))
}

# TRUE or FALSE.
.check_flag_arg <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x)) stop(sprintf("'%s' must be TRUE or FALSE; got %s", arg, .shown(x)), call. = FALSE)
  invisible(x)
}

# The overdispersion factor c-hat: one finite number >= 1.
.check_chat <- function(chat, arg = "chat") {
  if (!is.numeric(chat) || length(chat) != 1L || !is.finite(chat) || chat < 1) {
    stop(sprintf("'%s' must be one finite number >= 1 (1: no overdispersion); got %s", arg, .shown(chat)),
         call. = FALSE)
  }
  invisible(chat)
}

# A seed of the random numbers: NULL or one whole number.
.check_seed <- function(seed, arg = "seed", null = TRUE) {
  if (null && is.null(seed)) return(invisible(NULL))
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max) {
    stop(sprintf("'%s' must be %sone whole number (32-bit); got %s", arg, if (null) "NULL or " else "", .shown(seed)),
         call. = FALSE)
  }
  invisible(seed)
}

# A list of named control settings (an empty list for the defaults).
.check_control <- function(control, arg = "control") {
  if (!is.list(control) || (length(control) && (is.null(names(control)) || any(names(control) == "")))) {
    stop(sprintf("'%s' must be a named list of settings (list() for the defaults); got %s", arg, .shown(control)),
         call. = FALSE)
  }
  invisible(control)
}

# A title: NULL (the default title) or one string.
.check_title <- function(main, arg = "main") {
  if (!is.null(main) && (!is.character(main) || length(main) != 1L || is.na(main))) {
    stop(sprintf("'%s' must be NULL (the default title) or one string; got %s", arg, .shown(main)), call. = FALSE)
  }
  invisible(main)
}

# match.arg with an error that names the argument.
.match_choice <- function(value, arg, choices) {
  if (identical(value, choices)) return(choices[[1]])
  if (!is.character(value) || length(value) != 1L || !value %in% choices) {
    stop(sprintf("'%s' must be one of %s; got %s", arg, paste(dQuote(choices, FALSE), collapse = ", "),
                 paste(deparse(value), collapse = "")), call. = FALSE)
  }
  value
}

# The threads a call uses: its `threads` argument, else the option
# cohmix.threads, else 2 (what CRAN allows in checks), never more than the
# machine's cores: more threads than cores only take turns on them. Asked
# for more (by the argument or the option), the call says so; the default
# is capped silently.
.threads <- function(threads = NULL) {
  asked <- !is.null(threads) || !is.null(getOption("cohmix.threads"))
  if (is.null(threads)) threads <- getOption("cohmix.threads", 2L)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) || threads < 1 || threads != round(threads)) {
    stop(sprintf("'threads' must be one whole number >= 1; got %s", paste(format(threads), collapse = ", ")),
         call. = FALSE)
  }
  cores <- parallel::detectCores()
  if (!is.na(cores) && cores >= 1L && threads > cores) {
    if (asked) message(sprintf("cohmix: %s threads asked for, %d used: the machine has %d cores",
                               format(threads, scientific = FALSE), cores, cores))
    threads <- cores
  }
  as.integer(threads)
}

# ---- Data -----------------------------------------------------------------

# A data object of cohmix_data().
.check_data_object <- function(data, arg = "data") {
  if (!inherits(data, "cohmix_data")) {
    stop(sprintf("'%s' must be a cohmix_data object (see cohmix_data())", arg), call. = FALSE)
  }
  invisible(data)
}

# Frequencies: whole numbers, one per row; NULL means one animal per row.
.check_freq <- function(freq, n, allowNegative) {
  if (is.null(freq)) return(rep(1L, n))
  if (!is.numeric(freq) || length(freq) != n) {
    stop(sprintf("'freq' must be a numeric vector of length %d, one per history", n), call. = FALSE)
  }
  if (anyNA(freq) || any(!is.finite(freq))) stop("'freq' contains NA or infinite values", call. = FALSE)
  if (any(freq != round(freq))) stop("'freq' must be whole numbers", call. = FALSE)
  if (any(abs(freq) > .Machine$integer.max)) stop("'freq' holds a count too large for 32 bits", call. = FALSE)
  if (!allowNegative && any(freq < 0)) stop("'freq' must not be negative", call. = FALSE)
  as.integer(freq)
}

# A logical flag per history (left, fixedEntry), without NA.
.check_flag <- function(v, name, n) {
  if (is.null(v)) return(rep(FALSE, n))
  if (!is.logical(v) || length(v) != n || anyNA(v)) {
    stop(sprintf("'%s' must be a logical vector of length %d without NA", name, n), call. = FALSE)
  }
  v
}

# Group covariates: a data frame with one row per group. It matches the
# groups by the grouping factors when it has all of their columns, and is
# otherwise taken in the order of the groups. Returns the covariates alone,
# one row per group in group order (NULL when there are none).
.check_gcov <- function(gcov, labels, table) {
  if (is.null(gcov)) return(NULL)
  G <- length(labels)
  if (!is.data.frame(gcov)) {
    stop("'gcov' must be a data frame of group covariates, one row per group", call. = FALSE)
  }
  # A table keyed by some of the grouping factors (sites, for a grouping by
  # sex and site) gives each group the row of its levels of those factors.
  keys <- if (is.null(table)) character(0) else intersect(names(table), names(gcov))
  if (length(keys)) {
    of <- function(tab) do.call(paste, c(lapply(tab[keys], as.character), sep = .group_label_sep))
    k <- of(gcov)
    groupKey <- of(table)
    row <- match(groupKey, k)
    if (anyNA(row)) {
      stop(sprintf("'gcov' must have a row for each group (matched on %s); group '%s' has none",
                   paste(keys, collapse = ", "), labels[is.na(row)][[1]]), call. = FALSE)
    }
    if (anyDuplicated(k)) {
      stop(sprintf("'gcov' must have one row for each combination of %s; '%s' has several",
                   paste(keys, collapse = ", "), k[anyDuplicated(k)]), call. = FALSE)
    }
    if (!all(k %in% groupKey)) {
      stop(sprintf("'gcov' row %d (%s '%s') matches no group of the data (%s)", which(!k %in% groupKey)[[1]],
                   paste(keys, collapse = ", "), k[!k %in% groupKey][[1]], paste(labels, collapse = ", ")),
           call. = FALSE)
    }
    gcov <- gcov[row, setdiff(names(gcov), keys), drop = FALSE]
  } else if (nrow(gcov) != G) {
    stop(sprintf("'gcov' must have %d rows, one per group in the order %s; got %d", G,
                 paste(labels, collapse = ", "), nrow(gcov)), call. = FALSE)
  }
  if (!ncol(gcov)) return(NULL)
  clash <- intersect(names(gcov), .reserved_columns)
  if (length(clash)) {
    stop(sprintf("'gcov' column '%s' clashes with a design data column; rename it", clash[[1]]),
         call. = FALSE)
  }
  if (anyNA(gcov)) {
    stop(sprintf("'gcov' has NA in column '%s'; every group needs a value",
                 names(gcov)[vapply(gcov, anyNA, NA)][[1]]), call. = FALSE)
  }
  gcov[] <- lapply(gcov, function(v) if (is.character(v)) factor(v) else v)
  rownames(gcov) <- NULL
  gcov
}

# ---- Fits -----------------------------------------------------------------

# A fit of cohmix_fit().
.check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "cohmix_fit")) stop(sprintf("'%s' must be a cohmix_fit object", arg), call. = FALSE)
  invisible(fit)
}

# Quantities that need N have no value under the conditional likelihood,
# where N is not a parameter.
.check_full_likelihood <- function(fit, what) {
  if (identical(.likelihood_of(fit$design), "conditional")) {
    stop(sprintf(paste0("%s needs N, which the conditional likelihood does not estimate; ",
                        "fit with likelihood = \"full\""), what), call. = FALSE)
  }
  if (identical(.likelihood_of(fit$design), "cjs")) {
    stop(sprintf(paste0("%s needs N and the entries, which the CJS likelihood (conditional on each ",
                        "animal's first capture) does not have; fit with likelihood = \"full\""), what),
         call. = FALSE)
  }
  invisible()
}

# Fits on the same histories pooled the same way, or an error naming why
# not: the multinomial constant -sum log m! depends on how the histories are
# pooled, so log-likelihoods of the same animals grouped differently do not
# compare. The animals are compared pooled over groups: the same animals
# with another grouping get the error that says so.
.check_same_data <- function(fits, what) {
  animals <- function(d) {
    h <- d$histories
    key <- paste(h$kind, h$ch, h$entry)
    tot <- tapply(h$freq, key, sum)
    tot[order(names(tot))]
  }
  grouped <- function(d) {
    h <- d$histories
    key <- paste(as.character(h$group), h$kind, h$ch, h$entry, h$freq)
    sort(key)
  }
  families <- unique(vapply(fits, function(f) .likelihood_of(f$design), ""))
  if (length(families) > 1L) {
    named <- c(full = "the full likelihood", conditional = "the one conditional on the animals seen",
               cjs = "the CJS likelihood, conditional on each first capture")
    stop(sprintf(paste0("%s needs fits of one likelihood; these mix %s, whose log-likelihoods do not compare ",
                        "(the conditional one leaves out the binomial term of N, the CJS one the entries)"), what,
                 paste(named[sort(families)], collapse = " and ")), call. = FALSE)
  }
  first <- fits[[1]]$data
  for (f in fits[-1L]) {
    d <- f$data
    # The fits of a model set share one data object: nothing to compare.
    if (identical(d$histories, first$histories) && identical(d$groupVar, first$groupVar)) next
    if (d$nOcc != first$nOcc || !identical(animals(d), animals(first))) {
      stop(sprintf("%s needs fits on the same data; these fits are on different histories", what),
           call. = FALSE)
    }
    if (!identical(grouped(d), grouped(first)) || !identical(d$groupVar, first$groupVar)) {
      describe <- function(x) if (length(x$groupLevels) > 1L) {
        sprintf("by %s (%s)", x$groupVar, paste(x$groupLevels, collapse = ", "))
      } else "ungrouped"
      stop(sprintf(paste0("%s needs fits on the same data grouped the same way; these are the same animals ",
                          "grouped differently (%s vs %s): the term -sum log m! of the likelihood depends on ",
                          "how the histories are pooled, so their log-likelihoods do not compare"), what,
                   describe(first), describe(d)), call. = FALSE)
    }
  }
  invisible(TRUE)
}

# ---- The library's arguments (cohmix_loglik(), cohmix_psibd()) ------------

# The group a call is about, among the group labels `labels`: its number,
# 1 to the number of groups, or its label. TRUE is neither (it would be
# taken as 1).
.check_group <- function(labels, group) {
  g <- if (is.character(group) || is.factor(group)) match(as.character(group), labels)
       else if (is.numeric(group)) group
  if (length(g) != 1L || is.na(g) || g < 1 || g > length(labels) || g != round(g)) {
    stop(sprintf("'group' must be one of the groups: a number from 1 to %d or a label (%s); got %s",
                 length(labels), paste(sprintf("'%s'", labels), collapse = ", "), .shown(group)), call. = FALSE)
  }
  as.integer(g)
}

# A probability array [entry, occasion, class] with `size` entry and
# occasion levels. A matrix (or, with size 0, an empty vector, with size 1 a
# single number) is one class.
# Only the cells the model reads (entry <= occasion) must be probabilities;
# the rest are passed on as 0. Returns a double array.
.check_prob_array <- function(a, arg, size, nClass = NULL) {
  if (is.null(a) && size == 0L) a <- numeric(0)
  if (!is.numeric(a)) {
    stop(sprintf("'%s' must be a numeric array", arg), call. = FALSE)
  }
  d <- dim(a)
  if (is.null(d)) {
    if (size == 0L && length(a) == 0L) {
      d <- c(0L, 0L, if (is.null(nClass)) 1L else nClass)
    } else if (size == 1L && length(a) == 1L) {
      # A 1 x 1 matrix that lost its dimensions, as x[, , 1] gives.
      d <- c(1L, 1L, 1L)
    } else {
      stop(sprintf("'%s' must be a matrix or a 3-way array of dim (%d, %d, nClass)",
                   arg, size, size), call. = FALSE)
    }
  } else if (length(d) == 2L) {
    d <- c(d, 1L)
  } else if (length(d) != 3L) {
    stop(sprintf("'%s' must be a matrix or a 3-way array, not %d-way", arg, length(d)),
         call. = FALSE)
  }
  if (d[[1]] != size || d[[2]] != size) {
    stop(sprintf("'%s' must have dim (%d, %d, nClass), not (%s)",
                 arg, size, size, paste(d, collapse = ", ")), call. = FALSE)
  }
  if (!is.null(nClass) && d[[3]] != nClass) {
    stop(sprintf("'%s' has %d classes (third dim); %s", arg, d[[3]],
                 if (nClass == 1L) "psibd takes the single-class model: give one class (a matrix)"
                 else sprintf("it must have as many as 'capture' (%d)", nClass)), call. = FALSE)
  }
  if (d[[3]] < 1L) stop(sprintf("'%s' must have at least one class", arg), call. = FALSE)
  a <- array(as.double(a), dim = d)
  used <- row(matrix(0, size, size)) <= col(matrix(0, size, size))
  usedAll <- rep(used, d[[3]])
  v <- a[usedAll]
  if (anyNA(v)) stop(sprintf("'%s' has NA where entry <= occasion", arg), call. = FALSE)
  if (any(v < 0 | v > 1)) stop(sprintf("'%s' must lie in [0, 1]", arg), call. = FALSE)
  a[!usedAll] <- 0
  a
}

# A probability vector of length n, entries in [0, 1], summing to 1.
.check_prob_vector <- function(p, arg, n, what) {
  if (!is.numeric(p)) stop(sprintf("'%s' must be numeric", arg), call. = FALSE)
  if (length(p) != n) {
    stop(sprintf("'%s' has length %d, it must have %s", arg, length(p), what), call. = FALSE)
  }
  if (anyNA(p)) stop(sprintf("'%s' contains NA", arg), call. = FALSE)
  if (any(p < 0 | p > 1)) stop(sprintf("'%s' must lie in [0, 1]", arg), call. = FALSE)
  if (abs(sum(p) - 1) > 1e-8) {
    stop(sprintf("'%s' must sum to 1 (sum is %.10g)", arg, sum(p)), call. = FALSE)
  }
  as.double(p)
}

# N: one finite number, at least the R animals seen.
.check_popsize <- function(N, R) {
  if (!is.numeric(N) || length(N) != 1L || is.na(N) || !is.finite(N)) {
    stop("'N' must be one finite number", call. = FALSE)
  }
  if (N < R) stop(sprintf("'N' (%g) is below the number of animals seen, R = %d", N, R),
                  call. = FALSE)
  if (N <= 0) stop("'N' must be positive", call. = FALSE)
  as.double(N)
}

# What a conditional fit's derived tables cannot hold, refused with the
# reason: margins and totals (sums of groups whose sizes it does not
# estimate), the realised counts, and any rate of data with losses on
# capture (the losses take a share of N_t that depends on N).
.check_conditional_rates <- function(losses, by, realised) {
  if (!is.null(by)) {
    stop(paste0("'by' sums groups, whose sizes N the conditional likelihood does not estimate; ",
                "fit with likelihood = \"full\" for margins"), call. = FALSE)
  }
  if (isTRUE(realised)) {
    stop("'realised' counts need N, which the conditional likelihood does not estimate; leave it out",
         call. = FALSE)
  }
  lost <- sum(vapply(losses, sum, 0))
  if (lost > 0) {
    stop(sprintf(paste0("with losses on capture (%g here) the growth, recruitment and seniority depend on N, ",
                        "which the conditional likelihood does not estimate; fit with likelihood = \"full\""),
                 lost), call. = FALSE)
  }
  invisible()
}
