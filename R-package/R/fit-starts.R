# Starting values. Every start is first written as real values of all cells
# and then turned into coefficients by least squares on the link scale, so
# that one routine serves any formula.

# Coefficients whose linear predictors come closest (least squares on the
# link scale) to the real values `reals`; cells the design cannot reproduce
# are projected.
.beta_for_reals <- function(design, reals, beta = numeric(design$npar)) {
  for (nm in .design_parameters(design)) {
    par <- design$params[[nm]]
    if (!length(par$beta)) next
    v <- reals[[nm]]
    est <- par$estimated
    # The offset of each cell's link: the reference share of its set, or
    # the floor of N.
    offset <- if (.multinomial(par)) v[par$baseline][match(par$set, par$set[par$baseline])] else
      if (nm == "N") .N_offset(design)[par$index$g] else 0
    target <- .links[[par$link]]$inside(v[est], if (length(offset) > 1L) offset[est] else offset)
    X <- par$X[est, , drop = FALSE]
    b <- qr.coef(qr(X), target)
    b[is.na(b)] <- 0
    beta[par$beta] <- b
  }
  beta
}

# Summaries of the histories that suggest a capture and a survival
# probability: capture from the captures between first and last capture
# (where the animal is known to be present), survival from the share of
# animals seen again, set against its value under constant survival.
.heuristic_probabilities <- function(data) {
  hist <- do.call(rbind, lapply(data$groups, function(g) do.call(rbind, lapply(g$kinds, `[[`, "hist"))))
  w <- unlist(lapply(data$groups, function(g) lapply(g$kinds, `[[`, "freq")), use.names = FALSE)
  nOcc <- data$nOcc
  f <- .first_occasion(hist)
  l <- .last_occasion(hist)
  span <- l - f
  p0 <- if (sum(w * span) > 0) sum(w * (rowSums(hist) - 1)) / sum(w * span) else 0.3
  p0 <- min(max(p0, 0.05), 0.95)
  rel <- f < nOcc
  phi0 <- 0.6
  if (any(rel)) {
    again <- sum(w[rel] * (l[rel] > f[rel])) / sum(w[rel])
    left <- nOcc - f[rel]
    share <- function(phi) {
      q <- phi * (1 - p0)
      sum(w[rel] * phi * p0 * (1 - q^left) / (1 - q)) / sum(w[rel])
    }
    phi0 <- if (again <= share(0.05)) 0.1 else if (again >= share(0.98)) 0.95 else
      stats::uniroot(function(phi) share(phi) - again, c(0.05, 0.98))$root
  }
  list(p = p0, phi = phi0)
}

# The start of a one-class fit: the heuristic probabilities everywhere,
# entries in proportion to the first captures of each group, and N from the
# probability of never being caught at those values (from the model on no
# histories, model0).
.start_values <- function(design, data, model0) {
  h <- .heuristic_probabilities(data)
  P <- design$params
  entry <- .design_parameters(design)[[3]]
  reals <- list(Phi = rep(h$phi, nrow(P$Phi$dd)), p = rep(h$p, nrow(P$p$dd)),
                N = design$R + 1, pi = rep(1 / design$nClass, nrow(P$pi$dd)))
  reals[[entry]] <- numeric(nrow(P[[entry]]$dd))
  for (g in seq_len(design$nGroup)) {
    hist <- do.call(rbind, lapply(data$groups[[g]]$kinds, `[[`, "hist"))
    w <- unlist(lapply(data$groups[[g]]$kinds, `[[`, "freq"))
    firsts <- as.numeric(tapply(w, factor(.first_occasion(hist), levels = seq_len(design$nOcc)), sum))
    firsts[is.na(firsts)] <- 0
    cells <- which(P[[entry]]$index$g == g)
    if (entry == "pent") {
      fixedHere <- P$pent$fixed[cells]
      share <- (firsts + 0.5) * is.na(fixedHere)
      reals$pent[cells] <- ifelse(is.na(fixedHere), share / sum(share) * (1 - sum(fixedHere, na.rm = TRUE)),
                                  fixedHere)
    } else {
      reals[[entry]][cells] <- .start_rates(entry, firsts, h$phi^design$intervals)
    }
  }
  beta <- .beta_for_reals(design, reals)
  # N - R from R P0 / (1 - P0), P0 at the start values.
  p0 <- pmin(pmax(exp(.unseen_log_probabilities(design, beta, model0)), 1e-6), 1 - 1e-6)
  for (g in seq_len(design$nGroup)) {
    reals$N[[g]] <- .N_offset(design)[[g]] + max(design$R[[g]] * p0[[g]] / (1 - p0[[g]]), 1)
  }
  .beta_for_reals(design, reals)
}

# Start values of f, lambda or gamma: the recruitment the first captures
# suggest (entries in proportion to them, as pent's start), kept inside the
# model (f >= 0.02, lambda >= S + 0.02, gamma = S / (S + f)), and 0 over an
# interval of length 0.
.start_rates <- function(entry, firsts, S) {
  share <- (firsts + 0.5) / sum(firsts + 0.5)
  f <- pmax(.pent_to_rates(share, S)$f, 0.02)
  switch(entry, f = f, lambda = S + f, gamma = S / (S + f))
}

# log P0 of every group at beta, the probability of never being caught
# (mixture classes summed): the model on no histories gives N log P0, the
# log-likelihood of no animal seen. The one way the package obtains P0.
.unseen_log_probabilities <- function(design, beta, model0) {
  L0 <- .model_groups(model0, beta)$value
  N <- vapply(seq_len(design$nGroup), function(g) .model_arrays(model0, beta, g)$N, 0)
  L0 / N
}

# A formula without its terms that involve `class`.
.drop_class_terms <- function(f) {
  tt <- stats::terms(f)
  labels <- attr(tt, "term.labels")
  keep <- labels[!vapply(labels, function(l) "class" %in% all.vars(str2lang(l)), NA)]
  if (!length(keep)) return(if (attr(tt, "intercept") == 1L) ~1 else ~ -1)
  stats::reformulate(keep, intercept = attr(tt, "intercept") == 1L)
}

# Starts of a mixture, all centred on the one-class fit of the same model
# without its class terms: first that fit itself with identical classes (its
# log-likelihood equals the one-class maximum, so the mixture never ends
# below it), then classes spread apart on the logit scale of the parameters
# whose formula uses class, then random spreads.
.mixture_starts <- function(design, data, ed, gradient, n_starts, seed, control, say) {
  nClass <- design$nClass
  one <- .cohmix_design(data, lapply(design$formulas, .drop_class_terms), 1L, design$intervals,
                        design$tcov, .drop_class_fixed(design$fixedSpec), .likelihood_of(design),
                        .N_scale_of(design))
  oneObjective <- .objective(.model_object(one, ed), gradient)
  run <- .optimise(oneObjective, .start_values(one, data, .model_object(one)), control, say, one)
  say(sprintf("one-class fit for the mixture starts: logLik %.4f", -run$value))
  oneReals <- .model_reals(oneObjective$model, run$par)
  P <- design$params
  entry <- .design_parameters(design)[[3]]
  centre <- list(N = oneReals$N, pi = rep(1 / nClass, nrow(P$pi$dd)))
  centre[[entry]] <- oneReals[[entry]]
  for (nm in c("Phi", "p")) {
    ix <- P[[nm]]$index
    ox <- one$params[[nm]]$index
    key <- function(i) paste(i$g, if (anyNA(i$b)) "" else i$b, i$t)
    centre[[nm]] <- oneReals[[nm]][match(key(ix), key(ox))]
  }
  usesClass <- vapply(c(Phi = "Phi", p = "p"), function(nm) "class" %in% all.vars(design$formulas[[nm]]), NA)
  spread <- function(d, weights, jitter = 0) {
    r <- centre
    off <- seq(-d, d, length.out = nClass)
    for (nm in c("Phi", "p")) {
      if (!usesClass[[nm]]) next
      k <- P[[nm]]$index$k
      scale <- if (nm == "Phi") 0.5 else 1
      link <- .report_link(nm)
      r[[nm]] <- link$linkinv(link$inside(r[[nm]]) + scale * off[k] + jitter)
    }
    r$pi <- weights[P$pi$index$k]
    # Classes with lower capture hide more unseen animals.
    r$N <- design$R + (r$N - design$R) * exp(0.2 * d)
    r
  }
  starts <- list(.beta_for_reals(design, centre))
  planned <- list(list(1, rep(1 / nClass, nClass)), list(2, rep(1 / nClass, nClass)),
                  list(1.5, c(0.7, rep(0.3 / (nClass - 1L), nClass - 1L))),
                  list(1.5, c(rep(0.3 / (nClass - 1L), nClass - 1L), 0.7)))
  for (s in planned) {
    if (length(starts) >= n_starts) break
    starts[[length(starts) + 1L]] <- .beta_for_reals(design, spread(s[[1]], s[[2]]))
  }
  if (length(starts) < n_starts) {
    restore <- .local_seed(seed)
    on.exit(restore(), add = TRUE)
    while (length(starts) < n_starts) {
      w <- stats::rgamma(nClass, 2)
      starts[[length(starts) + 1L]] <-
        .beta_for_reals(design, spread(stats::runif(1, 0.5, 3), w / sum(w), stats::rnorm(1, sd = 0.2)))
    }
  }
  # The one-class fit's evaluations count in the mixture fit's.
  attr(starts, "evaluations") <- .model_evaluations(oneObjective$model)
  starts
}

# Fixed rows that match on class have no cell in the one-class model.
.drop_class_fixed <- function(fixed) {
  if (is.null(fixed)) return(NULL)
  out <- lapply(fixed, function(f) if ("class" %in% names(f)) NULL else f)
  out[!vapply(out, is.null, NA)]
}

# Seeds a local stream of random numbers and returns the function that puts
# the caller's stream back, so that a seeded fit or simulation leaves the
# session's random numbers as they were. Call the result on exit.
.local_seed <- function(seed) {
  restore <- .saved_random_state()
  # R's default generators, whatever the session uses (a future's worker
  # runs on L'Ecuyer-CMRG): the same seed draws the same numbers, and a fit
  # gives the same numbers, everywhere.
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  restore
}

# The function that puts the session's random numbers (the stream and the
# generator's kind) back as they are now.
.saved_random_state <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  function() {
    if (had) {
      # The saved .Random.seed carries the generator's kind.
      assign(".Random.seed", old, envir = env)
    } else {
      # Nothing to put back but the kind, which the bootstrap's futures switch
      # to L'Ecuyer-CMRG: left so, every later set.seed() would draw other
      # numbers.
      suppressWarnings(RNGkind(kind[[1]], kind[[2]], kind[[3]]))
      if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    }
  }
}
