# SEs, limits, notes and the covariance of the derived quantities (N_t,
# B_t, lambda_t, f_t, gamma_t, N and the realised counts) of a fit, by the
# delta method: with J their Jacobian with respect to the coefficients
# (computed once, by cohmix_derived()) and V the coefficients' covariance,
# cov = J V J'. Contrasts and trends of them use the same J.

# What the covariance of the derived tables needs, kept on the derived
# object: one entry per quantity, in the layout order of .expected_vector().
# known: the floor of each quantity's limits (.derived_limits), so that
# they can be had at another level. condCov: the conditional covariance
# given the parameters that adds to J V J' (the realised counts: which
# animals were present); 0 for the expected quantities, which are
# functions of the parameters alone.
# interior: the quantities and their Jacobian at the fit's interior point
# (.interior_jacobian, NULL when nothing is confounded), with the
# directions `flat` at the optimum and `nullspace` at the interior point,
# against which a contrast is judged as the quantities are.
.derived_covariance <- function(fit, layout, est, J, interior, note, known, condCov = NULL) {
  occasion <- .occasion_names(fit$data, layout$occasion)
  term <- ifelse(is.na(layout$occasion), paste0(layout$table, "[", layout$group, "]"),
                 paste0(layout$table, "[", occasion, ",", layout$group, "]"))
  n <- length(est)
  if (is.null(condCov)) condCov <- matrix(0, n, n)
  list(table = layout$table, group = as.character(layout$group), occasion = layout$occasion, term = term,
       estimate = est, jacobian = J, vcov = fit$vcov, note = note, floor = rep_len(known, n), condCov = condCov,
       time = c(0, cumsum(fit$design$intervals)), labels = .occasion_labels(fit$data), interior = interior,
       flat = .flat_directions(fit), nullspace = .interior_nullspace(fit))
}

# Two sets of quantities in one: their conditional parts are independent
# (the realised counts' given the parameters, the expected quantities'
# none), their delta-method parts covary through the shared coefficients.
.bind_covariance <- function(a, b) {
  out <- a
  for (nm in c("table", "group", "occasion", "term", "estimate", "note", "floor")) out[[nm]] <- c(a[[nm]], b[[nm]])
  out$jacobian <- rbind(a$jacobian, b$jacobian)
  # A set of no quantities has no interior point's values to add.
  if (!is.null(a$interior) || !is.null(b$interior)) {
    at <- function(x) if (is.null(x$interior)) list(estimate = numeric(0), jacobian = x$jacobian[0L, , drop = FALSE])
                      else x$interior
    out$interior <- list(estimate = c(at(a)$estimate, at(b)$estimate),
                         jacobian = rbind(at(a)$jacobian, at(b)$jacobian))
  }
  na <- length(a$estimate)
  nb <- length(b$estimate)
  out$condCov <- matrix(0, na + nb, na + nb)
  out$condCov[seq_len(na), seq_len(na)] <- a$condCov
  out$condCov[na + seq_len(nb), na + seq_len(nb)] <- b$condCov
  out
}

#' Covariance of derived abundance
#'
#' The covariance matrix of the derived quantities of a fit (see
#' [cohmix_derived()]). For the expected quantities it is \eqn{J V J^T},
#' with J the derivatives of the quantities with respect to the
#' coefficients and V the covariance of the coefficients (delta method).
#' The realised counts add their conditional covariance given the
#' parameters, which animals were present: a sum over animals (independent
#' given the parameters) of Cov(present at t, present at t'), from each
#' history's posterior presence and the expected entry x exit table (an
#' animal is present at t and t' >= t when it entered by t and left at t'
#' or later). Its diagonal is the square of the `se` column of the tables.
#' Rows and columns of quantities without an SE (see the `note` of the
#' tables) are `NA`; those determined by fixed parameters are 0 (the
#' realised counts then keep their conditional part).
#'
#' @param object a `cohmix_derived` object.
#' @param table which of the tables: one or more of `"expected"` (N_t,
#'   default), `"births"`, `"growth"`, `"recruitment"`, `"seniority"`,
#'   `"superpopulation"`, and, when the derived object has them,
#'   `"realised"` and `"knownEntry"`.
#' @param ... unused.
#' @return A symmetric matrix with dimnames such as `"expected[3,F]"`.
#' @seealso [cohmix_contrast()] for differences, ratios and trends with
#'   their SEs.
#' @examples
#' fit <- cohmix_fit(cohmix_data(dipper), model = list(N = ~1))
#' der <- cohmix_derived(fit, realised = FALSE)
#' V <- vcov(der)
#' sqrt(diag(V))
#' der$expected$se
#' @export
vcov.cohmix_derived <- function(object, table = "expected", ...) {
  cv <- .covariance_of(object)
  tables <- unique(cv$table)
  if (!is.character(table) || !length(table) || !all(table %in% tables)) {
    stop(sprintf("'table' must name tables of the derived object among %s; got %s",
                 paste(sprintf("\"%s\"", tables), collapse = ", "), paste(deparse(table), collapse = "")),
         call. = FALSE)
  }
  rows <- which(cv$table %in% table)
  .derived_vcov_rows(cv, rows)
}

# J V J' for the quantities `rows`, NA where a quantity has no SE.
.derived_vcov_rows <- function(cv, rows) {
  J <- cv$jacobian[rows, , drop = FALSE]
  V <- cv$vcov
  C <- if (is.null(cv$condCov)) 0 else cv$condCov[rows, rows, drop = FALSE]
  out <- if (!length(V) || anyNA(V)) matrix(NA_real_, length(rows), length(rows)) else J %*% V %*% t(J)
  note <- cv$note[rows]
  unknown <- (!is.na(note) & note != "fixed") | !is.finite(cv$estimate[rows])
  fixed <- !is.na(note) & note == "fixed"
  out[fixed, ] <- 0
  out[, fixed] <- 0
  out <- out + C
  out[unknown, ] <- NA_real_
  out[, unknown] <- NA_real_
  dimnames(out) <- list(cv$term[rows], cv$term[rows])
  out
}

.covariance_of <- function(object) {
  if (!inherits(object, "cohmix_derived")) stop("'object' must be a cohmix_derived object", call. = FALSE)
  if (is.null(object$covariance)) {
    stop("'object' holds no covariance: it was made by an older cohmix_derived(); derive it again",
         call. = FALSE)
  }
  object$covariance
}

# Estimates, SEs, limits and notes of derived quantities: J their
# Jacobian with respect to the coefficients (`interior`: the quantities and
# their Jacobian at the fit's interior point, .interior_jacobian), condVar a
# variance that adds to
# the delta-method one (realised counts), known the known lower bound of
# each count.
.derived_table <- function(fit, layout, est, J, interior, condVar, known, level) {
  n <- length(est)
  condVar <- rep_len(condVar, n)
  V <- fit$vcov
  note <- rep(NA_character_, n)
  se <- rep(NA_real_, n)
  if (!length(V) || anyNA(V)) {
    note[] <- if (length(V)) "no covariance (the Hessian is not finite)" else NA_character_
    if (!length(V)) se <- sqrt(pmax(condVar, 0))
  } else {
    se <- sqrt(pmax(rowSums((J %*% V) * J) + condVar, 0))
    note <- .derived_notes(fit, J, interior$jacobian, est, se, condVar)
    se[!is.na(note) & note != "fixed"] <- NA_real_
    se[!is.na(note) & note == "fixed"] <- 0
  }
  bad <- !is.finite(est)
  se[bad] <- NA_real_
  note[bad & is.na(note)] <- "not defined (division by an expected count of 0)"
  ci <- .derived_limits(layout$table, est, se, known, level)
  data.frame(layout, estimate = est, se = se, lcl = ci$lcl, ucl = ci$ucl, note = note,
             stringsAsFactors = FALSE)
}

# The limits of derived quantities of the tables `table` at `level`, from
# their estimates and SEs: log-normal above the floor `known` (0, or the
# animals known to be present for a realised count), N's own above R for
# the superpopulation, on the logit scale for the seniority (links.R).
# A realised count is a whole number: its limits are rounded outward. This
# matters where few animals are unaccounted for: with the floor known, the
# count is often the floor itself, which the log-normal excess never
# reaches. The tables of cohmix_derived(), their tidy() at another level
# and the averages over models all take their limits from here.
.derived_limits <- function(table, est, se, known, level) {
  known <- rep_len(known, length(est))
  ci <- .lognormal_limits(est, se, known, level)
  sp <- table == "superpopulation"
  if (any(sp)) {
    ciN <- .N_limits(est[sp], se[sp], known[sp], level)
    ci$lcl[sp] <- ciN$lcl
    ci$ucl[sp] <- ciN$ucl
  }
  senior <- table == "seniority"
  if (any(senior)) {
    ciP <- .probability_limits(est[senior], se[senior], level)
    ci$lcl[senior] <- ciP$lcl
    ci$ucl[senior] <- ciP$ucl
  }
  whole <- table %in% c("realised", "knownEntry")
  ci$lcl[whole] <- floor(ci$lcl[whole] + 1e-9)
  ci$ucl[whole] <- ceiling(ci$ucl[whole] - 1e-9)
  ci
}

# Whether a derived quantity has an SE is decided from its gradient with
# respect to the coefficients, twice.
#
# Is it identified? A function of the coefficients is identified when it
# is constant along the confounded ridges, i.e. when its gradient has no
# component along the null space of the summary's Jacobian. That is a
# property of the model and the histories, judged where the estimability
# analysis judges the reals: at its random interior point, with the
# gradient taken there. At the optimum the test can mislead: where a ridge
# ends on the boundary (p[1] at 1 in the time-dependent model) its tangent
# there is the saturated link alone, along which N_1 = N pent_1 does not
# move, though N_1 runs along the rest of the ridge without limit. And the
# gradient at the optimum tested against the null space of another point
# of a curved ridge fails identified quantities (N_2 .. N_6 of that model)
# by shares of 2-18%. At the interior point the identified ones come out
# at the rounding of the central differences, 1e-9 or less, and the others
# at several percent: .identified_share lies between.
#
# Does the curvature at the optimum determine it? The delta-method SE
# J V J' is taken on the directions that are neither confounded nor flat at
# the optimum (reals on the boundary, a runaway N, no curvature): a
# quantity with more than .flat_share of its gradient there has no SE, the
# reals that move along the same directions naming the cause ("boundary:
# pent[3]"). A quantity identified everywhere is orthogonal to the ridges'
# tangents at the optimum, so this test does not refuse it for them.
.identified_share <- 1e-5
.flat_share <- 0.01

# Per row of the gradients G (at the optimum) and Gint (at the interior
# point of the fit's estimability analysis, NULL when nothing is
# confounded): `identified` (Gint against the null space `nullspace`
# there) and `determined` (G against the directions `flat` at the optimum).
.derived_estimable <- function(G, Gint, flat, nullspace) {
  identified <- if (is.null(Gint) || !ncol(nullspace)) rep(TRUE, nrow(G)) else
    .share_in(Gint, nullspace) <= .identified_share
  determined <- if (ncol(flat)) .share_in(G, flat) <= .flat_share else rep(TRUE, nrow(G))
  list(identified = identified, determined = determined)
}

# The confounded directions at the interior point of a fit's estimability
# analysis (none for a fit without them).
.interior_nullspace <- function(fit) {
  int <- fit$estimability$interior
  if (is.null(int)) matrix(0, length(fit$coefficients), 0L) else int$nullspace
}

# The derived quantities f(beta) and their Jacobian at the interior point
# of the fit's estimability analysis, where their identification is
# judged; NULL when the fit has no confounded direction.
# With `J`, the Jacobian at that point of a function close to f, only the
# null space's part is taken by central differences of f, along its
# directions: a few evaluations where the whole Jacobian takes two per
# coefficient. That part decides identification; J stands for the rest,
# the norm it is measured against.
.interior_jacobian <- function(fit, f, J = NULL) {
  int <- fit$estimability$interior
  Nul <- .interior_nullspace(fit)
  if (!ncol(Nul)) return(NULL)
  b <- unname(int$beta)
  if (is.null(J)) return(list(estimate = f(b), jacobian = .central_differences(f, b, 1e-5)))
  h <- 1e-5 * max(1, abs(b))
  along <- vapply(seq_len(ncol(Nul)), function(j) (f(b + h * Nul[, j]) - f(b - h * Nul[, j])) / (2 * h),
                  numeric(nrow(J)))
  along <- matrix(along, nrow(J))
  list(estimate = f(b), jacobian = J - (J %*% Nul) %*% t(Nul) + along %*% t(Nul))
}

# Why a derived quantity has no SE (NA where it has one): not identified
# (`.derived_estimable`), with the confounded reals that run along the same
# ridges at the interior point; flat at the optimum, with the reals on the
# boundary (or flat there) that move along the same directions. An SE that
# vanishes (below 1e-6 of the estimate) is exact when the gradient and the
# conditional variance are exactly 0 (fixed parameters), and otherwise an
# artefact of parameters on the boundary (as the fit judges them,
# cohmix_estimability()).
.derived_notes <- function(fit, J, Jint, est, se, condVar) {
  n <- length(est)
  note <- rep(NA_character_, n)
  norm <- sqrt(rowSums(J^2))
  reals <- fit$reals
  # Reals on the boundary, as the fit judges them (cohmix_estimability()).
  free <- reals$how %in% c("estimated", "reference")
  atBoundary <- free & reals$note %in% "boundary"
  ok <- .derived_estimable(J, Jint, .flat_directions(fit), .interior_nullspace(fit))
  if (any(!ok$identified)) {
    int <- fit$estimability$interior
    Jr <- .real_jacobian(fit$design, unname(int$beta), .fit_model0(fit))
    flagged <- which(reals$note %in% c("confounded", "not estimable"))
    for (i in which(!ok$identified)) {
      involved <- .moving_with(Jint[i, ], Jr[flagged, , drop = FALSE], int$nullspace)
      note[i] <- .flat_reason(reals, flagged[involved], "not estimable")
    }
  }
  flatHere <- is.na(note) & norm > 0 & !ok$determined
  if (any(flatHere)) {
    flagged <- which(reals$note %in% c("boundary", "flat at the optimum", "not estimable"))
    for (i in which(flatHere)) {
      involved <- .moving_with(J[i, ], fit$jacobian[flagged, , drop = FALSE], .flat_directions(fit))
      note[i] <- .flat_reason(reals, flagged[involved], "boundary")
    }
  }
  tiny <- is.na(note) & is.finite(se) & se <= 1e-6 * pmax(1, abs(est))
  boundary <- reals$label[atBoundary]
  # A free real at the very end of its range (a p of 1 to the last digit)
  # has derivatives through its link that vanish, and with them a
  # Jacobian's row and a conditional variance: 0 is then no proof that the
  # quantity is fixed.
  ends <- vapply(reals$parameter, function(p) .report_link(p)$range(0), numeric(2))
  saturated <- free & reals$parameter != "N" & (reals$estimate == ends[1, ] | reals$estimate == ends[2, ]) %in% TRUE
  exact <- tiny & norm == 0 & condVar == 0 & !length(boundary) & !any(saturated)
  note[exact] <- "fixed"
  note[tiny & !exact] <- if (length(boundary)) {
    paste("boundary:", paste(boundary, collapse = ", "))
  } else {
    "SE indistinguishable from 0"
  }
  note
}

# The rows of Jr (gradients of reals) whose projections on the orthonormal
# columns of B point along the projection of the gradient g (|cos| > 0.2).
.moving_with <- function(g, Jr, B) {
  a <- drop(g %*% B)
  if (!nrow(Jr) || sum(a^2) == 0) return(integer(0))
  P <- Jr %*% B
  cosine <- drop(P %*% a) / pmax(sqrt(rowSums(P^2)) * sqrt(sum(a^2)), 1e-300)
  which(abs(cosine) > 0.2)
}

# The reason, naming the reals involved by what the fit says of them
# ("boundary: pent[3]; not estimable: N"); `otherwise` when none is.
.flat_reason <- function(reals, involved, otherwise) {
  if (!length(involved)) return(otherwise)
  why <- reals$note[involved]
  why[why %in% "confounded"] <- "not estimable"
  why[why %in% "flat at the optimum"] <- "boundary"
  parts <- vapply(c("boundary", "not estimable"), function(w) {
    if (!any(why == w)) return(NA_character_)
    paste0(w, ": ", paste(reals$label[involved][why == w], collapse = ", "))
  }, "")
  paste(parts[!is.na(parts)], collapse = "; ")
}
