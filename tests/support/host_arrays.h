#pragma once

// One call of cohmixLk's routines held in the host's layouts (histories
// column-major, n[g] x nOcc), for as long as the caller needs it, so that
// many calls (and many threads, and the benchmark's repetitions) read the
// very same arrays. Its description points into this object: keep it alive
// while the description is used.
#include <vector>

#include "common/call_description.h"

namespace cohmix::testing {

struct HostArrays {
  int nOcc = 1;
  int nClass = 1;
  int n[5] = {0, 0, 0, 0, 0};
  std::vector<int> freq[5];
  std::vector<int> hist[5];
  std::vector<int> entryOcc4;
  double popSize = 0.0;
  std::vector<double> entryProb, classProb, survival, capture;

  // Every array of exactly its stated extent, null when it has none (the
  // routine must not read an array of no extent, and null makes sure).
  CallDescription description() const {
    return CallDescription{{n[0], n[1], n[2], n[3], n[4]},
                           {orNull(freq[0]), orNull(freq[1]), orNull(freq[2]), orNull(freq[3]), orNull(freq[4])},
                           {orNull(hist[0]), orNull(hist[1]), orNull(hist[2]), orNull(hist[3]), orNull(hist[4])},
                           orNull(entryOcc4),
                           nOcc,
                           nClass,
                           popSize,
                           orNull(entryProb),
                           orNull(classProb),
                           orNull(survival),
                           orNull(capture)};
  }

 private:
  template <typename T>
  static const T* orNull(const std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
  }
};

}  // namespace cohmix::testing
