#' cohmix: Jolly-Seber superpopulation likelihoods with finite mixtures
#'
#' @description
#' Open-population capture-recapture analysis with the Jolly-Seber
#' superpopulation model (Schwarz and Arnason 1996): a superpopulation of N
#' animals enters the study area over the occasions, survives from one
#' occasion to the next and is caught on the occasions it is present. Animals
#' may belong to one of several classes that differ in survival and capture,
#' a finite mixture whose class weights are estimated with the rest (Pledger,
#' Pollock and Norris 2010). Occasions separated by intervals of length zero
#' form a period within which the population is closed, which gives the
#' primary and secondary occasions of a robust design (Kendall, Pollock and
#' Brownie 1995; Kendall, Nichols and Hines 1997).
#'
#' The entries may be modelled as the entry probabilities `pent`, or in their
#' place as per-capita recruitment `f` (Link and Barker 2005), the growth
#' rate `lambda` or the seniority `gamma` (Pradel 1996), each mapped to the
#' entries through survival and N. The likelihood is the full one, with N,
#' or, with `likelihood = "conditional"`, the one conditional on the animals
#' seen, which has no N (Pradel 1996; Link and Barker 2005), or, with
#' `likelihood = "cjs"`, the Cormack-Jolly-Seber likelihood conditional on
#' each animal's first capture (Lebreton et al. 1992). Survival and capture
#' may depend on individual covariates (under the last two) and on the
#' capture at the occasion before (trap dependence, `prev`). A formula on N
#' acts on log(N - R), R being the animals seen in the group, so that `N ~ 1`
#' equates the groups' numbers of animals never seen; `N_scale = "N"` reads
#' it on N, so that `N ~ 1` gives the groups one N.
#'
#' The log-likelihood is evaluated by a small C++17 library compiled into the
#' package, exactly: products and sums run in extended precision in a fixed
#' order, so that the same inputs give the same bits on every machine and in
#' every thread.
#'
#' @section Workflow:
#' \enumerate{
#'   \item Read capture histories: [read_inp()] (MARK `.inp` files, whose
#'     individual covariates are kept as columns, named with
#'     `covariate_names`, for [cohmix_data()]'s `covariates`; [write_inp()]
#'     writes them) or [read_ch_csv()];
#'     or one row per capture with [read_captures()], turned into histories
#'     by [cohmix_histories()]; or start from a bundled data set, [dipper],
#'     [meadow_voles] or [capsid].
#'   \item Build the data object with [cohmix_data()]: histories pooled and
#'     split by the user's grouping (sex, site) and, within a group, into the
#'     five history kinds the likelihood distinguishes (ordinary, loss on
#'     capture, left after the last capture, known entry, entered at the first
#'     capture).
#'   \item Fit models by maximum likelihood with [cohmix_fit()]: a formula
#'     for each real parameter (Phi, p, pent or one of f, lambda and gamma,
#'     N, pi) on its design data, unequal intervals, fixed parameters,
#'     mixtures of classes ([cohmix_age()], [cohmix_transients()]), the full,
#'     the conditional or the CJS likelihood, individual covariates and trap
#'     dependence; inspect them
#'     with `print()`, `summary()`, [predict.cohmix_fit()], `confint()`,
#'     [cohmix_estimability()]; compare them with `anova()` and
#'     [cohmix_models()], or fit a whole set at once, in parallel, with
#'     [cohmix_model_set()]. Every table is a data frame through
#'     `as.data.frame()`, and `tidy()`/`glance()` ([tidy.cohmix_fit()]) give
#'     broom's columns.
#'   \item Check the fit with [cohmix_gof()], the component tests of
#'     Pradel, Gimenez and Lebreton (2005) and U-CARE (Choquet et al. 2009),
#'     and estimate overdispersion with [cohmix_bootstrap()].
#'   \item Derive abundance per occasion, entries, growth, per-capita
#'     recruitment and seniority with standard errors with [cohmix_derived()]
#'     (their covariance with `vcov()`, differences, ratios and trends with
#'     [cohmix_contrast()], averages over models with
#'     [cohmix_average_derived()]), per-animal posteriors with
#'     [cohmix_posterior()], and plot them with [plot.cohmix_fit()],
#'     [cohmix_plot_abundance()] and [cohmix_write_plots()].
#'   \item Simulate data from a model with [cohmix_simulate()].
#' }
#'
#' @section Articles:
#' The package's vignettes, `vignette(package = "cohmix")`: "Getting
#' started with cohmix" (`vignette("cohmix")`: records to histories, a fit,
#' its table and plot, derived abundance, a model set); "Models: intervals,
#' confounding, mixtures, recruitment, fit" (`vignette("models")`); "Coming
#' from MARK and RMark" (`vignette("mark-rmark")`: the map from PIMs, design
#' matrices and RMark's functions, and the defaults that differ); and
#' "Validation: how the numbers are checked" (`vignette("validation")`: the
#' simulation studies behind every SE, limit and p-value).
#'
#' @section The likelihood routines:
#' [cohmix_loglik()] and [cohmix_psibd()] are checked wrappers around the
#' library's two routines, `cohmixLk` (the log-likelihood and a status word)
#' and `psibd` (for one class: each history's probability, the probability of
#' never being caught and the posterior table of entry by exit occasion).
#' Both are registered for `.C` with their argument counts and types, and
#' other packages may call them by name, e.g.
#' `.C("cohmixLk", ..., PACKAGE = "cohmix")`; the arguments are those of the
#' library's header `cohmix.h`. No other symbol of the shared object can be
#' reached from R.
#'
#' @references
#' Lebreton, J.-D., Burnham, K. P., Clobert, J. and Anderson, D. R. (1992).
#' Modeling survival and testing biological hypotheses using marked animals:
#' a unified approach with case studies. *Ecological Monographs* **62**,
#' 67--118.
#'
#' Schwarz, C. J. and Arnason, A. N. (1996). A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* **52**, 860--873. \doi{10.2307/2533048}
#'
#' Pledger, S., Pollock, K. H. and Norris, J. L. (2010). Open
#' capture-recapture models with heterogeneity: II. Jolly-Seber model.
#' *Biometrics* **66**, 883--890. \doi{10.1111/j.1541-0420.2009.01361.x}
#'
#' Kendall, W. L., Pollock, K. H. and Brownie, C. (1995). A likelihood-based
#' approach to capture-recapture estimation of demographic parameters under
#' the robust design. *Biometrics* **51**, 293--308.
#'
#' Kendall, W. L., Nichols, J. D. and Hines, J. E. (1997). Estimating
#' temporary emigration using capture-recapture data with Pollock's robust
#' design. *Ecology* **78**, 563--578.
#'
#' Pradel, R. (1996). Utilization of capture-mark-recapture for the study of
#' recruitment and population growth rate. *Biometrics* **52**, 703--709.
#'
#' Link, W. A. and Barker, R. J. (2005). Modeling association among
#' demographic parameters in analysis of open population capture-recapture
#' data. *Biometrics* **61**, 46--54.
#'
#' Pradel, R., Gimenez, O. and Lebreton, J.-D. (2005). Principles and interest
#' of GOF tests for multistate capture-recapture models. *Animal Biodiversity
#' and Conservation* **28**, 189--204.
#'
#' Choquet, R., Lebreton, J.-D., Gimenez, O., Reboulet, A.-M. and Pradel, R.
#' (2009). U-CARE: Utilities for performing goodness of fit tests and
#' manipulating CApture-REcapture data. *Ecography* **32**, 1071--1074.
#'
#' @examples
#' d <- cohmix_data(dipper, groups = "sex")
#' d
#' fit <- cohmix_fit(d)
#' fit
#'
#' @useDynLib cohmix, .registration = TRUE
#' @importFrom stats coef vcov logLik nobs
"_PACKAGE"
