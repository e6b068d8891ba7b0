# Parametric bootstrap of a fit: data sets drawn from the fitted model,
# each refitted, give the null distribution of a goodness-of-fit statistic,
# hence a p-value and an overdispersion factor c-hat. Replicates run as
# futures, so the same call runs sequentially, on the cores of one machine
# or on a cluster, as the user's future::plan() says; every replicate draws
# from its own L'Ecuyer-CMRG stream, so the results depend on the seed only.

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
#' Both statistics are those of the multinomial of the seen histories,
#' conditional on being seen. In group `g`, with `R_g` animals seen, a
#' distinct seen history `h` with `m(h)` animals has expected count
#' `E(h) = R_g P(h) / (1 - P0_g)`, where `P0_g` is the probability that an
#' animal of the group is never caught and `P(h)` the probability of
#' showing `h`, both at the fitted parameters, mixture classes summed. `P(h)`
#' is the library's probability of the history (of its kind: for an animal
#' lost on capture, that of its captures up to its removal), times the
#' chances of the removals: the removals are part of the design, an animal
#' caught at occasion `t` being removed with the group's observed share
#' `r_t` of losses among the animals caught at `t`, so a history has the
#' factor `1 - r_t` for each capture at which it was released and `r_l` for
#' a removal at its last capture `l`. (These factors are constants of the
#' likelihood; with them the probabilities of all the possible histories
#' sum to `1 - P0_g`. Without losses they are all 1.)
#' \describe{
#'   \item{`"deviance"`}{`D = 2 sum m(h) log(m(h) / E(h))`, summed over the
#'     seen histories of every group: twice the difference between the
#'     log-likelihood of the saturated conditional multinomial and that of
#'     the model. Histories not seen add nothing.}
#'   \item{`"pearson"`}{`X2 = sum (m(h) - E(h))^2 / E(h)` over the seen
#'     histories, plus, in each group, one pooled cell of all the histories
#'     not seen, with `m = 0` and `E_rest = R_g - sum E(h)`, which adds
#'     `E_rest`.}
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
#' A replicate in which no animal is caught, whose data give a model with
#' other coefficients (a level of a factor not seen, say), whose refit fails,
#' or whose log-likelihood or statistic is not finite is dropped and counted
#' in `failures`. The simulated data sets are not kept;
#' [simulate.cohmix_fit()] draws data sets the same way, from the session's
#' random numbers.
#'
#' The simulation knows ordinary animals and losses on capture; data with
#' histories of kind "left", "knownEntry" or "fixedEntry" are refused.
#'
#' @section Parallel and distributed runs:
#' The replicates are evaluated with [future.apply::future_lapply()] under
#' the user's [future::plan()]: sequentially by default;
#' `future::plan(future::multisession, workers = 4)` on the cores of one
#' machine; a cluster plan over several machines, or a `future.batchtools`
#' plan for a Slurm, SGE or PBS scheduler, without changing the call
#' (Bengtsson 2021). The workers must have cohmix installed. Replicate `i`
#' draws from its own L'Ecuyer-CMRG stream, derived from `seed` and `i`, so
#' the results are the same whatever the plan and the number of workers.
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
#' # The same numbers on four local workers, with a progress bar:
#' future::plan(future::multisession, workers = 4)
#' progressr::with_progress(b <- cohmix_bootstrap(fit, nsim = 200, seed = 1))
#' future::plan(future::sequential)
#' }
#' @export
cohmix_bootstrap <- function(fit, nsim = 200, statistic = c("deviance", "pearson"), seed = NULL) {
  .check_fit(fit)
  .check_full_likelihood(fit, "cohmix_bootstrap() (it simulates N animals)")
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
  # The futures move the session's random numbers even under a fixed seed;
  # they are put back as they were.
  restore <- .local_seed(seed)
  on.exit(restore(), add = TRUE)
  design <- fit$design
  model0 <- .fit_model0(fit)
  observed <- .bootstrap_statistics(design, fit$data, fit$coefficients, .fit_model(fit), model0)[[statistic]]
  if (!is.finite(observed)) {
    stop("the statistic of 'fit' is not finite: a seen history has probability 0 at the estimates",
         call. = FALSE)
  }
  arrays <- .fit_arrays(design, fit$coefficients, model0)

  progress <- progressr::progressor(steps = nsim)
  runs <- future.apply::future_lapply(seq_len(nsim), .bootstrap_replicate, fit = fit, arrays = arrays,
                                      progress = progress, future.seed = seed,
                                      future.packages = "cohmix")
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
    chat = observed / m, nsim = nsim, failures = sum(!ok), replicates = replicates, seed = seed
  ), class = "cohmix_bootstrap")
}

# One replicate: simulate, refit, score. Runs on a worker; never throws, so
# that one bad replicate cannot stop the others: it returns its reason.
.bootstrap_replicate <- function(i, fit, arrays, progress) {
  on.exit(progress())
  out <- list(deviance = NA_real_, pearson = NA_real_, logLik = NA_real_, converged = NA,
              failure = NA_character_)
  why <- function(e) conditionMessage(e)
  sim <- tryCatch(.simulate_fit_once(fit, fit$design, arrays), error = why)
  if (is.character(sim)) return(utils::modifyList(out, list(failure = sim)))
  refit <- tryCatch(.bootstrap_refit(fit, sim), error = why)
  if (is.character(refit)) return(utils::modifyList(out, list(failure = refit)))
  out$logLik <- refit$logLik
  out$converged <- refit$converged
  if (!is.finite(refit$logLik)) return(utils::modifyList(out, list(failure = "log-likelihood not finite")))
  s <- .bootstrap_statistics(refit$design, sim, refit$beta, refit$model, refit$model0)
  out$deviance <- s[["deviance"]]
  out$pearson <- s[["pearson"]]
  if (!all(is.finite(s))) out$failure <- "statistic not finite"
  out
}

# The maximum-likelihood refit of the fit's model to new data, from the
# fit's coefficients: the optimum only, none of the inference of
# cohmix_fit(). Its model objects, on the new histories and on none, come
# with it.
.bootstrap_refit <- function(fit, data) {
  m <- fit$design
  # A warning the fit already gave (identical mixture classes) is not
  # repeated for every replicate.
  design <- suppressWarnings(.cohmix_design(data, m$formulas, m$nClass, m$intervals, m$tcov, m$fixedSpec,
                                             .likelihood_of(m), .N_scale_of(m)))
  if (!identical(design$betaNames, m$betaNames)) {
    stop("the simulated data give the model other coefficients than the fit's", call. = FALSE)
  }
  ed <- .engine_data(data)
  # The fit's own optimiser path (fit-optimise.R), from its coefficients.
  m <- .maximise(design, data, ed, fit$gradient, list(unname(fit$coefficients)), list(), function(...) NULL)
  beta <- m$beta
  model <- m$objective$model
  if (!is.null(m$work)) {
    beta <- .growth_map(design)$beta(beta, m$model0)
    model <- .model_object(design, ed)
  }
  list(design = design, beta = beta, logLik = -m$objective$value(m$beta), converged = m$best$converged,
       model = model, model0 = .model_object(design))
}

# Deviance and Pearson statistic of the seen histories, conditional on being
# seen, at coefficients beta (see the help page), from the model objects of
# the design on the data's histories (`model`) and on none (`model0`).
.bootstrap_statistics <- function(design, data, beta, model, model0) {
  beta <- unname(beta)
  logP0 <- .unseen_log_probabilities(design, beta, model0)
  dev <- 0
  pear <- 0
  for (g in seq_len(design$nGroup)) {
    group <- data$groups[[g]]
    lp <- .seen_log_probabilities(model, beta, g, group)
    m <- lp$freq
    R <- sum(m)
    E <- R * exp(lp$logP + .removal_log_factors(group, data$nOcc) - log(-expm1(logP0[[g]])))
    dev <- dev + 2 * sum(m * log(m / E))
    pear <- pear + sum((m - E)^2 / E) + max(R - sum(E), 0)
  }
  c(deviance = dev, pearson = pear)
}

# Kinds of the histories that the bootstrap simulates and scores.
.bootstrap_kinds <- c("ordinary", "loss")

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
.removal_log_factors <- function(group, nOcc) {
  r <- .loss_rates(group, nOcc)
  unlist(lapply(.bootstrap_kinds, function(k) {
    h <- group$kinds[[k]]$hist
    if (!nrow(h)) return(numeric(0))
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
  f <- function(v) format(signif(v, digits))
  cat(sprintf("observed %s; bootstrap mean %s", f(x$observed), f(x$mean)))
  if (kept > 1L) {
    cat(sprintf(", sd %s, 95%% of values in [%s, %s]", f(stats::sd(x$values, na.rm = TRUE)),
                f(stats::quantile(x$values, 0.025, na.rm = TRUE)),
                f(stats::quantile(x$values, 0.975, na.rm = TRUE))))
  }
  cat(sprintf("\np-value %s (share of replicates at least as large, counting the data)\n",
              if (is.na(x$p.value)) "NA" else format(round(x$p.value, 4))))
  cat(sprintf("c-hat %s (observed / bootstrap mean)", if (is.na(x$chat)) "NA" else format(round(x$chat, 3))))
  cat(if (!is.na(x$chat)) "; use it with update(fit, chat = max(1, c-hat))\n" else "\n")
  if (x$failures) {
    why <- table(x$replicates$failure[!is.na(x$replicates$failure)])
    cat("dropped:", paste(sprintf("%s (%d)", names(why), as.integer(why)), collapse = "; "), "\n")
  }
  invisible(x)
}
