# The covariance of the expected derived quantities (N_t, B_t, lambda_t,
# f_t, gamma_t, N)
# of a fit, by the delta method: with J their Jacobian with respect to the
# coefficients (computed once, by cohmix_derived()) and V the coefficients'
# covariance, cov = J V J'. Contrasts and trends of them use the same J.

# What the covariance of the expected tables needs, kept on the derived
# object: one entry per quantity, in the layout order of .expected_vector().
# condCov: the conditional covariance given the parameters that adds to J V
# J' (the realised counts: which animals were present); 0 for the expected
# quantities, which are functions of the parameters alone.
.derived_covariance <- function(fit, layout, est, J, note, condCov = NULL) {
  term <- ifelse(is.na(layout$occasion), paste0(layout$table, "[", layout$group, "]"),
                 paste0(layout$table, "[", layout$occasion, ",", layout$group, "]"))
  n <- length(est)
  if (is.null(condCov)) condCov <- matrix(0, n, n)
  list(table = layout$table, group = as.character(layout$group), occasion = layout$occasion, term = term,
       estimate = est, jacobian = J, vcov = fit$vcov, note = note, condCov = condCov,
       time = c(0, cumsum(fit$model$intervals)))
}

# Two sets of quantities in one: their conditional parts are independent
# (the realised counts' given the parameters, the expected quantities'
# none), their delta-method parts covary through the shared coefficients.
.bind_covariance <- function(a, b) {
  out <- a
  for (nm in c("table", "group", "occasion", "term", "estimate", "note")) out[[nm]] <- c(a[[nm]], b[[nm]])
  out$jacobian <- rbind(a$jacobian, b$jacobian)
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
