#include "support/fitting_calls.h"

#include <algorithm>
#include <limits>
#include <string>

#include "support/splitmix.h"

namespace cohmix::testing {

namespace {

double* outOrNull(std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

// Probabilities in [0.1, 0.9] (entry probabilities scaled by 1/nOcc), by
// occasion or by entry; the cells b > t hold NaN, which no result may show.
Model randomModel(SplitMix& rng, int nOcc, int nClass, bool byEntry) {
  auto draw = [&] { return 0.1 + 0.8 * rng.unit(); };
  // The zeros only give the arrays their sizes; the loops below overwrite the cells with b <= t.
  Model m = constantModel(std::vector<double>(static_cast<std::size_t>(nOcc), 0.0),
                          std::vector<double>(static_cast<std::size_t>(nClass), 0.0),
                          std::vector<double>(static_cast<std::size_t>(nClass), 0.0));
  // Dividing by nOcc keeps the sum of the entry probabilities within 0.1 to 0.9, so it stays below
  // 1. The class weights are drawn independently and are not scaled to sum to 1.
  for (double& p : m.entryProb) p = draw() / nOcc;
  for (double& w : m.classProb) w = draw();
  for (int k = 0; k < nClass; ++k)
    for (int t = 0; t < nOcc; ++t) {
      // Drawn in both modes, though used only when parameters vary by occasion; then one pair
      // serves every b <= t of the column.
      const double s = draw(), c = draw();
      for (int b = 0; b <= t; ++b) {
        // Survival has only nOcc - 1 columns, so the last occasion sets capture alone.
        if (t < nOcc - 1) m.S(b, t, k) = byEntry ? draw() : s;
        m.C(b, t, k) = byEntry ? draw() : c;
      }
    }
  // These cells still hold the zeros of constantModel, which a stray read could hide in a sum; a
  // NaN carries through to the result.
  poisonUnusedTriangle(m, std::numeric_limits<double>::quiet_NaN());
  return m;
}

}  // namespace

LikCall randomCall(const RandomCallSpec& c) {
  SplitMix rng{c.seed};
  LikCall call{randomModel(rng, c.nOcc, c.nClass, c.byEntry), 0.0, {}};
  std::int64_t seen = 0;
  for (int g = 1; g <= 5; ++g) {
    if (!(c.kinds & (1u << (g - 1)))) continue;
    for (int h = 0; h < c.rowsPerKind; ++h) {
      std::string row(static_cast<std::size_t>(c.nOcc), '0');
      for (char& ch : row) ch = rng.chance(0.35) ? '1' : '0';
      const int first = static_cast<int>(std::min(row.find('1'), row.size() - 1));
      const int freq = 1 + rng.below(4);
      call.add(g, row, freq, rng.below(first + 1));
      if (g != 4) seen += freq;
    }
  }
  call.popSize = 1.5 * static_cast<double>(seen) + 3.25;
  return call;
}

GradientResult callGradient(const LikCall& call, GradientRoute route) {
  const Model& m = call.model;
  GradientResult r{12345.0, -77, -1.0, std::vector<double>(m.entryProb.size(), -1.0),
                   std::vector<double>(m.classProb.size(), -1.0), std::vector<double>(m.survival.size(), -1.0),
                   std::vector<double>(m.capture.size(), -1.0)};
  // The pointers lead into r, so its vectors must not be resized between here and the call.
  const GradientOut out{&r.logLik,           &r.status,           &r.popSize,        outOrNull(r.entryProb),
                        outOrNull(r.classProb), outOrNull(r.survival), outOrNull(r.capture)};
  callOver(call, cohmixGradient, out, route);
  return r;
}

PosteriorResult callPosterior(const LikCall& call) {
  auto count = [&](std::size_t g) { return static_cast<int>(call.kinds[g].rows.size()); };
  const std::size_t rows =
      static_cast<std::size_t>(posteriorRowCount(count(0), count(1), count(2), count(3), count(4)));
  const std::size_t occ = static_cast<std::size_t>(call.model.nOcc);
  const std::size_t classes = static_cast<std::size_t>(call.model.nClass);
  PosteriorResult r{-77,
                    rows,
                    occ,
                    classes,
                    std::vector<double>(rows * classes, -1.0),
                    std::vector<double>(rows * occ, -1.0),
                    std::vector<double>(rows * occ, -1.0),
                    std::vector<double>(classes, -1.0),
                    std::vector<double>(occ, -1.0),
                    std::vector<double>(occ, -1.0),
                    std::vector<double>(occ * occ, -1.0)};
  const PosteriorOut out{outOrNull(r.rowClass),    outOrNull(r.entry),      outOrNull(r.exit),
                         outOrNull(r.unseenClass), outOrNull(r.unseenEntry), outOrNull(r.unseenExit),
                         outOrNull(r.entryExit),   &r.status};
  callOver(call, cohmixPosterior, out);
  return r;
}

}  // namespace cohmix::testing
