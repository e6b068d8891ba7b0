# The links of the real parameters, and every confidence limit the package
# builds on them. This is the one place that knows which link a parameter
# has: the design declares each parameter's link by asking .model_link(),
# the model object passes its code to the compiled model (src/model/links.h, the
# same links), and every table (the fit's reals, confint(), predict(), the
# averages of a model table, profiles, starts) asks .report_link() for the
# link its reals are reported on. The limits of derived quantities and of
# contrasts are written here too, so that every limit formula of the
# package stands in this file.
#
# A link is an object in the manner of stats::make.link(): linkfun (real ->
# link scale), linkinv (link scale -> real) and mu.eta (d real / d eta),
# with slope (the same derivative written in the real), inside (linkfun of
# a real first brought inside the link's domain, for starts), the range of
# the real, where the link saturates (an optimiser stuck there never
# leaves) and the link-scale range a profile searches. N's link is
# log(N - R), R the animals seen in its group: each function takes R as
# `offset`. The multinomial logit of the shares pent and pi is the link of
# a set: its `offset` is the share of the set's reference cell (eta = 0),
# and its shares are reported, one by one, on the logit scale.

.links <- list(
  logit = list(name = "logit",
               linkfun = function(mu, offset = 0) stats::qlogis(mu),
               linkinv = function(eta, offset = 0) stats::plogis(eta),
               mu.eta = function(eta, offset = 0) stats::dlogis(eta),
               slope = function(mu, offset = 0) mu * (1 - mu),
               inside = function(mu, offset = 0) stats::qlogis(pmin(pmax(mu, 1e-4), 1 - 1e-4)),
               range = function(offset = 0) c(0, 1),
               saturates = c(TRUE, TRUE),
               search = c(-15, 15)),
  log = list(name = "log",
             linkfun = function(mu, offset = 0) log(mu),
             linkinv = function(eta, offset = 0) exp(eta),
             mu.eta = function(eta, offset = 0) exp(eta),
             slope = function(mu, offset = 0) mu,
             inside = function(mu, offset = 0) log(pmax(mu, 1e-3)),
             range = function(offset = 0) c(0, Inf),
             # A rate at 0 is reached only as its log runs off to -Inf,
             # where the log-likelihood levels off: f's gradient vanishes
             # there as a probability's does at 0 or 1.
             saturates = c(TRUE, FALSE),
             # A rate beyond e^4 = 55 per interval has no population behind it.
             search = c(-12, 4)),
  logNR = list(name = "log(N - R)",
               linkfun = function(mu, offset = 0) log(pmax(mu - offset, 0)),
               linkinv = function(eta, offset = 0) offset + exp(eta),
               mu.eta = function(eta, offset = 0) exp(eta),
               slope = function(mu, offset = 0) mu - offset,
               inside = function(mu, offset = 0) log(pmax(mu - offset, 1e-3)),
               range = function(offset = 0) c(offset, Inf),
               saturates = c(TRUE, FALSE),
               search = NULL),
  mlogit = list(name = "multinomial logit",
                linkfun = function(mu, offset) log(mu / offset),
                inside = function(mu, offset) log(pmax(mu, 1e-8) / pmax(offset, 1e-8)))
)

# The links of each parameter: `model`, the link of the compiled model (a
# linear predictor per real, or per free cell of a multinomial set), and
# `report`, the link its reals are reported and their limits built on. Phi
# and p have the logit, pent and pi the multinomial logit over each set
# (first occasion, or class, as the reference), f and lambda the log, gamma
# the logit and N log(N - R).
.parameter_links <- list(
  Phi = c(model = "logit", report = "logit"), p = c(model = "logit", report = "logit"),
  pent = c(model = "mlogit", report = "logit"), f = c(model = "log", report = "log"),
  lambda = c(model = "log", report = "log"), gamma = c(model = "logit", report = "logit"),
  N = c(model = "logNR", report = "logNR"), pi = c(model = "mlogit", report = "logit")
)

# The name of the link of `parameter` in the compiled model (the design's
# `link` of each parameter).
.model_link <- function(parameter) .parameter_links[[parameter]][["model"]]

# The link object on which the reals of `parameter` are reported.
.report_link <- function(parameter) .links[[.parameter_links[[parameter]][["report"]]]]

# The code of a model link in the compiled model, 0-based, in its order.
.link_codes <- c("logit", "mlogit", "logNR", "log")
.link_code <- function(link) match(link, .link_codes) - 1L

# TRUE for a parameter of a design whose cells form multinomial sets
# (pent, pi): its model link is the multinomial logit.
.multinomial <- function(par) identical(par$link, "mlogit")

# ---- The multinomial logit on the log scale ---------------------------------

# Log of every share of a multinomial set at beta: with w the linear
# predictor of each free cell (0 for the reference), log s_f = log(rest) +
# w_f - log sum(exp(w)) over the set's free cells, `rest` the share left by
# its fixed cells; a share that underflows to 0 keeps a finite log.
.log_shares <- function(par, beta) {
  eta <- drop(par$X[par$estimated, , drop = FALSE] %*% beta[par$beta])
  out <- log(par$fixed)
  free <- is.na(par$fixed)
  w <- numeric(length(out))
  w[par$estimated] <- eta
  for (s in unique(par$set[free])) {
    inSet <- par$set == s
    f <- free & inSet
    rest <- 1 - sum(par$fixed[inSet], na.rm = TRUE)
    z <- w[f]
    m <- max(z)
    out[f] <- log(rest) + z - m - log(sum(exp(z - m)))
  }
  out
}

# d log(share) / d beta of every cell of a multinomial set (nCell x npar):
# with q the shares of the free cells within their free part,
# d log s_f = x_f - sum_g q_g x_g (x the model matrix row, 0 for the
# reference); a fixed cell's log share does not move.
.log_share_gradients <- function(par, beta, npar) {
  n <- length(par$fixed)
  out <- matrix(0, n, npar)
  if (!length(par$beta)) return(out)
  w <- numeric(n)
  w[par$estimated] <- drop(par$X[par$estimated, , drop = FALSE] %*% beta[par$beta])
  Xe <- par$X
  Xe[!par$estimated, ] <- 0
  free <- is.na(par$fixed)
  for (s in unique(par$set[free])) {
    f <- free & par$set == s
    q <- exp(w[f] - max(w[f]))
    q <- q / sum(q)
    xf <- Xe[f, , drop = FALSE]
    out[f, par$beta] <- sweep(xf, 2L, colSums(xf * q))
  }
  out
}

# ---- Confidence limits ------------------------------------------------------

# The Wald limits on the link scale, eta -+ z seEta, back-transformed: the
# one formula every Wald limit of a real comes from.
.eta_limits <- function(link, eta, seEta, level = 0.95, offset = 0) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  list(lcl = link$linkinv(eta - z * seEta, offset), ucl = link$linkinv(eta + z * seEta, offset))
}

# The SE on the link scale of reals with estimates `est` and SEs `se` on
# their own (the delta method: se(eta) = se / mu.eta).
.link_se <- function(link, est, se, offset = 0) se / link$mu.eta(link$linkfun(est, offset), offset)

# Wald limits of reals on their link scale from their estimates and SEs on
# the real scale.
.wald_limits <- function(link, est, se, level = 0.95, offset = 0) {
  .eta_limits(link, link$linkfun(est, offset), .link_se(link, est, se, offset), level, offset)
}

# The limits of N, the one formula every table uses for it: the Wald limits
# on N's link log(N - R), back-transformed. With R the animals seen (the
# floor below which N cannot go) and the SE of log(N - R) from the delta
# method, se / (N - R):
#
#   R + (N - R) exp(-z se / (N - R))  ..  R + (N - R) exp(z se / (N - R))
#
# The fit's table, confint(), predict(), model averaging and the derived
# superpopulation give N (per group and in total) these limits. They never
# go below R; N at R gives R itself, and no SE no limits.
.N_limits <- function(est, se, R, level = 0.95) {
  R <- rep_len(R, length(est))
  ci <- .wald_limits(.links$logNR, est, se, level, R)
  atR <- !is.na(est) & est - R <= 0
  ci$lcl[atR] <- ci$ucl[atR] <- R[atR]
  ci$lcl[is.na(se)] <- NA_real_
  ci$ucl[is.na(se)] <- NA_real_
  ci
}

# The limits of a table of reals of several parameters, each on its report
# link: est and se of the reals, R the floor of each (used by N only). The
# fit's table, confint(), predict() and the model-averaged reals and N (from
# their unconditional SEs, Burnham and Anderson 2002) all come here.
.real_limits <- function(parameter, est, se, level = 0.95, R = 0) {
  R <- rep_len(R, length(est))
  lcl <- ucl <- rep(NA_real_, length(est))
  for (nm in unique(parameter)) {
    i <- parameter == nm
    ci <- if (nm == "N") .N_limits(est[i], se[i], R[i], level) else
      .wald_limits(.report_link(nm), est[i], se[i], level)
    lcl[i] <- ci$lcl
    ucl[i] <- ci$ucl
  }
  list(lcl = lcl, ucl = ucl)
}

# Wald limits of a probability derived from the fit (the seniority, which
# lies in [0, 1], where log-normal limits could pass 1) on the logit
# scale: logit(g) -+ z se / (g (1 - g)). A probability at 0 or 1 has none,
# but one fixed exactly (SE 0, a seniority of 1 without entries) is its own.
.probability_limits <- function(est, se, level) {
  inside <- is.finite(est) & est > 0 & est < 1 & !is.na(se)
  ci <- .wald_limits(.links$logit, est, se, level)
  lcl <- ifelse(inside, ci$lcl, NA_real_)
  ucl <- ifelse(inside, ci$ucl, NA_real_)
  exact <- !is.na(se) & se == 0
  lcl[exact] <- est[exact]
  ucl[exact] <- est[exact]
  list(lcl = lcl, ucl = ucl)
}

# Log-normal limits of a count with known floor F (Burnham et al. 1987):
# the excess est - F is log-normal, F + (est - F) / C .. F + (est - F) C,
# C = exp(z sqrt(log(1 + se^2 / (est - F)^2))). With F = 0 this is the
# customary est / C .. est C; it never goes below the floor. The derived
# counts and rates of a fit, and their averages over models, have these.
.lognormal_limits <- function(est, se, known = 0, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  excess <- est - known
  C <- exp(z * sqrt(log1p((se / excess)^2)))
  lcl <- ifelse(excess > 0, known + excess / C, known)
  ucl <- ifelse(excess > 0, known + excess * C, known)
  lcl[is.na(se)] <- NA_real_
  ucl[is.na(se)] <- NA_real_
  list(lcl = lcl, ucl = ucl)
}

# Wald limits on the scale of the quantity itself, d -+ z se (a coefficient,
# a difference of derived quantities), and of a ratio r on the log scale,
# r exp(-+ z se(log r)) (derived-contrasts.R).
.difference_limits <- function(d, se, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  list(lcl = d - z * se, ucl = d + z * se)
}
.ratio_limits <- function(r, seLog, level = 0.95) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  list(lcl = r * exp(-z * seLog), ucl = r * exp(z * seLog))
}
