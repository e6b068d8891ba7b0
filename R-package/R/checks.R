# Checks of the arguments users give the exported functions. Each stops
# with an error that names the argument, states the rule and shows what was
# given, so that no base-R message ("is.list(val) is not TRUE", "NaNs
# produced") stands for a wrong argument. `arg` is the argument's name.

# What was given, short enough for an error message.
.shown <- function(x) {
  if (is.null(x)) return("NULL")
  text <- paste(deparse(x, width.cutoff = 40L, nlines = 1L), collapse = "")
  if (nchar(text) > 40L) text <- paste0(substr(text, 1L, 37L), "...")
  text
}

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
