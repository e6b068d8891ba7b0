# The front end of a fit, in lme4's staged steps: the design (design.R)
# decides the meaning of the formulas; the model object (model-object.R) is
# built once from it; starts (fit-starts.R); the optimiser driver
# (fit-optimise.R) runs the optimiser over the model; the Hessian
# (fit-hessian.R), the reals with their SEs (fit-reals.R) and the
# estimability analysis (estimability.R) follow at the optimum, and the fit
# object is assembled (fit-object.R). The model checks nothing; everything
# it relies on is settled here and in the design.

#' Fit the superpopulation model by maximum likelihood
#'
#' Fits the Jolly-Seber superpopulation model (Schwarz and Arnason 1996),
#' optionally with a finite mixture of classes that differ in survival or
#' capture (Pledger, Pollock and Norris 2010), to capture histories split
#' into groups. Each real parameter is modelled by a formula on its design
#' data, as in the field's other R tools.
#'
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
#' @section Limits:
#' The limits of the reals table are Wald limits on each real's link scale,
#' \eqn{\eta \pm z\,\mathrm{se}(\eta)} back-transformed, where they hold. A
#' Wald limit stands for the point where the profile log-likelihood has
#' fallen by \eqn{z^2/2} (1.92 at 95%), and falls short where the
#' log-likelihood is far from quadratic on the link scale: N in a mixture,
#' whose profile can level off less than 1.92 below the maximum as N grows
#' (a class could hide more animals), so that N has no upper limit at all,
#' and with it the class weights and each class's survival and capture; a
#' survival near 1 with few animals; a probability estimated from a handful
#' of events. Such limits are checked: those of every survival and capture
#' probability whose SE on the logit scale exceeds 0.3, and in a mixture
#' those of N and the class weights as well. Where the profile
#' log-likelihood (the other coefficients re-maximised, divided by `chat`)
#' has not fallen by 1.92 at a Wald limit, the profile-likelihood limit
#' ([cohmix_profile()]) lies further out and replaces it: a checked real has,
#' on each side, the outer of the two. The `limits` column says which limits
#' came from the profile, and so does the printed note column (`"profile
#' upper limit"`, `"profile lower limit"`, `"profile limits"`). Keeping a
#' Wald limit the profile finds a little short would keep it in just the
#' fits whose estimate lies furthest from the truth (see the Validation
#' article). The other limits stay Wald's: N's on log(N - R) in one class
#' (with few animals unseen and p high its profile limits cover less), and
#' the entries'. [confint()] and [predict()] give the same limits, checked
#' again at the level asked for.
#'
#' Each check starts with a screen that costs a few evaluations of the
#' log-likelihood per real, all the reals' points in one batch on the
#' model's threads. Any point of the coefficients at which the real takes
#' its Wald limit has a log-likelihood no higher than the profile's there,
#' so the higher of two such points (on the first-order profile path
#' \eqn{\hat\beta + V a (\theta - \hat\theta) / (a' V a)}, and with the
#' real moved alone) bounds the profile's fall d from above. Where d is
#' short of 1.92, the Wald limit falls short for certain, and where a point
#' at the end of the profile's search (a logit of 15) is higher than the
#' target as well, the profile limit is the end of the range (Phi's upper
#' limit 1) without a re-maximisation; this assumes the profile does not
#' dip below the target and rise again in between, as the profile's own
#' search does. Where d exceeds 1.92 by far, the Wald limit is kept if a
#' Newton step on the constraint (the gradient there and V) says that
#' re-maximising cannot bring the profile back: d less four times that
#' gain must still be 1.5 times the target. This is the one step that
#' rests on an estimate, and the margin is wide because the estimate can
#' be far off (on the 30 vole nights a gain estimated at 0.004 was 0.29).
#' Every other limit is checked at the profile, as without the screen. The
#' checks of a small time-dependent study still take many times the fit
#' (the 30 vole nights, Phi(~time) p(~time): 1 s against 0.06 s without
#' them), most of the reals there having limits that do fall short. They
#' stop after \eqn{5 \times 10^6} evaluations of the log-likelihood divided
#' by the number of coefficients, but no more than \eqn{2 \times 10^8}
#' history-occasions of work (distinct histories times occasions per
#' evaluation), or twice the optimiser's own evaluations if more, so that
#' in a long study they cost a small multiple of the fit; a model of more
#' than 150 coefficients (Phi(~time) p(~time) over 100 occasions has 298)
#' is not checked at all, a profile point there re-maximising hundreds of
#' coefficients (ask [cohmix_profile()] for the reals that matter). The
#' checks take N of a mixture first and then the most imprecise reals; the
#' limits left, and any whose check fails, stay Wald's and say so (`"Wald,
#' unchecked"`, printed `"Wald limits, not checked"`). The limits of a
#' fit whose lambda is held on its bound \eqn{\lambda = S} (see "Recruitment
#' and growth") stay Wald's, unchecked: the profile's re-maximisations there
#' start against the wall.
#'
#' @section Occasions without captures:
#' At an occasion where a group caught no animal, a smaller p can only
#' raise the likelihood. A p with a direction of the coefficients of its
#' own there (`p ~ time`, `p ~ sex * time`) has its maximum at 0, which the
#' optimiser could reach only along a saturating link: such a p is fixed at
#' 0, and the occasion counts as not sampled. An animal entering at an
#' occasion from which every p of its group is 0 (after the last capture)
#' can never be seen; its entry (pent, f) is fixed at 0 (gamma at 1) where
#' it has a direction of its own, which is again where its maximum lies. A
#' note printed with the fit names the occasions, and the reals table shows
#' those cells as fixed; they do not count in K. A study padded with
#' occasions that caught nothing (`cohmix_histories(nOcc = )`) thus has the
#' maximum, K, AICc and SEs of the study without them. A p shared with
#' occasions that caught animals (`p ~ 1`, `p ~ effort`) is left free: there
#' the empty occasion is evidence of a low p.
#' @section Maximisation:
#' The log-likelihood is maximised by [stats::nlminb()] with the library's
#' analytic gradient. A run that ends with links saturated (a probability at
#' 0 or 1 to the last digit, a share or a rate f at 0), where the gradient
#' vanishes and the optimiser may have stopped on its way, is run again from
#' the same point with those links brought back within 8 units of 0, up to
#' four times while each run gains more than \eqn{10^{-8}}; a run that gains
#' no more leaves the one before it standing. A real at its limit can be a
#' maximum of its own, below another inside (with no gap in any history,
#' every p at 1 is one): each link still saturated is then moved alone to
#' within 2 units of 0 and the optimiser run from there, and the run is kept
#' where it gains more than \eqn{10^{-4}}. This costs evaluations only where
#' links are saturated (the dipper's Phi(t) p(t) f(t) takes 400 for 237).
#' A run never ends on a point outside the model (a p rounded to 1 with
#' animals unseen), which nlminb can return as its last trial. Reals the
#' estimability analysis puts on the boundary are reported at their limit;
#' where the optimiser stopped with their links short of it, the links are
#' taken out to the limit and the optimiser run from there, kept (with the
#' analysis made again) where it gains. Where the optimum so found
#' would still gain more than \eqn{10^{-10}} by a Newton step on the
#' estimable directions (nlminb's tolerances can leave a gradient of
#' \eqn{10^{-4}} along a weakly determined direction, enough to move SEs in
#' their third digit), the step is taken and the Hessian made again there. See "Recruitment and growth"
#' for the coordinates the rates are maximised in.
#'
#' @section Mixtures:
#' With `nClass > 1`, `class` may enter the formulas of Phi and p:
#' `p ~ class + time` gives additive heterogeneity in capture. The fit starts from the
#' one-class fit with identical classes (so it never ends below it) and from
#' spread starts; `n_starts` sets their number. A class whose survival is
#' fixed at 0 models transients (see [cohmix_transients]); classes told
#' apart by fixed values keep the order given.
#'
#' @param data a [cohmix_data()] object.
#' @param model a named list of one-sided formulas for `Phi`, `p`, `pent`, `N`
#'   and `pi`, with `f`, `lambda` or `gamma` in place of `pent` if wished
#'   (see Recruitment and growth); a parameter left out gets its default:
#'   `Phi = ~1, p = ~1, pent = ~time, N = ~group, pi = ~1` (`f = ~1`,
#'   `lambda = ~1`, `gamma = ~1`).
#' @param nClass number of mixture classes.
#' @param intervals lengths of the `nOcc - 1` intervals (default all 1), or,
#'   for data whose occasions carry dates (built by [cohmix_histories()]
#'   from dated records, or given `occasions` as dates), `"dates"`: the
#'   time from the first day of each occasion to the first day of the next,
#'   in the calendar unit the records were binned by (years for `breaks =
#'   "year"`, days for cut points), or in the unit named, one of `"day"`,
#'   `"week"`, `"month"`, `"quarter"`, `"year"`. The fit's header states
#'   the unit. See [cohmix_robust_design()] for primary periods from dates.
#' @param tcov a data frame of time covariates, one row per occasion.
#' @param fixed a named list of data frames of fixed real values (see
#'   Fixed parameters).
#' @param gradient `"analytic"` (the library's gradient kernel, default) or
#'   `"numeric"` (central differences of the log-likelihood).
#' @param starts `NULL` (automatic), a start vector of coefficients, or a
#'   list of them.
#' @param n_starts number of starts of a mixture fit.
#' @param N_scale the scale on which the formula of N is read across groups:
#'   `"unseen"` (default), the numbers never seen N - R (so that `N ~ 1`
#'   gives the groups equal N - R), or `"N"`, N itself: groups whose N cells
#'   have the same model-matrix row share one N (see N across groups).
#' @param likelihood `"full"` (default), the Jolly-Seber superpopulation
#'   likelihood with N, `"conditional"`, conditional on the animals seen
#'   (see Conditional likelihood), or `"cjs"`, conditional on each animal's
#'   first capture (see The CJS likelihood).
#' @param control list passed to [stats::nlminb()].
#' @param chat overdispersion factor used for QAICc and to inflate SEs
#'   (default 1).
#' @param trace `TRUE` to report progress; long fits report it anyway.
#' @param seed seed of the random starts of a mixture (the session's random
#'   numbers are left as they were).
#' @param threads threads for the columns of the Hessian; default the option
#'   `cohmix.threads`, else 2. Never more than the machine's cores
#'   ([parallel::detectCores()]): more are capped, with a message. Results
#'   are the same, to the last bit, for every number of threads; small
#'   models use one thread whatever is set. The threads run for the call
#'   only: a fit holds none once it has returned.
#' @return An object of class `cohmix_fit`, a list:
#' \describe{
#' \item{call}{the matched call.}
#' \item{data}{the [cohmix_data()] object fitted.}
#' \item{design}{the design: formulas, design data, model matrices, links
#'   and fixed cells of every parameter, the layout of the coefficients.}
#' \item{model}{the design again (the same object), under the name it had
#'   first; use `design`.}
#' \item{coefficients}{the coefficients (link scale), named from the model
#'   matrices, e.g. `"Phi:sexM"`.}
#' \item{logLik}{the maximised log-likelihood.}
#' \item{K}{the number of estimable parameters: the number of coefficients
#'   less the dimension of the confounded directions, decided from the model
#'   and the observed histories at random interior points; reals on the
#'   boundary count (see [cohmix_estimability()]). It is the K of AICc, of
#'   [logLik()] and of model tables.}
#' \item{npar}{the number of coefficients.}
#' \item{nobs}{the number of animals seen, every history kind included: the
#'   effective sample size of AICc.}
#' \item{AICc, QAICc}{AICc with K parameters and sample size `nobs`; QAICc
#'   with the log-likelihood divided by `chat` and K + 1 parameters (equal to
#'   AICc when `chat` is 1).}
#' \item{chat}{the overdispersion factor used.}
#' \item{vcov}{covariance of the coefficients: a generalised inverse of
#'   `hessian` on the estimable directions, times `chat`.}
#' \item{hessian}{the Hessian of minus the log-likelihood with respect to the
#'   coefficients, by central differences of the gradient.}
#' \item{estimability}{the list described in [cohmix_estimability()].}
#' \item{reals}{a data frame of the distinct real parameters, one row each:
#'   `parameter`, `label` (one per row, naming the cells the real covers:
#'   group, entry occasion `b2`, occasion or range of occasions, class `c1`,
#'   covariate values, e.g. `"Phi[M]"`, `"pent[3,F]"`, `"pent[2-7]"`,
#'   `"p[effort=3]"`, `"Phi (interval 0)"`), `how`
#'   (`"estimated"`, `"reference"` for the baseline cell of a multinomial
#'   logit, `"fixed"` or `"interval 0"`), `group` (the group of its first
#'   cell, as a number), `estimate`, `se`, `lcl` and `ucl` (the limits at
#'   level 0.95: Wald limits on the link scale, back-transformed, or the
#'   profile's where they do not hold; see Limits), `note` (`NA`, or why
#'   there is no SE: `"confounded"`, `"not estimable"`, `"boundary"`,
#'   `"flat at the optimum"`, `"fixed"`, `"interval 0"`, or for N the reason
#'   it is not identifiable, e.g. `"class 2 is never caught: N is not
#'   identifiable"`; see [cohmix_estimability()]) and `limits` (`"Wald"`,
#'   `"profile"`, `"profile lower"` or `"profile upper"`: where each limit
#'   comes from; `"Wald, unchecked"` where the check could not be made (a
#'   re-maximisation failed); `NA` without limits).}
#' \item{limits}{`NULL`, or the reals whose Wald limits were checked (see
#'   Limits): `label`, `drop_lower` and `drop_upper` (the fall of the profile
#'   log-likelihood at each Wald limit, divided by `chat`, or its upper bound
#'   from the screen where the screen decided), `profile_lower` and
#'   `profile_upper` (which limits the profile's replaced), `checked`, and
#'   `screen_lower` and `screen_upper`, the screen's verdict on each side:
#'   `"holds"` (the Wald limit kept), `"short"` (it falls short for
#'   certain), `"bound"` (the profile limit is the end of the range), or
#'   `NA` (the profile decided).}
#' \item{jacobian}{the derivatives of the rows of `reals` with respect to the
#'   coefficients (one row per real, one column per coefficient).}
#' \item{converged}{`TRUE` when the optimiser converged, or stopped on a flat
#'   direction with the estimable part converged (then said in `note`).}
#' \item{message}{the optimiser's message ([stats::nlminb()]).}
#' \item{note}{`NULL`, or a remark on the convergence.}
#' \item{notes}{`NULL`, or remarks on numbers that hold only on a condition:
#'   a capture probability estimated at 1 with N at the number of animals
#'   seen, fewer than 10 animals (or 5%) caught more than once, intervals
#'   conditional on reals on the boundary. Printed with the fit.}
#' \item{gradient}{`"analytic"` or `"numeric"`, as used.}
#' \item{evaluations}{the number of evaluations of the log-likelihood (each
#'   with its gradient) that the whole fit made: the optimiser's over all
#'   starts, the Hessian's and the estimability analysis's.}
#' \item{optimiser_evaluations}{the optimiser's share of them.}
#' \item{starts}{the log-likelihood reached from each start.}
#' \item{model_objects}{the compiled model of the fit, on its histories and
#'   on none, which every later question to the fit (derived tables,
#'   posteriors, profiles, predictions, the bootstrap) asks. A compiled model
#'   does not survive saving: a fit read back from a file builds it again
#'   when first asked, and keeps it.}
#' }
#' @references
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#'
#' Pledger, S., Pollock, K. H. and Norris, J. L. (2010) Open
#' capture-recapture models with heterogeneity: II. Jolly-Seber model.
#' *Biometrics* 66, 883--890.
#'
#' Pradel, R. (1996) Utilization of capture-mark-recapture for the study of
#' recruitment and population growth rate. *Biometrics* 52, 703--709.
#'
#' Link, W. A. and Barker, R. J. (2005) Modeling association among
#' demographic parameters in analysis of open population capture-recapture
#' data. *Biometrics* 61, 46--54.
#'
#' Lebreton, J.-D., Burnham, K. P., Clobert, J. and Anderson, D. R. (1992)
#' Modeling survival and testing biological hypotheses using marked
#' animals: a unified approach with case studies. *Ecological Monographs*
#' 62, 67--118.
#'
#' Huggins, R. M. (1989) On the statistical analysis of capture
#' experiments. *Biometrika* 76, 133--140.
#'
#' Kendall, W. L., Nichols, J. D. and Hines, J. E. (1997) Estimating
#' temporary emigration using capture-recapture data with Pollock's robust
#' design. *Ecology* 78, 563--578.
#'
#' Burnham, K. P. and Anderson, D. R. (2002) *Model Selection and Multimodel
#' Inference*, 2nd ed. Springer.
#' @seealso [cohmix_data()], [predict.cohmix_fit()], [cohmix_derived()],
#'   [cohmix_models()]
#' @examples
#' birds <- cohmix_data(read_ch_csv(system.file("extdata", "dipper.csv", package = "cohmix")),
#'                       groups = "sex")
#' fit <- cohmix_fit(birds, model = list(Phi = ~sex, p = ~1, pent = ~time, N = ~sex))
#' fit
#' predict(fit, "Phi")
#' # Recruitment per capita in place of the entry probabilities.
#' fitF <- cohmix_fit(birds, model = list(Phi = ~1, p = ~1, f = ~1, N = ~sex))
#' predict(fitF, "f")
#' # Conditional on the animals seen: no N.
#' cohmix_fit(birds, model = list(Phi = ~sex, p = ~1, pent = ~time), likelihood = "conditional")
#' # CJS, conditional on each first capture, with trap dependence.
#' cohmix_fit(birds, model = list(Phi = ~sex, p = ~prev), likelihood = "cjs")
#' @export
cohmix_fit <- function(data, model = list(Phi = ~1, p = ~1, pent = ~time, N = ~group, pi = ~1),
                       nClass = 1, intervals = NULL, tcov = NULL, fixed = NULL,
                       gradient = c("analytic", "numeric"), starts = NULL,
                       n_starts = if (nClass > 1) 6L else 1L, control = list(), chat = 1,
                       trace = FALSE, seed = 1L, threads = NULL, likelihood = c("full", "conditional", "cjs"),
                       N_scale = c("unseen", "N")) {
  call <- match.call()
  threads <- .threads(threads)
  likelihood <- .match_choice(likelihood, "likelihood", .likelihoods)
  N_scale <- .match_choice(N_scale, "N_scale", c("unseen", "N"))
  what <- c(conditional = "the conditional likelihood", cjs = "the CJS likelihood")[likelihood]
  if (likelihood != "full" && N_scale == "N") {
    stop(sprintf("'N_scale' has no meaning in %s, which has no N", what), call. = FALSE)
  }
  if (likelihood != "full" && !missing(model) && !is.null(model$N)) {
    stop(sprintf("'model$N' has no place in %s: N drops out of it", what), call. = FALSE)
  }
  if (likelihood == "cjs" && !missing(model) && length(intersect(names(model), c(.entry_parameters, "pi")))) {
    stop(sprintf(paste0("'model$%s' has no place in the CJS likelihood: it is conditional on each animal's ",
                        "first capture, and has Phi and p only"),
                 intersect(names(model), c(.entry_parameters, "pi"))[[1]]), call. = FALSE)
  }
  gradient <- .match_choice(gradient, "gradient", c("analytic", "numeric"))
  if (!inherits(data, "cohmix_data")) data <- cohmix_data(data)
  .check_chat(chat)
  .check_control(control)
  .check_flag_arg(trace, "trace")
  .check_seed(seed)
  design <- .cohmix_design(data, model, nClass, intervals, tcov, fixed, likelihood, N_scale)
  .check_whole(n_starts, "n_starts")
  ed <- .engine_data(data)
  say <- .progress_reporter(trace)
  m <- .maximise(design, data, ed, gradient, starts, control, say, threads, n_starts, seed)
  on.exit(.release_threads(m$objective$model), add = TRUE)
  fit <- .finish_fit(call, data, m$analysis, m$objective, m$model0, m$beta, m$best, m$runs, chat, say,
                     before = m$before, walls = m$walls, equivalent = m$equivalent)
  # A lambda fitted as recruitment has its limits checked in its working
  # fit, where no profile meets a wall; .growth_fit carries them over. A
  # lambda held on its bound lambda = S (.growth_walls) has none: there the
  # profile's re-maximisations start against the wall, and the suspect
  # limits stay Wald's, marked unchecked.
  say("Wald limits checked where they can fail")
  fit <- .checked_limits(fit, m$objective, check = is.null(m$walls))
  if (!is.null(m$work)) {
    fit <- .growth_fit(fit, design, ed, threads)
    on.exit(.release_threads(.fit_model(fit)), add = TRUE)
  }
  attr(fit, "analysis") <- NULL
  .with_fit_notes(fit)
}

# Progress: silent by default; with trace = TRUE each stage is reported,
# and any fit running longer than a few seconds reports its starts.
.progress_reporter <- function(trace) {
  started <- proc.time()[["elapsed"]]
  function(...) {
    if (isTRUE(trace) || proc.time()[["elapsed"]] - started > 10) message("cohmix_fit: ", ...)
  }
}

# Mixture classes are exchangeable: they are reported in increasing order of
# mean capture (then survival), so that repeated fits label them alike.
# `model` is a model object of the design (its reals).
.order_classes <- function(design, beta, model) {
  nClass <- design$nClass
  if (nClass < 2L || !.classes_exchangeable(design)) return(beta)
  reals <- .model_reals(model, beta)
  score <- vapply(seq_len(nClass), function(k) {
    p <- reals$p[design$params$p$index$k == k]
    phi <- reals$Phi[design$params$Phi$index$k == k]
    mean(p, na.rm = TRUE) + 1e-6 * mean(phi, na.rm = TRUE)
  }, 0)
  o <- order(score)
  if (identical(o, seq_len(nClass))) return(beta)
  # Relabel the cells, then find the coefficients that reproduce them.
  .beta_for_reals(design, .permute_classes(design, reals, o), beta)
}

.permute_classes <- function(design, reals, o) {
  for (nm in c("Phi", "p", "pi")) {
    ix <- design$params[[nm]]$index
    key <- paste(ix$g, if (is.null(ix$b)) "" else ix$b, if (is.null(ix$t)) "" else ix$t)
    from <- match(paste(key, o[ix$k]), paste(key, ix$k))
    reals[[nm]] <- reals[[nm]][from]
  }
  reals
}
