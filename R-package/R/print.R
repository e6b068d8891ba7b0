# Printing of fits: what a user reads first is the status, the
# log-likelihood, the number of estimable parameters, AICc, and the table of
# real parameters with SEs and confidence limits; summary() adds the
# coefficients.

# The model in its formulas. A table of models, which never mixes the two
# likelihoods, names the conditional one once in its header (likelihood =
# FALSE) rather than on every row.
.model_label <- function(design, likelihood = TRUE) {
  nms <- .design_parameters(design)
  f <- vapply(stats::setNames(nms, nms), function(nm) paste(deparse(design$formulas[[nm]][[2]]), collapse = ""), "")
  conditional <- identical(.likelihood_of(design), "conditional")
  cjs <- identical(.likelihood_of(design), "cjs")
  show <- if (cjs) c("Phi", "p") else c("Phi", "p", nms[[3]], if (!conditional) "N")
  if (design$nClass > 1L) show <- c(show, "pi")
  # N read on its own scale says so: N(~1 on N) is one N for the groups.
  if (identical(.N_scale_of(design), "N")) f[["N"]] <- paste(f[["N"]], "on N")
  lab <- paste0(show, "(~", f[show], ")", collapse = " ")
  if (conditional && likelihood) lab <- paste0(lab, ", conditional on the animals seen")
  if (cjs && likelihood) lab <- paste0(lab, ", CJS (conditional on first capture)")
  if (design$nClass > 1L) lab <- paste0(lab, ", ", design$nClass, " classes")
  lab
}

.fit_status <- function(x) {
  if (!is.finite(x$logLik)) return("FAILED (log-likelihood not finite)")
  if (!x$converged) return(paste0("NOT CONVERGED (", x$message, ")"))
  "converged"
}

# Each value to `digits` significant digits on its own, so that N in the
# thousands and probabilities share a table without scientific notation.
.format_number <- function(v, digits) {
  vapply(v, function(x) {
    if (is.na(x)) return("NA")
    if (x != 0 && abs(x) < 1e-4) formatC(x, digits = digits, format = "g")
    else formatC(x, digits = digits, format = "fg")
  }, "")
}

# The columns of every printed table of estimates: after the columns
# `first` that say what each row is, the estimate, its SE and limits to
# `digits` significant digits, `weight` where given (model averages), and
# the note ("" for none).
.estimate_columns <- function(first, tab, digits, weight = NULL) {
  out <- data.frame(first, estimate = .format_number(tab$estimate, digits), se = .format_number(tab$se, digits),
                    lcl = .format_number(tab$lcl, digits), ucl = .format_number(tab$ucl, digits),
                    stringsAsFactors = FALSE)
  if (!is.null(weight)) out$weight <- weight
  out$note <- ifelse(is.na(tab$note), "", tab$note)
  out
}

# The heading of the reals table: Wald limits on the link scale, and the
# profile's where the fit found they do not hold (fit-limits.R).
.print_reals_heading <- function(x) {
  profiled <- !is.null(x$limits) && any(x$limits$profile_lower | x$limits$profile_upper)
  cat(sprintf("\nReal parameters (95%% intervals from the link scale%s):\n",
              if (profiled) "; from the profile likelihood where noted" else ""))
}

# The reals with their notes; a row whose limits came from the profile says
# so in the note column (a row with a note has no limits).
.print_reals <- function(tab, digits) {
  if (!is.null(tab$limits)) {
    said <- c(profile = "profile limits", `profile lower` = "profile lower limit", `profile upper` = "profile upper limit",
              `Wald, unchecked` = "Wald limits, not checked")
    profiled <- tab$limits %in% names(said)
    tab$note[profiled] <- paste0(said[tab$limits[profiled]],
                                 ifelse(is.na(tab$lcl[profiled]) | is.na(tab$ucl[profiled]), " (not found)", ""))
  }
  print(.estimate_columns(list(real = tab$label), tab, digits), row.names = FALSE, right = TRUE)
}

.print_header <- function(x, coefficients = FALSE) {
  d <- x$design
  cat("cohmix fit:", .model_label(d), "\n")
  groups <- if (d$nGroup > 1L) sprintf(", %d groups by %s", d$nGroup, d$groupVar) else ""
  labels <- .occasion_labels(x$data)
  span <- if (is.null(labels)) "" else sprintf(" (%s to %s)", labels[[1]], labels[[d$nOcc]])
  cat(sprintf("%d occasions%s%s, %d animals seen\n", d$nOcc, span, groups, x$nobs))
  if (!is.null(d$intervalUnit)) cat(sprintf("Intervals from the occasions' dates, in %ss\n", d$intervalUnit))
  cat("Status:", .fit_status(x), "\n")
  if (!is.null(x$note)) cat("Note:", x$note, "\n")
  for (n in x$notes) cat("Note:", n, "\n")
  ea <- x$estimability
  if (length(ea$confounded)) cat("Confounded:", paste(ea$confounded, collapse = "; "), "\n")
  if (length(ea$unidentified)) cat("Not identifiable:", paste(ea$unidentified, collapse = ", "), "\n")
  if (length(ea$boundary)) cat("On the boundary:", paste(ea$boundary, collapse = ", "), "\n")
  flat <- ea$coefficients
  if (coefficients && !is.null(flat) && any(!is.na(flat$note))) {
    for (why in c("confounded", "boundary")) {
      hit <- rownames(flat)[flat$note %in% why]
      if (length(hit)) cat(sprintf("Coefficients %s: %s\n", if (why == "confounded") "in the near-null space" else
        "flat at the boundary", paste(hit, collapse = ", ")))
    }
  }
  ic <- if (x$chat > 1) sprintf("QAICc %.4f (c-hat %.3g)", x$QAICc, x$chat) else sprintf("AICc %.4f", x$AICc)
  cat(sprintf("logLik %.4f   K %d (of %d coefficients)   %s\n", x$logLik, x$K, x$npar, ic))
  if (x$design$nClass > 1L && length(x$starts) > 1L) {
    best <- max(x$starts)
    cat(sprintf("Starts within 0.01 of the best logLik: %d of %d\n",
                sum(x$starts >= best - 0.01), length(x$starts)))
  }
}

#' @rdname cohmix_fit-methods
#' @param digits significant digits of the printed numbers.
#' @export
print.cohmix_fit <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  .print_header(x)
  .print_reals_heading(x)
  .print_reals(x$reals, digits)
  invisible(x)
}

#' @rdname cohmix_fit-methods
#' @export
summary.cohmix_fit <- function(object, ...) {
  structure(list(fit = object, coefficients = .beta_table(object), reals = object$reals),
            class = "summary.cohmix_fit")
}

#' @rdname cohmix_fit-methods
#' @export
print.summary.cohmix_fit <- function(x, digits = 4, ...) {
  .check_whole(digits, "digits")
  .print_header(x$fit, coefficients = TRUE)
  cat(sprintf("Evaluations: %d (%s gradient)\n", x$fit$evaluations, x$fit$gradient))
  why <- .deviance_reason(x$fit$data, x$fit$design)
  if (!is.na(why)) cat(sprintf("Deviance: NA, %s\n", why))
  if (length(x$fit$starts) > 1L) {
    cat("logLik at each start:", paste(sprintf("%.3f", x$fit$starts), collapse = ", "), "\n")
  }
  cat("\nCoefficients (link scale):\n")
  tab <- x$coefficients
  out <- data.frame(estimate = .format_number(tab$estimate, digits), se = .format_number(tab$se, digits),
                    z = .format_number(tab$z, 3), p.value = format.pval(tab$p.value, digits = 3),
                    row.names = rownames(tab))
  print(out, right = TRUE)
  .print_reals_heading(x)
  .print_reals(x$reals, digits)
  invisible(x)
}
