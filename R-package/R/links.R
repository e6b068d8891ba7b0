# The links of the real parameters as objects, in the manner of
# stats::make.link(): linkfun (real -> link scale), linkinv (link scale ->
# real) and mu.eta (d real / d eta), each written once, with the Wald
# interval on the link scale built from them. The compiled model has the
# same links (src/links.h); the multinomial logit of pent and pi is
# reported, as a share, on the logit scale of that share.
#
# N's link is log(N - R), R the animals seen in its group: each function
# takes R as `offset` (0 for the others, which ignore it).

.links <- list(
  logit = list(name = "logit",
               linkfun = function(mu, offset = 0) stats::qlogis(mu),
               linkinv = function(eta, offset = 0) stats::plogis(eta),
               mu.eta = function(eta, offset = 0) stats::dlogis(eta)),
  log = list(name = "log",
             linkfun = function(mu, offset = 0) log(mu),
             linkinv = function(eta, offset = 0) exp(eta),
             mu.eta = function(eta, offset = 0) exp(eta)),
  logNR = list(name = "log(N - R)",
               linkfun = function(mu, offset = 0) log(pmax(mu - offset, 0)),
               linkinv = function(eta, offset = 0) offset + exp(eta),
               mu.eta = function(eta, offset = 0) exp(eta))
)

# The link on which a real of `parameter` is reported: log(N - R) for N,
# log for the rates f and lambda, the logit for Phi, p, the seniority gamma
# and the shares pent and pi.
.report_link <- function(parameter) {
  .links[[if (identical(parameter, "N")) "logNR" else if (parameter %in% c("f", "lambda")) "log" else "logit"]]
}

# Wald interval of each real on its link scale, back-transformed: est and se
# of the reals, R the offset of each (used by N only).
.wald_link_interval <- function(link, est, se, level = 0.95, offset = 0) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  eta <- link$linkfun(est, offset)
  seEta <- se / link$mu.eta(eta, offset)
  list(lcl = link$linkinv(eta - z * seEta, offset), ucl = link$linkinv(eta + z * seEta, offset))
}

# The same for a table of reals of several parameters.
.real_intervals <- function(parameter, est, se, level = 0.95, R = 0) {
  R <- rep_len(R, length(est))
  lcl <- ucl <- rep(NA_real_, length(est))
  for (nm in unique(parameter)) {
    i <- parameter == nm
    ci <- if (nm == "N") .N_interval(est[i], se[i], R[i], level) else
      .wald_link_interval(.report_link(nm), est[i], se[i], level)
    lcl[i] <- ci$lcl
    ucl[i] <- ci$ucl
  }
  list(lcl = lcl, ucl = ucl)
}
