# Recruitment in the terms ecologists ask about, and the map between them
# and the entry probabilities of the superpopulation model. With N the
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
# The rates do not depend on N: it cancels from every ratio, so the maps
# below work on pent and S alone. An interval of length 0 joins two
# occasions of one closed period: S_t = 1 and no animal enters (pent_{t+1}
# is fixed at 0 there), so f_t = 0, lambda_t = 1 and gamma_{t+1} = 1.
#
# With losses on capture, classes or survival by entry cohort the numbers
# present come from the recurrence of derived-expected.R, and the rates follow from
# them by .recruitment_rates(): f_t = B_t / N_t, lambda_t = N_{t+1} / N_t and
# gamma_{t+1} = (N_{t+1} - B_t) / N_{t+1}, the survivors' share, which is
# S_t N_t / N_{t+1} when nothing is lost on capture.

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

# pent -> f, lambda, gamma.
.pent_to_f <- function(pent, S) {
  x <- .present_from_entries(pent, S)
  .recruitment_rates(x$present, x$births)$f
}
.pent_to_lambda <- function(pent, S) {
  x <- .present_from_entries(pent, S)
  .recruitment_rates(x$present, x$births)$lambda
}
.pent_to_gamma <- function(pent, S) {
  x <- .present_from_entries(pent, S)
  .recruitment_rates(x$present, x$births)$gamma
}

# The entry probabilities implied by per-capita recruitment f and survival
# S over each interval, the losses on capture L at each occasion and the
# superpopulation N: with N_t = a_t N_1 + c_t along
#   N_{t+1} = (N_t - L_t) S_t + B_t,   B_t = f_t N_t,
# N = N_1 + sum_t B_t fixes N_1 = (N - sum f_t c_t) / (1 + sum f_t a_t), and
# pent is (N_1, B_1, ..., B_{nOcc-1}) / N. Without losses N cancels:
# pent_1 = 1 / (1 + sum_t B_t / N_1). The compiled map
# (src/recruitment_map.cpp) computes the same, with its Jacobian.
.entries_from_recruitment <- function(f, S, losses = 0, N = 1) {
  n <- length(f) + 1L
  losses <- rep_len(losses, n)
  a <- c(1, numeric(n - 1L))
  c0 <- numeric(n)
  for (t in seq_len(n - 1L)) {
    a[[t + 1L]] <- a[[t]] * (S[[t]] + f[[t]])
    c0[[t + 1L]] <- c0[[t]] * (S[[t]] + f[[t]]) - losses[[t]] * S[[t]]
  }
  N1 <- (N - sum(f * c0[-n])) / (1 + sum(f * a[-n]))
  present <- a * N1 + c0
  c(N1, f * present[-n]) / N
}

.f_to_pent <- function(f, S) .entries_from_recruitment(f, S)

# lambda -> pent through f = lambda - S (lambda below S would need negative
# recruitment: no pent gives it).
.lambda_to_pent <- function(lambda, S) .f_to_pent(lambda - S, S)

# gamma -> pent: N_{t+1} = S_t N_t / gamma_{t+1}, B_t = N_{t+1} - S_t N_t.
# Needs S_t > 0 and gamma_{t+1} in (0, 1].
.gamma_to_pent <- function(gamma, S) {
  n <- length(gamma) + 1L
  present <- numeric(n)
  present[[1L]] <- 1
  births <- numeric(n - 1L)
  for (t in seq_len(n - 1L)) {
    present[[t + 1L]] <- S[[t]] * present[[t]] / gamma[[t]]
    births[[t]] <- present[[t + 1L]] - S[[t]] * present[[t]]
  }
  entries <- c(1, births)
  entries / sum(entries)
}
