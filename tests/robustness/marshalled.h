#pragma once

// Calls held in the host's layouts for as long as the test needs them, so
// that many calls (and many threads) can read the very same input arrays.
#include <array>
#include <vector>

#include "gradient/gradient.h"
#include "posterior/posterior.h"
#include "support/calls.h"

namespace cohmix::testing {

struct MarshalledLik {
  std::array<int, 5> nHist{};
  std::array<std::vector<int>, 5> freq, hist;
  std::vector<int> entryOcc4;
  int nOcc = 0, nClass = 0;
  double popSize = 0.0;
  Model model;

  explicit MarshalledLik(const LikCall& call);
  // Writes only to the two outputs given.
  void run(double* logLik, int* status) const;
  // The gradient and the posterior of the same call, into outputs sized by
  // the caller (every array of `out` at its full extent).
  void gradient(const GradientOut& out) const;
  void posterior(const PosteriorOut& out) const;
};

struct MarshalledTable {
  int nHist = 0, nOcc = 0;
  std::vector<int> freq, hist;
  double popSize = 0.0;
  Model model;

  explicit MarshalledTable(const TableCall& call);
  // Outputs of one call; each caller owns its own.
  struct Out {
    std::vector<double> entryExit, histProb;
    double unseenProb = -1.0, spareOut = -1.0;
  };
  Out run() const;
};

}  // namespace cohmix::testing
