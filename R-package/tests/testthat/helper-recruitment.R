# The map between the entry probabilities and recruitment written out in R
# from its definition (derived-recruitment.R gives the notation), as a
# reference for the compiled map (src/recruitment_map.cpp) that fits use:
# pent -> f, lambda, gamma (the package's .pent_to_rates) one at a time, and
# back.

.pent_to_f <- function(pent, S) .pent_to_rates(pent, S)$f
.pent_to_lambda <- function(pent, S) .pent_to_rates(pent, S)$lambda
.pent_to_gamma <- function(pent, S) .pent_to_rates(pent, S)$gamma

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
