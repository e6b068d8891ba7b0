# The interval of N, the one formula every table uses for it: the Wald
# interval on N's link log(N - R), back-transformed (the link object of
# links.R, as the fit's table has it). With R the animals
# seen (the floor below which N cannot go) and the SE of log(N - R) from
# the delta method, se / (N - R):
#
#   R + (N - R) exp(-z se / (N - R))  ..  R + (N - R) exp(z se / (N - R))
#
# The fit's table, confint(), predict(), model averaging and the derived
# superpopulation give N (per group and in total) this interval. It never
# goes below R; N at R gives R itself, and no SE no interval.
.N_interval <- function(est, se, R, level = 0.95) {
  R <- rep_len(R, length(est))
  ci <- .wald_link_interval(.links$logNR, est, se, level, R)
  atR <- !is.na(est) & est - R <= 0
  ci$lcl[atR] <- ci$ucl[atR] <- R[atR]
  ci$lcl[is.na(se)] <- NA_real_
  ci$ucl[is.na(se)] <- NA_real_
  ci
}
