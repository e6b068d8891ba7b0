# Occasions at which no animal of a group was caught, and the reals whose
# maximum they put at a limit.
#
# An occasion that caught nothing can only lower the capture probability
# there: every history, and the never-seen animals, gain by a smaller p at
# an occasion where nobody was caught, whatever the other parameters are.
# A p that has a direction of the coefficients of its own (p ~ time, with
# its own coefficient at that occasion) therefore has its maximum at 0,
# and the optimiser can only chase it out along a saturating link, where
# the log-likelihood has no curvature, the summary's Jacobian loses rank
# and the optimiser stops short ("singular convergence"). Such a p is fixed
# at 0 in the design: the maximum is the same, reached exactly, and the
# occasion then counts for nothing, as an occasion not sampled.
#
# An animal that enters at an occasion from which every capture
# probability of its group is 0 (the occasions after the last capture, once
# their p are fixed) is never seen. The histories carry no trace of such
# animals: they only add to the number never seen, which the exact
# likelihood dislikes (the binomial factor of the number seen is largest
# when all of N can be caught), so their entry probability also has its
# maximum at 0, and under the Poisson form of the likelihood it is not
# identifiable at all: N would not be either. Where such an entry has a
# direction of its own, it is fixed at 0 too (pent at 0, f at 0, gamma at
# 1). A study padded with occasions that caught nothing then has the
# maximum, K and SEs of the study without them.
#
# A p shared with occasions that caught animals (p ~ 1, p ~ effort) is
# left alone: there the empty occasion is data, evidence of a small p.

# The occasions at which no animal of each group was caught: a logical
# matrix, groups by occasions.
.uncaught_occasions <- function(data) {
  t(vapply(data$groups, function(g) .captures_by_occasion(g) == 0, logical(data$nOcc)))
}

# The value an entry parameter takes where no animal entering could be seen:
# no recruits (f = 0, gamma = 1). lambda = S + f has no fixed value there.
.no_entry_value <- c(pent = 0, f = 0, gamma = 1)

# The estimated cells among `candidate` (a logical over the cells of a
# parameter design) that can be moved to the end of their link while every
# other estimated cell stays where it is. A candidate whose model-matrix
# row has no direction outside the rows held (p ~ Time, p ~ 1: the cell
# moves only with the others) is held too, until none is left that cannot
# move; the rest are fixed when their linear predictors can all fall by 1
# together with the held ones unchanged (a solution d of X_held d = 0,
# X_moved d = -1), else each distinct real among them alone, the other
# candidates held as well.
.cells_moving_alone <- function(par, candidate) {
  E <- candidate & par$estimated
  X <- par$X
  k <- ncol(X)
  if (!any(E) || !k) return(logical(length(E)))
  norm <- sqrt(rowSums(X^2))
  repeat {
    held <- par$estimated & !E
    away <- .complement(.orthonormal(t(X[held, , drop = FALSE]), k), k)
    reach <- if (ncol(away)) sqrt(rowSums((X %*% away)^2)) else numeric(nrow(X))
    stuck <- E & reach <= 1e-8 * norm
    if (!any(stuck)) break
    E <- E & !stuck
    if (!any(E)) return(E)
  }
  moves <- function(move) {
    hold <- par$estimated & !move
    A <- rbind(X[hold, , drop = FALSE], X[move, , drop = FALSE])
    b <- c(numeric(sum(hold)), rep(-1, sum(move)))
    max(abs(qr.resid(qr(A), b))) < 1e-8
  }
  if (moves(E)) return(E)
  out <- logical(length(E))
  for (r in unique(par$real[E])) {
    cells <- par$real == r
    if (all(E[cells]) && moves(cells)) out <- out | cells
  }
  out
}

# For each group and entry occasion, whether an animal entering then can be
# caught at all: some capture cell of its group at that occasion or later
# (for its entry, when capture depends on it) is not fixed at 0.
.catchable_entries <- function(p, G, nOcc) {
  ix <- p$index
  open <- !(p$fixed %in% 0)
  out <- matrix(FALSE, G, nOcc)
  for (g in seq_len(G)) for (b in seq_len(nOcc)) {
    cells <- ix$g == g & ix$t >= b & (is.na(ix$b) | ix$b == b)
    out[g, b] <- any(open[cells])
  }
  out
}

# The cells fixed for the occasions without captures: for p, and for the
# entry parameter (pent, f or gamma), the value of each cell (NA for the
# cells left alone), with `rebuild(nm, values)` making the parameter's
# design again with them. Returns the parameters, and the cells fixed per
# parameter (logical), for the note on the fit.
.fix_uncaught <- function(params, data, entry, rebuild) {
  uncaught <- .uncaught_occasions(data)
  fixedHere <- list()
  p <- params$p
  empty <- uncaught[cbind(p$index$g, p$index$t)]
  move <- .cells_moving_alone(p, empty)
  if (any(move)) {
    params$p <- rebuild("p", ifelse(move, 0, NA_real_))
    fixedHere$p <- move
  }
  if (entry %in% names(.no_entry_value)) {
    par <- params[[entry]]
    catchable <- .catchable_entries(params$p, length(data$groups), data$nOcc)
    # pent's cell t enters at t; f's and gamma's cell t is the interval
    # after t, whose recruits enter at t + 1.
    at <- par$index$t + if (entry == "pent") 0L else 1L
    lost <- !catchable[cbind(par$index$g, at)]
    # The reference cell of a set of shares is where the others are measured
    # from: a set whose reference is lost is left alone.
    if (!is.null(par$set)) lost <- lost & !(par$set %in% par$set[par$baseline & lost])
    move <- .cells_moving_alone(par, lost)
    if (any(move)) {
      params[[entry]] <- rebuild(entry, ifelse(move, .no_entry_value[[entry]], NA_real_))
      fixedHere[[entry]] <- move
    }
  }
  list(params = params, fixed = fixedHere)
}

# The note on a fit whose design fixed cells for occasions without
# captures, naming the occasions (and groups, when there are several).
.note_uncaught <- function(fit) {
  design <- fit$design
  fixed <- design$uncaughtFixed
  if (!length(fixed)) return(NULL)
  where <- function(nm) {
    ix <- design$params[[nm]]$index[fixed[[nm]], , drop = FALSE]
    t <- ix$t + if (nm %in% c("f", "gamma")) 1L else 0L
    occ <- function(tt) {
      tt <- sort(unique(tt))
      sprintf("occasion%s %s", if (length(tt) > 1L) "s" else "", paste(tt, collapse = ", "))
    }
    if (design$nGroup == 1L) return(occ(t))
    parts <- vapply(split(t, ix$g), occ, "")
    paste(sprintf("%s %s", design$groupLevels[as.integer(names(parts))], parts), collapse = "; ")
  }
  out <- character(0)
  if (!is.null(fixed$p)) {
    out <- sprintf(paste0("no animal was caught at %s: p is fixed at 0 there, where its maximum lies, ",
                          "and the occasion counts as not sampled"), where("p"))
  }
  e <- intersect(names(fixed), names(.no_entry_value))
  if (length(e)) {
    out <- c(out, sprintf(paste0("no animal entering at %s could be caught: %s is fixed at %g there ",
                                 "(no entries), where its maximum lies"),
                          where(e), e, .no_entry_value[[e]]))
  }
  out
}
