#pragma once

// Calls of the gradient and posterior routines with arrays of exactly their
// extents, on the same LikCall as callLik.
#include <cstdint>
#include <vector>

#include "gradient/gradient.h"
#include "posterior/posterior.h"
#include "support/calls.h"

namespace cohmix::testing {

// A seeded random call: probabilities in [0.1, 0.9] (entry probabilities
// scaled by 1/nOcc), by occasion or by entry, NaN in the cells b > t (which
// no result may show); rows drawn at random with about a third of the
// occasions captured, frequencies 1 to 4, kind-4 entries at or before the
// first capture, N = 1.5 R + 3.25.
constexpr unsigned kOrdinaryOnly = 1, kVariantKinds = 2 + 4 + 8 + 16, kAllKinds = 31;
struct RandomCallSpec {
  int nOcc;
  int nClass;
  bool byEntry;     // survival and capture differ by entry occasion
  unsigned kinds;  // bit g-1 set: kind g has rows
  int rowsPerKind;
  std::uint64_t seed;
};
LikCall randomCall(const RandomCallSpec& spec);

struct GradientResult {
  double logLik;
  int status;
  double popSize;
  std::vector<double> entryProb, classProb, survival, capture;  // host layouts, as the model's arrays
};

GradientResult callGradient(const LikCall& call, GradientRoute route = GradientRoute::Auto);

// Column-major results of cohmixPosterior, n rows.
struct PosteriorResult {
  int status;
  std::size_t nRows, nOcc, nClass;
  std::vector<double> rowClass, entry, exit;  // n x nClass, n x nOcc, n x nOcc
  std::vector<double> unseenClass, unseenEntry, unseenExit, entryExit;
  double classAt(std::size_t r, int k) const { return rowClass[r + nRows * static_cast<std::size_t>(k)]; }
  double entryAt(std::size_t r, int b) const { return entry[r + nRows * static_cast<std::size_t>(b)]; }
  double exitAt(std::size_t r, int d) const { return exit[r + nRows * static_cast<std::size_t>(d)]; }
  double cell(int b, int d) const { return entryExit[static_cast<std::size_t>(b) + nOcc * static_cast<std::size_t>(d)]; }
};

PosteriorResult callPosterior(const LikCall& call);

}  // namespace cohmix::testing
