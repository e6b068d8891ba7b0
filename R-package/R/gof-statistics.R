# The statistics of a fit to its histories: the deviance against the
# saturated model and Pearson's statistic with its pooled cells.

# Kinds of the histories that the bootstrap simulates and scores.
.bootstrap_kinds <- c("ordinary", "loss")

# Both statistics of a fit at coefficients beta with log-likelihood logLik,
# from the model objects of its design on the data's histories (`model`)
# and on none (`model0`): the deviance, Pearson's statistic and the cells
# of the latter.
.fit_statistics <- function(design, data, beta, logLik, model, model0) {
  p <- .pearson_statistic(design, data, beta, model, model0)
  list(deviance = .deviance_of(logLik, data, design), pearson = p$statistic, cells = p$cells)
}

# The deviance of a fit (glance(), the model table, the bootstrap).
.deviance <- function(fit) .deviance_of(fit$logLik, fit$data, fit$design)

# Why a fit has no deviance (NA where it has one): no saturated model
# bounds its likelihood (.saturated_loglik).
.deviance_reason <- function(data, design) {
  scored <- function(g) {
    n <- vapply(g$kinds[setdiff(history_kinds, .bootstrap_kinds)], function(k) length(k$freq), 0L)
    all(n == 0L)
  }
  if (!all(vapply(data$groups, scored, NA))) {
    return(paste0("the data hold histories of kinds left, knownEntry or fixedEntry, whose probabilities are ",
                  "not cells of one multinomial with the others"))
  }
  if (length(design$rows$covariates)) {
    return(paste0("each animal's probability is its own (individual covariates), so that no multinomial ",
                  "of histories bounds the likelihood"))
  }
  NA_character_
}

# The deviance of log-likelihood logLik on `data`: 2 (log L_sat - log L -
# sum m log rho), with rho(h) the chance of the removals of history h (see
# .removal_log_factors): the library's P(h) of a loss leaves its removal
# out, and with it the model's probabilities of all the possible histories
# no longer sum to one, so that the saturated model (each group a
# multinomial of its R animals over its distinct histories, none unseen)
# was no bound: put back, the probabilities sum to 1 - P0 and the deviance
# is never negative. NA where histories of kinds left, knownEntry or
# fixedEntry are in the data: their probabilities are not cells of one
# multinomial with the others (an ordinary history's probability already
# counts every fate after its last capture and every entry before its
# first).
.deviance_of <- function(logLik, data, design) {
  sat <- .saturated_loglik(data, design)
  if (is.na(sat)) return(NA_real_)
  removal <- sum(vapply(data$groups, function(g) {
    m <- unlist(lapply(g$kinds[.bootstrap_kinds], function(k) as.numeric(k$freq)), use.names = FALSE)
    sum(m * .removal_log_factors(g, data$nOcc))
  }, 0))
  2 * (sat - logLik - removal)
}

# Each group a multinomial of its R animals over its distinct (kind,
# history) cells, every cell at its observed proportion, none unseen: the
# largest value the superpopulation likelihood (with its -sum log m!) can
# take on these counts. Under CJS each release cohort (group and first
# capture) of n_f animals is a multinomial of its own, with no constant, as
# the CJS likelihood has none: sum m log(m / n_f). NA for kinds other than
# ordinary and loss, and for animals with individual covariates, whose
# probabilities are their own: no multinomial of histories bounds them.
.saturated_loglik <- function(data, design) {
  if (!is.na(.deviance_reason(data, design))) return(NA_real_)
  if (identical(.likelihood_of(design), "cjs")) {
    return(sum(vapply(data$groups, function(g) {
      m <- unlist(lapply(g$kinds[.bootstrap_kinds], function(k) as.numeric(k$freq)), use.names = FALSE)
      f <- unlist(lapply(g$kinds[.bootstrap_kinds], function(k) .first_occasion(k$hist)), use.names = FALSE)
      n <- as.numeric(tapply(m, f, sum)[as.character(f)])
      sum(m * log(m / n))
    }, 0)))
  }
  sum(vapply(data$groups, function(g) {
    m <- as.numeric(unlist(lapply(g$kinds, `[[`, "freq"), use.names = FALSE))
    R <- sum(m)
    lfactorial(R) - sum(lfactorial(m)) + sum(m * log(m / R))
  }, 0))
}

# Pearson's statistic of the seen histories, conditional on being seen,
# with the sparse cells pooled (see the help page): per group, the seen
# histories with E >= 2 are cells of their own, the others and the
# histories not seen one cell, which takes the smallest of the others
# while its expected count is below 2. `cells`: the histories kept and
# pooled, and the share of the unpooled statistic (every seen history a
# cell, the unseen ones one) that the pooled cells carry.
.pearson_statistic <- function(design, data, beta, model, model0) {
  beta <- unname(beta)
  parts <- if (identical(.likelihood_of(design), "cjs")) .cjs_cells(design, beta, model) else {
    logP0 <- .unseen_log_probabilities(design, beta, model0)
    lapply(seq_len(design$nGroup), function(g) {
      group <- data$groups[[g]]
      lp <- .seen_log_probabilities(model, beta, g, group)
      m <- lp$freq
      R <- sum(m)
      E <- R * exp(lp$logP + .removal_log_factors(group, data$nOcc) - log(-expm1(logP0[[g]])))
      list(m = m, E = E, rest = max(R - sum(E), 0))
    })
  }
  pooled <- lapply(parts, function(x) .pooled_pearson(x$m, x$E, x$rest))
  total <- function(nm) sum(vapply(pooled, `[[`, 0, nm))
  unpooled <- total("unpooled")
  list(statistic = total("statistic"),
       cells = list(kept = as.integer(total("kept")), pooled = as.integer(total("pooled")),
                    share = if (unpooled > 0) total("inPool") / unpooled else 0))
}

# Pearson's statistic of one multinomial (counts m, expected counts E of
# its seen cells, `rest` the expected count of the cells never seen), the
# cells with E < 2 and those never seen pooled into one, which takes the
# smallest of the others while its expected count is below 2; with the
# statistic every cell its own (`unpooled`) and the part of it the pooled
# cells carry (`inPool`).
.pooled_pearson <- function(m, E, rest) {
  cell <- (m - E)^2 / E
  sparse <- E < 2
  while (sum(E[sparse]) + rest < 2 && !all(sparse)) sparse[which(!sparse)[which.min(E[!sparse])]] <- TRUE
  Epool <- sum(E[sparse]) + rest
  mpool <- sum(m[sparse])
  list(statistic = sum(cell[!sparse]) + if (Epool > 0) (mpool - Epool)^2 / Epool else 0,
       unpooled = sum(cell) + rest, inPool = sum(cell[sparse]) + rest,
       kept = sum(!sparse), pooled = sum(sparse))
}

# Under CJS the multinomials are those of each release cohort (group and
# first capture) of n_f animals: a history h of it has E(h) = n_f P(h | f),
# P(h | f) the rows' summary (log P of each row, one row per history).
.cjs_cells <- function(design, beta, model) {
  R <- design$rows$rows
  m <- as.numeric(R$freq)
  cohort <- paste(R$group, R$first)
  E <- exp(.model_summary(model, beta)$value)
  lapply(split(seq_along(m), factor(cohort, levels = unique(cohort))), function(i) {
    n <- sum(m[i])
    list(m = m[i], E = n * E[i], rest = max(n - n * sum(E[i]), 0))
  })
}

# log P(h) of every distinct seen history of kinds ordinary and loss, in
# that order, with their frequencies: P(h) is the posterior kernel's sum
# over the classes of P_k(h) (class weights included), the probability of
# the history of its kind, from one call of the model for the whole group.
.seen_log_probabilities <- function(model, beta, g, group) {
  post <- .model_posterior(model, beta, g)
  n <- vapply(group$kinds, function(k) length(k$freq), 0L)
  rows <- .posterior_rows(group)[seq_len(sum(n[match(.bootstrap_kinds, history_kinds)]))]
  P <- rowSums(matrix(post$rowClass, ncol = ncol(post$rowClass))[rows, , drop = FALSE])
  freq <- unlist(lapply(group$kinds[.bootstrap_kinds], function(k) as.numeric(k$freq)), use.names = FALSE)
  list(logP = log(P), freq = freq)
}

# log of the chance of each history's removals, in the order of
# .seen_log_probabilities: log(1 - r_t) for each capture after which the
# animal was released, log(r_l) for its removal at its last capture l; r_t
# is the group's observed share of losses among the animals caught at t.
# The removals are part of the design, constants of the likelihood; with
# these factors the probabilities of all the possible histories of the two
# kinds sum to 1 - P0. Without losses they are all 0.
.removal_log_factors <- function(group, nOcc) {
  r <- .loss_rates(group, nOcc)
  unlist(lapply(.bootstrap_kinds, function(k) {
    h <- group$kinds[[k]]$hist
    if (is.null(h) || !nrow(h)) return(numeric(0))
    released <- h == 1L
    out <- numeric(nrow(h))
    if (k == "loss") {
      last <- .last_occasion(h)
      released[cbind(seq_len(nrow(h)), last)] <- FALSE
      out <- log(r[last])
    }
    # Where every animal caught at t was removed (r_t = 1), no history was
    # released at t: the 0 keeps 0 x log(0) out of the product.
    out + drop(released %*% ifelse(r < 1, log1p(-r), 0))
  }))
}
