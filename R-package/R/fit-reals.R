# The table of reals of a fit: the distinct reals of every parameter, how
# each is determined, their Jacobian with respect to the coefficients,
# their estimates with SEs and Wald limits on the link scale, and N in
# total over groups.

# The reals as one vector: the distinct reals of every parameter, in order.
.distinct_reals <- function(design, reals) {
  unlist(lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    reals[[nm]][!duplicated(par$real)]
  }), use.names = FALSE)
}

# The class weights of a one-class model are 1 by definition.
.reported_parameters <- function(design) {
  nms <- .design_parameters(design)
  # N drops out of the conditional likelihood: it is not a parameter there.
  if (identical(design$likelihood, "conditional")) nms <- setdiff(nms, "N")
  # Nor are N and the entries of the CJS likelihood, given each first capture.
  if (identical(design$likelihood, "cjs")) nms <- c("Phi", "p")
  if (design$nClass > 1L) nms else setdiff(nms, "pi")
}

# Jacobian of the distinct reals with respect to beta, one row per real:
# the model's analytic derivatives of its cells (links times model
# matrices, the multinomial logit's shares included; no library call).
.real_jacobian <- function(design, beta, model) {
  J <- .model_jacobian(model, beta)
  out <- do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    J[[nm]][!duplicated(design$params[[nm]]$real), , drop = FALSE]
  }))
  if (is.null(out)) matrix(0, 0L, design$npar) else out
}

# The distinct reals: one row per distinct real of each parameter, with how
# it is determined and the first cell that carries it.
.real_index <- function(design) {
  do.call(rbind, lapply(.reported_parameters(design), function(nm) {
    par <- design$params[[nm]]
    first <- !duplicated(par$real)
    how <- ifelse(par$structural, "interval 0", ifelse(!is.na(par$fixed), "fixed",
                  ifelse(par$baseline, "reference", "estimated")))
    data.frame(parameter = nm, label = par$label[first], how = how[first], group = par$index$g[first],
               cell = which(first), stringsAsFactors = FALSE)
  }))
}

# Wald limits on each real's link scale, back-transformed (links.R).
.real_table <- function(design, index, est, se, level = 0.95) {
  ci <- .real_limits(index$parameter, est, se, level, .N_offset(design)[index$group])
  data.frame(index[c("parameter", "label", "how", "group")], estimate = est, se = se,
             lcl = ci$lcl, ucl = ci$ucl, stringsAsFactors = FALSE)
}

# A link-scale SE below this is no SE: it would take some 1e14 animals.
.vanishing_se <- 1e-7

# The reals (rows of the index, estimates `est` and SEs `se`, floors R)
# whose Wald limits would mean nothing although the estimability analysis
# gave them an SE: an estimate at the end of its link's range to the last
# digits (a logit of 37 is 1 but for rounding; the analysis missed the
# boundary), or an SE of (almost) 0 on the link scale. Returns the note
# each one takes ("boundary", "flat at the optimum"; NA for the others), so
# that no interval of zero width is printed.
.vanished_reals <- function(index, est, se, R) {
  out <- rep(NA_character_, length(est))
  for (nm in unique(index$parameter)) {
    i <- which(index$parameter == nm & !is.na(se))
    if (!length(i)) next
    link <- .report_link(nm)
    off <- if (nm == "N") R[i] else 0
    eta <- link$linkfun(est[i], off)
    seEta <- .link_se(link, est[i], se[i], off)
    ends <- vapply(off, function(o) link$range(o), numeric(2))
    near <- function(end) is.finite(end) & abs(est[i] - end) <= 4 * .Machine$double.eps * pmax(1, abs(end))
    atEnd <- !is.finite(eta) | near(ends[1, ]) | near(ends[2, ])
    out[i[atEnd]] <- "boundary"
    out[i[!atEnd & !(is.finite(seEta) & seEta >= .vanishing_se)]] <- "flat at the optimum"
  }
  out
}

# Directions of the coefficients along which a quantity has no SE: the
# confounded ones and those flat at the optimum (reals on the boundary, a
# runaway N), as one orthonormal basis (npar x d).
.flat_directions <- function(fit) {
  flat <- fit$estimability$flat
  if (is.null(flat)) matrix(0, length(fit$coefficients), 0L) else flat
}

# The row of the reals table of each group's N (one real for groups that
# share their N).
.N_rows <- function(fit) which(fit$reals$parameter == "N")[fit$design$params$N$real]

# N in total over the groups of a fit: its estimate, its SE from the
# covariance of the groups' N (times `inflate`, to another c-hat) and its
# floor.
.N_total <- function(fit, inflate = 1) {
  rows <- .N_rows(fit)
  V <- vcov(fit, reals = TRUE)[rows, rows, drop = FALSE] * inflate^2
  list(estimate = sum(fit$reals$estimate[rows]), se = if (anyNA(V)) NA_real_ else sqrt(sum(V)),
       floor = sum(.N_offset(fit$design)))
}
