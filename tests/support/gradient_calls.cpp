/*
 * Runs cohmixGradient on a test's LikCall and hands back what it wrote. Row counts and
 * column-major histories are built per group, the other inputs come straight from the call, and
 * the outputs land directly in the returned result.
 */
#include "support/gradient_calls.h"

#include <array>

namespace cohmix::testing {

namespace {

double* outOrNull(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

GradientResult callGradient(const LikCall& call, GradientRoute route) {
  const int nOcc = call.model.nOcc, nClass = call.model.nClass;
  std::array<int, 5> n{};
  std::array<std::vector<int>, 5> hist;
  for (std::size_t g = 0; g < 5; ++g) {
    n[g] = static_cast<int>(call.groups[g].rows.size());
    hist[g] = columnMajor(call.groups[g].rows, nOcc);
  }
  const auto& G = call.groups;
  const Model& m = call.model;
  // The fill values show up in the result wherever the routine leaves an output unwritten.
  GradientResult r{12345.0, -77, -1.0, std::vector<double>(m.entryProb.size(), -1.0),
                   std::vector<double>(m.classProb.size(), -1.0), std::vector<double>(m.survival.size(), -1.0),
                   std::vector<double>(m.capture.size(), -1.0)};
  // These pointers aim into r, so its vectors must not be resized before the routine has returned.
  const GradientOut out{&r.logLik,           &r.status,           &r.popSize,        outOrNull(r.entryProb),
                        outOrNull(r.classProb), outOrNull(r.survival), outOrNull(r.capture)};
  cohmixGradient(&n[0], dataOrNull(G[0].freq), &n[1], dataOrNull(G[1].freq), &n[2], dataOrNull(G[2].freq), &n[3],
                 dataOrNull(G[3].freq), &n[4], dataOrNull(G[4].freq), &nOcc, &nClass, dataOrNull(G[3].entryOcc),
                 dataOrNull(hist[0]), dataOrNull(hist[1]), dataOrNull(hist[2]), dataOrNull(hist[3]),
                 dataOrNull(hist[4]), &call.popSize, dataOrNull(m.entryProb), dataOrNull(m.classProb),
                 dataOrNull(m.survival), dataOrNull(m.capture), out, route);
  return r;
}

}  // namespace cohmix::testing
