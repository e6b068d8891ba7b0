# Futures: the work is dealt out in shares, one per worker, and gives the
# sequential results on workers that did not have cohmix on their library
# paths and on a scheduler's backend.

birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")), groups = "sex")
small <- cohmix_fit(cohmix_data(cohmix_simulate(N = 60, nOcc = 4, survival = 0.7, capture = 0.5, lossRate = 0.05,
                                                seed = 2)), model = list(pent = ~1), gradient = "numeric")
candidates <- list(Phi = list(~1, ~sex), p = list(~1, ~sex), N = list(~sex))

# The model set and the bootstrap under `plan` (a list of arguments of
# future::plan()), the plan put back after.
under_plan <- function(plan) {
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  do.call(future::plan, plan)
  list(set = do.call(cohmix_model_set, c(list(birds), candidates)),
       boot = cohmix_bootstrap(small, nsim = 5, seed = 3))
}
sequential <- under_plan(list(future::sequential))

expect_same_results <- function(got) {
  expect_identical(got$set$table, sequential$set$table)
  expect_identical(got$set$N, sequential$set$N)
  expect_identical(got$set$abundance, sequential$set$abundance)
  expect_identical(got$boot, sequential$boot)
}

test_that("elements are dealt out in turn, forth and back, one share per worker", {
  cases <- list(
    list(n = 7, workers = 3, want = list(c(1L, 6L, 7L), c(2L, 5L), c(3L, 4L))),
    list(n = 8, workers = 4, want = list(c(1L, 8L), c(2L, 7L), c(3L, 6L), c(4L, 5L))),
    list(n = 2, workers = 4, want = list(1L, 2L)),
    list(n = 3, workers = 1, want = list(1:3)),
    list(n = 3, workers = Inf, want = list(1L, 2L, 3L)))
  for (cs in cases) expect_identical(cohmix:::.future_chunks(cs$n, cs$workers), cs$want)
  # Replicate i's stream is the one future.apply gives element i of a seed.
  seeds <- cohmix:::.element_seeds(3, 11)
  set.seed(5)
  before <- .Random.seed
  expect_identical(seeds, cohmix:::.element_seeds(3, 11))
  expect_identical(.Random.seed, before)
  s <- future.apply::future_lapply(1:3, function(i) .Random.seed, future.seed = 11L)
  expect_identical(seeds, s)
})

test_that("a fit's numbers do not depend on the session's random-number generator", {
  # A future's worker runs on L'Ecuyer-CMRG: the random interior points of
  # the estimability analysis were then others, and a model set's fits had
  # SEs that fits in the session had not (voles: 42 reals without an SE
  # against 23).
  d <- cohmix_data(dipper)
  fit <- function() cohmix_fit(d, model = list(Phi = ~time, p = ~time))
  usual <- fit()
  was <- RNGkind()
  other <- tryCatch({
    RNGkind("L'Ecuyer-CMRG")
    set.seed(3)
    list(fit = fit(), kind = RNGkind())
  }, finally = RNGkind(was[[1]], was[[2]], was[[3]]))
  expect_identical(other$fit$estimability, usual$estimability)
  expect_identical(other$fit$reals, usual$reals)
  expect_identical(other$kind[[1]], "L'Ecuyer-CMRG")
})

test_that("workers load cohmix from the library this session loaded it from", {
  skip_on_os("windows")
  # A worker whose library paths are this session's but the one that holds
  # cohmix (as after library(cohmix, lib.loc = "R-lib")): R_LIBS and
  # R_LIBS_USER unset, the other libraries given.
  lib <- normalizePath(dirname(find.package("cohmix")))
  others <- setdiff(normalizePath(.libPaths()), lib)
  rscript <- c("env", "-u", "R_LIBS", "-u", "R_LIBS_USER", file.path(R.home("bin"), "Rscript"))
  cl <- tryCatch(future::makeClusterPSOCK(1L, rscript = rscript, rscript_libs = c(others, "*")),
                 error = function(e) NULL)
  skip_if(is.null(cl), "no worker without R_LIBS could be started")
  on.exit(parallel::stopCluster(cl), add = TRUE)
  found <- parallel::clusterCall(cl, function() nzchar(system.file(package = "cohmix")))[[1]]
  skip_if(found, "cohmix is installed where every R session finds it")
  expect_same_results(under_plan(list(future::cluster, workers = cl)))
})

test_that("a scheduler's backend (batchtools, local) gives the sequential results", {
  skip_if_not_installed("future.batchtools")
  dir <- tempfile("cohmix-batchtools-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # The jobs' registries go to a temporary directory.
  old <- options(future.cache.path = dir)
  on.exit(options(old), add = TRUE)
  expect_same_results(under_plan(list(future.batchtools::batchtools_local)))
})
