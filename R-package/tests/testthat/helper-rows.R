# Animals with individual covariates and trap dependence, and their
# likelihoods in plain R from the model's definition (one animal at a time,
# sums over every entry and exit occasion), for the tests of the model of
# rows (src/model/rows.h).

# N animals over nOcc occasions: mass ~ N(0, 1) and a time-varying `tv`
# (columns tv1 .. tvT); entry at b with probability pent[b]; survival
# plogis(phi0 + phiMass mass) per interval; capture plogis(p0 + pPrev prev +
# pTv tv_t), prev = caught at the occasion before. The animals never caught
# are dropped.
.sim_animals <- function(N, nOcc, pent, phi0, phiMass, p0, pPrev, pTv, seed) {
  set.seed(seed)
  mass <- stats::rnorm(N)
  tv <- matrix(round(stats::rnorm(N * nOcc), 2), N, nOcc)
  ch <- matrix(0L, N, nOcc)
  for (i in seq_len(N)) {
    b <- sample.int(nOcc, 1L, prob = pent)
    alive <- TRUE
    prev <- 0
    for (t in b:nOcc) {
      if (!alive) break
      caught <- stats::runif(1) < stats::plogis(p0 + pPrev * prev + pTv * tv[i, t])
      ch[i, t] <- as.integer(caught)
      prev <- as.numeric(caught)
      if (t < nOcc) alive <- stats::runif(1) < stats::plogis(phi0 + phiMass * mass[i])
    }
  }
  seen <- rowSums(ch) > 0
  out <- data.frame(ch = apply(ch[seen, , drop = FALSE], 1L, paste, collapse = ""), mass = round(mass[seen], 2),
                    stringsAsFactors = FALSE)
  tvs <- tv[seen, , drop = FALSE]
  for (t in seq_len(nOcc)) out[[paste0("tv", t)]] <- tvs[, t]
  out
}

# Probability of history r (0/1) with survival S[t] over interval t, capture
# C(t, prev) and entries pent, by the double sum over entry b <= f and exit
# d >= l; cjs: given the first capture (b = f, no capture term at f). The
# kind: "loss" (removed at l: d = l, no departure), "left" (d = l),
# "knownEntry" (b = entry, no entry probability), "fixedEntry" (b = f).
.ref_animal <- function(r, S, C, pent, cjs = FALSE, kind = "ordinary", entry = NA) {
  T <- length(r)
  f <- min(which(r == 1))
  l <- max(which(r == 1))
  prevOf <- function(t) if (t > 1) r[[t - 1]] else 0
  path <- function(b, d) {
    v <- if (cjs || kind == "knownEntry") 1 else pent[[b]]
    if (d > b) for (t in b:(d - 1)) v <- v * S[[t]]
    if (d < T && kind != "loss") v <- v * (1 - S[[d]])
    for (t in b:d) {
      if (cjs && t == f) next
      ct <- C(t, prevOf(t))
      v <- v * (if (r[[t]] == 1) ct else 1 - ct)
    }
    v
  }
  entries <- if (cjs || kind == "fixedEntry") f else if (kind == "knownEntry") entry else seq_len(f)
  exits <- if (kind %in% c("loss", "left")) l else l:T
  total <- 0
  for (b in entries) for (d in exits) total <- total + path(b, d)
  total
}

# P0 of an animal with survival S and capture C(t, 0).
.ref_unseen <- function(T, S, C, pent) {
  total <- 0
  for (b in seq_len(T)) for (d in b:T) {
    v <- pent[[b]]
    if (d > b) for (t in b:(d - 1)) v <- v * S[[t]]
    if (d < T) v <- v * (1 - S[[d]])
    for (t in b:d) v <- v * (1 - C(t, 0))
    total <- total + v
  }
  total
}

# The log-likelihood of animals `x` (.sim_animals) under `likelihood`, with
# survival phi(i, t) and capture p(i, t, prev) of animal i, entries pent and
# (full) N: CJS sum log P(h | f); conditional sum log(P / (1 - P0)) + log R!
# - sum log m!; full log N! - log (N - R)! - sum log m! + sum log P + (N - R)
# log P0, P0 of an animal never caught (covariates of none: animal 1's).
# `x$kind` (default all "ordinary") and `x$entry` give the history kinds;
# a known entry is not counted among the animals seen, nor divided by
# 1 - P0.
.ref_rows_loglik <- function(x, likelihood, phi, p, pent = NULL, N = NULL) {
  H <- do.call(rbind, lapply(strsplit(x$ch, ""), as.integer))
  T <- ncol(H)
  kind <- if (is.null(x$kind)) rep("ordinary", nrow(H)) else x$kind
  m <- table(paste(x$ch, kind, if (is.null(x$entry)) "" else x$entry))
  constant <- -sum(lgamma(as.numeric(m) + 1))
  R <- sum(kind != "knownEntry")
  total <- 0
  for (i in seq_len(nrow(H))) {
    S <- vapply(seq_len(T - 1L), function(t) phi(i, t), 0)
    C <- function(t, prev) p(i, t, prev)
    P <- .ref_animal(H[i, ], S, C, pent, cjs = likelihood == "cjs", kind = kind[[i]], entry = x$entry[[i]])
    total <- total + log(P)
    if (likelihood == "conditional" && kind[[i]] != "knownEntry") total <- total - log(1 - .ref_unseen(T, S, C, pent))
  }
  if (likelihood == "conditional") return(total + lgamma(R + 1) + constant)
  if (likelihood == "cjs") return(total)
  S <- vapply(seq_len(T - 1L), function(t) phi(1L, t), 0)
  P0 <- .ref_unseen(T, S, function(t, prev) p(1L, t, prev), pent)
  total + lgamma(N + 1) - lgamma(N - R + 1) + constant + (N - R) * log(P0)
}
