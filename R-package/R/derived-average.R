# Model-averaged expected derived quantities (N_t, B_t, lambda_t): each
# model's table from cohmix_derived(), averaged cell by cell (group,
# occasion) with the models' Akaike weights and Burnham and Anderson's
# unconditional SE (.average_one, model-table.R), as cohmix_models()
# averages the reals. One function does it: cohmix_models() keeps its N_t
# as `abundance`, cohmix_average_derived() gives any of the three tables.
#
# The limits are those a single fit's table has (.derived_limits):
# log-normal, est / C .. est C, here from the unconditional SE. A table of
# one model therefore gives that model's own derived limits, as the
# averaged reals and N give the fit's own (links.R).

#' Model-averaged derived abundance
#'
#' Averages an expected derived table (N_t, B_t or lambda_t; see
#' [cohmix_derived()]) over the models of a model table, with their Akaike
#' weights, and gives the unconditional SE \eqn{\sum_i w_i
#' \sqrt{\widehat{\mathrm{var}}(\hat\theta_i) + (\hat\theta_i -
#' \bar\theta)^2}} (Burnham and Anderson 2002, eq. 4.9). A model in which a
#' quantity has no SE because it is not estimable is left out for that
#' quantity and the other weights renormalised (`weight` is the total
#' weight used); one on the boundary contributes its estimate, and the SE is
#' then `NA`. SEs of fits with another c-hat than the table's are rescaled
#' to it. The limits are log-normal, \eqn{\bar\theta / C} to
#' \eqn{\bar\theta C} with \eqn{C = \exp(z \sqrt{\log(1 + \mathrm{se}^2 /
#' \bar\theta^2)})} from the unconditional SE, as the tables of
#' [cohmix_derived()] have them: a table of one model gives that model's
#' limits. The `abundance` of [cohmix_models()] is this average of N_t.
#'
#' @param x a `cohmix_models` object (from [cohmix_models()] or
#'   [cohmix_model_set()]).
#' @param table `"expected"` (N_t, default), `"births"` (B_t) or `"growth"`
#'   (lambda_t).
#' @param level confidence level of the limits; default the level of the
#'   model table (0.95 unless it was made with another).
#' @return A data frame: `group`, `occasion`, `estimate`, `se`
#'   (unconditional), `lcl`, `ucl`, `weight` and `note`.
#' @references
#' Burnham, K. P. and Anderson, D. R. (2002) *Model Selection and Multimodel
#' Inference*, 2nd ed. Springer.
#' @seealso [cohmix_models()], [cohmix_derived()]
#' @examples
#' ms <- cohmix_model_set(cohmix_data(dipper), Phi = list(~1, ~Time), N = list(~1))
#' cohmix_average_derived(ms, "births")
#' cohmix_average_derived(ms, level = 0.9)
#' @export
cohmix_average_derived <- function(x, table = c("expected", "births", "growth"), level = NULL) {
  if (!inherits(x, "cohmix_models")) stop("'x' must be a cohmix_models object", call. = FALSE)
  table <- .match_choice(table, "table", c("expected", "births", "growth"))
  if (is.null(level)) level <- .models_level(x)
  .check_level(level)
  fits <- x$fits
  w <- x$table$weight[match(names(fits), x$table$model)]
  inflate <- sqrt(x$chat / vapply(fits, function(f) f$chat, 0))
  .average_derived(fits, w, inflate, table, level)
}

# The average of one expected derived table over the fits, with weights w
# and SE factors `inflate` (to the table's c-hat); an error when the fits'
# tables have other cells. `derived`, when given, holds the fits' derived
# tables, made beforehand (or the errors that stopped them).
.average_derived <- function(fits, w, inflate, table, level, derived = NULL) {
  if (is.null(derived)) derived <- lapply(fits, function(f) cohmix_derived(f, realised = FALSE))
  for (d in derived) if (inherits(d, "error")) stop(d)
  tabs <- lapply(derived, `[[`, table)
  key <- function(t) paste(t$group, t$occasion)
  keys <- key(tabs[[1]])
  if (!all(vapply(tabs, function(t) setequal(key(t), keys), NA))) {
    stop("the models' derived tables have different cells (groups or occasions); they cannot be averaged",
         call. = FALSE)
  }
  avg <- lapply(keys, function(k) {
    at <- vapply(tabs, function(t) match(k, key(t)), 0L)
    note <- vapply(seq_along(tabs), function(i) {
      nn <- tabs[[i]]$note[[at[[i]]]]
      if (is.na(nn) || nn == "fixed") NA_character_ else if (startsWith(nn, "boundary")) "boundary" else
        "not estimable"
    }, "")
    .average_one(vapply(seq_along(tabs), function(i) tabs[[i]]$estimate[[at[[i]]]], 0),
                 vapply(seq_along(tabs), function(i) tabs[[i]]$se[[at[[i]]]] * inflate[[i]], 0), note, w)
  })
  est <- vapply(avg, `[[`, 0, "estimate")
  se <- vapply(avg, `[[`, 0, "se")
  ci <- .derived_limits(table, est, se, 0, level)
  first <- tabs[[1]]
  data.frame(group = first$group, occasion = first$occasion, estimate = est, se = se, lcl = ci$lcl,
             ucl = ci$ucl, weight = vapply(avg, `[[`, 0, "weight"), note = vapply(avg, `[[`, "", "note"),
             stringsAsFactors = FALSE)
}
