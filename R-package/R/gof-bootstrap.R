# Parametric bootstrap of a fit: data sets drawn from the fitted model,
# each refitted, give the null distribution of a goodness-of-fit statistic,
# hence a p-value and an overdispersion factor c-hat. Replicates run as
# futures (futures.R), so the same call runs sequentially, on the cores of
# one machine or on a cluster, as the user's future::plan() says; every
# replicate draws from its own L'Ecuyer-CMRG stream, so the results depend
# on the seed only. The statistics of fit, the deviance and Pearson's, are
# defined here, once, for the fit, its model table and its replicates.
#
# A replicate is cheap to refit: the design (model matrices, labels, maps)
# is the fit's, and only what the histories decide is set anew (R, the
# floor of N, the losses by occasion); the simulated animals go straight
# into the five history kinds, pooled as cohmix_data() pools them, so that
# the refit is the one a fit of those data would make, to the bit.

#' Parametric bootstrap goodness of fit and c-hat
#'
#' Simulates `nsim` data sets from a fitted model, refits the model to each,
#' and compares the fit's goodness-of-fit statistic with the statistics of
#' the refits: a data set that fits worse than data drawn from its own fitted
#' model gives a small p-value, and the ratio of the observed statistic to
#' the mean of the bootstrap statistics estimates the overdispersion factor
#' c-hat (White and Burnham 1999).
#'
#' @section Statistics:
#' \describe{
#'   \item{`"deviance"`}{the deviance of the fit, the one of its
#'     [glance()][tidy.cohmix_fit] and of [cohmix_models()] (see Deviance
#'     there): twice the log-likelihood of the saturated model less that of
#'     the fit, the removal factors of the losses on capture included. It
#'     is never negative.}
#'   \item{`"pearson"`}{Pearson's statistic of the seen histories,
#'     conditional on being seen. In group `g`, with `R_g` animals seen, a
#'     distinct seen history `h` with `m(h)` animals has the expected count
#'     `E(h) = R_g P(h) rho(h) / (1 - P0_g)`, with `P(h)` the probability of
#'     the history (of its kind), `rho(h)` the chance of its removals (see
#'     Deviance in [tidy.cohmix_fit()]) and `P0_g` that of never being
#'     caught, all at the fitted parameters, mixture classes summed. Most of
#'     the possible histories are never seen, and with many occasions most
#'     of the seen ones have expected counts far below 1: a history seen
#'     once with `E = 1e-9` would add `1e9` and be the statistic. So the
#'     sparse cells are pooled, in each group: every seen history with
#'     `E(h) < 2` and all the histories not seen form one cell, with the
#'     animals of those seen histories and the expected count `R_g` less
#'     the expected counts of the other histories; while that cell's
#'     expected count is below 2, the history of smallest `E(h)` among the
#'     others joins it. `X2 = sum (m - E)^2 / E` over the cells. The replicates
#'     are scored by the same rule, on their own expected counts. `$cells`
#'     says how many histories kept a cell of their own, how many were
#'     pooled, and the share of the statistic that the pooled ones would
#'     have carried unpooled (printed).}
#' }
#' Only histories of kinds "ordinary" and "loss" occur (see Replicates).
#'
#' @section Replicates:
#' Each replicate draws, in every group, `round(N)` animals from the fitted
#' entry, survival, capture and class probabilities, with the group's
#' observed share of losses on capture at each occasion (see
#' [simulate.cohmix_fit()]), and refits the same model (formulas, classes,
#' intervals, covariates, fixed cells, gradient) by maximum likelihood from
#' the fitted coefficients. A mixture is refitted from that single start.
#' Only the optimum is computed for a refit: no Hessian, no standard errors.
#' The model's design is the fit's, built once: a replicate changes only
#' what its histories decide (the animals seen in each group, the floor of
#' N, the losses on capture). A replicate in which no animal is caught in
#' some group, whose refit fails, or whose log-likelihood or statistic is
#' not finite is dropped and counted in `failures`. The simulated data sets are not kept;
#' [simulate.cohmix_fit()] draws data sets the same way, from the session's
#' random numbers.
#'
#' The simulation knows ordinary animals and losses on capture; data with
#' histories of kind "left", "knownEntry" or "fixedEntry" are refused.
#'
#' A fit of the CJS likelihood is bootstrapped given its releases: each
#' replicate keeps every animal's group and first capture and draws the
#' rest of its history ([simulate.cohmix_fit()]); its statistics are those
#' of the multinomial of each release cohort (group and first capture), a
#' history with expected count `n_f P(h | f)`, `n_f` the animals released at
#' `f`. Its data may hold ordinary histories only, and no individual
#' covariates (they have no saturated model to score against).
#'
#' @section Parallel and distributed runs:
#' The replicates are evaluated as futures (\pkg{future.apply}) on the
#' user's [future::plan()], without changing the call (Bengtsson 2021):
#' sequentially by default; `future::plan(future::multisession, workers =
#' 4)` on four processes of one machine; `future::plan(future::cluster,
#' workers = c("node1", "node2"))` on other machines; a scheduler (Slurm,
#' SGE, PBS, ...) through \pkg{future.batchtools}, e.g.
#' `future::plan(future.batchtools::batchtools_slurm, workers = 20)`. The
#' replicates go out in one share per worker (one job per worker on a
#' scheduler: give it `workers`), each share a single round trip that
#' carries the fit once. A worker loads cohmix from the library this
#' session loaded it from (`library(cohmix, lib.loc = "R-lib")` is enough
#' for a multisession plan); on other machines, from that directory when it
#' exists there, else from their own libraries, which must then hold
#' cohmix. Replicate `i` draws from its own L'Ecuyer-CMRG stream, derived
#' from `seed` and `i`, so the results are the same whatever the plan and
#' the number of workers.
#'
#' Progress is reported through the progressr package, and is silent unless
#' asked for: wrap the call in `progressr::with_progress()`, or set
#' `progressr::handlers(global = TRUE)` once in the session (in a script
#' run by Rscript, also `options(progressr.enable = TRUE)`: by default
#' progressr reports only in interactive sessions).
#'
#' @section Using c-hat:
#' `update(fit, chat = max(1, b$chat))` refits with the variance inflation
#' factor: QAICc uses `logLik / chat` and standard errors are inflated by
#' `sqrt(chat)` (Burnham and Anderson 2002, section 2.6). A c-hat below 1
#' (underdispersion) is not used to shrink them. The component tests of
#' [cohmix_gof()] give another estimate, `$chat`, for the CJS part of the
#' model.
#'
#' @param fit a `cohmix_fit` object.
#' @param nsim number of bootstrap replicates.
#' @param statistic `"deviance"` or `"pearson"` (see Statistics).
#' @param seed one whole number, from which the streams of the replicates are
#'   derived; the session's random numbers are left as they were. `NULL`
#'   draws it from the session's random numbers (so that [set.seed()] before
#'   the call also makes the result reproducible).
#' @return An object of class `cohmix_bootstrap`, a list with
#' \describe{
#'   \item{`statistic`}{`"deviance"` or `"pearson"`.}
#'   \item{`observed`}{the statistic of the fit.}
#'   \item{`values`}{the statistic of every replicate, `NA` for a replicate
#'     that was dropped (length `nsim`, in replicate order).}
#'   \item{`mean`}{the mean of the bootstrap statistics of the replicates
#'     kept.}
#'   \item{`p.value`}{`(1 + #{values >= observed}) / (nsim_ok + 1)`, with
#'     `nsim_ok` the number of replicates kept (`NA` when none was).}
#'   \item{`chat`}{`observed / mean`.}
#'   \item{`nsim`, `failures`}{the number of replicates asked for and the
#'     number dropped.}
#'   \item{`cells`}{the cells of the fit's Pearson statistic: `kept` (seen
#'     histories with a cell of their own), `pooled` (seen histories pooled
#'     with those not seen), `share` (the share of the unpooled statistic
#'     that the pooled cells would carry).}
#'   \item{`replicates`}{a data frame, one row per replicate: `replicate`,
#'     `deviance` and `pearson` (both statistics of the refit), `logLik` of
#'     the refit, `converged` (the optimiser's report), `failure` (`NA`, or
#'     why the replicate was dropped).}
#'   \item{`seed`}{the seed of the streams.}
#' }
#' @references
#' Burnham, K. P. and Anderson, D. R. (2002) *Model Selection and Multimodel
#' Inference: A Practical Information-Theoretic Approach*, 2nd ed. Springer,
#' New York. Section 2.6, information criteria for overdispersed count
#' data (c-hat, QAIC).
#'
#' White, G. C. and Burnham, K. P. (1999) Program MARK: survival estimation
#' from populations of marked animals. *Bird Study* 46 (suppl.), S120--S139.
#'
#' Bengtsson, H. (2021) A unifying framework for parallel and distributed
#' processing in R using futures. *The R Journal* 13(2), 208--227.
#' \doi{10.32614/RJ-2021-048}
#' @seealso [cohmix_gof()] for the component tests; [simulate.cohmix_fit()].
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2),
#'                       group_names = c("male", "female"))
#' fit <- cohmix_fit(birds, gradient = "numeric")
#' b <- cohmix_bootstrap(fit, nsim = 10, seed = 1)
#' b
#' fit2 <- update(fit, chat = max(1, b$chat))
#' \dontrun{
#' # The same numbers on four local processes, with a progress bar:
#' future::plan(future::multisession, workers = 4)
#' progressr::with_progress(b <- cohmix_bootstrap(fit, nsim = 200, seed = 1))
#' # on two other machines (each with R and cohmix):
#' future::plan(future::cluster, workers = c("node1", "node2"))
#' b <- cohmix_bootstrap(fit, nsim = 200, seed = 1)
#' # as 20 jobs of a Slurm scheduler (future.batchtools, with its template):
#' future::plan(future.batchtools::batchtools_slurm, workers = 20)
#' b <- cohmix_bootstrap(fit, nsim = 1000, seed = 1)
#' future::plan(future::sequential)
#' }
#' @export
cohmix_bootstrap <- function(fit, nsim = 200, statistic = c("deviance", "pearson"), seed = NULL) {
  .check_fit(fit)
  cjs <- identical(.likelihood_of(fit$design), "cjs")
  if (!cjs) .check_full_likelihood(fit, "cohmix_bootstrap() (it simulates N animals)")
  if (!is.null(fit$design$rows) && (!cjs || length(fit$design$rows$covariates))) {
    stop(paste0("cohmix_bootstrap() scores the histories against a saturated multinomial, which animals with ",
                "individual covariates (or, under the full likelihood, 'prev') do not have; use cohmix_gof()"),
         call. = FALSE)
  }
  if (cjs && any(fit$data$histories$kind != "ordinary")) {
    stop("the bootstrap of a CJS fit releases every animal: the data of 'fit' may have ordinary histories only",
         call. = FALSE)
  }
  statistic <- .match_choice(statistic, "statistic", c("deviance", "pearson"))
  nsim <- .check_whole(nsim, "nsim")
  other <- setdiff(unique(as.character(fit$data$histories$kind)), .bootstrap_kinds)
  if (length(other)) {
    stop(sprintf(paste0("the bootstrap simulates ordinary histories and losses on capture only; ",
                        "the data of 'fit' have histories of kind %s"),
                 paste(dQuote(other, FALSE), collapse = ", ")), call. = FALSE)
  }
  .check_seed(seed)
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  seed <- as.integer(seed)
  # The futures may move the session's random numbers; they are put back.
  restore <- .saved_random_state()
  on.exit(restore(), add = TRUE)
  design <- fit$design
  model0 <- .fit_model0(fit)
  beta <- unname(fit$coefficients)
  obs <- .fit_statistics(design, fit$data, beta, fit$logLik, .fit_model(fit), model0)
  observed <- obs[[statistic]]
  if (!is.finite(observed)) {
    stop("the statistic of 'fit' is not finite: a seen history has probability 0 at the estimates",
         call. = FALSE)
  }
  # What every replicate needs, sent once per worker. A CJS replicate keeps
  # the fit's releases (its animals' groups, covariates and first captures)
  # and is simulated from the fit itself.
  shared <- list(design = design, designs = if (!cjs) .optimiser_designs(design, fit$data), gradient = fit$gradient,
                 start = beta, cjs = cjs, fit = if (cjs) fit, arrays = if (!cjs) .fit_arrays(design, beta, model0),
                 lossRates = lapply(fit$data$groups, .loss_rates, nOcc = design$nOcc),
                 groupLevels = fit$data$groupLevels)
  runs <- .future_map(seq_len(nsim), ".bootstrap_replicate", shared, progressr::progressor(steps = nsim),
                      .element_seeds(nsim, seed))
  replicates <- data.frame(
    replicate = seq_len(nsim),
    deviance = vapply(runs, `[[`, 0, "deviance"),
    pearson = vapply(runs, `[[`, 0, "pearson"),
    logLik = vapply(runs, `[[`, 0, "logLik"),
    converged = vapply(runs, `[[`, NA, "converged"),
    failure = vapply(runs, `[[`, "", "failure"),
    stringsAsFactors = FALSE)
  values <- replicates[[statistic]]
  ok <- is.na(replicates$failure)
  values[!ok] <- NA_real_
  kept <- values[ok]
  m <- if (length(kept)) mean(kept) else NA_real_
  structure(list(
    statistic = statistic, observed = observed, values = values, mean = m,
    p.value = if (length(kept)) (1 + sum(kept >= observed)) / (length(kept) + 1) else NA_real_,
    chat = observed / m, nsim = nsim, failures = sum(!ok), replicates = replicates, seed = seed,
    cells = obs$cells
  ), class = "cohmix_bootstrap")
}

# One replicate: simulate, refit, score. Runs on a worker, on the
# replicate's own random numbers; never throws, so that one bad replicate
# cannot stop the others: it returns its reason.
.bootstrap_replicate <- function(i, shared) {
  out <- list(deviance = NA_real_, pearson = NA_real_, logLik = NA_real_, converged = NA,
              failure = NA_character_)
  fail <- function(why) utils::modifyList(out, list(failure = why))
  data <- if (shared$cjs) tryCatch(.simulate_cjs(shared$fit), error = conditionMessage) else .simulated_data(shared)
  if (is.character(data)) return(fail(data))
  refit <- tryCatch(.bootstrap_refit(shared, data), error = conditionMessage)
  if (is.character(refit)) return(fail(refit))
  out$logLik <- refit$logLik
  out$converged <- refit$converged
  if (!is.finite(refit$logLik)) return(fail("log-likelihood not finite"))
  s <- .fit_statistics(refit$design, data, refit$beta, refit$logLik, refit$model, refit$model0)
  out$deviance <- s$deviance
  out$pearson <- s$pearson
  if (!is.finite(s$deviance) || !is.finite(s$pearson)) out$failure <- "statistic not finite"
  out
}

# A data set drawn from the fitted model (the arrays of every group at the
# fit's coefficients, the observed shares of losses), as the groups of a
# data object hold it, or the reason why there is none.
.simulated_data <- function(shared) {
  nOcc <- shared$design$nOcc
  groups <- lapply(seq_along(shared$arrays), function(g) {
    arr <- shared$arrays[[g]]
    sim <- .simulate_animals(round(arr$N), arr$entryProb, arr$survival, arr$capture, arr$classProb,
                             shared$lossRates[[g]])
    .simulated_group(sim, shared$groupLevels[[g]], nOcc)
  })
  R <- vapply(groups, `[[`, 0L, "R")
  if (all(R == 0L)) return("a simulated data set has no animal caught")
  if (any(R == 0L)) {
    return(sprintf("a simulated data set has no animal caught in group %s",
                   paste(sQuote(shared$groupLevels[R == 0L], FALSE), collapse = ", ")))
  }
  names(groups) <- shared$groupLevels
  list(nOcc = nOcc, groupLevels = shared$groupLevels, groups = groups)
}

# One group of simulated animals as cohmix_data() makes it of their
# histories: ordinary and lost animals apart, identical histories pooled,
# each kind's histories in the order in which they first occur among the
# animals, the other kinds empty.
.simulated_group <- function(sim, label, nOcc) {
  seen <- which(rowSums(sim$caught) > 0)
  caught <- sim$caught[seen, , drop = FALSE]
  lost <- sim$lost[seen]
  # A history as a number, each occasion a binary digit, exact in a double
  # up to 52 occasions; beyond that as a string.
  key <- if (nOcc <= 52L) drop(caught %*% 2^(seq_len(nOcc) - 1L)) else do.call(paste0, as.data.frame(caught * 1L))
  kinds <- lapply(stats::setNames(history_kinds, history_kinds), function(k) {
    rows <- switch(k, ordinary = which(!lost), loss = which(lost), integer(0))
    first <- rows[!duplicated(key[rows])]
    hist <- caught[first, , drop = FALSE] * 1L
    dimnames(hist) <- NULL
    out <- list(hist = hist, freq = tabulate(match(key[rows], key[first]), length(first)))
    if (k == "knownEntry") out$entry <- integer(0)
    out
  })
  list(label = label, R = length(seen), kinds = kinds)
}

# The maximum-likelihood refit of the fit's model to simulated data, from
# the fit's coefficients: the optimum only, none of the inference of
# cohmix_fit(), by the fit's own optimiser path (fit-optimise.R). The design
# is the fit's with what the histories decide set anew, and so are those of
# the path (`shared$designs`); its model objects, on the new histories and
# on none, come with it.
.bootstrap_refit <- function(shared, data) {
  design <- if (shared$cjs) .design_for_data(shared$design, data) else .design_on_histories(shared$design, data)
  designs <- lapply(shared$designs, function(d) if (!is.null(d)) .design_on_histories(d, data))
  ed <- .engine_data(data)
  m <- .maximise(design, data, ed, shared$gradient, list(shared$start), list(), function(...) NULL,
                 designs = designs)
  beta <- m$beta
  model <- m$objective$model
  if (!is.null(m$work)) {
    beta <- .growth_map(design)$beta(beta, m$model0)
    model <- .model_object(design, ed)
  }
  list(design = design, beta = beta, logLik = -m$objective$value(m$beta), converged = m$best$converged,
       model = model, model0 = .model_object(design))
}

# The design of the fit's model on other data, built anew: a CJS design's
# rows are the histories themselves. The coefficients must be the fit's.
.design_for_data <- function(design, data) {
  # A warning the fit already gave is not repeated for every replicate.
  out <- suppressWarnings(.cohmix_design(data, design$formulas, design$nClass, design$intervals, design$tcov,
                                         design$fixedSpec, .likelihood_of(design), .N_scale_of(design)))
  if (!identical(out$betaNames, design$betaNames)) {
    stop("the simulated data give the model other coefficients than the fit's", call. = FALSE)
  }
  out
}

# A design for other histories of the same animals' groups: what
# .cohmix_design() takes from the histories (the animals seen in each
# group, the floor of N, the losses on capture by occasion) set from
# `data`, everything else kept. The model matrices, fixed cells and labels
# depend on the groups, their covariates and the formulas alone.
.design_on_histories <- function(design, data) {
  R <- vapply(data$groups, function(g) g$R, 0L)
  design$R <- R
  design$Noffset <- .N_floor(design$params$N, R)
  for (g in seq_len(design$nGroup)) {
    design$maps[[g]]$losses <- as.double(.losses_by_occasion(data$groups[[g]], design$nOcc))
  }
  design
}

#' @param x a `cohmix_bootstrap` object.
#' @param digits significant digits.
#' @param ... unused.
#' @rdname cohmix_bootstrap
#' @export
print.cohmix_bootstrap <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  kept <- x$nsim - x$failures
  cat(sprintf("Parametric bootstrap of a cohmix fit: %s, %d replicates", x$statistic, x$nsim))
  cat(if (x$failures) sprintf(" (%d dropped: %d used)\n", x$failures, kept) else "\n")
  spread <- kept > 1L
  v <- c(x$observed, x$mean, if (spread) c(stats::sd(x$values, na.rm = TRUE),
                                           stats::quantile(x$values, c(0.025, 0.975), na.rm = TRUE, names = FALSE)))
  # One format for all the numbers of the line, so that they compare at a glance.
  f <- format(signif(v, digits), digits = digits, trim = TRUE, drop0trailing = TRUE)
  cat(sprintf("observed %s; bootstrap mean %s", f[[1]], f[[2]]))
  if (spread) cat(sprintf(", sd %s, 95%% of values in [%s, %s]", f[[3]], f[[4]], f[[5]]))
  if (x$statistic == "pearson" && !is.null(x$cells)) {
    cl <- x$cells
    histories <- function(n) sprintf("%d seen histor%s", n, if (n == 1L) "y" else "ies")
    cat(sprintf(paste0("\ncells: %s on %s own; %s with expected counts below 2 pooled with those not seen ",
                       "(unpooled, they would carry %s of the statistic)"),
                histories(cl$kept), if (cl$kept == 1L) "its" else "their", histories(cl$pooled),
                .weight_percent(cl$share)))
  }
  cat(sprintf("\np-value %s (share of replicates at least as large, counting the data)\n",
              if (is.na(x$p.value)) "NA" else format(round(x$p.value, 4))))
  cat(sprintf("c-hat %s (observed / bootstrap mean)", if (is.na(x$chat)) "NA" else format(round(x$chat, 3))))
  if (!is.na(x$chat)) {
    # The spread of the replicates' statistics about their mean is that of
    # c-hat itself under the model: a statistic of few cells gives a c-hat
    # that says little.
    if (spread) cat(sprintf(", give or take %s under the model (the replicates' sd / mean)",
                            .weight_percent(stats::sd(x$values, na.rm = TRUE) / x$mean)))
    cat(";\nuse it with update(fit, chat = max(1, c-hat))\n")
  } else cat("\n")
  if (x$failures) {
    why <- table(x$replicates$failure[!is.na(x$replicates$failure)])
    cat("dropped:", paste(sprintf("%s (%d)", names(why), as.integer(why)), collapse = "; "), "\n")
  }
  invisible(x)
}
