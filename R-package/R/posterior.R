# Per-history posteriors: for each distinct history, the posterior
# probabilities of its entry occasion b, its exit occasion d (last
# present) and, with mixtures, its class, given the history and the
# parameters; and the same for an animal never seen. They come from the
# library's posterior routine, which forms the path terms T_k(h, b, d) of
# the log-likelihood itself (one model implementation):
#
#   P(b, d, k | h) = pi_k T_k(h, b, d) / P(h),   P(h) = sum_k pi_k P_k(h).

#' Posterior entry, exit and class of each history
#'
#' For each distinct capture history of each group of a fit, the posterior
#' probability of each entry occasion, of each exit occasion (the last
#' occasion the animal was present) and, with mixtures, of each class, given
#' the history and the estimated parameters; and the same for an animal
#' that was never caught.
#'
#' An animal of history h entered at b and was last present at d with
#' posterior probability \eqn{\sum_k \pi_k T_k(h, b, d) / P(h)}, where
#' \eqn{T_k(h, b, d)} is the probability of the path (entry at b, survival to
#' d, departure after d, the captures of h) in class k (Schwarz and Arnason
#' 1996; Pledger, Pollock and Norris 2010). Summed over the histories with
#' their frequencies, plus N - R times the never-seen posterior, the
#' posteriors give the expected numbers entering and leaving at each
#' occasion among the N animals, the table that [cohmix_derived()] turns
#' into realised abundance.
#'
#' @param fit a `cohmix_fit` object.
#' @param threads threads for the posteriors of a large study (see
#'   [cohmix_fit()]); the same results for every number.
#' @return An object of class `cohmix_posterior`, a list:
#' \describe{
#' \item{histories}{the distinct histories, `fit$data$histories`: columns
#'   `group`, `ch`, `freq`, `kind` (history kind) and `entry` (known entry
#'   occasion or `NA`).}
#' \item{entry}{a matrix, one row per history and one column per occasion:
#'   the posterior probability that the animal entered at that occasion
#'   (each row sums to 1).}
#' \item{exit}{likewise, the posterior probability that the occasion was
#'   the last one the animal was present.}
#' \item{class}{for mixtures, a matrix with one column per class: the
#'   posterior class membership (rows sum to 1); `NULL` for one class.}
#' \item{unseen}{a list of matrices with one row per group: `entry`, `exit`
#'   (one column per occasion) and, for mixtures, `class`: the posteriors of
#'   an animal never caught.}
#' \item{entryExit}{a list with one matrix per group: the expected number of
#'   the group's N animals that entered at the row occasion and were last
#'   present at the column occasion.}
#' \item{data, model}{labels of the data set and of the model, for printing.}
#' }
#' @references
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#'
#' Pledger, S., Pollock, K. H. and Norris, J. L. (2010) Open
#' capture-recapture models with heterogeneity: II. Jolly-Seber model.
#' *Biometrics* 66, 883--890.
#' @seealso [cohmix_derived()], [cohmix_plot_entry_exit()]
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1))
#' post <- cohmix_posterior(fit)
#' post
#' head(post$entry)
#' @export
cohmix_posterior <- function(fit, threads = NULL) {
  .check_fit(fit)
  .check_full_likelihood(fit, "cohmix_posterior() (its unseen animals are N - R)")
  if (!is.null(fit$design$rows)) {
    stop("cohmix_posterior() of a fit with 'prev' is not available: each animal's capture depends on its own history",
         call. = FALSE)
  }
  threads <- .threads(threads)
  design <- fit$design
  data <- fit$data
  model <- .fit_model(fit, threads)
  on.exit(.release_threads(model), add = TRUE)
  beta <- unname(fit$coefficients)
  nOcc <- design$nOcc
  nClass <- design$nClass
  posts <- lapply(seq_len(design$nGroup), function(g)
    .history_posterior(design, data, model, beta, g, table = TRUE))
  # Columns named by the occasions' names, where the data name them.
  occ <- as.character(.occasion_names(data, seq_len(nOcc)))
  glue <- function(what) {
    m <- do.call(rbind, lapply(posts, `[[`, what))
    dimnames(m) <- NULL
    m
  }
  entry <- glue("entry")
  exit <- glue("exit")
  colnames(entry) <- colnames(exit) <- occ
  cls <- if (nClass > 1L) glue("class") else NULL
  if (!is.null(cls)) colnames(cls) <- as.character(seq_len(nClass))
  unseenOf <- function(what, names) {
    m <- do.call(rbind, lapply(posts, `[[`, what))
    dimnames(m) <- list(design$groupLevels, names)
    m
  }
  unseen <- list(entry = unseenOf("unseenEntry", occ), exit = unseenOf("unseenExit", occ))
  if (nClass > 1L) unseen$class <- unseenOf("unseenClass", as.character(seq_len(nClass)))
  entryExit <- lapply(posts, function(p) {
    m <- p$entryExit
    dimnames(m) <- list(entry = occ, exit = occ)
    m
  })
  names(entryExit) <- design$groupLevels
  structure(list(histories = data$histories, entry = entry, exit = exit, class = cls, unseen = unseen,
                 entryExit = entryExit, data = .data_name(fit), model = .model_label(design)),
            class = "cohmix_posterior")
}

#' @export
print.cohmix_posterior <- function(x, n = 10L, ...) {
  .check_whole(n, "n", min = 0)
  nOcc <- ncol(x$entry)
  cat(sprintf("Posteriors of %d distinct histories: %s, %s\n", nrow(x$histories), x$data, x$model))
  occ <- seq_len(nOcc)
  h <- x$histories
  out <- data.frame(group = h$group, ch = h$ch, freq = h$freq, kind = h$kind,
                    `E[entry]` = round(drop(x$entry %*% occ), 2), `E[exit]` = round(drop(x$exit %*% occ), 2),
                    check.names = FALSE, stringsAsFactors = FALSE)
  if (!is.null(x$class)) {
    for (k in seq_len(ncol(x$class))) out[[sprintf("P[class %d]", k)]] <- round(x$class[, k], 3)
  }
  if (length(unique(h$group)) == 1L) out$group <- NULL
  print(utils::head(out, n), row.names = FALSE)
  if (nrow(out) > n) cat(sprintf("... %d more (see $entry, $exit%s)\n", nrow(out) - n,
                                 if (is.null(x$class)) "" else ", $class"))
  cat("\nNever seen: E[entry] ", paste(sprintf("%.2f", drop(x$unseen$entry %*% occ)), collapse = " "),
      ", E[exit] ", paste(sprintf("%.2f", drop(x$unseen$exit %*% occ)), collapse = " "), "\n", sep = "")
  invisible(x)
}

# Posteriors of group g at coefficients beta, from the model object: the
# group's distinct histories
# in the order of data$histories (hist, kind, freq, entry0 = known entry),
# their entry, exit (rows x nOcc) and class (rows x nClass) posteriors, the
# never-seen animal's, N, and with `table` the expected numbers of the N
# animals by entry and exit occasion.
.history_posterior <- function(design, data, model, beta, g, table = FALSE) {
  arr <- .model_arrays(model, beta, g)
  grp <- data$groups[[g]]
  kinds <- grp$kinds
  nOcc <- design$nOcc
  out <- list(
    hist = do.call(rbind, lapply(kinds, `[[`, "hist")),
    kind = rep(names(kinds), vapply(kinds, function(k) length(k$freq), 0L)),
    freq = as.numeric(unlist(lapply(kinds, `[[`, "freq"), use.names = FALSE)),
    N = arr$N)
  out$entry0 <- rep(NA_integer_, length(out$kind))
  out$entry0[out$kind == "knownEntry"] <- kinds$knownEntry$entry
  lib <- .model_posterior(model, beta, g)
  keep <- .posterior_rows(grp)
  rowClass <- matrix(lib$rowClass, ncol = design$nClass)[keep, , drop = FALSE]
  out$entry <- matrix(lib$entry, ncol = nOcc)[keep, , drop = FALSE]
  out$exit <- matrix(lib$exit, ncol = nOcc)[keep, , drop = FALSE]
  out$class <- rowClass / rowSums(rowClass)
  out$unseenEntry <- as.numeric(lib$unseenEntry)
  out$unseenExit <- as.numeric(lib$unseenExit)
  out$unseenClass <- as.numeric(lib$unseenClass) / sum(lib$unseenClass)
  if (table) out$entryExit <- arr$N * matrix(lib$entryExit, nOcc, nOcc)
  out
}

# The rows of the posterior kernel's results that are the group's own
# histories, kind by kind: the model's rows are those of the padded kinds
# 1..5 in order (.kind_arrays), a kind's original rows first, a padding twin
# after them.
.posterior_rows <- function(group) {
  n <- vapply(group$kinds, function(k) length(k$freq), 0L)
  padded <- ifelse(seq_along(n) > 1L & n == 1L, 2L, n)
  starts <- c(0L, cumsum(padded))[seq_along(n)]
  unlist(lapply(seq_along(n), function(k) starts[[k]] + seq_len(n[[k]])))
}
