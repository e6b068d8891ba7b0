# Transients as a mixture class: animals that pass through and leave at
# once are a class whose survival is fixed at 0. Fixing a parameter of one
# class makes the classes distinct by construction, so the fit must keep
# their labels as given (the relabelling of exchangeable classes by their
# capture would move the fixed cells onto the other class).

#' Transients: a class that leaves at once
#'
#' Transients are animals passing through the study area: they are present
#' at one occasion only and never seen again, so that among the animals
#' caught for the first time fewer are ever recaptured than among those
#' caught before. TEST 3.SR of [cohmix_gof()] detects them (a large
#' positive `signed` statistic), and a model that ignores them
#' underestimates the survival of the residents.
#'
#' In the superpopulation model they are a class of a two-class mixture
#' whose survival is fixed at 0: a transient enters at some occasion, is
#' present there, and is gone by the next. Fit
#' ```
#' cohmix_fit(data, nClass = 2,
#'            model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1, pi = ~1),
#'            fixed = list(Phi = data.frame(class = 2, value = 0)))
#' ```
#' Class 1 are the residents, with survival `Phi`; class 2 the transients,
#' whose share of the superpopulation is the class weight `pi[c2]`. Both
#' classes share the capture probability and the entry probabilities here;
#' `p ~ class` would let them differ, but the capture of transients is then
#' estimated from single captures alone and is weakly determined. The
#' residents' `Phi` can take any formula (`Phi ~ time`, `Phi ~ sex`); the
#' fixed rows apply to every cell of class 2. When classes carry fixed
#' values that tell them apart, the fit keeps the classes in the order
#' given (exchangeable classes are otherwise reported in increasing order
#' of capture).
#'
#' This is a statement about the superpopulation: `pi[c2]` is the share of
#' the animals ever present that were transients, seen or not; the expected
#' share among the animals first caught is smaller, since a transient has
#' one chance of capture. The script `scripts/transients-study.R` of the
#' source checks by simulation that the model recovers the transient share
#' and removes the bias of `Phi` (its table is in `vignette("validation")`).
#'
#' @references
#' Pradel, R., Hines, J. E., Lebreton, J.-D. and Nichols, J. D. (1997)
#' Capture-recapture survival models taking account of transients.
#' *Biometrics* 53, 60--72.
#'
#' Pledger, S., Pollock, K. H. and Norris, J. L. (2003) Open
#' capture-recapture models with heterogeneity: I. Cormack-Jolly-Seber
#' model. *Biometrics* 59, 786--794.
#' @seealso [cohmix_gof()] for TEST 3.SR, [cohmix_fit()] for mixtures and
#'   fixed parameters, [cohmix_age] for survival by age since entry.
#' @examples
#' nOcc <- 6
#' S <- array(0, c(nOcc - 1, nOcc - 1, 2))
#' S[, , 1] <- 0.7                      # residents; transients leave at once
#' sim <- cohmix_simulate(N = 400, nOcc = nOcc, survival = S, capture = 0.5,
#'                        classProb = c(0.7, 0.3), seed = 1)
#' d <- cohmix_data(sim)
#' fit <- cohmix_fit(d, nClass = 2, n_starts = 2,
#'                   model = list(Phi = ~1, p = ~1, pent = ~time, N = ~1, pi = ~1),
#'                   fixed = list(Phi = data.frame(class = 2, value = 0)))
#' predict(fit, "Phi")[1, ]
#' predict(fit, "pi")
#' @name cohmix_transients
NULL

# TRUE when the classes of a mixture can be relabelled freely: every class
# has the same fixed cells, with the same values, in Phi, p and pi.
.classes_exchangeable <- function(design) {
  nClass <- design$nClass
  if (nClass < 2L) return(TRUE)
  for (nm in c("Phi", "p", "pi")) {
    par <- design$params[[nm]]
    k <- par$index$k
    pattern <- lapply(seq_len(nClass), function(j) {
      v <- par$fixed[k == j]
      ifelse(is.na(v), "free", format(v, digits = 17))
    })
    if (nm == "pi") {
      if (any(!is.na(par$fixed))) return(FALSE)
    } else if (!all(vapply(pattern[-1L], identical, NA, pattern[[1L]]))) {
      return(FALSE)
    }
  }
  TRUE
}
