# A straightforward evaluation of the model in plain R, written from the
# formula rather than from the library, for small numbers of occasions.
# Occasions are 1-based here. For one class k, an animal that entered at b and
# was last present at d (b <= d) with capture record r has the path term
#
#   pent[b] * prod_{t=b}^{d-1} S[b, t] * (1 - S[b, d] if d < nOcc) *
#   prod_{t=b}^{d} (C[b, t] if r[t] == 1 else 1 - C[b, t])
#
# and the log-likelihood of the superpopulation model is
#
#   lgamma(N+1) - lgamma(N-R+1) - sum lgamma(m+1) + sum m log P(h)
#   + (N - R) log P0.

ref_path <- function(r, b, d, k, pent, S, C, departs = TRUE, withEntry = TRUE) {
  nOcc <- length(r)
  p <- if (withEntry) pent[[b]] else 1
  if (d > b) for (t in b:(d - 1)) p <- p * S[b, t, k]
  if (departs && d < nOcc) p <- p * (1 - S[b, d, k])
  for (t in b:d) p <- p * (if (r[[t]] == 1) C[b, t, k] else 1 - C[b, t, k])
  p
}

# Probability of one history (0/1 integer vector) in a group:
#   "ordinary"   entry b <= first capture, exit d >= last capture
#   "loss"       entry b <= first capture, removed at the last capture l:
#                no survival from l on and no departure factor
#   "left"       as "loss" but the animal left in the interval after l
#   "knownEntry" entry e given, no entry probability, exit d >= l
#   "fixedEntry" entry at the first capture, with its entry probability
ref_hist_prob <- function(r, group, pent, S, C, pclass, entry = NA) {
  nOcc <- length(r)
  caught <- which(r == 1)
  f <- if (length(caught)) min(caught) else nOcc
  l <- if (length(caught)) max(caught) else nOcc
  total <- 0
  for (k in seq_along(pclass)) {
    part <- 0
    if (group == "ordinary") {
      for (b in 1:f) for (d in l:nOcc) part <- part + ref_path(r, b, d, k, pent, S, C)
    } else if (group == "loss") {
      for (b in 1:f) part <- part + ref_path(r, b, l, k, pent, S, C, departs = FALSE)
    } else if (group == "left") {
      for (b in 1:f) part <- part + ref_path(r, b, l, k, pent, S, C)
    } else if (group == "knownEntry") {
      for (d in l:nOcc) part <- part + ref_path(r, entry, d, k, pent, S, C, withEntry = FALSE)
    } else if (group == "fixedEntry") {
      for (d in l:nOcc) part <- part + ref_path(r, f, d, k, pent, S, C)
    }
    total <- total + pclass[[k]] * part
  }
  total
}

ref_unseen <- function(nOcc, pent, S, C, pclass) {
  r <- integer(nOcc)
  total <- 0
  for (k in seq_along(pclass)) {
    for (b in 1:nOcc) for (d in b:nOcc) total <- total + pclass[[k]] * ref_path(r, b, d, k, pent, S, C)
  }
  total
}

# rows: data.frame with ch (0/1 strings), freq (> 0), group (names as in
# ref_hist_prob) and, for knownEntry rows, entry (1-based). Known-entry
# animals are not part of the superpopulation count.
ref_loglik <- function(rows, N, pent, S, C, pclass) {
  nOcc <- nchar(rows$ch[[1]])
  if (length(dim(S)) == 2L) S <- array(S, c(dim(S), 1L))
  if (length(dim(C)) == 2L) C <- array(C, c(dim(C), 1L))
  if (is.null(rows$entry)) rows$entry <- NA
  counted <- rows$group != "knownEntry"
  R <- sum(rows$freq[counted])
  ll <- lgamma(N + 1) - lgamma(N - R + 1) - sum(lgamma(rows$freq[counted] + 1))
  for (i in seq_len(nrow(rows))) {
    r <- as.integer(strsplit(rows$ch[[i]], "")[[1]])
    p <- ref_hist_prob(r, rows$group[[i]], pent, S, C, pclass, rows$entry[[i]])
    ll <- ll + rows$freq[[i]] * log(p)
  }
  ll + (N - R) * log(ref_unseen(nOcc, pent, S, C, pclass))
}

# Entry x exit table of the single-class model: each animal seen spreads over
# the (b, d) cells its history allows, in proportion to the path terms; the
# N - R animals never seen spread like the never-captured paths.
ref_entry_exit <- function(ch, freq, N, pent, S, C) {
  nOcc <- nchar(ch[[1]])
  S <- array(S, c(nOcc - 1L, nOcc - 1L, 1L))
  C <- array(C, c(nOcc, nOcc, 1L))
  tab <- matrix(0, nOcc, nOcc)
  for (i in seq_along(ch)) {
    r <- as.integer(strsplit(ch[[i]], "")[[1]])
    caught <- which(r == 1)
    p <- ref_hist_prob(r, "ordinary", pent, S, C, 1)
    for (b in 1:min(caught)) for (d in max(caught):nOcc) {
      tab[b, d] <- tab[b, d] + freq[[i]] * ref_path(r, b, d, 1L, pent, S, C) / p
    }
  }
  p0 <- ref_unseen(nOcc, pent, S, C, 1)
  zero <- integer(nOcc)
  for (b in 1:nOcc) for (d in b:nOcc) {
    tab[b, d] <- tab[b, d] + (N - sum(freq)) * ref_path(zero, b, d, 1L, pent, S, C) / p0
  }
  tab / N
}

# Random parameters of a model with nOcc occasions and nClass classes, with
# probabilities kept away from 0 and 1. The cells below the diagonal (occasion
# before entry) are filled too: the model never reads them.
random_params <- function(nOcc, nClass) {
  pent <- stats::runif(nOcc, 0.2, 1)
  pclass <- stats::runif(nClass, 0.2, 1)
  list(pent = pent / sum(pent),
       S = array(stats::runif(max(nOcc - 1, 0)^2 * nClass, 0.05, 0.95), c(nOcc - 1, nOcc - 1, nClass)),
       C = array(stats::runif(nOcc^2 * nClass, 0.05, 0.95), c(nOcc, nOcc, nClass)),
       pclass = pclass / sum(pclass))
}

random_histories <- function(n, nOcc) {
  h <- matrix(stats::rbinom(n * nOcc, 1, 0.4), n, nOcc)
  h[rowSums(h) == 0, sample.int(nOcc, 1)] <- 1L
  unique(apply(h, 1, paste, collapse = ""))
}

# Writes lines to a temporary .inp file and returns its path.
inp_file <- function(lines, ext = ".inp") {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  path
}

extdata <- function(name) {
  path <- system.file("extdata", name, package = "cohmix")
  if (!nzchar(path)) stop("bundled file not found: ", name)
  path
}

# Relative agreement, element by element.
expect_rel_equal <- function(object, expected, tol = 1e-12) {
  expect_equal(length(object), length(expected))
  expect_true(all(is.finite(object)) && all(is.finite(expected)))
  worst <- max(abs(object - expected) / abs(expected))
  expect_lte(worst, tol)
}
