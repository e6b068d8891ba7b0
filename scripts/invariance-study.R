# Invariance study: one model written several ways must give one answer.
# Each of --reps random small models (formulas for Phi and p drawn among
# constant, time, group and a time covariate; one or two groups; 4 to 7
# occasions; the full or the conditional likelihood; data simulated by
# cohmix_simulate() from its own seed) is checked for
#   forms      the model with its entries written as pent, f, gamma and
#              lambda (saturated over the occasions of each group, the same
#              model four ways): logLik to 1e-6; K, the confounded sets (in
#              common names: the entries by the occasion of the animals they
#              write), each group's N status and the notes of Phi and p
#              exactly; the SEs of Phi and p and, under the full likelihood,
#              the expected numbers present N_t and their SEs to 1e-4
#              relative (an SE given in one and not another disagrees)
#   conditional  Phi and p of the conditional fit against those of the full
#              likelihood's Poisson form (the number seen Poisson with mean
#              N (1 - P0)), to 1e-4: with each group's N free the two have
#              the same maximum in Phi, p and pent. (The exact likelihood's
#              binomial count of the animals seen adds a score of order 1 /
#              R, which moves its maximum by a small part of an SE: the
#              dipper's p by 0.15 SE. That is the two likelihoods' own
#              difference, not a fault.)
#   groups     with two groups, the joint fit with every formula interacting
#              with group against the two groups fitted apart: the sum of
#              their logLik (to 1e-6) and of their K
#   threads    on every tenth model a larger study (12 occasions, 3000
#              animals, enough histories for the model's threads) fitted
#              with 1 and with 8 threads: the same bits in coefficients,
#              covariance and reals
#
#   R_LIBS=<library with cohmix> Rscript scripts/invariance-study.R \
#       [--reps 500] [--cores 8] [--seed 1] [--out invariance.md]
#
# Model r is drawn from seed --seed + r, so the table does not depend on
# --cores. Every disagreement is listed with the model's seed.
suppressPackageStartupMessages(library(cohmix))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
reps <- option("reps", 500)
cores <- option("cores", max(1L, parallel::detectCores() - 1L))
seed0 <- option("seed", 1)
outFile <- option("out", "")

# The harness the tests use (R-package/tests/testthat/helper-invariance.R),
# with the package's internals in reach.
root <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])), "..")
harness <- new.env(parent = asNamespace("cohmix"))
sys.source(file.path(root, "R-package", "tests", "testthat", "helper-invariance.R"), envir = harness)

# One random model and its data.
draw_model <- function(seed) {
  set.seed(seed)
  G <- if (stats::runif(1) < 0.35) 2L else 1L
  nOcc <- sample(4:7, 1)
  lossy <- stats::runif(1) < 0.15
  likelihood <- if (!lossy && stats::runif(1) < 0.3) "conditional" else "full"
  terms <- c("1", "time", "x", if (G > 1L) c("group", "group + x", "time + group"))
  formula <- function() stats::as.formula(paste("~", sample(terms, 1)))
  groups <- lapply(seq_len(G), function(g) {
    entry <- stats::rgamma(nOcc, 2)
    if (stats::runif(1) < 0.2) entry[sample(2:nOcc, 1)] <- 0
    list(N = sample(c(40, 80, 150, 300), 1), entry = entry / sum(entry),
         survival = if (stats::runif(1) < 0.5) stats::runif(1, 0.5, 0.85) else stats::runif(nOcc - 1, 0.4, 0.9),
         capture = if (stats::runif(1) < 0.5) stats::runif(1, 0.25, 0.8) else stats::runif(nOcc, 0.2, 0.85))
  })
  list(seed = seed, G = G, nOcc = nOcc, likelihood = likelihood, lossRate = if (lossy) 0.03 else 0,
       Phi = formula(), p = formula(), tcov = data.frame(x = round(stats::rnorm(nOcc), 2)), groups = groups)
}

simulate_data <- function(m, scale = 1, nOcc = m$nOcc) {
  parts <- lapply(seq_len(m$G), function(g) {
    s <- m$groups[[g]]
    entry <- if (nOcc == m$nOcc) s$entry else rep(1 / nOcc, nOcc)
    sim <- cohmix_simulate(N = s$N * scale, nOcc = nOcc, entryProb = entry,
                           survival = if (length(s$survival) == 1L) s$survival else rep_len(s$survival, nOcc - 1L),
                           capture = if (length(s$capture) == 1L) s$capture else rep_len(s$capture, nOcc),
                           lossRate = m$lossRate, seed = m$seed * 10L + g)
    sim$group <- rep(c("a", "b")[[g]], nrow(sim))
    sim
  })
  df <- do.call(rbind, parts)
  if (m$G > 1L) cohmix_data(df, groups = "group") else cohmix_data(df[c("ch", "freq")])
}

model_label <- function(m) {
  sprintf("seed %d: %d group(s), %d occasions, %s, Phi %s, p %s%s", m$seed, m$G, m$nOcc, m$likelihood,
          deparse(m$Phi), deparse(m$p), if (m$lossRate > 0) ", losses" else "")
}

# The checks of one model: per check, whether it ran and its disagreements.
check_model <- function(seed) {
  m <- draw_model(seed)
  d <- simulate_data(m)
  model <- list(Phi = m$Phi, p = m$p)
  args <- list(tcov = m$tcov, likelihood = m$likelihood)
  out <- list()
  run <- function(name, expr) {
    r <- tryCatch(expr, error = function(e) paste("error:", conditionMessage(e)))
    out[[name]] <<- r
  }
  run("forms", {
    fits <- harness$.fits_by_form(d, model, args)
    harness$.invariance_disagreements(lapply(fits, harness$.invariance_summary, derived = m$likelihood == "full"))
  })
  if (m$likelihood == "full") {
    run("conditional", {
      full <- cohmix_fit(d, model = harness$.written_as(model, "pent", m$G), tcov = m$tcov)
      cond <- cohmix_fit(d, model = harness$.written_as(model, "pent", m$G), tcov = m$tcov, likelihood = "conditional")
      harness$.conditional_disagreements(full, cond)
    })
  }
  if (m$G > 1L) {
    run("groups", harness$.group_disagreements(d, model, args))
  }
  if (seed %% 10L == 0L) {
    run("threads", {
      big <- simulate_data(m, scale = 10, nOcc = 12L)
      tcov <- data.frame(x = round(stats::rnorm(12), 2))
      f1 <- cohmix_fit(big, model = harness$.written_as(model, "pent", m$G), tcov = tcov, threads = 1)
      f8 <- cohmix_fit(big, model = harness$.written_as(model, "pent", m$G), tcov = tcov, threads = 8)
      same <- identical(f1$coefficients, f8$coefficients) && identical(f1$vcov, f8$vcov) &&
        identical(f1$reals, f8$reals)
      if (same) character(0) else "1 and 8 threads give other bits"
    })
  }
  list(label = model_label(m), checks = out)
}

started <- proc.time()[["elapsed"]]
results <- parallel::mclapply(seed0 + seq_len(reps) - 1L, check_model, mc.cores = cores, mc.preschedule = FALSE)
elapsed <- proc.time()[["elapsed"]] - started

checks <- c("forms", "conditional", "groups", "threads")
# What a disagreement is about.
kind <- function(w) {
  w <- sub("^.* vs pent: ", "", w)
  known <- c("not converged", "logLik", "K", "sets", "notes of", "SE of Phi, p", "SE of N_t given", "SE of N_t", "N_t", "N",
             "error")
  out <- vapply(w, function(x) {
    hit <- known[startsWith(x, paste0(known, " ")) | startsWith(x, paste0(known, ":"))]
    if (length(hit)) hit[[1]] else if (grepl(": conditional ", x, fixed = TRUE)) "Phi and p" else x
  }, "")
  unname(out)
}
rows <- lapply(checks, function(ck) {
  ran <- Filter(function(r) !is.null(r$checks[[ck]]), results)
  bad <- Filter(function(r) length(r$checks[[ck]]) > 0L, ran)
  kinds <- table(unlist(lapply(bad, function(r) unique(kind(r$checks[[ck]])))))
  data.frame(check = ck, models = length(ran), disagreements = length(bad),
             what = if (length(kinds)) paste(sprintf("%s %d", names(kinds), kinds), collapse = ", ") else "",
             stringsAsFactors = FALSE)
})
table <- do.call(rbind, rows)
lines <- c(sprintf("%d random models, %.0f s on %d cores", reps, elapsed, cores), "",
           "| check | models | with a disagreement | in (models) |", "|---|---:|---:|---|",
           sprintf("| %s | %d | %d | %s |", table$check, table$models, table$disagreements, table$what), "")
for (r in results) {
  for (ck in checks) {
    for (w in r$checks[[ck]]) lines <- c(lines, sprintf("- %s [%s] %s", r$label, ck, w))
  }
}
writeLines(lines)
if (nzchar(outFile)) writeLines(lines, outFile)
