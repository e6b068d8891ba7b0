# What the simulation studies in this folder share: their command-line
# options (--reps, --cores, --seed, --out, ...), read the same way by each
# (the value after --name, as a number where the default is one), and the
# coverage table of their replicates.
option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  i <- match(paste0("--", name), args)
  if (is.na(i) || i == length(args)) return(default)
  v <- args[[i + 1L]]
  if (is.numeric(default)) as.numeric(v) else v
}

# The options every study takes, with the study's own defaults: the number
# of data sets of each case (--reps), the cores they run on (--cores; all
# but one unless the study says), the seed they are drawn from (--seed) and
# the file the table is also written to (--out; "" for none).
study_options <- function(reps = 500, cores = max(1L, parallel::detectCores() - 1L)) {
  list(reps = option("reps", reps), cores = option("cores", cores), seed = option("seed", 1), out = option("out", ""))
}

# Runs one_replicate(case, r) for the data sets r = 1 .. opt$reps of every
# case on opt$cores cores (a replicate that gives NULL, a failed fit, is
# left out) and summarises its rows for each value of the columns `by`
# within a case: the truth (its mean where it differs between data sets,
# as the number present of animals of their own survival does), the mean
# estimate and its relative bias, the mean SE and the SD of the estimates
# (where the rows carry an SE), the share in % of the defined limits that
# hold the truth, and the number of fits. Data set r is drawn from its own
# seed, so the table does not depend on the cores.
coverage_table <- function(cases, one_replicate, opt, by) {
  rows <- list()
  for (case in cases) {
    res <- parallel::mclapply(seq_len(opt$reps), function(r) one_replicate(case, r), mc.cores = opt$cores)
    all <- do.call(rbind, Filter(Negate(is.null), res))
    key <- do.call(paste, unname(all[by]))
    for (k in unique(key)) {
      a <- all[key == k, ]
      truth <- mean(a$truth)
      row <- data.frame(case = case$name, a[1L, by, drop = FALSE], truth = truth, mean = mean(a$estimate),
                        bias = mean(a$estimate) / truth - 1, row.names = NULL)
      if (!is.null(a$se)) row <- cbind(row, se = mean(a$se, na.rm = TRUE), sd = stats::sd(a$estimate))
      rows[[length(rows) + 1L]] <- cbind(row, coverage = 100 * mean(a$covered, na.rm = TRUE), fits = nrow(a))
    }
  }
  do.call(rbind, rows)
}
