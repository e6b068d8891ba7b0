#pragma once

// The simulated studies both benchmarks run on: one call's arguments in the
// host's layouts, drawn from the model itself with a fixed seed.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/call_description.h"
#include "support/host_arrays.h"
#include "support/splitmix.h"

namespace cohmix::bench {

using Rng = cohmix::testing::SplitMix;

inline const int* ptr(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }

// One call's arguments in the host's layouts.
using Data = cohmix::testing::HostArrays;

// Simulates animals until `rows` of them were seen; the history kind of
// each seen animal is drawn from `kindShare`. Survival and capture differ
// by class and vary by occasion; with `byEntry`, survival is lower in the
// first interval after entry (transients). One row per animal.
Data simulate(std::uint64_t seed, int nOcc, int rows, int nClass, const std::vector<double>& kindShare,
              bool byEntry = false);

// cohmixLk through its C ABI (testing::exportLk) or its reference.
using LikFn = void (*)(const CallDescription&, double*, int*);

// Calls `fn` with the description of `d`, then `outputs` (cohmixLk's logLik
// and status, or those of a routine over the same call).
template <typename Fn, typename... Outputs>
void callOnStudy(Fn&& fn, const Data& d, Outputs&&... outputs) {
  fn(d.description(), std::forward<Outputs>(outputs)...);
}

// Calls `fn` (cohmixLk or its reference) on `d`; returns logLik.
double runLik(LikFn fn, const Data& d);

// The regimes an analysis meets, simulated once: a dipper-sized study (7
// occasions, 50 rows, one class), a medium one (13 x 1,000 x 2 classes), a
// large one (30 x 5,000 x 3), a medium one with all five history kinds, and
// the medium and large ones with survival by entry.
struct Study {
  const char* name;
  Data data;
};
const std::vector<Study>& likelihoodStudies();

}  // namespace cohmix::bench
