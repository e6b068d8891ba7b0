# Profile-likelihood intervals.
.profile_confint <- function(fit, parm, level, ...) {
  stop("profile intervals are not available yet", call. = FALSE)
}
