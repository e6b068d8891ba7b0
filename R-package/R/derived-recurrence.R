# The expected numbers present, entering and caught by the recurrence of the
# superpopulation model, on the units of a derived table.

# Losses on capture at each occasion: the animals of kind "loss" whose last
# capture was there.
.losses_by_occasion <- function(group, nOcc) {
  kk <- group$kinds$loss
  if (!length(kk$freq)) return(numeric(nOcc))
  last <- .last_occasion(kk$hist)
  vapply(seq_len(nOcc), function(t) sum(as.numeric(kk$freq[last == t])), 0)
}

# Animals of the superpopulation (every kind but knownEntry) caught at each
# occasion, per row of the derived tables (.derived_units).
.caught_table <- function(design, data, units) {
  nOcc <- design$nOcc
  per <- lapply(data$groups, .captures_by_occasion, kinds = setdiff(history_kinds, "knownEntry"))
  labels <- units$labels
  data.frame(group = factor(rep(labels, each = nOcc), levels = labels),
             occasion = rep(seq_len(nOcc), length(labels)), caught = .over_units(per, units))
}

# Expected numbers present (nOcc) and entries (nOcc - 1) of one group's
# arrays, by the cohort x class recurrence described at the top.
.expected_recurrence <- function(arr, losses) {
  nOcc <- length(arr$entryProb)
  nClass <- length(arr$classProb)
  start <- arr$N * outer(arr$entryProb, arr$classProb)  # [cohort, class]
  n <- matrix(0, nOcc, nClass)
  n[1L, ] <- start[1L, ]
  present <- numeric(nOcc)
  present[[1]] <- sum(n)
  for (t in seq_len(nOcc - 1L)) {
    b <- seq_len(t)
    cur <- n[b, , drop = FALSE]
    if (losses[[t]] > 0) {
      caught <- cur * matrix(arr$capture[b, t, ], t, nClass)
      share <- if (sum(caught) > 0) caught / sum(caught) else cur / sum(cur)
      cur <- cur - losses[[t]] * share
    }
    n[b, ] <- cur * matrix(arr$survival[b, t, ], t, nClass)
    n[t + 1L, ] <- start[t + 1L, ]
    present[[t + 1L]] <- sum(n)
  }
  list(present = present, births = arr$N * arr$entryProb[-1L])
}

# Layout of the expected vector: per group label, N_t, B_t, lambda_t, N,
# f_t, gamma_{t+1}.
.expected_layout <- function(design, labels) {
  nOcc <- design$nOcc
  one <- function(g) data.frame(
    table = c(rep("expected", nOcc), rep("births", nOcc - 1L), rep("growth", nOcc - 1L), "superpopulation",
              rep("recruitment", nOcc - 1L), rep("seniority", nOcc - 1L)),
    g = g, occasion = c(seq_len(nOcc), seq_len(nOcc - 1L), seq_len(nOcc - 1L), NA_integer_,
                        seq_len(nOcc - 1L), seq_len(nOcc)[-1L]),
    stringsAsFactors = FALSE)
  out <- do.call(rbind, lapply(seq_along(labels), one))
  out$group <- factor(labels[out$g], levels = labels)
  out
}

# The expected quantities at coefficients `beta`, in the layout order (the
# function whose Jacobian gives the SEs), from the arrays of the model on no
# histories (links and model matrices only, no library call), for the rows
# `units` (.derived_units): the numbers of each row's groups are summed,
# and its rates are those of the sums.
.expected_vector <- function(design, losses, beta, model0, units) {
  G <- design$nGroup
  groups <- lapply(seq_len(G), function(g) {
    arr <- .model_arrays(model0, unname(beta), g)
    r <- .expected_recurrence(arr, losses[[g]])
    list(present = r$present, births = r$births, N = arr$N)
  })
  parts <- lapply(units$sets, function(s) {
    if (length(s) == 1L) return(groups[[s]])
    list(present = Reduce(`+`, lapply(groups[s], `[[`, "present")),
         births = Reduce(`+`, lapply(groups[s], `[[`, "births")),
         N = sum(vapply(groups[s], `[[`, 0, "N")))
  })
  unlist(lapply(parts, function(p) {
    nt <- p$present
    rates <- .recruitment_rates(nt, p$births)
    c(nt, p$births, rates$lambda, p$N, rates$f, rates$gamma)
  }), use.names = FALSE)
}
