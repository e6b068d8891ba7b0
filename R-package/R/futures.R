# Work spread over the user's future::plan(): the fits of a model set and
# the replicates of a bootstrap. A future is a round trip to a worker (on a
# socket between processes, tens of milliseconds each way), so that the
# work goes out in one share per worker, each a single future: the objects
# every element needs travel once per worker, serialised by the package
# itself, with the elements of the share and their random-number streams.
#
# A worker opens that payload only after it has loaded cohmix from the
# library this session loaded it from: an object of the package (a design,
# a formula made in its namespace) refers to the namespace, and a worker
# whose library paths do not hold cohmix (library(cohmix, lib.loc =
# "R-lib"), as the README's install leaves it) would fail to read it.

# fun(x, shared) for every element x of X, on the user's plan; `fun` is the
# name of a function of the package, `shared` what every element needs.
# Element i draws its random numbers from seeds[[i]] (a .Random.seed), when
# given; the worker's random numbers are left as they were. `progress` (a
# progressr progressor, or NULL) is told of every element done, with the
# element's name. Returns the results in the order of X.
.future_map <- function(X, fun, shared, progress = NULL, seeds = NULL) {
  n <- length(X)
  if (!n) return(list())
  chunks <- .future_chunks(n, future::nbrOfWorkers())
  shares <- lapply(chunks, function(ix) list(X = X[ix], seeds = seeds[ix]))
  payload <- serialize(shared, NULL)
  if (inherits(future::plan("next"), "multisession")) {
    # The workers of a multisession plan are processes of this machine: the
    # payload goes through a file, and each future carries only its name.
    # A future of more than a few kB waits for TCP's delayed acknowledgement
    # on the way out (about 40 ms each, one worker after another).
    path <- tempfile("cohmix-share-")
    writeBin(payload, path)
    on.exit(unlink(path), add = TRUE)
    payload <- path
  }
  out <- future.apply::future_lapply(shares, .chunk_runner(), fun = fun, payload = payload,
                                     lib = .cohmix_library(), progress = progress, future.seed = FALSE,
                                     future.scheduling = Inf)
  res <- vector("list", n)
  res[unlist(chunks, use.names = FALSE)] <- unlist(out, recursive = FALSE, use.names = FALSE)
  res
}

# The elements 1..n dealt out to `workers` shares (one per worker, or one
# per element when there are fewer) in turn, forth and back (1, 2, ..., k,
# k, ..., 2, 1, 1, 2, ...), so that the costly models of a set, which its
# combinations put at every k-th place when a parameter has k candidates,
# do not all fall to one worker. A plan whose workers are not counted takes
# one share per element.
.future_chunks <- function(n, workers) {
  k <- if (is.finite(workers)) max(1L, min(n, as.integer(workers))) else n
  i <- seq_len(n) - 1L
  pass <- i %/% k
  at <- ifelse(pass %% 2L == 0L, i %% k, k - 1L - i %% k)
  unname(split(seq_len(n), factor(at, levels = seq_len(k) - 1L)))
}

# The library (directory) this session loaded cohmix from.
.cohmix_library <- function() dirname(getNamespaceInfo("cohmix", "path"))

# The function a worker runs on its share. It belongs to no namespace, so
# that a worker can read it before cohmix is loaded; it loads cohmix from
# `lib` when that directory exists there (on another machine it may not:
# the worker's own libraries then), and hands over to .run_share().
.chunk_runner <- function() {
  run <- function(share, fun, payload, lib, progress) {
    if (!isNamespaceLoaded("cohmix")) loadNamespace("cohmix", lib.loc = c(lib[dir.exists(lib)], .libPaths()))
    get(".run_share", envir = asNamespace("cohmix"))(share, fun, payload, progress)
  }
  environment(run) <- globalenv()
  run
}

# One worker's share: the payload (or the file that holds it) opened once,
# then each element in turn on its own random-number stream.
.run_share <- function(share, fun, payload, progress) {
  if (is.character(payload)) payload <- readBin(payload, "raw", file.size(payload))
  shared <- unserialize(payload)
  f <- get(fun, envir = asNamespace("cohmix"))
  if (!is.null(share$seeds)) {
    restore <- .saved_random_state()
    on.exit(restore(), add = TRUE)
  }
  labels <- names(share$X)
  lapply(seq_along(share$X), function(j) {
    if (!is.null(share$seeds)) assign(".Random.seed", share$seeds[[j]], envir = globalenv())
    out <- f(share$X[[j]], shared)
    if (!is.null(progress)) progress(message = if (is.null(labels)) character(0) else labels[[j]])
    out
  })
}

# The random-number streams of n elements from one seed: element i's is
# the i-th L'Ecuyer-CMRG stream after set.seed(seed), as future.apply
# derives them (future_lapply(future.seed = seed)), so that a bootstrap
# draws the same replicates as it always has. The session's random numbers
# are left as they were.
.element_seeds <- function(n, seed) {
  restore <- .saved_random_state()
  on.exit(restore(), add = TRUE)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  s <- get(".Random.seed", envir = globalenv())
  out <- vector("list", n)
  for (i in seq_len(n)) {
    out[[i]] <- parallel::nextRNGSubStream(s)
    s <- parallel::nextRNGStream(s)
  }
  out
}
