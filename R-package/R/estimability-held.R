# What the covariance of an estimability analysis holds, in coordinates that
# are the same however the entries are written: the confounded ridges at the
# optimum, the reals on the boundary, a fit maximised in another writing,
# and each coefficient's note.

# The confounded directions at the optimum (Nul) clear of the directions
# Bd along which the reals on the boundary run off. A link saturated there
# to the last digit (a share of e^-130) leaves the summary's Jacobian a
# column of nil: its direction then takes a place in the null space, and a
# ridge of the model drops out of it (under pent, B_1's with p[2] at 1,
# which the same model written as f keeps, its rate there being saturated
# less far), so that a coordinate along that ridge would go unheld. Where
# Nul holds fewer than n - K directions clear of Bd, the ridges are taken
# again as the null space of the Jacobian on the directions that leave the
# reals on the boundary where they are, of the structural dimension n - K
# at least.
.ridges_off_boundary <- function(Nul, Bd, Jopt, K, n) {
  if (!ncol(Nul) || !ncol(Bd) || is.null(Jopt) || !all(is.finite(Jopt))) return(Nul)
  Q <- .orthonormal(Bd, n)
  clear <- svd(Nul - Q %*% crossprod(Q, Nul), nu = 0L, nv = 0L)$d
  if (sum(clear > 0.5) >= n - K) return(Nul)
  C <- .complement(Q, n)
  JC <- Jopt %*% C
  m <- ncol(C)
  rank <- min(m - (n - K), sum(.scaled_singular_values(JC, m) > .rank_tolerance))
  C %*% .null_space(JC, max(rank, 0L))
}

# B_1 on the boundary under f, gamma or lambda maximised as pent
# (`equivalent`): B_1, the animals present at the first occasion, has no
# real of its own there (f[1] = B_2 / B_1 runs off to infinity as it goes
# to 0, a limit no link of the rates reaches), yet at B_1 = 0 the model is
# at the same limit as pent[1] at 0 in pent's writing. It is tested there,
# on pent[1], unless a confounded set takes it in (as pent's own analysis
# tests pent[1]). Returns, over the groups where it is at 0, the
# directions along which B_1 alone runs off in the fit's coefficients (the
# other natural coordinates held) and the normals of the share B_1 / N
# held, as pent's own link of pent[1] is.
.first_entry_boundary <- function(equivalent, design, model, beta, sets) {
  n <- length(beta)
  none <- list(directions = matrix(0, n, 0L), normals = matrix(0, n, 0L))
  entry <- .design_parameters(design)[[3]]
  if (is.null(equivalent) || entry == "pent") return(none)
  nc <- .natural_coordinates(design, model)
  rows <- which(nc$rows$parameter == entry & is.na(nc$rows$cell))
  rows <- setdiff(rows, unlist(sets$coords))
  if (!length(rows)) return(none)
  eqIndex <- .real_index(equivalent$design)
  lc <- .link_coordinates(equivalent$design, eqIndex)
  at <- match(paste("entry", nc$rows$group[rows], 1L), .real_keys(equivalent$design, eqIndex)[lc$rows])
  rows <- rows[!is.na(at)]
  at <- at[!is.na(at)]
  if (!length(rows)) return(none)
  G <- lc$gradient(equivalent$beta)
  there <- .boundary_test(equivalent$objective, equivalent$beta, G, .link_directions(G), at)
  rows <- rows[there$boundary[at]]
  Gn <- nc$gradient(beta)
  if (!length(rows) || !all(is.finite(Gn))) return(none)
  Dn <- .link_directions(Gn)
  moves <- vapply(rows, function(r) sum(Gn[r, ] * Dn[, r]), 0)
  rows <- rows[moves >= 0.5]
  if (!length(rows)) return(none)
  shares <- .natural_coordinates(design, model, shares = TRUE)
  held <- match(paste(nc$rows$group[rows], 1L), paste(shares$rows$group, shares$rows$occasion))
  list(directions = sweep(Dn[, rows, drop = FALSE], 2L, moves[moves >= 0.5], "/"),
       normals = t(shares$gradient(beta, held)))
}

# The confounded ridges among the null directions Nul of the summary's
# Jacobian at the optimum. Where reals sit at a limit there the Jacobian
# loses more rank than the model's structure: their saturated links (the
# directions Bd along which they run off) join its null space. Those are
# held as the reals on the boundary are; the ridges are what is left of Nul
# once they are taken out, at most n - K directions. Holding a member's
# coordinate for each of the extra directions as well would be an arbitrary
# choice among near-flat ones, and the SEs of reals next to a saturated one
# would follow it (4% on the voles' Phi(~time) p(~time) between two
# optimisers' paths 1e-7 apart).
.ridge_directions <- function(Nul, Bd, K, n) {
  if (!ncol(Nul) || !ncol(Bd) || ncol(Nul) <= n - K) return(Nul)
  Q <- .orthonormal(Bd, n)
  R <- Nul - Q %*% crossprod(Q, Nul)
  sv <- svd(R, nu = ncol(R), nv = 0L)
  keep <- seq_len(min(n - K, sum(sv$d > 0.5)))
  sv$u[, keep, drop = FALSE]
}

# The confounded directions Nul at the optimum held as the reals on the
# boundary are: by level sets of natural coordinates (the logit of Phi and
# p, the log of the expected numbers entering), the same functions of the
# model however the entries are written. The exact likelihood is not
# quite flat along a confounded ridge (the binomial count of the animals
# seen tilts it towards its smallest N), so that the SEs of the other
# reals depend on what is held along it. The tilt takes the maximum to
# the ridge's end, where a member reaches its limit (p[T] at 1 for the
# ridge of Phi[T-1] with p[T]): that member is held there, and the others
# move with the data, as they do in the profile likelihood. So the
# coordinates held are the sets' members at their limit (beyond 6 units
# from 0 on the logit, an expected number of entrants below e^-6), then
# the others, each in the order of the reals table and taken where it
# moves along a direction of Nul the ones before it leave free. Returns
# their gradients at beta, one column each, with Nul's directions that no
# member moves along.
.ridge_normals <- function(design, model, sets, Nul, beta) {
  n <- length(beta)
  k <- ncol(Nul)
  members <- sort(unique(unlist(sets$coords)))
  if (!k || !length(members)) return(Nul)
  nc <- .natural_coordinates(design, model)
  value <- nc$value(beta, members)
  atLimit <- ifelse(nc$rows$parameter[members] %in% c("Phi", "p"), abs(value) > 6, value < -6)
  members <- members[order(!atLimit)]
  Gm <- nc$gradient(beta, members)
  P <- Gm %*% Nul
  P <- P / pmax(sqrt(rowSums(P^2)), 1e-300)
  chosen <- integer(0)
  for (i in seq_along(members)) {
    if (length(chosen) == k) break
    if (!all(is.finite(Gm[i, ])) || sum(P[i, ]^2) < .null_share^2) next
    d <- svd(P[c(chosen, i), , drop = FALSE], nu = 0L, nv = 0L)$d
    if (min(d) > 1e-6) chosen <- c(chosen, i)
  }
  out <- t(Gm[chosen, , drop = FALSE])
  if (length(chosen) < k) {
    # Directions of Nul that no member's coordinate moves along: held as
    # they are.
    left <- .complement(.orthonormal(t(P[chosen, , drop = FALSE]), k), k)
    out <- cbind(out, Nul %*% left)
  }
  out
}

# The boundary test of a fit maximised in another writing of its model
# (`equivalent`, rates with a coefficient per cell maximised as pent):
# made there, on the reals that the tested ones (`test`, on the rows
# `rowsFree` of the reals index) correspond to, Phi and p by their cells,
# an entry by the group and occasion of the animals it writes (f[t] and
# gamma[t+1] as pent[t+1]), N by its group. "The other reals held" then
# means the same thing however the entries are written: pent's, which are
# the expected numbers of animals entering. (Held at f's, moving a
# survival moves the entries after it; a real that the likelihood barely
# informs, f[1] = 0.02 with an SE of 26 on its log, was on the boundary
# written as f and inside written as pent.) The directions stay the fit's.
.equivalent_boundary <- function(equivalent, design, index, rowsFree, test) {
  eqDesign <- equivalent$design
  eqIndex <- .real_index(eqDesign)
  ours <- .real_keys(design, index)[rowsFree]
  lc <- .link_coordinates(eqDesign, eqIndex)
  theirs <- .real_keys(eqDesign, eqIndex)[lc$rows]
  at <- match(ours, theirs)
  candidates <- which(!is.na(at) & test$tested)
  if (!length(candidates)) return(test)
  G <- lc$gradient(equivalent$beta)
  there <- .boundary_test(equivalent$objective, equivalent$beta, G, .link_directions(G), at[candidates])
  test$boundary[candidates] <- there$boundary[at[candidates]]
  test$side[candidates] <- there$side[at[candidates]]
  test
}

# A key of each row of the reals index that names it alike in every
# writing of the entries, as .coordinate_keys names the natural
# coordinates: Phi and p by their cell, an entry by the group and occasion
# of the animals it writes (f[t] and gamma[t+1] as pent[t+1]).
.real_keys <- function(design, index) {
  entry <- .design_parameters(design)[[3]]
  out <- paste(index$parameter, index$cell)
  rows <- index$parameter == entry
  par <- design$params[[entry]]
  cell <- index$cell[rows]
  out[rows] <- paste("entry", par$index$g[cell], par$index$t[cell] + if (entry == "pent") 0L else 1L)
  out
}

# The direction of each real on the boundary (positions `which` among the
# rows `rowsFree` of the reals index) that moves its natural coordinate
# alone, the others held (the logit of Phi and p, the log of the expected
# numbers entering); `Bd`'s column where it has none.
.natural_directions <- function(design, model, index, rowsFree, beta, which, Bd) {
  nc <- .natural_coordinates(design, model)
  Gn <- nc$gradient(beta)
  if (!all(is.finite(Gn))) return(Bd)
  Dn <- .link_directions(Gn)
  at <- match(.real_keys(design, index)[rowsFree[which]], .coordinate_keys(nc$rows, design))
  for (k in which(!is.na(at))) {
    d <- Dn[, at[[k]]]
    moves <- sum(Gn[at[[k]], ] * d)
    if (is.finite(moves) && moves >= 0.5) Bd[, k] <- d / moves
  }
  Bd
}

# The normals (one column each) of the coordinates of the reals on the
# boundary (`boundary`, over the link coordinates `lc`, gradients G at
# beta): the SEs of the others are those with these held. A rate at the
# limit where no animal enters over its interval (f at 0, gamma at 1) is
# held on the share of the entries it writes, pent_{t+1}, the same function
# of the model as pent's own; every other real on its own link.
.boundary_normals <- function(design, model, index, lc, G, beta, boundary) {
  rows <- which(boundary)
  out <- t(G[rows, , drop = FALSE])
  entry <- .design_parameters(design)[[3]]
  if (!length(rows) || !entry %in% c("f", "gamma")) return(out)
  real <- lc$rows[rows]
  eta <- lc$value(beta)[rows]
  noEntries <- index$parameter[real] == entry & (if (entry == "f") eta < 0 else eta > 0)
  if (!any(noEntries)) return(out)
  shares <- .natural_coordinates(design, model, shares = TRUE)
  par <- design$params[[entry]]
  cell <- index$cell[real[noEntries]]
  at <- match(paste(par$index$g[cell], par$index$t[cell] + 1L), paste(shares$rows$group, shares$rows$occasion))
  out[, noEntries] <- t(shares$gradient(beta, at))
  out
}

# Each coefficient's note: "confounded" where it moves along the
# structural null space, "boundary" where it moves along the flat
# directions only.
.coefficient_notes <- function(NulS, flat, names) {
  unit <- diag(length(names))
  inNull <- .share_in(unit, NulS) > .null_share
  outOpt <- .share_in(unit, flat) > .null_share & !inNull
  data.frame(estimable = !inNull & !outOpt,
             note = ifelse(inNull, "confounded", ifelse(outOpt, "boundary", NA_character_)),
             row.names = names, stringsAsFactors = FALSE)
}
