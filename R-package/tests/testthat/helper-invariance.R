# One model written several ways must give one answer. The harness that
# test-invariance.R runs on a few fixed cases and
# scripts/invariance-study.R on hundreds of random ones: the model with its
# entries written as pent, f, gamma and lambda (saturated over the occasions
# of each group, so that the four are the same model), and the quantities
# that must agree between them, each written in words common to the four.

.invariance_forms <- c("pent", "f", "gamma", "lambda")

# The formulas of `model` (Phi, p and N) with the entries written as
# `entry`, saturated over occasions in each of `groups` groups.
.written_as <- function(model, entry, groups) {
  model[[entry]] <- if (groups > 1L) ~time * group else ~time
  model
}

# The common name of every real of a fit: an entry real is named by the
# occasion and group of the animals whose entry it writes, "B[t,g]"
# (pent[t] writes B_t; f[t], lambda[t] and gamma[t+1] write B_{t+1}); the
# others keep their labels.
.common_names <- function(fit) {
  design <- fit$design
  entry <- .design_parameters(design)[[3]]
  index <- .real_index(design)
  par <- design$params[[entry]]
  rows <- index$parameter == entry
  occasion <- par$index$t[index$cell[rows]] + if (entry == "pent") 0L else 1L
  out <- stats::setNames(index$label, index$label)
  out[rows] <- sprintf("B[%d,%d]", occasion, par$index$g[index$cell[rows]])
  out
}

# The confounded sets of a fit in common names, each as its sorted members,
# sorted. B_1 is left out: it has no real of its own under f, lambda and
# gamma, which name its sets without it.
.common_sets <- function(fit) {
  names <- .common_names(fit)
  sets <- vapply(fit$estimability$sets, function(s) {
    m <- sort(unname(names[s]))
    paste(m[!grepl("^B\\[1,", m)], collapse = " ")
  }, "")
  sort(sets[nzchar(sets)])
}

# What the four writings must share: logLik, K, the sets, each group's N
# status and note, the notes and SEs of survival and capture, and (full
# likelihood) the expected numbers present with their SEs.
.invariance_summary <- function(fit, derived = TRUE) {
  N <- fit$reals$parameter == "N"
  common <- fit$reals$parameter %in% c("Phi", "p")
  out <- list(logLik = fit$logLik, K = fit$K, converged = fit$converged, sets = .common_sets(fit),
              N = paste(fit$estimability$N_identifiable, fit$estimability$N_note, fit$reals$note[N]),
              realNotes = stats::setNames(fit$reals$note[common], fit$reals$label[common]),
              realSE = fit$reals$se[common])
  if (derived) {
    tab <- cohmix_derived(fit, realised = FALSE)$expected
    out$Nt <- tab$estimate
    out$NtSE <- tab$se
  }
  out
}

# The disagreements of the summaries `s` (a list by form, the first the
# reference), one line each: logLik to 1e-6, the SEs of survival and
# capture, N_t and their SEs to 1e-4 relative (an SE given in one and not
# in another disagrees; below 1e-6 a number is 0), the rest exactly.
.invariance_disagreements <- function(s) {
  ref <- s[[1]]
  rel <- function(a, b) pmax(abs(a - b) - 1e-6, 0) / pmax(abs(a), abs(b), 1e-300)
  out <- character(0)
  for (nm in names(s)[-1L]) {
    x <- s[[nm]]
    say <- function(what) out <<- c(out, sprintf("%s vs %s: %s", nm, names(s)[[1]], what))
    if (!isTRUE(x$converged) || !isTRUE(ref$converged)) say("not converged")
    if (!(abs(x$logLik - ref$logLik) <= 1e-6)) say(sprintf("logLik %.8f vs %.8f", x$logLik, ref$logLik))
    if (!identical(x$K, ref$K)) say(sprintf("K %d vs %d", x$K, ref$K))
    if (!identical(x$sets, ref$sets)) {
      say(sprintf("sets {%s} vs {%s}", paste(x$sets, collapse = "; "), paste(ref$sets, collapse = "; ")))
    }
    if (!identical(x$N, ref$N)) say(sprintf("N '%s' vs '%s'", paste(x$N, collapse = "; "), paste(ref$N, collapse = "; ")))
    if (!identical(x$realNotes, ref$realNotes)) {
      differ <- !mapply(identical, x$realNotes, ref$realNotes)
      say(sprintf("notes of %s: %s vs %s", paste(names(ref$realNotes)[differ], collapse = ", "),
                  paste(x$realNotes[differ], collapse = ", "), paste(ref$realNotes[differ], collapse = ", ")))
    } else {
      given <- is.finite(ref$realSE)
      if (!identical(given, is.finite(x$realSE)) || any(!(rel(x$realSE[given], ref$realSE[given]) <= 1e-4))) {
        say(sprintf("SE of Phi, p %s vs %s", .show(x$realSE), .show(ref$realSE)))
      }
    }
    if (!is.null(ref$Nt)) {
      if (any(!(rel(x$Nt, ref$Nt) <= 1e-4))) say(sprintf("N_t %s vs %s", .show(x$Nt), .show(ref$Nt)))
      given <- is.finite(x$NtSE)
      if (!identical(given, is.finite(ref$NtSE))) {
        say(sprintf("SE of N_t given %s vs %s", .show(x$NtSE), .show(ref$NtSE)))
      } else if (any(!(rel(x$NtSE[given], ref$NtSE[given]) <= 1e-4))) {
        say(sprintf("SE of N_t %s vs %s", .show(x$NtSE), .show(ref$NtSE)))
      }
    }
  }
  out
}

.show <- function(v) paste(signif(v, 7), collapse = " ")

# The fits of one model written every way: `model` holds the formulas of
# Phi, p (and N), `args` the rest of cohmix_fit()'s arguments.
.fits_by_form <- function(data, model, args = list(), forms = .invariance_forms) {
  groups <- length(data$groups)
  lapply(stats::setNames(forms, forms), function(e) {
    do.call(cohmix_fit, c(list(data, model = .written_as(model, e, groups)), args))
  })
}

# Phi and p of a conditional fit against the maximum of the full fit's
# likelihood in its Poisson form (the number seen Poisson with mean
# N (1 - P0), which N free in each group maximises at the animals seen):
# the two have one maximum in Phi, p and the entries. Reals the conditional
# fit gives no SE as confounded or not estimable lie on a ridge, anywhere.
# The Poisson form is maximised from the full fit's optimum and from the
# conditional fit's, its N where N (1 - P0) is the animals seen: the better
# of the two is its maximum, whichever of the fits found the higher one.
# Where the conditional fit's point, N so, is within 1e-6 of that maximum
# the two are one maximum, though reals on a nearly flat ridge (an SE of
# 1.9 on a survival) may differ along it.
.conditional_disagreements <- function(full, cond) {
  poisson <- .objective(.model_with_likelihood(.fit_model(full), "poisson"), "analytic")
  fromCond <- unname(coef(full))
  fromCond[match(names(coef(cond)), names(coef(full)))] <- unname(coef(cond))
  model0 <- .fit_model0(full)
  # The model on no histories: its value per group is N log P0.
  N <- vapply(seq_len(full$design$nGroup), function(g) .model_arrays(model0, fromCond, g)$N, 0)
  P0 <- exp(.model_groups(model0, fromCond)$value / N)
  par <- full$design$params$N
  est <- par$estimated
  g <- par$index$g[est]
  fromCond[par$beta] <- qr.coef(qr(par$X[est, , drop = FALSE]),
                                .links[[par$link]]$inside((full$design$R / (1 - P0))[g], .N_offset(full$design)[g]))
  tops <- lapply(list(unname(coef(full)), fromCond), function(b) .optimise(poisson, b, list(), function(...) NULL, full$design))
  top <- tops[[which.min(vapply(tops, function(r) r$value, 0))]]
  if (poisson$value(fromCond) - top$value <= 1e-6) return(character(0))
  at <- .model_reals(poisson$model, top$par)
  theirs <- .model_reals(.fit_model(cond), unname(coef(cond)))
  out <- character(0)
  for (nm in c("Phi", "p")) {
    par <- cond$design$params[[nm]]
    rows <- cond$reals$parameter == nm
    cells <- .real_index(cond$design)$cell[rows]
    keep <- !cond$reals$note[rows] %in% c("confounded", "not estimable")
    gap <- abs(at[[nm]][cells] - theirs[[nm]][cells])
    bad <- keep & !(gap <= 1e-4)
    if (any(bad)) {
      out <- c(out, sprintf("%s: conditional %s vs Poisson form %s", paste(cond$reals$label[rows][bad], collapse = ", "),
                            .show(theirs[[nm]][cells][bad]), .show(at[[nm]][cells][bad])))
    }
  }
  out
}

# The histories of group g of a data object as data of their own.
.group_data <- function(data, g) {
  k <- data$groups[[g]]$kinds
  ch <- function(h) apply(h, 1L, paste, collapse = "")
  cohmix_data(data.frame(ch = c(ch(k$ordinary$hist), ch(k$loss$hist)), freq = c(k$ordinary$freq, -k$loss$freq),
                         stringsAsFactors = FALSE))
}

# Two groups fitted jointly with every formula interacting with group
# against the groups fitted apart: the sum of their logLik (to 1e-6) and of
# their K. Where an N runs away (above 100 R: the likelihood keeps rising
# with N towards a supremum it never reaches) there is no maximum, and each
# fit's logLik is where its optimiser stopped on the way: logLik is then
# not compared.
.group_disagreements <- function(data, model, args = list()) {
  withGroup <- function(f) {
    terms <- setdiff(attr(stats::terms(f), "term.labels"), "group")
    if (!length(terms)) ~group else stats::as.formula(paste("~ group * (", paste(terms, collapse = " + "), ")"))
  }
  without <- function(f) {
    terms <- setdiff(attr(stats::terms(f), "term.labels"), "group")
    if (!length(terms)) ~1 else stats::reformulate(terms)
  }
  joint <- do.call(cohmix_fit, c(list(data, model = list(Phi = withGroup(model$Phi), p = withGroup(model$p),
                                                         pent = ~time * group)), args))
  apart <- lapply(seq_along(data$groups), function(g) {
    do.call(cohmix_fit, c(list(.group_data(data, g), model = list(Phi = without(model$Phi), p = without(model$p),
                                                                  pent = ~time)), args))
  })
  ll <- sum(vapply(apart, function(f) f$logLik, 0))
  K <- sum(vapply(apart, function(f) f$K, 0L))
  runaway <- any(vapply(c(list(joint), apart), function(f) {
    N <- f$reals$parameter == "N"
    any(f$reals$estimate[N] > 100 * f$design$R[f$reals$group[N]])
  }, NA))
  out <- character(0)
  if (!runaway && !(abs(joint$logLik - ll) <= 1e-6)) {
    out <- c(out, sprintf("logLik joint %.8f vs apart %.8f", joint$logLik, ll))
  }
  if (joint$K != K) out <- c(out, sprintf("K joint %d vs apart %d", joint$K, K))
  out
}
