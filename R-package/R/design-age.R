# Age since entry: the design variables `age` (occasions since the entry
# occasion) and `Age` (time since it, in the units of `intervals`) of the
# survival and capture cells. Both need the cells by entry occasion, which
# the library's arrays survival[b, t, k] and capture[b, t, k] already have:
# a formula that uses either builds its design by entry, as one that uses
# `entry` does, and nothing else changes.

#' Age since entry in the design data
#'
#' The design data of survival (`Phi`) and capture (`p`) have two columns
#' that measure how long an animal has been in the population:
#' \describe{
#' \item{`age`}{a factor of the number of occasions since the animal's
#'   entry occasion: `"0"` at the entry occasion itself, `"1"` at the next
#'   occasion, and so on. For `Phi`, the age at the start of the interval:
#'   `Phi` of `age` `"0"` is the survival from the entry occasion to the
#'   next. It counts occasions, not time, whatever the intervals.}
#' \item{`Age`}{the time since entry, numeric: the sum of the intervals from
#'   the entry occasion to the cell's occasion, in the units of
#'   `intervals`. With unit intervals it is the number behind `age`.}
#' }
#' `Phi ~ age` gives one survival per age, `Phi ~ I(age == "0")` or
#' `Phi ~ I(Age == 0)` two age classes (the first interval after entry, and
#' later ones), `p ~ Age` a trend in capture with time since entry. The
#' columns exist only where they mean something: a formula that uses them,
#' or `entry`, or fixed values matched on them (`fixed = list(Phi =
#' data.frame(age = "0", value = 0.5))`), makes the design of that parameter
#' depend on the entry occasion, with one cell per entry occasion, occasion
#' (and class and group).
#'
#' @section When entry is latent:
#' The entry occasion of an ordinary history is not observed: the model's
#' likelihood sums, for every history, over all the entry occasions up to
#' its first capture, each weighted by its entry probability `pent`. So
#' `age` is the age since the (latent) entry into the population, not the
#' time since first capture, and an animal first caught at occasion 4 may
#' have age 0, 1, 2 or 3 there. Age effects are then estimated through the
#' entry probabilities and the captures before first capture, and can be
#' weakly determined; where entry is known (`entry` or `fixedEntry` in
#' [cohmix_data()]) the age is known too. Age since first capture, as in
#' the Cormack-Jolly-Seber models of transience (Pradel et al. 1997), is a
#' different variable: see [cohmix_transients] for transients in this
#' model.
#'
#' @references
#' Pradel, R., Hines, J. E., Lebreton, J.-D. and Nichols, J. D. (1997)
#' Capture-recapture survival models taking account of transients.
#' *Biometrics* 53, 60--72.
#'
#' Schwarz, C. J. and Arnason, A. N. (1996) A general methodology for the
#' analysis of capture-recapture experiments in open populations.
#' *Biometrics* 52, 860--873.
#' @seealso [cohmix_fit()] for the other design data columns.
#' @examples
#' d <- cohmix_data(dipper)
#' fit <- cohmix_fit(d, model = list(Phi = ~ I(age == "0"), p = ~1, pent = ~time, N = ~1))
#' predict(fit, "Phi")
#' @name cohmix_age
NULL

# The design variables that make survival or capture depend on the entry
# occasion, in its formula or in the columns its fixed cells match on.
.entry_variables <- c("entry", "age", "Age")

.uses_entry <- function(formula, fixedSpec = NULL) {
  any(.entry_variables %in% c(all.vars(formula), if (is.data.frame(fixedSpec)) names(fixedSpec)))
}

# `age` (factor of the occasions since entry, levels 0 .. nTime - 1) and
# `Age` (time since entry) of cells at entry b and occasion t; `Time` the
# time of every occasion since the first.
.age_since_entry <- function(b, t, Time, nTime) {
  list(age = factor(t - b, levels = seq_len(nTime) - 1L), Age = Time[t] - Time[b])
}
