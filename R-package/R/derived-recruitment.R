# Recruitment in the terms ecologists ask about. With N the
# superpopulation, pent the entry probabilities and S_t = Phi_t^interval_t
# the survival over interval t (occasion t to t + 1):
#
#   N_1     = N pent_1
#   B_t     = N pent_{t+1}              entries between occasions t and t+1
#   N_{t+1} = S_t N_t + B_t
#   f_t     = B_t / N_t                 per-capita recruitment over interval t
#   lambda_t = N_{t+1} / N_t = S_t + f_t   growth over interval t
#   gamma_{t+1} = S_t N_t / N_{t+1}     seniority: the share of the animals
#                                       present at t+1 already present at t
#
# f_t, lambda_t and gamma_{t+1} are per interval, not per unit of time: over
# an interval of length 2, f_t is the recruitment of the whole interval.
# The rates do not depend on N: it cancels from every ratio. An interval of
# length 0 joins two occasions of one closed period: S_t = 1 and no animal
# enters (pent_{t+1} is fixed at 0 there), so f_t = 0, lambda_t = 1 and
# gamma_{t+1} = 1.
#
# With losses on capture, classes or survival by entry cohort the numbers
# present come from the recurrence of derived-expected.R, and the rates
# follow from them by .recruitment_rates(): f_t = B_t / N_t, lambda_t =
# N_{t+1} / N_t and gamma_{t+1} = (N_{t+1} - B_t) / N_{t+1}, the survivors'
# share, which is S_t N_t / N_{t+1} when nothing is lost on capture. The
# map from f, lambda or gamma to pent that a fit of them runs through is
# the compiled model's (src/model/recruitment_map.cpp); the tests hold its
# reference in R (tests/testthat/helper-recruitment.R).

# f, lambda and gamma from the expected numbers present (nOcc) and the
# entries between occasions (nOcc - 1).
.recruitment_rates <- function(present, births) {
  n <- length(present)
  list(f = births / present[-n], lambda = present[-1L] / present[-n],
       gamma = (present[-1L] - births) / present[-1L])
}

# Expected numbers present per animal of the superpopulation (N_t / N) and
# entries (B_t / N) from pent and the survival over each interval.
.present_from_entries <- function(pent, S) {
  n <- length(pent)
  present <- numeric(n)
  present[[1L]] <- pent[[1L]]
  for (t in seq_len(n - 1L)) present[[t + 1L]] <- S[[t]] * present[[t]] + pent[[t + 1L]]
  list(present = present, births = pent[-1L])
}

# f, lambda and gamma implied by pent and the survival over each interval
# (the starts of a fit of f, lambda or gamma; the truths of the coverage
# studies in scripts/).
.pent_to_rates <- function(pent, S) {
  x <- .present_from_entries(pent, S)
  .recruitment_rates(x$present, x$births)
}
