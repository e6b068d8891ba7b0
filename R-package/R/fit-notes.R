# Notes on a fit whose numbers hold only on a condition the user should
# know: a capture probability at 1 with N at the number seen, almost no
# animal recaptured, limits that rest on reals held at a boundary. They
# are printed with the fit (print, summary) and kept in `fit$notes`.

# Shares and distances that decide the notes.
.recapture_share_low <- 0.05
.recapture_count_low <- 10L

# The fit with its notes attached (NULL when there is nothing to say).
.with_fit_notes <- function(fit) {
  notes <- c(.note_uncaught(fit), .note_caught_all(fit), .note_few_recaptures(fit), .note_boundary_limits(fit))
  fit$notes <- if (length(notes)) notes else NULL
  fit
}

# p-hat = 1 with N-hat = R: the fit says every animal present was caught
# at an occasion, so nobody can have been missed. With sparse data this
# boundary solution is common (few animals, low capture), and the other
# parameters are then estimated as if capture were certain.
.note_caught_all <- function(fit) {
  tab <- fit$reals
  free <- tab$how %in% c("estimated", "reference")
  pOne <- free & tab$parameter == "p" & tab$estimate > 1 - 1e-6
  Nrows <- which(tab$parameter == "N")
  floor <- .N_offset(fit$design)[tab$group[Nrows]]
  atR <- Nrows[tab$estimate[Nrows] - floor < 1e-3 * pmax(1, floor)]
  if (!any(pOne) || !length(atR)) return(NULL)
  sprintf(paste0("%s estimated at 1 and %s at the number of animals seen: the fit says no animal present was ",
                 "missed. With sparse data this boundary solution is common; the SEs and intervals of the ",
                 "other parameters hold only if capture really was certain, and are then far too narrow"),
          paste(tab$label[pOne], collapse = ", "), paste(tab$label[atR], collapse = ", "))
}

# Survival and capture are told apart by recaptures: with almost none,
# they (and N) rest on very little information.
.note_few_recaptures <- function(fit) {
  counts <- unlist(lapply(fit$data$groups, function(g) lapply(g$kinds, function(k) {
    if (length(k$freq)) rep.int(rowSums(k$hist), k$freq) else integer(0)
  })), use.names = FALSE)
  n <- length(counts)
  again <- sum(counts >= 2L)
  if (!n || (again >= .recapture_count_low && again >= .recapture_share_low * n)) return(NULL)
  sprintf(paste0("only %d of the %d animals seen (%.1f%%) were caught more than once: survival, capture ",
                 "and N rest on very little information"), again, n, 100 * again / n)
}

# The limits of the other reals are computed with the reals on the boundary
# held there (they have no SE of their own).
.note_boundary_limits <- function(fit) {
  tab <- fit$reals
  onBoundary <- tab$note %in% "boundary"
  withLimits <- is.finite(tab$lcl) & is.finite(tab$ucl) & is.na(tab$note)
  if (!any(onBoundary) || !any(withLimits)) return(NULL)
  sprintf("the intervals are conditional on %s on the boundary, held there as known",
          paste(tab$label[onBoundary], collapse = ", "))
}
