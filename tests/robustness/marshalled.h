#pragma once

// Calls held in the host's layouts for as long as the test needs them, so
// that many calls (and many threads) can read the very same input arrays.
#include <array>
#include <vector>

#include "gradient/gradient.h"
#include "posterior/posterior.h"
#include "support/calls.h"

namespace cohmix::testing {

// The three routines over one call, on the very same host arrays.
struct MarshalledLik : HostArrays {
  explicit MarshalledLik(const LikCall& call) : HostArrays(hostArrays(call)) {}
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
  // Outputs of the call's extents, every value -1.
  Out outputs() const;
  // One call into `out` (of the call's extents), allocating nothing.
  void run(Out& out) const;
  Out run() const;
};

}  // namespace cohmix::testing
