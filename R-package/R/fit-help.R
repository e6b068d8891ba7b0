# The help page of cohmix_fit(), its first sections: how formulas read the
# design data, and what each likelihood and parameter means. The sections
# on limits, empty occasions, maximisation and mixtures follow in fit.R,
# beside the function.

#' @rdname cohmix_fit
#' @section Design data:
#' One row per real parameter cell.
#' \describe{
#' \item{Phi}{survival per unit of time over the interval after occasion
#'   `time`; columns `group` (and the grouping variable under its own name,
#'   e.g. `sex`), `time` (factor of occasion labels), `Time` (numeric: the
#'   time elapsed since the first occasion, the sum of the preceding
#'   intervals), `class` (only when `nClass > 1`), `entry` (factor of the
#'   entry occasion, a cohort effect; a formula without it gives a design
#'   that does not depend on entry), `age` and `Age` (occasions and time
#'   since entry, see [cohmix_age]), the grouping factors and group
#'   covariates of [cohmix_data()], and the columns of `tcov`, taken at
#'   the interval's first occasion.}
#' \item{p}{capture at occasion `time`; the same columns, and `prev` (1
#'   when the animal was caught at the occasion before; see Trap
#'   dependence). Phi and p also have the individual covariates of the data
#'   (see Individual covariates).}
#' \item{pent}{probability of entering at occasion `time` (summing to 1 in
#'   each group); `group`, `time`, `Time` and the `tcov` columns. The
#'   multinomial logit has the first occasion as baseline, so the formula
#'   describes the other occasions.}
#' \item{f}{in place of pent: per-capita recruitment over the interval after
#'   occasion `time`, the animals that enter over it per animal present at
#'   `time`; the columns of Phi without `class`, `entry` and `age` (see
#'   Recruitment and growth).}
#' \item{lambda}{in place of pent: the growth rate over that interval,
#'   survival plus recruitment; the columns of f.}
#' \item{gamma}{in place of pent: the seniority at occasion `time` (2 to
#'   nOcc), the share of the animals present then that were already present
#'   at the occasion before; the columns of f, with `time`, `Time` and the
#'   `tcov` columns of that later occasion.}
#' \item{N}{superpopulation size of each group; `group`.}
#' \item{pi}{class weights of each group (summing to 1); `group`. Each class
#'   after the first gets its own coefficients on this design.}
#' }
#' Links: logit for Phi and p; multinomial logit for pent (over the
#' occasions of a group) and pi (over the classes); log for f and lambda;
#' logit for gamma; log(N - R) for N, where
#' R is the number of animals seen in the group. Factors, `*`, `:`, `-1`,
#' `I()` and `poly()` work as in [lm()]. Columns of a model matrix that
#' reach only fixed cells or only zero-length intervals, or that are
#' aliased with earlier columns, are dropped (not estimated, not counted).
#'
#' @section N across groups:
#' N is modelled on the scale log(N - R), R the animals seen in the group,
#' so a formula on N describes the numbers never seen, N - R. `N ~ 1` with
#' several groups therefore gives every group the same number of unseen
#' animals, not the same N: with R = 141 males and 153 females seen, the
#' fitted N differ by 12. `N ~ group` (the default) gives each group its own
#' N. For equal N, fit `N ~ 1` with `N_scale = "N"`: groups whose N cells
#' have the same model-matrix row then share one N, on the link log(N -
#' max R), the largest R among them (so that N is at least every group's
#' number seen); a group with a row of its own keeps log(N - R_g). The
#' log-likelihood is then the sum of the groups' likelihoods at that one N.
#' To judge whether two groups differ in N, fit N ~ group and look at the
#' difference of the two N with its SE:
#' `cohmix_contrast(fit, "difference", groups = c("F", "M"), table =
#' "superpopulation")`.
#'
#' @section Recruitment and growth:
#' The entries may be modelled as the ecologist asks about them, in place of
#' pent (Pradel 1996; Link and Barker 2005): `f = ~flood` for per-capita
#' recruitment, `lambda = ~1` for a constant growth rate, `gamma = ~time`
#' for the seniority. For each group,
#' with S_t = Phi_t^interval_t the survival over interval t and L_t the
#' animals lost on capture at occasion t,
#'   N_{t+1} = (N_t - L_t) S_t + B_t,  B_t = f_t N_t,  N = N_1 + sum_t B_t,
#' and the entries pent_1 = N_1 / N, pent_{t+1} = B_t / N go to the library
#' as a pent model would give them; the gradient is carried back through
#' this map. pent_1 is not a parameter of its own: N and the f_t fix it,
#' N_1 = N / (1 + sum_t f_t N_t / N_1) (the expected number present at the
#' first occasion), so f has as many parameters as pent and `f ~ time`
#' reaches the maximum of `pent ~ time`. f_t and lambda_t are rates per
#' interval, whatever its length; over an interval of length 0 no animal
#' enters, and f (lambda) is not a parameter there (0, and 1). lambda_t =
#' S_t + f_t, the growth of the population's own processes (N_{t+1} / N_t
#' when nothing is lost at t). It has a log link and must keep f_t >= 0: a
#' lambda below survival has no population behind it, and the
#' log-likelihood there is -Inf. On lambda's log link that bound is a wall
#' at a finite linear predictor, which an optimiser runs into short of the
#' maximum and which central differences step across; so lambda is not
#' maximised on its own link where it need not be:
#' \itemize{
#' \item Where each distinct real of lambda covers intervals of one survival
#'   (the same real of Phi, over intervals of the same length) and has a
#'   coefficient of its own, and no cell of lambda is fixed (`lambda ~
#'   time`; `lambda ~ 1` with `Phi ~ 1` and equal intervals; `lambda ~ sex *
#'   time` with `Phi ~ sex * time`), the model is that of f with lambda's
#'   formula, on which the bound lies at log f = -Inf. The fit, its Hessian
#'   and its estimability analysis are made there; the fit reports lambda:
#'   the coefficients whose linear predictors give lambda = S + f, their
#'   covariance mapped by the Jacobian of that map (delta method), and
#'   lambda on the boundary, at its survival S, where f is at 0. The f fit is
#'   kept as `fit$working`: derived tables, profiles and the bootstrap's
#'   refits take it (a lambda's profile is held on log(S + f)).
#' \item Otherwise (`lambda ~ 1` with `Phi ~ time`, where lambda >= S_t for
#'   every t; `lambda ~ Time`, with fewer coefficients than reals; a fixed
#'   lambda) the fit is made on lambda's own link. Where it ends within 1%
#'   of the bound (on the log scale) or short of it, it is maximised again
#'   with those cells held at lambda = S, the package's constrained
#'   maximisation; a cell whose Lagrange multiplier says the likelihood
#'   rises inside is released, a cell the maximisation brings to the bound
#'   is taken in. The lambda held there is on the boundary, at the survival
#'   it is held at, and the SEs of the others are those of the likelihood
#'   along the bound (its curvature there, by central differences that stay
#'   on it). The fit's `message` then says so.
#' }
#' Rates written with a coefficient for every cell of every group
#' (`f ~ time`, `gamma ~ time * group`, `lambda ~ time`), no cell fixed,
#' write the model of `pent ~ time` (in each group): the maximum is then
#' taken in pent's coordinates, from the starts the pent fit takes, and
#' written back as the rates, so that one model has one maximum whichever
#' way its entries are written. The seniority gamma_{t+1},
#' the share of the animals present at occasion t+1 that were present at t
#' (Pradel 1996), enters through f_t = S_t (1 - gamma_{t+1}) / gamma_{t+1}:
#' every gamma in (0, 1] gives f_t >= 0, so its logit link needs no bound;
#' over an interval of length 0 it is 1 and not a parameter. Without losses
#' gamma_{t+1} = S_t N_t / N_{t+1}, the seniority table of
#' `cohmix_derived()`. The map needs one survival
#' per interval for all animals of a group: f, lambda and gamma are refused when
#' Phi depends on `class`, `entry` or `age`. `cohmix_derived()` gives f_t,
#' lambda_t and seniority for every fit, whatever its parameterisation.
#' A rate at a limit (f at 0, gamma at 1, lambda at its survival) is on the
#' boundary, reported at the limit, as a probability at 0 or 1 is (see
#' [cohmix_estimability()]); the confounded sets are named in the rates'
#' words: `"Phi[6] with p[7], f[6]"` is the set pent names `"Phi[6] with
#' p[7], pent[7]"`.
#'
#' @section Conditional likelihood:
#' `likelihood = "conditional"` maximises the likelihood of the histories
#' conditional on the number of animals seen in each group (Pradel 1996;
#' Link and Barker 2005),
#'   log Lc = sum_h m(h) log(P(h) / (1 - P0)) - sum_h log m(h)! + log R!,
#' P0 the probability of never being caught. N drops out: it takes no
#' formula, has no coefficient and is not in the reals table; Phi, p, pi
#' and the entries (pent, f, lambda or gamma) remain. Its logLik compares only with
#' other conditional fits: [anova.cohmix_fit()], [cohmix_models()] and
#' [cohmix_model_set()] refuse to mix the two. [cohmix_derived()] gives a
#' conditional fit its growth, recruitment and seniority per group (rates,
#' from which N cancels), with their contrasts, products and geometric
#' means ([cohmix_contrast()]), and the superpopulation of each group by
#' Horvitz-Thompson (Huggins 1989), the sum over the animals seen of
#' 1 / (1 - P0_i), with the parameters' delta-method variance plus the
#' sampling term; whatever else needs N refuses a conditional fit, saying
#' so: the expected numbers present, entries, realised counts, margins over
#' groups, [cohmix_bootstrap()], [cohmix_posterior()]. With f, lambda or
#' gamma the data may have no losses on capture, which make the entries
#' depend on N.
#'
#' @section The CJS likelihood:
#' `likelihood = "cjs"` maximises the Cormack-Jolly-Seber likelihood,
#' conditional on each animal's first capture (Lebreton et al. 1992):
#' survival and capture only, `model = list(Phi = ..., p = ...)`. Each
#' animal's history from its first capture f to its last l has
#'   P(h | f) = prod_{t=f}^{l-1} S_t c_{t+1} chi_l,
#' c = p or 1 - p as the history shows, chi_l the probability of never being
#' seen after l (1 for a loss on capture, 1 - S_l for an animal known to
#' have left), and logLik = sum log P(h | f), with no multinomial constant
#' (the convention of the field's published figures: the dipper's
#' Phi(.)p(.) has -2 logLik 666.8377, Phi 0.5602, p 0.9026). N, the entries
#' and the classes are not parameters: they take no formula and are not in
#' the reals; [cohmix_derived()], [cohmix_posterior()] and contrasts of
#' abundance refuse a CJS fit. `entry` in the design data is the first
#' capture (the release cohort) and `age`, `Age` the time since it. Under
#' Phi(t) p(t) the last survival and the last capture are confounded (only
#' their product is estimable) and are reported as such. [simulate()] and
#' [cohmix_bootstrap()] keep every animal's release. The log-likelihood
#' compares only with other CJS fits.
#'
#' @section Individual covariates:
#' Covariates kept by [cohmix_data()] (`covariates = c("mass", "wing")`)
#' are columns of the design data of Phi and p, with their time and group
#' interactions: `Phi ~ mass * flood`, `p ~ time + wing`. A time-varying
#' covariate (columns `mass1` .. `massT`) is taken at the cell's occasion
#' (the interval's first occasion for Phi). The model is then evaluated
#' animal by animal, each animal (or the animals sharing history and values)
#' with survival and capture of its own. They enter the CJS and the
#' conditional likelihood, where each animal's P0 comes from its own
#' survival and capture; the entries (pent) stay shared by the animals of
#' a group. The full likelihood refuses them: its N - R animals never seen
#' have no value of the covariate, and their P0 needs one. A value missing
#' where the likelihood reads it (any occasion under the conditional
#' likelihood; from the first capture on under CJS) is refused naming the
#' animals. The table of reals shows each numeric covariate at its mean
#' over the animals (each level of a factor); [predict.cohmix_fit()] with
#' `newdata` and [cohmix_plot_covariate()] give the reals at other values.
#' Standardising a covariate (mean 0, SD 1) is the user's choice; it helps
#' the optimiser, whose steps are then on one scale for every coefficient
#' and whose intercept is the real at the mean animal rather than at a
#' value (mass 0) far outside the data. The multinomial constant is that of
#' the data's histories whatever the rows, so that fits with and without a
#' covariate compare in AIC tables and likelihood-ratio tests.
#'
#' @section Trap dependence:
#' `prev` in the formula of p, 1 when the animal was caught at the occasion
#' before (0 at the first occasion), gives trap-happy (`prev` > 0) or
#' trap-shy animals, the alternative that the GOF test 2.CT points to
#' ([cohmix_gof()]): `p ~ prev`, `p ~ time + prev`. It enters every
#' likelihood; under the full likelihood it is exact, since an animal never
#' caught has prev = 0 at every occasion. The reals show p at prev = 0 and 1.
#' Models with `prev` or individual covariates take one class, the entries
#' as pent, and survival by entry occasion or age only under CJS.
#'
#' @section Intervals and closure:
#' `intervals` gives the length of each interval between occasions (default
#' 1 for every interval). The survival over an interval is Phi^interval, Phi
#' being per unit of time (MARK's convention). An interval of length 0 gives survival 1: the
#' occasions on either side belong to one closed primary period, as in the
#' robust design (Pollock 1982; Kendall, Nichols and Hines 1997). Fixing
#' pent to 0 on the secondary occasions of a period then closes it to
#' entries as well.
#'
#' @section Fixed parameters:
#' `fixed = list(pent = data.frame(time = 2:5, value = 0))` fixes every cell
#' of pent whose design data match the other columns of a row (compared as
#' character) to `value`. Free cells of pent (and pi) share the rest of the
#' unit sum.
#'
#' @name cohmix_fit
NULL
