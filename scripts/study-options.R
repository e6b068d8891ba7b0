# The command-line options of the simulation studies in this folder
# (--reps, --cores, --seed, --out, ...), read the same way by each: the
# value after --name, as a number where the default is one.
option <- function(name, default) {
  args <- commandArgs(trailingOnly = TRUE)
  i <- match(paste0("--", name), args)
  if (is.na(i) || i == length(args)) return(default)
  v <- args[[i + 1L]]
  if (is.numeric(default)) as.numeric(v) else v
}
