# Estimability at the optimum: the estimable parameters, the covariance of
# the coefficients on the directions left (fit-reals.R, fit-object.R).
#
# Estimability is decided in two steps. First from the model and the
# observed histories (estimability-structural.R): the directions of the
# coefficients that move the likelihood's exhaustive summary at random
# interior points are the structurally estimable ones, and their number is
# K. The fully time-dependent superpopulation model, for one, is partly
# confounded: the histories identify N pent[1] p[1] (caught at 1) and
# N pent[1] (1 - p[1]) Phi[1] + N pent[2] (present at 2 and not caught
# before), but not p[1], pent[1] and pent[2] apart; likewise Phi[T-1] p[T]
# and the animals caught at T, but not Phi[T-1], p[T] and pent[T] apart.
# N, a sum of unidentified entries, is then not estimable, and neither is
# any share pent[t] = B[t] / N. Then from the data at the optimum
# (estimability-boundary.R): each structurally estimable real is estimated or on the
# boundary of the parameter space, and an N that runs away (a mixture class
# never caught) is named. The SEs come from the exact likelihood's Hessian
# at its optimum on the directions left.

#' Estimable parameters of a fit
#'
#' How [cohmix_fit()] counts the estimable parameters K, names the
#' confounded ones, finds estimates on the boundary of the parameter space
#' and decides which real parameters get standard errors.
#'
#' @section Structural estimability and K:
#' The likelihood depends on the coefficients only through an exhaustive
#' summary (Catchpole and Morgan 1997; Cole, Morgan and Titterington
#' 2010): in each group, the expected number of animals with each observed
#' history, \eqn{N P(h)}, and the expected number seen, \eqn{N(1 - P_0)}
#' (\eqn{P_0} is the probability of never being caught). These are the
#' means of the Poisson form of the likelihood, in which the number seen
#' is \eqn{R \sim \mathrm{Pois}(N(1 - P_0))} rather than
#' \eqn{\mathrm{Bin}(N, 1 - P_0)}: the binomial form puts a slight
#' curvature on every confounded direction through the variance of R alone,
#' information that no history carries. The Jacobian of the summary with
#' respect to the coefficients is analytic (the derivatives of each
#' history's log-probability from the library's gradient, chained through
#' the links and model matrices) and is taken at random interior points
#' (Phi in (0.4, 0.9), p in (0.2, 0.7), shares of similar size, N - R
#' between R/2 and 2R, projected on the model's formulas): two, or a third
#' where the second finds another rank than the first; its columns are scaled to unit norm and its rank is the
#' number of singular values above \eqn{10^{-8}} times the largest (on the
#' bundled data sets the null directions come out near rounding and the
#' estimable ones above \eqn{10^{-3}}). The largest rank found is the number of structurally
#' estimable directions (a numerical form of the hybrid method of Choquet
#' and Cole 2012). This does not depend on where the optimum lies, so
#' estimates near 0 or 1 do not change it.
#'
#' **K is this rank**: the number of coefficients less the dimension of the
#' confounded (null) space. Reals on the boundary count in K: they are
#' estimated, at the boundary. K is the `df` of [logLik()], the K of AICc
#' and QAICc, and the K of [cohmix_models()] and [anova()].
#'
#' @section Naming:
#' The confounded parameters are named from natural coordinates at the
#' random point: the logit of Phi and p, and for entries (class weights) the
#' log of the expected number of animals entering at each occasion,
#' \eqn{\log(N \mathrm{pent}_t)} (\eqn{\log(N \pi_k)}). A coordinate moves
#' along the null space when more than 0.1% of the norm of its gradient lies
#' there. The moving coordinates are split into the smallest sets whose
#' projections on the null space span independent subspaces (the connected
#' components of their linear matroid). A set of several reals is reported
#' as confounded, e.g. `"p[1] with pent[1], pent[2]"`, a set of one real as
#' not identifiable.
#'
#' @section Boundary:
#' At the optimum each free real that is structurally estimable is tested on
#' its link scale (the logit of Phi and p, the log of a share of pent or pi,
#' \eqn{\log(N - R)}): its link is moved 3 units outward and inward, the
#' other reals held, within the estimable directions. The real is on the
#' boundary when one side does not lower the log-likelihood by more than
#' \eqn{10^{-3}}: its link runs off with the gradient pushing outward, as it
#' does for a probability at 0 or 1, a share at 0 or N at R. No threshold on
#' the probability decides it: a survival of 0.998 a day over 200 daily
#' occasions, or a capture probability of 0.997 with a few animals missed,
#' is estimated, with an SE. (An estimated real escapes the test only with
#' an SE of some 70 units on its link scale.)
#'
#' @section Confounded sets pinned by the boundary:
#' The rank at interior points can be short although the maximum is a
#' single point on the boundary: with one history observed (every animal
#' caught at every occasion) the likelihood depends on the coefficients
#' through two numbers only, yet it is maximised only at Phi = p = 1 with
#' every animal entering at the first occasion. A confounded set is taken
#' as pinned by the boundary when each of its survival and capture
#' probabilities whose link runs off at the optimum (moved 3 units outward,
#' the log-likelihood does not fall by \eqn{10^{-3}}) has a profile that
#' falls by more than \eqn{10^{-2}} when its link is held inward (3 units,
#' and within 3 units of 0), the other coefficients re-maximised; and at
#' least one does. Its directions then count in K and its reals are judged
#' by the boundary test. A flat ridge that merely ends on the boundary
#' (\eqn{p_1 = 1} in Phi(~1) p(~time)) keeps its profile flat and stays
#' confounded. A share whose set's other shares are all on the boundary is
#' on the boundary too, and a real on the boundary within \eqn{10^{-6}} of
#' its limit is reported at the limit (a share at 0, not 3e-16).
#'
#' @section N not identifiable:
#' N can run away although the model is identifiable: in a mixture whose
#' class has a capture probability at 0 (a class never caught), any number
#' of animals can hide in it. N is tested in every mixture, and in one-class
#' fits that leave more animals unseen than seen: the log-likelihood is
#' maximised with \eqn{\log(N - R)} held 3 units (a factor of 20) above its
#' estimate, and N runs away when that maximum is not lower by
#' \eqn{10^{-2}}. N then gets no SE and no interval, and a note such as
#' `"class 2 is never caught: N is not identifiable"`; `N_identifiable` is
#' `FALSE` for its group, so that model tables leave its N out of their
#' averages. Its profile has no upper limit.
#'
#' @section Standard errors:
#' The covariance of the coefficients is \eqn{Z (Z^\top H Z)^{-1} Z^\top},
#' H the Hessian of \eqn{-\log L} (exact likelihood) at the optimum and the
#' columns of Z an orthonormal basis of the directions that are neither
#' confounded (the null space of the summary's Jacobian at the optimum, of
#' dimension \eqn{n - K} where the Jacobian there has rank K),
#' nor those of the reals on the boundary, nor that of a runaway N; a
#' direction of \eqn{Z^\top H Z} with no curvature (eigenvalue at most
#' \eqn{10^{-10}} of the largest) is left out as flat too. The SEs of the
#' other reals are conditional on the reals on the boundary. A real gets no
#' SE, with a note, when it is a member of a confounded set
#' (`"confounded"`), when its link moves along the null space (`"not
#' estimable"`, as N and the shares pent are when an entry is confounded),
#' when it is on the boundary (`"boundary"`; also a real at the very end of
#' its range that the test missed), or for a runaway N (the reason). Where
#' several reals sit at a limit the summary's Jacobian at the optimum can
#' have a lower rank than K: its whole null space is then flat there, and a
#' real the model identifies that moves along it, or whose SE on its link
#' scale would be below \eqn{10^{-7}}, has no SE either (`"flat at the
#' optimum"`): no SE of 0 and no interval of zero width is printed.
#'
#' @param fit a `cohmix_fit` object.
#' @return A list:
#' \describe{
#' \item{K}{the number of estimable parameters.}
#' \item{eigenvalues}{the singular values of the column-scaled Jacobian of
#'   the summary at the random point that decides K, scaled by the largest.}
#' \item{confounded}{character: the sets of confounded reals, e.g.
#'   `"p[1] with pent[1], pent[2]"`.}
#' \item{unidentified}{character: reals that move alone along the null
#'   space.}
#' \item{boundary}{labels of the reals on the boundary.}
#' \item{N_identifiable}{logical, one per group (named by the groups):
#'   `FALSE` when N has no SE because it is confounded, not estimable or
#'   runs away. A model table leaves such an N out of its averages. `NA`
#'   for a fit of the conditional likelihood, which has no N.}
#' \item{N_note}{character, one per group: why N is not identifiable (`NA`
#'   where it is).}
#' \item{coefficients}{data frame, one row per coefficient: `estimable`
#'   (logical) and `note` (`"confounded"`, `"boundary"` or `NA`).}
#' \item{nullspace}{an orthonormal basis of the confounded directions of the
#'   coefficients at the optimum (one column each), rows named by the
#'   coefficients.}
#' \item{flat}{an orthonormal basis of the directions flat at the optimum:
#'   the confounded ones there, those of the reals on the boundary, of a
#'   runaway N and without curvature. A quantity derived from the fit
#'   (predictions, [cohmix_derived()]) with more than 1\% of its gradient
#'   along them has no SE.}
#' \item{interior}{the random interior point that decides K (`beta`, the
#'   coefficients) and the confounded directions there (`nullspace`): a
#'   derived quantity is identified when its gradient there has no component
#'   along them (see "Which quantities have an SE" in [cohmix_derived()]).}
#' \item{threshold}{the rank tolerance, \eqn{10^{-8}}.}
#' }
#' @references
#' Catchpole, E. A. and Morgan, B. J. T. (1997) Detecting parameter
#' redundancy. *Biometrika* 84, 187--196.
#'
#' Cole, D. J., Morgan, B. J. T. and Titterington, D. M. (2010) Determining
#' the parametric structure of models. *Mathematical Biosciences* 228,
#' 16--30.
#'
#' Choquet, R. and Cole, D. J. (2012) A hybrid symbolic-numerical method
#' for determining model structure. *Mathematical Biosciences* 236,
#' 117--125.
#'
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#' @examples
#' birds <- cohmix_data(read_inp(system.file("extdata", "dipper.inp", package = "cohmix"), 2))
#' fit <- cohmix_fit(birds, model = list(Phi = ~time, p = ~time))
#' cohmix_estimability(fit)[c("K", "confounded", "N_identifiable")]
#' @export
cohmix_estimability <- function(fit) {
  .check_fit(fit)
  fit$estimability
}

# ---- The analysis ----------------------------------------------------------

# The estimability analysis of a fit at its optimum beta (`objective` over
# the model object on the histories, H the exact Hessian of -logL there,
# est the distinct reals, J their Jacobian): the
# structural rank and confounded sets, the reals on the boundary, N that
# runs away, the covariance of the coefficients on the directions left and
# the note of every real.
.estimability <- function(design, objective, H, beta, est, J, index) {
  n <- length(beta)
  nr <- nrow(index)
  groupN <- function(v) stats::setNames(rep(v, design$nGroup), design$groupLevels)
  empty <- list(K = n, eigenvalues = numeric(0), confounded = character(0), unidentified = character(0),
                boundary = character(0), N_identifiable = groupN(TRUE), N_note = groupN(NA_character_),
                coefficients = data.frame(estimable = rep(TRUE, n), note = rep(NA_character_, n),
                                          row.names = design$betaNames, stringsAsFactors = FALSE),
                nullspace = matrix(0, n, 0L), flat = matrix(0, n, 0L),
                interior = list(beta = beta, nullspace = matrix(0, n, 0L)), threshold = .rank_tolerance,
                vcov = matrix(0, n, n), note = rep(NA_character_, nr), flatAtOptimum = matrix(0, n, 0L))
  if (n == 0L) return(empty)
  model <- objective$model
  structural <- if (all(is.finite(H))) .structural_identifiability(design, beta, model)
  if (is.null(structural)) {
    empty$eigenvalues <- rep(NA_real_, n)
    empty$coefficients$estimable <- NA
    empty$coefficients$note <- "Hessian not finite"
    empty$vcov <- matrix(NA_real_, n, n)
    empty$note <- rep("Hessian not finite", nr)
    empty$N_identifiable <- groupN(NA)
    return(empty)
  }
  sets <- .confounded_sets(design, structural$beta, structural$nullspace, index, model)
  unpinned <- .unpin_sets(design, objective, beta, index, structural, sets)
  structural <- unpinned$structural
  sets <- unpinned$sets
  K <- structural$rank

  # The confounded directions at the optimum: the null space of the
  # summary's Jacobian there (its columns scaled, so that a saturated link
  # does not pass for one), of the structural dimension where the Jacobian
  # there has the structural rank. An optimum where several reals sit at a
  # limit can have a lower rank; the null space there is then degenerate,
  # and any n - K of its directions would be an arbitrary choice (a choice
  # that once held an estimable p wholly, which got an SE of 5.7e-33):
  # the whole of it is flat at the optimum.
  Nul <- matrix(0, n, 0L)
  if (K < n) {
    Jopt <- .summary_jacobian(model, beta)
    Nul <- if (all(is.finite(Jopt))) {
      .null_space(Jopt, min(K, sum(.scaled_singular_values(Jopt, n) > .rank_tolerance)))
    } else {
      structural$nullspace
    }
  }
  E <- .complement(Nul, n)

  # Link coordinates of the free reals, and which of them move along the
  # confounded directions: judged at the random point, since whether a
  # function is estimable is structural. At an optimum where a confounded
  # ridge ends on the boundary (p[1] at 1 in the time-dependent model) the
  # ridge's tangent there is the saturated link alone, and the other reals
  # of the set (the entries, N) would look estimable.
  lc <- .link_coordinates(design, index)
  rowsFree <- lc$rows
  G <- lc$gradient(beta)
  Gs <- lc$gradient(structural$beta)
  movesNull <- logical(nr)
  movesNull[rowsFree] <- .share_in(Gs, structural$nullspace) > .null_share
  member <- index$label %in% sets$members

  # Boundary, on the structurally estimable reals.
  D <- .link_directions(G, E)
  test <- .boundary_test(objective, beta, G, D, which(!movesNull[rowsFree] & !member[rowsFree]))
  onBoundary <- logical(nr)
  onBoundary[rowsFree] <- test$boundary
  onBoundary <- .shares_left(design, index, onBoundary)
  Bd <- test$directions[, test$boundary, drop = FALSE]

  # N that runs away.
  nn <- .N_identifiability(design, objective, beta, index, est, G, rowsFree, movesNull | member, onBoundary)
  runaway <- nn$runaway

  # Covariance on the directions that are neither confounded nor flat at
  # the optimum. A direction left with no curvature there (an eigenvalue of
  # at most 1e-10 of the largest) is flat too, and a real that moves along
  # it has no SE either.
  flat <- .orthonormal(cbind(Nul, Bd, runaway), n)
  Z <- .complement(flat, n)
  V <- matrix(0, n, n)
  noCurve <- matrix(0, n, 0L)
  if (ncol(Z)) {
    e <- eigen(crossprod(Z, H %*% Z), symmetric = TRUE)
    keep <- e$values > 1e-10 * max(e$values[[1]], .Machine$double.eps)
    noCurve <- Z %*% e$vectors[, !keep, drop = FALSE]
    U <- Z %*% e$vectors[, keep, drop = FALSE]
    V <- U %*% (t(U) / e$values[keep])
  }
  flatReal <- logical(nr)
  if (ncol(noCurve)) flatReal[rowsFree] <- .share_in(G, noCurve) > .null_share
  # A real the model identifies is constant along the confounded ridges, so
  # its link is orthogonal to their tangents at the optimum; one that moves
  # along the null space there lies in a degenerate one (see above) and has
  # no SE at this optimum.
  flatHere <- logical(nr)
  if (ncol(Nul)) flatHere[rowsFree] <- .share_in(G, Nul) > .null_share
  # The directions along which a quantity derived from the fit has no SE at
  # the optimum: the confounded ones there, those of the reals on the
  # boundary, of a runaway N and without curvature. Whether the quantity is
  # identified at all is judged at the random point (`interior`).
  flat <- .orthonormal(cbind(Nul, Bd, runaway, noCurve), n)
  note <- ifelse(member, "confounded", ifelse(movesNull, "not estimable",
                 ifelse(!is.na(nn$noteN), nn$noteN, ifelse(nn$withN, "not estimable",
                 ifelse(onBoundary | flatReal, "boundary", ifelse(flatHere, "flat at the optimum", NA_character_))))))

  unit <- diag(n)
  inNull <- .share_in(unit, structural$nullspace) > .null_share
  outOpt <- .share_in(unit, .orthonormal(cbind(flat, structural$nullspace), n)) > .null_share & !inNull
  coefs <- data.frame(estimable = !inNull & !outOpt,
                      note = ifelse(inNull, "confounded", ifelse(outOpt, "boundary", NA_character_)),
                      row.names = design$betaNames, stringsAsFactors = FALSE)
  rownames(Nul) <- rownames(flat) <- design$betaNames
  if (.likelihood_of(design) %in% c("conditional", "cjs")) {
    # No N to identify: it is not a parameter of these likelihoods.
    nn$identifiable[] <- NA
    nn$note[] <- sprintf("the %s likelihood has no N", if (identical(.likelihood_of(design), "cjs")) "CJS" else
      "conditional")
  }
  list(K = K, eigenvalues = structural$singular, confounded = sets$confounded, unidentified = sets$unidentified,
       boundary = index$label[note %in% "boundary"], N_identifiable = nn$identifiable, N_note = nn$note,
       coefficients = coefs, nullspace = Nul, flat = flat,
       interior = list(beta = stats::setNames(structural$beta, design$betaNames), nullspace = structural$nullspace),
       threshold = .rank_tolerance, vcov = V, note = note, flatAtOptimum = .orthonormal(cbind(Bd, runaway, noCurve), n))
}
