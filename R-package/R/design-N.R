# N in the design: the scale on which its formula is read across groups,
# the floor of each group's N (the offset of its link log(N - floor)), and
# its place in the likelihood conditional on the animals seen.

# N on its own scale: groups whose N cells have the same model-matrix row
# share one N (by default each group's N is its own real, on log(N - R_g),
# so that a shared formula shares the unseen numbers N - R_g instead).
.shared_N <- function(par) {
  key <- apply(par$X, 1L, paste, collapse = ",")
  par$real <- match(key, unique(key))
  par
}

# The lower bound of each group's N, the offset of its link log(N - floor):
# R_g, the animals seen in the group, or for an N shared between groups the
# largest R among them (N = max R + exp(eta), the same N for each).
.N_floor <- function(par, R) {
  floor <- as.double(R)
  byReal <- tapply(floor[par$index$g], par$real, max)
  as.double(byReal[as.character(par$real)])
}

# The scale on which a design's N formula is read: "unseen" (N - R_g) or "N".
.N_scale_of <- function(design) if (is.null(design$N_scale)) "unseen" else design$N_scale

# The offset of each group's N link (older designs: R).
.N_offset <- function(design) if (is.null(design$Noffset)) as.double(design$R) else design$Noffset

# The floors of N in the order of the tables: each group's, then, with
# several groups, that of the total over groups, their sum.
.N_floors <- function(design) {
  floor <- .N_offset(design)
  c(floor, if (design$nGroup > 1L) sum(floor))
}

# The likelihood conditional on the animals seen has no N: its cells are
# fixed at R + 1, a value the model's arrays carry (the conditional
# likelihood does not depend on it) and the reals never report. With f or
# lambda the entries depend on N through the losses on capture, so that
# the two are refused together.
.conditional_N <- function(par, data, entry) {
  losses <- sum(vapply(data$groups, function(g) sum(.losses_by_occasion(g, data$nOcc)), 0))
  if (entry != "pent" && losses > 0) {
    stop(sprintf(paste0("the conditional likelihood with '%s' needs data without losses on capture ",
                        "(the entries then depend on N); these have %g"), entry, losses), call. = FALSE)
  }
  R <- vapply(data$groups, function(g) g$R, 0L)
  par$fixed <- as.double(R[par$index$g] + 1)
  par$estimated[] <- FALSE
  par$X <- par$X[, 0L, drop = FALSE]
  par$keep <- integer(0)
  par$how <- "conditional"
  par
}

# The CJS likelihood, conditional on each animal's first capture, has no
# entries: pent's cells are fixed at equal shares, a value the model's arrays
# carry (the likelihood does not read it) and the reals never report.
.cjs_entries <- function(par, nOcc) {
  par$fixed <- rep(1 / nOcc, length(par$fixed))
  par$estimated[] <- FALSE
  par$baseline[] <- FALSE
  par$X <- par$X[, 0L, drop = FALSE]
  par$keep <- integer(0)
  par$how <- "cjs"
  par
}
