# The interval of a count with a known floor F: N above the R animals seen,
# a number present above the animals known to be present. The excess
# est - F is log-normal, with the SE of log(est - F) from the delta method,
# se / (est - F):
#
#   F + (est - F) exp(-z se / (est - F))  ..  F + (est - F) exp(z se / (est - F))
#
# For N this is the Wald interval on its link log(N - R), back-transformed:
# the fit's table, confint(), predict(), model averaging and the derived
# tables all give N this one interval. It never goes below the floor; an
# excess of 0 gives the floor itself, and no SE no interval.
.count_interval <- function(est, se, floor = 0, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  excess <- est - floor
  s <- se / excess
  lcl <- ifelse(excess > 0, floor + excess * exp(-z * s), floor)
  ucl <- ifelse(excess > 0, floor + excess * exp(z * s), floor)
  lcl[is.na(se)] <- NA_real_
  ucl[is.na(se)] <- NA_real_
  list(lcl = lcl, ucl = ucl)
}
