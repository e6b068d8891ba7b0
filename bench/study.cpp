#include "study.h"

namespace cohmix::bench {

namespace {

// Parameters of a plausible study: a larger first entry, survival and
// capture that differ by class and vary by occasion (the design by occasion,
// the usual one). With `byEntry`, survival also depends on the entry
// occasion: it is lower in the first interval after entry (transients).
void makeModel(Rng& rng, int nOcc, int nClass, bool byEntry, Data& d) {
  // Row nClass - 1 supplies the class weights, so nClass must be 1 to 3.
  const double weights[3][3] = {{1.0, 0, 0}, {0.6, 0.4, 0}, {0.5, 0.3, 0.2}};
  const double phi[3] = {0.8, 0.6, 0.9};
  const double p[3] = {0.5, 0.25, 0.7};
  d.nOcc = nOcc;
  d.nClass = nClass;
  d.classProb.assign(weights[nClass - 1], weights[nClass - 1] + nClass);
  // With 7 occasions each later entry gets 0.7 / 6, about 0.117; together with the 0.3 set next
  // they sum to 1.
  d.entryProb.assign(static_cast<std::size_t>(nOcc), nOcc > 1 ? 0.7 / (nOcc - 1) : 1.0);
  if (nOcc > 1) d.entryProb[0] = 0.3;
  const std::size_t s = static_cast<std::size_t>(nOcc - 1), c = static_cast<std::size_t>(nOcc);
  d.survival.assign(s * s * static_cast<std::size_t>(nClass), 0.0);
  d.capture.assign(c * c * static_cast<std::size_t>(nClass), 0.0);
  for (int k = 0; k < nClass; ++k)
    for (int t = 0; t < nOcc; ++t) {
      // Both values are drawn even for the last occasion, which has no survival interval, and
      // byEntry adds no draw, so the sequence is the same with or without it.
      const double pt = p[k] + 0.2 * (rng.unit() - 0.5);
      const double phit = phi[k] + 0.1 * (rng.unit() - 0.5);
      for (int b = 0; b <= t; ++b) {
        d.capture[static_cast<std::size_t>(b) + c * static_cast<std::size_t>(t) + c * c * static_cast<std::size_t>(k)] = pt;
        if (t < nOcc - 1)
          d.survival[static_cast<std::size_t>(b) + s * static_cast<std::size_t>(t) + s * s * static_cast<std::size_t>(k)] =
              byEntry && t == b ? 0.8 * phit : phit;
      }
    }
}

// Inverts the cumulative distribution by subtraction: for {0.5, 0.3, 0.2} and u = 0.6, u drops to
// 0.1, which is below 0.3, giving index 1. The last index takes whatever remains, so rounding
// cannot run past the end.
int drawIndex(Rng& rng, const std::vector<double>& probs) {
  double u = rng.unit();
  for (std::size_t i = 0; i + 1 < probs.size(); ++i) {
    if (u < probs[i]) return static_cast<int>(i);
    u -= probs[i];
  }
  return static_cast<int>(probs.size()) - 1;
}

}  // namespace

// Simulates animals until `rows` of them were seen; kind g of each seen
// animal is drawn from `kindShare`. Returns the data with one row per animal.
Data simulate(std::uint64_t seed, int nOcc, int rows, int nClass, const std::vector<double>& kindShare,
              bool byEntry) {
  Rng rng{seed};
  Data d;
  makeModel(rng, nOcc, nClass, byEntry, d);
  const std::size_t s = static_cast<std::size_t>(nOcc - 1), c = static_cast<std::size_t>(nOcc);
  std::vector<std::vector<int>> histories[5];
  std::vector<int> entries;
  int animals = 0, seen = 0;
  while (seen < rows) {
    ++animals;
    const int k = drawIndex(rng, d.classProb);
    const int b = drawIndex(rng, d.entryProb);
    std::vector<int> h(static_cast<std::size_t>(nOcc), 0);
    bool caught = false;
    for (int t = b; t < nOcc; ++t) {
      const double pc = d.capture[static_cast<std::size_t>(b) + c * static_cast<std::size_t>(t) + c * c * static_cast<std::size_t>(k)];
      if (rng.unit() < pc) h[static_cast<std::size_t>(t)] = 1, caught = true;
      if (t == nOcc - 1) break;
      const double ps = d.survival[static_cast<std::size_t>(b) + s * static_cast<std::size_t>(t) + s * s * static_cast<std::size_t>(k)];
      if (rng.unit() >= ps) break;
    }
    if (!caught) continue;
    ++seen;
    const int g = drawIndex(rng, kindShare);
    histories[g].push_back(h);
    if (g == 3) d.entryOcc4.push_back(b);
  }
  for (int g = 0; g < 5; ++g) {
    d.n[g] = static_cast<int>(histories[g].size());
    d.freq[g].assign(histories[g].size(), 1);
    d.hist[g].assign(histories[g].size() * c, 0);
    for (std::size_t r = 0; r < histories[g].size(); ++r)
      for (std::size_t t = 0; t < c; ++t) d.hist[g][r + histories[g].size() * t] = histories[g][r][t];
  }
  d.popSize = animals;
  return d;
}

double runLik(LikFn fn, const Data& d) {
  double logLik = 0.0;
  int status = -1;
  callOnStudy(fn, d, &logLik, &status);
  return logLik;
}

const std::vector<Study>& likelihoodStudies() {
  static const std::vector<Study> studies = [] {
    const std::vector<double> onlyKind1 = {1, 0, 0, 0, 0};
    const std::vector<double> allKinds = {0.6, 0.1, 0.1, 0.1, 0.1};
    return std::vector<Study>{{"dipper_7x50x1", simulate(0xd1ed, 7, 50, 1, onlyKind1)},
                              {"medium_13x1000x2", simulate(0x3ed1, 13, 1000, 2, onlyKind1)},
                              {"large_30x5000x3", simulate(0x1a46e, 30, 5000, 3, onlyKind1)},
                              {"all_kinds_13x1000x2", simulate(0x5f1e, 13, 1000, 2, allKinds)},
                              {"medium_by_entry_13x1000x2", simulate(0x3ed1, 13, 1000, 2, onlyKind1, true)},
                              {"large_by_entry_30x5000x3", simulate(0x1a46e, 30, 5000, 3, onlyKind1, true)}};
  }();
  return studies;
}

}  // namespace cohmix::bench
