#pragma once

// The simulated studies both benchmarks run on: one call's arguments in the
// host's layouts, drawn from the model itself with a fixed seed.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/splitmix.h"

namespace cohmix::bench {

using Rng = cohmix::testing::SplitMix;

// One call's arguments in the host's layouts.
struct Data {
  int nOcc = 0;
  int nClass = 0;
  int n[5] = {0, 0, 0, 0, 0};
  std::vector<int> freq[5];
  std::vector<int> hist[5];  // column-major
  std::vector<int> entryOcc4;
  double popSize = 0.0;
  std::vector<double> entryProb, classProb, survival, capture;
};

inline const int* ptr(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }

// Simulates animals until `rows` of them were seen; the history group of
// each seen animal is drawn from `groupShare`. Survival and capture differ
// by class and vary by occasion; with `byEntry`, survival is lower in the
// first interval after entry (transients). One row per animal.
Data simulate(std::uint64_t seed, int nOcc, int rows, int nClass, const std::vector<double>& groupShare,
              bool byEntry = false);

using LikFn = void (*)(const int*, const int*, const int*, const int*, const int*, const int*, const int*,
                       const int*, const int*, const int*, const int*, const int*, const int*, const int*,
                       const int*, const int*, const int*, const int*, const double*, const double*,
                       const double*, const double*, const double*, double*, int*);

// Calls `fn` with cohmixLk's arguments up to `capture` taken from `d`, then
// `outputs` (cohmixLk's logLik and status, or those of a routine defined
// over the same arguments).
template <typename Fn, typename... Outputs>
void callOnStudy(Fn&& fn, const Data& d, Outputs&&... outputs) {
  fn(&d.n[0], ptr(d.freq[0]), &d.n[1], ptr(d.freq[1]), &d.n[2], ptr(d.freq[2]), &d.n[3], ptr(d.freq[3]), &d.n[4],
     ptr(d.freq[4]), &d.nOcc, &d.nClass, ptr(d.entryOcc4), ptr(d.hist[0]), ptr(d.hist[1]), ptr(d.hist[2]),
     ptr(d.hist[3]), ptr(d.hist[4]), &d.popSize, d.entryProb.data(), d.classProb.data(), d.survival.data(),
     d.capture.data(), std::forward<Outputs>(outputs)...);
}

// Calls `fn` (cohmixLk or its reference) on `d`; returns logLik.
double runLik(LikFn fn, const Data& d);

// The regimes an analysis meets, simulated once: a dipper-sized study (7
// occasions, 50 rows, one class), a medium one (13 x 1,000 x 2 classes), a
// large one (30 x 5,000 x 3), a medium one with all five history groups, and
// the medium and large ones with survival by entry.
struct Study {
  const char* name;
  Data data;
};
const std::vector<Study>& likelihoodStudies();

}  // namespace cohmix::bench
