#pragma once

// Per-capita recruitment f and growth rate lambda as parameters of the
// superpopulation model: the map to the entry probabilities pent that the
// library takes, and its Jacobian, for one group whose survival over an
// interval is the same for every animal present (one class, no effect of
// the entry occasion). Pure functions of their arguments: no R, no state.
//
// Occasions t = 1 .. nOcc, intervals t = 1 .. nOcc - 1 (occasion t to t+1),
// stored 0-based. With S_t = Phi_t^interval_t the survival over interval t
// (intervalSurvival, links.h), L_t the animals lost on capture at occasion t
// (data), N the superpopulation and f_t the recruitment over interval t per
// animal present at t:
//
//   N_{t+1} = (N_t - L_t) S_t + B_t,   B_t = f_t N_t,
//   N       = N_1 + sum_t B_t,
//   pent_1  = N_1 / N,   pent_{t+1} = B_t / N.
//
// Every N_t is affine in N_1, N_t = a_t N_1 + c_t (a_1 = 1, c_1 = 0,
// a_{t+1} = a_t (S_t + f_t), c_{t+1} = c_t (S_t + f_t) - L_t S_t), so the
// superpopulation fixes N_1 = (N - sum_t f_t c_t) / (1 + sum_t f_t a_t).
// Without losses c_t = 0 and pent does not depend on N.
//
// Conventions:
// - f_t and lambda_t are rates per interval, whatever its length; Phi is
//   per unit of time, as in the rest of the model.
// - An interval of length 0 joins two occasions of one closed period:
//   S_t = 1 and no animal enters, so f_t is taken as 0 whatever is passed
//   (it is not a parameter there) and lambda_t = 1.
// - lambda_t = S_t + f_t, with a log link of its own: the growth over
//   interval t of the population's own processes, survival and
//   recruitment. It is N_{t+1} / N_t when nothing is lost on capture at t;
//   with losses N_{t+1} / N_t is smaller by S_t L_t / N_t, the removals
//   being the study's doing rather than the population's. f_t = lambda_t -
//   S_t must be >= 0: a lambda below S_t has no population behind it, the
//   point is rejected (status kNegativeRecruitment) and an optimiser treats
//   it as outside the parameter space, as it does a non-finite
//   log-likelihood. A fit whose maximum lies on the bound has f_t = 0 there,
//   and a lambda_t that falls short of S_t by no more than the rounding of
//   the two links (kGrowthRounding of S_t: exp of a linear predictor against
//   a power of the logistic) stands for that bound, f_t = 0, so that the
//   point a fit reports on the bound is inside the model. (Reparameterising
//   lambda_t = S_t + exp(eta) would always be feasible, but then no formula
//   could say "lambda constant": the constraint would tie lambda to
//   survival. The R package optimises in that coordinate where a formula
//   allows it, R/fit-growth.R.)
// - gamma_{t+1}, the seniority, is the share of the animals present at t+1
//   that were already present at t (Pradel 1996): without losses
//   gamma_{t+1} = S_t N_t / N_{t+1} = S_t / (S_t + f_t), so f_t = S_t
//   (1 - gamma_{t+1}) / gamma_{t+1}. Every gamma in (0, 1] has a population
//   behind it (f_t >= 0), so its logit link needs no rejection; gamma = 0
//   (every animal new, f infinite) is outside. Over an interval of length 0
//   gamma = 1. With losses it is the same function of S_t and f_t: the
//   share the population's own processes give, as lambda is.

#include <cstddef>

namespace cohmix::model {

// The shortfall of lambda_t below S_t, relative to S_t, that is taken for
// lambda_t = S_t (f_t = 0) rather than rejected: far above the few units in
// the last place that the links' rounding makes, far below any shortfall an
// optimiser's step makes.
constexpr double kGrowthRounding = 1e-12;

enum RecruitmentStatus : int {
  kRecruitmentOk = 0,
  kNegativeRecruitment = 1,  // some f_t < 0 (lambda_t below S_t)
  kNoFirstAnimals = 2,       // N_1 not positive and finite: only by overflow, since c_t <= 0 gives N_1 >= N / D
  kLossesExceedPresent = 3,  // L_t > N_t at some occasion
  kBadArgument = 4,          // nOcc < 2, N <= 0, Phi outside [0, 1], interval < 0, non-finite value
  kNoResidents = 5           // some gamma_{t+1} = 0 (or so small that f_t overflows): no finite f_t
};

// pent (nOcc) from f, Phi and the intervals (nOcc - 1 each), the losses
// (nOcc; only the first nOcc - 1 matter) and N. When the Jacobian pointers
// are not null they receive d pent / d f and d pent / d Phi (nOcc x
// (nOcc - 1), column-major: element [occasion + nOcc * interval]) and
// d pent / d N (nOcc). Nothing is written but pent and the Jacobian, and
// only when the status is kRecruitmentOk.
RecruitmentStatus entriesFromRecruitment(int nOcc, const double* f, const double* phi,
                                         const double* interval, const double* losses, double N,
                                         double* pent, double* dPentdF, double* dPentdPhi,
                                         double* dPentdN);

// f (nOcc - 1) from lambda (nOcc - 1): f_t = lambda_t - S_t, 0 over an
// interval of length 0 and 0 where lambda_t falls short of S_t by no more
// than kGrowthRounding of S_t. d f_t / d lambda_t = 1 and d f_t / d Phi_t = -d S_t /
// d Phi_t, so the Jacobian of pent with respect to (lambda, Phi) is that of
// entriesFromRecruitment with the f columns subtracted from the Phi columns
// times d S_t / d Phi_t. Returns kNegativeRecruitment when some lambda_t lies
// further below S_t.
RecruitmentStatus recruitmentFromGrowth(int nOcc, const double* lambda, const double* phi,
                                        const double* interval, double* f);

// f (nOcc - 1) from the seniorities gamma_2 .. gamma_nOcc (nOcc - 1, gamma[t]
// for interval t): f_t = S_t (1 - gamma) / gamma, and 0 over an interval of
// length 0. d f_t / d gamma = -S_t / gamma^2 and d f_t / d S_t = (1 - gamma) /
// gamma (recruitmentSlopeInSeniority, recruitmentSlopeInSurvival below).
// Returns kBadArgument for a gamma outside [0, 1] and kNoResidents where f_t
// has no finite value.
RecruitmentStatus recruitmentFromSeniority(int nOcc, const double* gamma, const double* phi,
                                           const double* interval, double* f);

// d f / d gamma and d f / d S at one interval of positive length (gamma > 0).
inline double recruitmentSlopeInSeniority(double gamma, double S) { return -S / (gamma * gamma); }
inline double recruitmentSlopeInSurvival(double gamma) { return (1.0 - gamma) / gamma; }

}  // namespace cohmix::model
