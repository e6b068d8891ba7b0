#pragma once

// The export cohmixLk on a call description: the one place the tests and
// the benchmarks spread a call into the export's 25 pointers, so that
// everything they do through the export goes through its C ABI exactly as a
// host's call would.
#include "cohmix.h"
#include "common/call_description.h"

namespace cohmix::testing {

inline void exportLk(const CallDescription& c, double* logLik, int* status) {
  cohmixLk(&c.nHist[0], c.freq[0], &c.nHist[1], c.freq[1], &c.nHist[2], c.freq[2], &c.nHist[3], c.freq[3],
           &c.nHist[4], c.freq[4], &c.nOcc, &c.nClass, c.entryOcc4, c.hist[0], c.hist[1], c.hist[2], c.hist[3],
           c.hist[4], &c.popSize, c.entryProb, c.classProb, c.survival, c.capture, logLik, status);
}

}  // namespace cohmix::testing
