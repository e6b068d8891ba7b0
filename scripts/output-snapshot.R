# A snapshot of the package's numbers, for a before/after comparison of a
# change that must not move them (a restructuring, a speed-up):
#   Rscript scripts/output-snapshot.R save FILE.rds
#   Rscript scripts/output-snapshot.R compare FILE.rds
# `save` fits a fixed list of models (the bundled data, written with each
# entry parameter and both likelihoods, and simulated fixtures) and keeps
# their logLik, K, coefficients, SEs, reals tables and derived tables, and
# the library's outputs on seeded random arrays; `compare` recomputes them
# and reports every number that is not identical to the last bit. Only the
# exported interface is used, so the script runs on any build.
suppressPackageStartupMessages(library(cohmix))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L || !args[[1]] %in% c("save", "compare")) {
  stop("usage: Rscript scripts/output-snapshot.R save|compare FILE.rds", call. = FALSE)
}
extdata <- function(f) system.file("extdata", f, package = "cohmix")

dipper <- cohmix_data(read_ch_csv(extdata("dipper.csv")), groups = "sex")
dipperOne <- cohmix_data(read_ch_csv(extdata("dipper.csv")))
voles <- cohmix_data(read_ch_csv(extdata("meadow_voles.csv")))
capsid <- cohmix_data(read_inp(extdata("capsid.inp")))
flood <- data.frame(flood = factor(c(0, 1, 1, 0, 0, 0, 0)))
months <- c("Jun", "Jul", "Aug", "Sep", "Oct", "Nov")
nights <- data.frame(month = factor(rep(months, each = 5), levels = months), night = rep(1:5, 6))
sim <- cohmix_data(cohmix_simulate(N = 400, nOcc = 6, survival = 0.7, capture = 0.4, lossRate = 0.02, seed = 11))
sim2 <- cohmix_data(cohmix_simulate(N = 600, nOcc = 5, survival = matrix(c(0.8, 0.5), 4, 2, byrow = TRUE),
                                    capture = matrix(c(0.6, 0.25), 5, 2, byrow = TRUE),
                                    classProb = c(0.5, 0.5), seed = 12))

cases <- list(
  dipper_sex = function() cohmix_fit(dipper, model = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex)),
  dipper_flood = function() cohmix_fit(dipper, model = list(Phi = ~flood, p = ~1, pent = ~time, N = ~sex), tcov = flood),
  dipper_tt = function() cohmix_fit(dipper, model = list(Phi = ~time, p = ~time, pent = ~time, N = ~sex)),
  dipper_f = function() cohmix_fit(dipperOne, model = list(Phi = ~time, p = ~time, f = ~time)),
  dipper_lambda = function() cohmix_fit(dipperOne, model = list(Phi = ~1, p = ~1, lambda = ~1)),
  dipper_gamma = function() cohmix_fit(dipperOne, model = list(Phi = ~1, p = ~time, gamma = ~1)),
  dipper_conditional = function() cohmix_fit(dipper, model = list(Phi = ~sex, p = ~1, f = ~1), likelihood = "conditional"),
  dipper_equalN = function() cohmix_fit(dipper, model = list(Phi = ~1, p = ~1, pent = ~1, N = ~1), N_scale = "N"),
  voles_robust = function() cohmix_fit(voles, model = list(Phi = ~month, p = ~month, pent = ~time),
                                       intervals = rep(c(0, 0, 0, 0, 1), 6)[1:29], tcov = nights,
                                       fixed = list(pent = data.frame(night = 2:5, value = 0))),
  capsid_two = function() cohmix_fit(capsid, model = list(p = ~class), nClass = 2),
  sim_losses = function() cohmix_fit(sim, model = list(Phi = ~time, p = ~1, pent = ~time)),
  sim_mixture = function() cohmix_fit(sim2, model = list(Phi = ~class, p = ~class), nClass = 2)
)

# The numbers of one fit, through the exported interface only.
numbers <- function(fit) {
  out <- list(logLik = as.numeric(logLik(fit)), K = attr(logLik(fit), "df"), coef = coef(fit),
              vcov = tryCatch(vcov(fit), error = function(e) conditionMessage(e)),
              reals = as.data.frame(fit))
  out$derived <- tryCatch(as.data.frame(cohmix_derived(fit)), error = function(e) conditionMessage(e))
  out
}

# The library's two routines on seeded random arrays of 5 occasions, 2 classes.
library_numbers <- function() {
  set.seed(5)
  nOcc <- 5L
  d <- cohmix_data(cohmix_simulate(N = 60, nOcc = nOcc, lossRate = 0.05, seed = 5))
  pent <- prop.table(runif(nOcc))
  S <- array(runif((nOcc - 1)^2 * 2, 0.3, 0.9), c(nOcc - 1, nOcc - 1, 2))
  C <- array(runif(nOcc^2 * 2, 0.2, 0.8), c(nOcc, nOcc, 2))
  lik <- cohmix_loglik(d, N = 120.5, entryProb = pent, classProb = c(0.3, 0.7), survival = S, capture = C)
  grad <- cohmix_gradient(d, N = 120.5, entryProb = pent, classProb = c(0.3, 0.7), survival = S, capture = C)
  post <- cohmix_psibd(d, N = 120.5, entryProb = pent, survival = S[, , 1], capture = C[, , 1])
  list(loglik = lik, gradient = grad, psibd = post)
}

snapshot <- function() {
  res <- lapply(cases, function(make) tryCatch(numbers(make()), error = function(e) conditionMessage(e)))
  res$library <- tryCatch(library_numbers(), error = function(e) conditionMessage(e))
  res
}

# Every leaf that differs, by its path.
differences <- function(a, b, path = "") {
  if (is.list(a) && is.list(b) && !is.data.frame(a)) {
    keys <- union(names(a), names(b))
    return(unlist(lapply(keys, function(k) differences(a[[k]], b[[k]], paste0(path, "/", k)))))
  }
  if (is.data.frame(a) && is.data.frame(b)) {
    keys <- union(names(a), names(b))
    return(unlist(lapply(keys, function(k) differences(a[[k]], b[[k]], paste0(path, "$", k)))))
  }
  if (identical(unname(a), unname(b))) return(character(0))
  if (is.numeric(a) && is.numeric(b) && length(a) == length(b)) {
    d <- max(abs(a - b) / pmax(abs(a), 1e-300), na.rm = TRUE)
    return(sprintf("%s: differs (largest relative difference %.3g)", path, d))
  }
  sprintf("%s: differs", path)
}

now <- snapshot()
if (args[[1]] == "save") {
  saveRDS(now, args[[2]])
  cat("saved", length(now), "cases to", args[[2]], "\n")
} else {
  before <- readRDS(args[[2]])
  d <- differences(before, now)
  if (length(d)) {
    cat(d, sep = "\n")
    cat(length(d), "numbers differ\n")
    quit(status = 1)
  }
  cat("every number of", length(now), "cases is identical to the last bit\n")
}
