# Other packages call the library's two routines by name, as
#   .C("cohmixLk", ..., PACKAGE = "cohmix")
# Against an installed cohmix, this checks that both names resolve, give the
# same bits as the registered symbol objects the package itself uses, and that
# no other symbol of the shared object can be reached (dynamic lookup off).
#   Rscript scripts/check-plain-names.R
suppressPackageStartupMessages(library(cohmix))
ns <- asNamespace("cohmix")

# Three occasions, two classes; ordinary histories and two losses on capture.
nOcc <- 3L
hist1 <- matrix(c(1L, 0L, 0L,  1L, 1L, 0L,  0L, 1L, 1L,  1L, 0L, 1L), ncol = nOcc, byrow = TRUE)
hist2 <- matrix(c(1L, 1L, 0L,  0L, 0L, 1L), ncol = nOcc, byrow = TRUE)
freq1 <- c(5L, 2L, 3L, 1L)
freq2 <- c(1L, 2L)
none <- integer(0)
survival <- array(c(0.8, 0, 0.7, 0.6,  0.5, 0, 0.9, 0.4), c(nOcc - 1L, nOcc - 1L, 2L))
capture <- array(c(0.3, 0, 0, 0.4, 0.5, 0, 0.2, 0.6, 0.7,
                   0.6, 0, 0, 0.1, 0.8, 0, 0.9, 0.3, 0.2), c(nOcc, nOcc, 2L))
entryProb <- c(0.5, 0.3, 0.2)

lk <- function(routine) {
  .C(routine, nrow(hist1), freq1, nrow(hist2), freq2, 0L, none, 0L, none, 0L, none,
     nOcc, 2L, none, hist1, hist2, none, none, none,
     40, entryProb, c(0.35, 0.65), survival, capture, logLik = 0, status = -1L,
     PACKAGE = "cohmix")
}
pb <- function(routine) {
  .C(routine, nrow(hist1), freq1, nOcc, hist1, 20, entryProb,
     survival[, , 1], capture[, , 1], entryExit = double(nOcc * nOcc),
     histProb = double(nrow(hist1)), unseenProb = 0, spareOut = 1,
     PACKAGE = "cohmix")
}

fail <- function(...) {
  cat("plain names:", ..., "\n", file = stderr())
  quit(status = 1)
}
byName <- lk("cohmixLk")
registered <- lk(get("cohmixLk", envir = ns))
if (byName$status != 0L || !is.finite(byName$logLik)) fail("cohmixLk by name did not evaluate")
if (!identical(byName, registered)) fail("cohmixLk by name differs from the registered call")
byName <- pb("psibd")
registered <- pb(get("psibd", envir = ns))
if (!all(is.finite(byName$entryExit)) || !identical(byName$spareOut, 0)) fail("psibd by name did not evaluate")
if (!identical(byName, registered)) fail("psibd by name differs from the registered call")

# Asking, not calling: a reachable R_init_cohmix would be called with no
# arguments.
if (!is.loaded("cohmixLk", PACKAGE = "cohmix") || !is.loaded("psibd", PACKAGE = "cohmix"))
  fail("a routine is not found by its name")
if (is.loaded("R_init_cohmix", PACKAGE = "cohmix"))
  fail("an unregistered symbol is reachable through .C")

cat(sprintf("plain names: .C(\"cohmixLk\") (logLik %a) and .C(\"psibd\") give the registered calls' bits\n",
            lk("cohmixLk")$logLik))
