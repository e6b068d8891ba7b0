# The interval of N, the one formula every table uses for it: the Wald
# interval on N's link log(N - R), back-transformed. With R the animals
# seen (the floor below which N cannot go) and the SE of log(N - R) from
# the delta method, se / (N - R):
#
#   R + (N - R) exp(-z se / (N - R))  ..  R + (N - R) exp(z se / (N - R))
#
# The fit's table, confint(), predict(), model averaging and the derived
# superpopulation give N (per group and in total) this interval. It never
# goes below R; N at R gives R itself, and no SE no interval.
.N_interval <- function(est, se, R, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  excess <- est - R
  s <- se / excess
  lcl <- ifelse(excess > 0, R + excess * exp(-z * s), R)
  ucl <- ifelse(excess > 0, R + excess * exp(z * s), R)
  lcl[is.na(se)] <- NA_real_
  ucl[is.na(se)] <- NA_real_
  list(lcl = lcl, ucl = ucl)
}
