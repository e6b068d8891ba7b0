# The covariance of the expected derived quantities (N_t, B_t, lambda_t,
# f_t, gamma_t, N)
# of a fit, by the delta method: with J their Jacobian with respect to the
# coefficients (computed once, by cohmix_derived()) and V the coefficients'
# covariance, cov = J V J'. Contrasts and trends of them use the same J.

# What the covariance of the expected tables needs, kept on the derived
# object: one entry per quantity, in the layout order of .expected_vector().
.derived_covariance <- function(fit, layout, est, J, note) {
  term <- ifelse(is.na(layout$occasion), paste0(layout$table, "[", layout$group, "]"),
                 paste0(layout$table, "[", layout$occasion, ",", layout$group, "]"))
  list(table = layout$table, group = as.character(layout$group), occasion = layout$occasion, term = term,
       estimate = est, jacobian = J, vcov = fit$vcov, note = note,
       time = c(0, cumsum(fit$model$intervals)))
}

#' Covariance of derived abundance
#'
#' The covariance matrix of the expected derived quantities of a fit
#' (see [cohmix_derived()]): \eqn{J V J^T}, with J the derivatives of the
#' quantities with respect to the coefficients and V the covariance of the
#' coefficients (delta method). Its diagonal is the square of the `se`
#' column of the tables. Rows and columns of quantities without an SE (see
#' the `note` of the tables) are `NA`; those determined by fixed parameters
#' are 0.
#'
#' The realised counts have no covariance matrix here: their variance adds
#' a conditional part (which animals were present) whose covariance across
#' occasions is not computed.
#'
#' @param object a `cohmix_derived` object.
#' @param table which of the expected tables: one or more of `"expected"`
#'   (N_t, default), `"births"`, `"growth"`, `"recruitment"`, `"seniority"`,
#'   `"superpopulation"`.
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
  tables <- c("expected", "births", "growth", "recruitment", "seniority", "superpopulation")
  if (!is.character(table) || !length(table) || !all(table %in% tables)) {
    stop(sprintf("'table' must name expected tables among %s; got %s", paste(sprintf("\"%s\"", tables),
                 collapse = ", "), paste(deparse(table), collapse = "")), call. = FALSE)
  }
  rows <- which(cv$table %in% table)
  .derived_vcov_rows(cv, rows)
}

# J V J' for the quantities `rows`, NA where a quantity has no SE.
.derived_vcov_rows <- function(cv, rows) {
  J <- cv$jacobian[rows, , drop = FALSE]
  V <- cv$vcov
  out <- if (!length(V) || anyNA(V)) matrix(NA_real_, length(rows), length(rows)) else J %*% V %*% t(J)
  note <- cv$note[rows]
  unknown <- (!is.na(note) & note != "fixed") | !is.finite(cv$estimate[rows])
  out[unknown, ] <- NA_real_
  out[, unknown] <- NA_real_
  fixed <- !is.na(note) & note == "fixed"
  out[fixed, !unknown] <- 0
  out[!unknown, fixed] <- 0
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
