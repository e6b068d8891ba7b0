# Benchmark of the model evaluated animal by animal (src/model/rows.h):
#   Rscript scripts/bench-covariates.R [animals] [occasions] [threads]
# 1. A CJS fit of 1e5 animals over 20 occasions with one individual
#    covariate on Phi and p (every animal its own row), against the same
#    fit without the covariate (the animals pooled by history), on 8
#    threads: the median of 5 fits each.
# 2. The cost of one evaluation (value and gradient) per animal-occasion of
#    the rows, against the grouped library kernel's per history-occasion
#    (the full likelihood of the same histories, ordinary kind), one thread.
# 3. The bits of the value and gradient on 1, 2 and 8 threads.
suppressPackageStartupMessages(library(cohmix))
args <- commandArgs(trailingOnly = TRUE)
nAnimal <- if (length(args) >= 1L) as.integer(args[[1]]) else 100000L
nOcc <- if (length(args) >= 2L) as.integer(args[[2]]) else 20L
threads <- if (length(args) >= 3L) as.integer(args[[3]]) else 8L

set.seed(1)
x <- data.frame(mass = round(stats::rnorm(nAnimal * 2), 3))
sim <- cohmix_simulate(N = nAnimal * 2, nOcc = nOcc, covariates = x, seed = 1,
                       survival = function(x, t) stats::plogis(0.8 + 0.5 * x$mass),
                       capture = function(x, t, prev) stats::plogis(-0.2 + 0.4 * x$mass))
sim <- sim[seq_len(min(nAnimal, nrow(sim))), ]
d <- cohmix_data(sim, covariates = "mass")
cat(sprintf("%d animals seen over %d occasions, %d distinct histories; %d threads\n", nrow(sim), nOcc,
            nrow(d$histories), threads))

# The median of 5 runs: the machine may be shared.
timed <- function(expr) {
  expr <- substitute(expr)
  times <- numeric(5)
  for (i in seq_along(times)) times[[i]] <- system.time(v <- eval(expr, parent.frame(3)))[["elapsed"]]
  list(value = v, time = stats::median(times))
}
with <- timed(cohmix_fit(d, model = list(Phi = ~mass, p = ~mass), likelihood = "cjs", threads = threads))
without <- timed(cohmix_fit(d, model = list(Phi = ~1, p = ~1), likelihood = "cjs", threads = threads))
cat(sprintf("CJS fit with the covariate %.2f s (%d evaluations), without %.2f s (%d): ratio %.2f\n",
            with$time, with$value$evaluations, without$time, without$value$evaluations, with$time / without$time))
cat(sprintf("  slopes: Phi:mass %.4f (0.5), p:mass %.4f (0.4)\n", coef(with$value)[["Phi:mass"]],
            coef(with$value)[["p:mass"]]))

# Per evaluation, one thread: the rows (one per animal) against the grouped kernel.
evaluations <- function(model, beta, n) {
  cohmix:::.model_threads(model, 1L)
  t <- system.time(for (i in seq_len(n)) .Call(cohmix:::cohmix_model_value, model, beta, TRUE))[["elapsed"]]
  t / n
}
rowsDesign <- with$value$design
rowsModel <- cohmix:::.model_object(rowsDesign, cohmix:::.engine_data(d))
perRow <- evaluations(rowsModel, unname(coef(with$value)), 10L)
plain <- cohmix_data(sim["ch"])
groupDesign <- cohmix:::.cohmix_design(plain, list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
groupModel <- cohmix:::.model_object(groupDesign, cohmix:::.engine_data(plain))
perGroup <- evaluations(groupModel, rep(0.1, groupDesign$npar), 10L)
nRows <- length(rowsDesign$rows$rows$freq)
nHist <- nrow(plain$histories)
a <- perRow / (nRows * nOcc) * 1e9
g <- perGroup / (nHist * nOcc) * 1e9
cat(sprintf("one evaluation, one thread: rows %.1f ms (%d rows), %.1f ns per animal-occasion;\n", perRow * 1e3,
            nRows, a))
cat(sprintf("  grouped kernel %.1f ms (%d histories), %.1f ns per history-occasion: ratio %.2f\n",
            perGroup * 1e3, nHist, g, a / g))

bits <- lapply(c(1L, 2L, 8L), function(th) {
  cohmix:::.model_threads(rowsModel, th)
  .Call(cohmix:::cohmix_model_value, rowsModel, unname(coef(with$value)), TRUE)
})
cat(sprintf("bits on 1, 2 and 8 threads identical: %s\n",
            identical(bits[[1]], bits[[2]]) && identical(bits[[1]], bits[[3]])))
