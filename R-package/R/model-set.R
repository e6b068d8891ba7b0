# Model sets: every combination of candidate formulas per parameter (or a
# given list of models) fitted to one data set, the fits shared out among
# the workers of the user's plan (futures.R), collected into the selection
# table of cohmix_models().

#' Fit a set of models
#'
#' Fits every combination of the candidate formulas given for each
#' parameter, or a given list of models, to one data set, and returns the
#' model-selection table with model averaging of [cohmix_models()].
#'
#' The fits run as futures (\pkg{future.apply}) on the plan the user has
#' set, and report progress through \pkg{progressr} (wrap the call in
#' `progressr::with_progress()`, or set `progressr::handlers(global =
#' TRUE)`, to see it). The default plan fits one model after another;
#' `future::plan(future::multisession, workers = 4)` spreads them over four
#' processes of one machine, `future::plan(future::cluster, workers =
#' c("node1", "node2"))` over other machines, and
#' `future::plan(future.batchtools::batchtools_slurm, workers = 10)` over
#' ten jobs of a Slurm scheduler (\pkg{future.batchtools}; SGE, PBS and
#' others likewise). The models go out in one share per worker, each share
#' a single round trip that carries the data once; the worker also derives
#' the abundance that the averages need. A worker loads cohmix from the
#' library this session loaded it from, so that `library(cohmix, lib.loc =
#' "R-lib")` is enough for a multisession plan; on another machine, from
#' that directory when it exists there, else from its own libraries. A fit
#' does not depend on where it runs: the table is the same, to the last bit,
#' in sequence and in parallel.
#'
#' A model whose fit stops with an error does not stop the set: it is left
#' out of the table and listed, with its error, in `failed` (and printed).
#'
#' A model given twice (the same formula for every parameter, the defaults
#' of [cohmix_fit()] filled in) is fitted once, and a message names the
#' copy left out: two copies would split one model's Akaike weight.
#'
#' @param data a [cohmix_data()] object.
#' @param Phi,p,pent,f,lambda,gamma,N,pi lists of one-sided formulas, the
#'   candidates for each parameter; a single formula is a list of one. A
#'   parameter not given keeps the default of [cohmix_fit()]. The entries
#'   take one of `pent`, `f`, `lambda` and `gamma` (to compare parameterisations of
#'   the entries, give `models`).
#' @param models instead of the candidates, a list of models, each a named
#'   list of formulas as `model` of [cohmix_fit()]; names label them.
#' @param ... further arguments of [cohmix_fit()] shared by every model
#'   (`nClass`, `intervals`, `tcov`, `fixed`, ...).
#' @param chat,average,level as in [cohmix_models()].
#' @return A `cohmix_models` object (see [cohmix_models()]), of class
#'   `c("cohmix_model_set", "cohmix_models")`, with one more element
#'   `failed`: a data frame of the models whose fit failed, `model` and
#'   `error` (no rows when none did).
#' @references
#' Burnham, K. P. and Anderson, D. R. (2002) *Model Selection and Multimodel
#' Inference*, 2nd ed. Springer.
#' @seealso [cohmix_models()], [cohmix_fit()]
#' @examples
#' birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")),
#'                      groups = "sex")
#' ms <- cohmix_model_set(birds, Phi = list(~1, ~sex), p = list(~1), N = list(~sex))
#' ms
#' \donttest{
#' # In parallel on two processes, with a progress bar.
#' oplan <- future::plan(future::multisession, workers = 2)
#' ms2 <- progressr::with_progress(
#'   cohmix_model_set(birds, Phi = list(~1, ~sex), p = list(~1, ~sex), N = list(~sex)))
#' future::plan(oplan)
#' ms2$table
#' }
#' \dontrun{
#' # On two other machines, each with R and cohmix:
#' future::plan(future::cluster, workers = c("node1", "node2"))
#' ms3 <- cohmix_model_set(birds, Phi = list(~1, ~sex), p = list(~1, ~sex), N = list(~sex))
#' # As four jobs of a Slurm scheduler (future.batchtools, with its template):
#' future::plan(future.batchtools::batchtools_slurm, workers = 4)
#' ms4 <- cohmix_model_set(birds, Phi = list(~1, ~sex), p = list(~1, ~sex), N = list(~sex))
#' future::plan(future::sequential)
#' }
#' @export
cohmix_model_set <- function(data, Phi = NULL, p = NULL, pent = NULL, f = NULL, lambda = NULL, gamma = NULL, N = NULL,
                             pi = NULL, models = NULL, ..., chat = NULL, average = TRUE,
                             level = 0.95) {
  .check_data_object(data)
  dataExpr <- substitute(data)
  candidates <- list(Phi = Phi, p = p, pent = pent, f = f, lambda = lambda, gamma = gamma, N = N, pi = pi)
  given <- !vapply(candidates, is.null, NA)
  if (sum(given[.entry_parameters]) > 1L) {
    stop(sprintf("the entries take candidates for one of pent, f, lambda and gamma; got %s (give 'models' to mix them)",
                 paste(.entry_parameters[given[.entry_parameters]], collapse = " and ")), call. = FALSE)
  }
  if (!is.null(models)) {
    if (any(given)) stop("give either 'models' or candidate formulas per parameter, not both", call. = FALSE)
    models <- .check_model_list(models)
  } else {
    if (!any(given)) {
      stop("give candidate formulas for at least one parameter (e.g. Phi = list(~1, ~sex)), or 'models'",
           call. = FALSE)
    }
    models <- .model_combinations(candidates[given])
  }
  labels <- names(models)
  if (is.null(labels)) labels <- rep("", length(models))
  auto <- labels == "" | is.na(labels)
  labels[auto] <- vapply(models[auto], .formula_label, "")
  once <- .distinct_models(models, labels)
  models <- models[once]
  labels <- labels[once]
  auto <- auto[once]

  fitArgs <- list(...)
  if (any(c("data", "model") %in% names(fitArgs))) {
    stop("'...' holds arguments of cohmix_fit() other than 'data' and 'model'", call. = FALSE)
  }
  # Each fit on a worker, with the derived table the average needs, so that
  # the workers do that share of the table's work too.
  shared <- list(data = data, fitArgs = fitArgs, derived = isTRUE(average))
  runs <- .future_map(stats::setNames(models, labels), ".model_set_fit", shared,
                      progressr::progressor(steps = length(models)))
  fits <- lapply(runs, `[[`, "fit")
  derived <- lapply(runs, `[[`, "derived")
  failedFit <- vapply(fits, inherits, NA, "error")
  failed <- data.frame(model = labels[failedFit],
                       error = vapply(fits[failedFit], conditionMessage, ""), stringsAsFactors = FALSE)
  if (all(failedFit)) {
    stop(sprintf("every fit of the set failed; the first, %s: %s", failed$model[[1]], failed$error[[1]]),
         call. = FALSE)
  }
  # A fitted model is labelled with every formula it used, defaults included.
  fitted <- which(!failedFit)
  labels[fitted[auto[fitted]]] <- vapply(fits[fitted[auto[fitted]]], function(f) .model_label(f$design, likelihood = FALSE), "")
  # Each fit's call reads as the user's would, naming the data set as the call
  # of the set does, for the titles of its plots and tables (do.call() left
  # the function and the data object themselves in it).
  for (i in fitted) {
    fits[[i]]$call[[1L]] <- quote(cohmix_fit)
    fits[[i]]$call$data <- dataExpr
  }
  fits <- fits[fitted]
  names(fits) <- make.unique(labels[fitted], sep = " #")
  out <- .model_table(fits, chat = chat, average = average, level = level, derived = derived[fitted])
  out$failed <- failed
  class(out) <- c("cohmix_model_set", class(out))
  out
}

#' @rdname cohmix_model_set
#' @param x a `cohmix_model_set` object.
#' @export
print.cohmix_model_set <- function(x, ...) {
  NextMethod()
  if (nrow(x$failed)) {
    cat(sprintf("\n%d model%s failed and %s left out:\n", nrow(x$failed), if (nrow(x$failed) == 1L) "" else "s",
                if (nrow(x$failed) == 1L) "is" else "are"))
    for (i in seq_len(nrow(x$failed))) cat(sprintf("  %s: %s\n", x$failed$model[[i]], x$failed$error[[i]]))
  }
  invisible(x)
}

# One model of a set, on a worker: its fit (or the error that stopped it)
# and, when the set is averaged, the fit's expected derived table (or the
# error that stopped that).
.model_set_fit <- function(model, shared) {
  fit <- tryCatch(do.call(cohmix_fit, c(list(data = shared$data, model = model), shared$fitArgs)),
                  error = function(e) e)
  derived <- NULL
  if (shared$derived && !inherits(fit, "error") && .likelihood_of(fit$design) == "full") {
    derived <- tryCatch(cohmix_derived(fit, realised = FALSE), error = function(e) e)
  }
  list(fit = fit, derived = derived)
}

# Every combination of the candidates, the first parameter varying slowest.
.model_combinations <- function(candidates) {
  nms <- names(candidates)
  candidates <- lapply(nms, function(nm) {
    v <- candidates[[nm]]
    if (inherits(v, "formula")) v <- list(v)
    if (!is.list(v) || !length(v) || !all(vapply(v, inherits, NA, "formula"))) {
      stop(sprintf("'%s' must be a formula or a list of one-sided formulas, e.g. list(~1, ~sex)", nm),
           call. = FALSE)
    }
    v
  })
  names(candidates) <- nms
  sizes <- lengths(candidates)
  grid <- rev(expand.grid(rev(lapply(sizes, seq_len)), KEEP.OUT.ATTRS = FALSE))
  lapply(seq_len(nrow(grid)), function(r) {
    m <- lapply(seq_along(candidates), function(j) candidates[[j]][[grid[r, j]]])
    names(m) <- names(candidates)
    m
  })
}

# "Phi(~sex) p(~1)": the formulas a model sets, in the order given.
.formula_label <- function(formulas) {
  paste0(names(formulas), "(", vapply(formulas, function(f) paste(deparse(f), collapse = ""), ""), ")",
         collapse = " ")
}
