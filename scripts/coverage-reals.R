# Coverage of the intervals of the real parameters: data sets simulated
# from known parameters, fitted, and the share of nominal 95% intervals
# that hold the truth, for
#   printed  the intervals of the reals table that print(fit) shows
#            (fit$reals), every real with an SE: Wald's on the link scale,
#            with a limit from the profile where the fit found the Wald
#            limit falls short (the row's `limits` and note say so; their
#            number is given)
#   Wald     the Wald intervals of the same fits, all that was printed
#            before the limits were checked
#   profile  confint(fit, method = "profile") for Phi, p and N
# in nine cases, 7 occasions each unless said:
#   dipper-like   N = 310, Phi = 0.56, p = 0.91, Phi(~1) p(~1) pent(~time) N(~group)
#   p = 0.5       N = 500, Phi = 0.7,  p = 0.5,  the same model
#   2 groups      N = 150 + 160, Phi = 0.52 and 0.60 by group, p = 0.91,
#                 Phi(~group) p(~1) pent(~time) N(~group); N also in total
#   2 groups, N x 4  the same with N = 600 + 640: the same probabilities
#                 and four times the animals, to tell small-sample
#                 behaviour from a fault
#   time          N = 1500, Phi and p varying by occasion, Phi(~time)
#                 p(~time) pent(~time) N(~group): only the reals the fit
#                 reports as estimable (with an SE) are scored, and the
#                 share of fits that give each real an SE is reported
#   Phi near 1    N = 370 (about 230 seen) and N = 75 (about 47 seen), 6
#                 occasions, Phi = 0.97, p = 0.3, Phi(~1) p(~1) pent(~time)
#   2 classes     N = 1000, 6 occasions, Phi = 0.8, p = 0.3 and 0.7 in
#                 classes of 0.4 and 0.6, Phi(~1) p(~class) pent(~time)
#                 N(~group) pi(~1); and the same with f(~time) for the
#                 entries (only Phi, p, pi and N scored)
#
#   R_LIBS=<library with cohmix> Rscript scripts/coverage-reals.R \
#       [--reps 500] [--profile-reps 500] [--cores 4] [--seed 1] [--out coverage.md]
#
# Profile intervals are computed on the first --profile-reps data sets of
# each case. Data set r of a case is drawn from its own seed, so the table
# does not depend on --cores. With 500 data sets a coverage of 95% has a
# Monte Carlo SE of about 1%.
suppressPackageStartupMessages(library(cohmix))

# study_options(): --reps, --cores, --seed and --out; option(name, default):
# the value after --name on the command line.
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[[1]])),
                 "study-options.R"))
opt <- study_options()
profileReps <- min(opt$reps, option("profile-reps", opt$reps))

dipperPent <- c(0.078, 0.171, 0.176, 0.151, 0.138, 0.156, 0.130)
# Each case: N per group, survival per group (rows) and interval, capture
# per group and occasion, entry probabilities; the model fitted; the reals
# profiled.
byGroup <- function(v, G, n) matrix(v, G, n, byrow = TRUE)
cases <- list(
  list(name = "dipper-like", N = 310, phi = byGroup(0.56, 1, 6), p = byGroup(0.91, 1, 7), pent = dipperPent,
       model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group), profile = c("Phi", "p", "N")),
  list(name = "p = 0.5", N = 500, phi = byGroup(0.7, 1, 6), p = byGroup(0.5, 1, 7),
       pent = c(0.2, rep(0.8 / 6, 6)),
       model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group), profile = c("Phi", "p", "N")),
  list(name = "2 groups", N = c(150, 160), phi = rbind(rep(0.52, 6), rep(0.60, 6)), p = byGroup(0.91, 2, 7),
       pent = dipperPent, model = list(Phi = ~group, p = ~1, pent = ~time, N = ~group),
       profile = c("Phi[g1]", "Phi[g2]", "p", "N[g1]", "N[g2]", "N")),
  list(name = "2 groups, N x 4", N = c(600, 640), phi = rbind(rep(0.52, 6), rep(0.60, 6)),
       p = byGroup(0.91, 2, 7), pent = dipperPent, model = list(Phi = ~group, p = ~1, pent = ~time, N = ~group),
       profile = c("Phi[g1]", "Phi[g2]", "p", "N[g1]", "N[g2]", "N")),
  list(name = "time", N = 1500, phi = byGroup(c(0.6, 0.7, 0.5, 0.8, 0.65, 0.7), 1, 6),
       p = byGroup(c(0.5, 0.6, 0.4, 0.7, 0.5, 0.6, 0.5), 1, 7), pent = rep(1 / 7, 7),
       model = list(Phi = ~time, p = ~time, pent = ~time, N = ~group),
       profile = c(sprintf("Phi[%d]", 1:5), sprintf("p[%d]", 2:6))),
  list(name = "Phi near 1, N 370", nOcc = 6L, N = 370, phi = byGroup(0.97, 1, 5), p = byGroup(0.3, 1, 6),
       pent = rep(1 / 6, 6), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group), profile = c("Phi", "p", "N")),
  list(name = "Phi near 1, N 75", nOcc = 6L, N = 75, phi = byGroup(0.97, 1, 5), p = byGroup(0.3, 1, 6),
       pent = rep(1 / 6, 6), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group), profile = c("Phi", "p", "N")),
  list(name = "2 classes", nOcc = 6L, N = 1000, phi = byGroup(0.8, 1, 5), pByClass = cbind(rep(0.3, 6), rep(0.7, 6)),
       classProb = c(0.4, 0.6), pent = rep(1 / 6, 6), nClass = 2L,
       model = list(Phi = ~1, p = ~class, pent = ~time, N = ~group, pi = ~1), profile = c("Phi", "N")),
  list(name = "2 classes, f", nOcc = 6L, N = 1000, phi = byGroup(0.8, 1, 5), pByClass = cbind(rep(0.3, 6), rep(0.7, 6)),
       classProb = c(0.4, 0.6), pent = rep(1 / 6, 6), nClass = 2L,
       model = list(Phi = ~1, p = ~class, f = ~time, N = ~group, pi = ~1), profile = c("Phi", "N"))
)
nOccOf <- function(case) if (is.null(case$nOcc)) 7L else case$nOcc

# The true value of every row of the reals table, from the cell that
# carries it (its group and occasion).
truth_of_reals <- function(fit, case) {
  P <- fit$design$params
  tab <- fit$reals
  out <- numeric(nrow(tab))
  for (nm in unique(tab$parameter)) {
    par <- P[[nm]]
    cells <- which(!duplicated(par$real))
    ix <- par$index[cells, , drop = FALSE]
    out[tab$parameter == nm] <- switch(nm,
      Phi = case$phi[cbind(ix$g, ix$t)],
      # Classes are reported in increasing order of capture, as simulated.
      p = if (is.null(case$pByClass)) case$p[cbind(ix$g, ix$t)] else case$pByClass[cbind(ix$t, ix$k)],
      pent = case$pent[ix$t],
      pi = case$classProb[ix$k],
      N = case$N[ix$g],
      NA_real_)
  }
  out
}

# -1: the truth lies below the interval, 0: inside, 1: above, NA: no interval.
side <- function(lcl, ucl, truth) {
  ifelse(is.na(lcl) | is.na(ucl), NA_integer_, ifelse(truth < lcl, -1L, ifelse(truth > ucl, 1L, 0L)))
}

one_replicate <- function(case, r) {
  G <- length(case$N)
  sims <- lapply(seq_len(G), function(g)
    cohmix_simulate(N = case$N[[g]], nOcc = nOccOf(case), entryProb = case$pent, survival = case$phi[g, ],
                    capture = if (is.null(case$pByClass)) case$p[g, ] else case$pByClass,
                    classProb = if (is.null(case$classProb)) 1 else case$classProb, seed = opt$seed * 1e6 + r * 10 + g))
  df <- do.call(rbind, lapply(seq_len(G), function(g) cbind(sims[[g]], group = rep(paste0("g", g), nrow(sims[[g]])))))
  data <- if (G > 1L) cohmix_data(df, groups = "group") else cohmix_data(df[c("ch", "freq")])
  fit <- tryCatch(cohmix_fit(data, model = case$model, nClass = if (is.null(case$nClass)) 1L else case$nClass),
                  error = function(e) NULL)
  if (is.null(fit) || !fit$converged) return(NULL)
  tab <- fit$reals
  truth <- truth_of_reals(fit, case)
  free <- tab$how %in% c("estimated", "reference") & !is.na(truth)
  wald <- stats::setNames(side(tab$lcl, tab$ucl, truth)[free], tab$label[free])
  # Whether the printed limits came (in part) from the profile, and the
  # Wald limits those rows would have had (all that earlier versions printed).
  profiled <- stats::setNames((!is.na(tab$limits) & tab$limits != "Wald")[free], tab$label[free])
  w <- cohmix:::.real_limits(tab$parameter, tab$estimate, tab$se, 0.95, cohmix:::.N_offset(fit$design)[tab$group])
  waldOnly <- stats::setNames(side(w$lcl, w$ucl, truth)[free], tab$label[free])
  if (G > 1L) {
    # The total over groups: confint()'s interval.
    ci <- confint(fit, "N")
    wald[["N"]] <- side(ci[1, 1], ci[1, 2], sum(case$N))
    profiled[["N"]] <- FALSE
    waldOnly[["N"]] <- wald[["N"]]
  }
  prof <- NULL
  if (r <= profileReps) {
    ci <- tryCatch(confint(fit, case$profile, method = "profile"), error = function(e) NULL)
    truthP <- c(stats::setNames(truth, tab$label), N = sum(case$N))[case$profile]
    prof <- if (is.null(ci)) stats::setNames(rep(NA_integer_, length(case$profile)), case$profile)
            else stats::setNames(side(ci[, 1], ci[, 2], truthP), case$profile)
  }
  truthAll <- stats::setNames(truth[free], tab$label[free])
  if (G > 1L) truthAll[["N"]] <- sum(case$N)
  list(wald = wald, profiled = profiled, waldOnly = waldOnly, profile = prof, truth = truthAll)
}

started <- proc.time()[["elapsed"]]
results <- lapply(cases, function(case) {
  runs <- parallel::mclapply(seq_len(opt$reps), function(r) one_replicate(case, r), mc.cores = opt$cores)
  ok <- !vapply(runs, is.null, NA)
  # Rows of the reals table can differ between fits (a class never caught):
  # the columns are the labels of the first fit.
  labs <- names(runs[ok][[1]]$wald)
  take <- function(what) do.call(rbind, lapply(runs[ok], function(x) x[[what]][labs]))
  wald <- take("wald")
  profiled <- take("profiled")
  waldOnly <- take("waldOnly")
  colnames(wald) <- colnames(profiled) <- colnames(waldOnly) <- labs
  prof <- do.call(rbind, lapply(runs[ok], `[[`, "profile"))
  list(case = case, fits = sum(ok), wald = wald, profiled = profiled, waldOnly = waldOnly, profile = prof,
       truth = runs[ok][[1]]$truth)
})
elapsed <- proc.time()[["elapsed"]] - started

# Coverage in percent among the intervals given, with the shares of misses
# below and above: "95.0 (2.4 / 2.6)".
cell <- function(v) {
  v <- v[!is.na(v)]
  if (!length(v)) return("-")
  sprintf("%.1f (%.1f / %.1f)", 100 * mean(v == 0L), 100 * mean(v == -1L), 100 * mean(v == 1L))
}
# One table, a block of rows per case. The entry probabilities share one
# row (misses pooled over the cells, and the range of the cells'
# coverages); in the two-group cases pent is shared by the groups, so the
# cells of group 2 repeat those of group 1 and are left out. The reals that
# no fit gives an SE share one row.
lines <- c(sprintf(paste0("Coverage (%%) of nominal 95%% intervals of the reals, %d simulated data sets per case ",
                          "(profile: the first %d), analytic gradient, %.0f s on %d cores. ",
                          "Each cell: coverage (truth below the interval / above it), among the fits that give an interval."),
                   opt$reps, profileReps, elapsed, opt$cores), "",
           "| case | real | truth | printed | given | with a profile limit | Wald alone | profile | given |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|")
for (res in results) {
  labs <- colnames(res$wald)
  if (length(res$case$N) > 1L) labs <- labs[!grepl("^pent\\[.*,g2\\]$", labs)]
  given <- colSums(!is.na(res$wald[, labs, drop = FALSE]))
  isPent <- grepl("^pent\\[", labs) & given > 0
  name <- sprintf("%s (%d fits)", res$case$name, res$fits)
  row <- function(real, truth, printed, nPrinted, nProfiled = "", wald = "", prof = "", nProf = "") {
    lines <<- c(lines, sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |", name, real, truth, printed, nPrinted,
                               nProfiled, wald, prof, nProf))
    name <<- ""
  }
  # The printed intervals; how many of them have a limit from the profile;
  # the Wald intervals of the same fits (all that was printed before).
  for (l in labs[given > 0 & !isPent]) {
    inProf <- l %in% colnames(res$profile)
    row(l, format(signif(res$truth[[l]], 3)), cell(res$wald[, l]), given[[l]],
        sum(res$profiled[, l] %in% TRUE & !is.na(res$wald[, l])), cell(res$waldOnly[, l]),
        if (inProf) cell(res$profile[, l]) else "", if (inProf) sum(!is.na(res$profile[, l])) else "")
  }
  if (any(isPent)) {
    w <- res$wald[, labs[isPent], drop = FALSE]
    each <- vapply(labs[isPent], function(l) 100 * mean(res$wald[, l] == 0L, na.rm = TRUE), 0)
    truth <- range(signif(unlist(res$truth[labs[isPent]]), 3))
    row(sprintf("pent, %d cells", sum(isPent)), paste(format(truth), collapse = "-"),
        sprintf("%s; cells %.1f-%.1f", cell(w), min(each), max(each)), sum(!is.na(w)),
        sum(res$profiled[, labs[isPent]] %in% TRUE & !is.na(w)), cell(res$waldOnly[, labs[isPent]]))
  }
  if (any(given == 0)) row(sprintf("no SE: %s", paste(labs[given == 0], collapse = ", ")), "", "-", 0)
}
cat(lines, sep = "\n")
if (nzchar(opt$out)) writeLines(lines, opt$out)
