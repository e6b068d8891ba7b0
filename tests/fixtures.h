#pragma once

// Small models with dyadic parameters: every product and sum of their path
// terms is exact in long double, so the probabilities worked out by hand in
// the tests are the kernels' results to the last bit.
#include <cmath>
#include <limits>
#include <random>

#include "support/calls.h"

namespace cohmix::testing {

constexpr double kPoison = std::numeric_limits<double>::quiet_NaN();

// One occasion: entry at 0 for sure, capture 1/4.
inline Model oneOccasion() { return constantModel({1.0}, {0.0}, {0.25}); }

// Two occasions, entry 1/2 each. Class 0: S(0,0) = 1/2, C(0,0) = 1/4,
// C(0,1) = 1/2, C(1,1) = 3/4. Class 1: S(0,0) = 1/4, C(0,0) = 1/2,
// C(0,1) = 1/4, C(1,1) = 1/2. Class 2: S(0,0) = 3/4, C(0,0) = C(0,1) = 3/4,
// C(1,1) = 1/4. C(1,0) is never used and holds NaN. Class weights are
// uniform for one or two classes and 1/4, 1/4, 1/2 for three.
inline Model twoOccasions(int nClass) {
  Model m = constantModel({0.5, 0.5}, std::vector<double>(static_cast<std::size_t>(nClass), 0.0),
                          std::vector<double>(static_cast<std::size_t>(nClass), 0.0));
  const double s[3] = {0.5, 0.25, 0.75}, c00[3] = {0.25, 0.5, 0.75}, c01[3] = {0.5, 0.25, 0.75},
               c11[3] = {0.75, 0.5, 0.25};
  if (nClass == 3) m.classProb = {0.25, 0.25, 0.5};
  for (int k = 0; k < nClass; ++k) {
    m.S(0, 0, k) = s[k];
    m.C(0, 0, k) = c00[k];
    m.C(0, 1, k) = c01[k];
    m.C(1, 1, k) = c11[k];
  }
  poisonUnusedTriangle(m, kPoison);
  return m;
}

// Three occasions, entry 1/2, 1/4, 1/4; S = 1/2 and C = 1/4 wherever b <= t,
// NaN below the diagonal.
inline Model threeOccasions() {
  Model m = constantModel({0.5, 0.25, 0.25}, {0.5}, {0.25});
  poisonUnusedTriangle(m, kPoison);
  return m;
}

// Non-dyadic parameters varying with entry, occasion and class, drawn from
// (0.05, 0.95) with a fixed seed; entry probabilities and class weights are
// scaled down so that they sum to less than 1.
inline Model irregularModel(int nOcc, int nClass, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  Model m = constantModel(std::vector<double>(static_cast<std::size_t>(nOcc), 0.0),
                          std::vector<double>(static_cast<std::size_t>(nClass), 0.0),
                          std::vector<double>(static_cast<std::size_t>(nClass), 0.0));
  for (double& x : m.survival) x = u(gen);
  for (double& x : m.capture) x = u(gen);
  for (double& x : m.entryProb) x = u(gen) / nOcc;
  for (double& x : m.classProb) x = u(gen) / nClass;
  return m;
}

inline double lgam(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

}  // namespace cohmix::testing
