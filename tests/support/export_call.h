#pragma once

// The exports on a call description: the one place the tests and the
// benchmarks spread a call into cohmixLk's 25 pointers, and the one place
// the tests spread one into psibd's 12 (but for the bit-identity sweep,
// which calls psibd beside its reference by hand), so that everything they do through
// the exports goes through their C ABI exactly as a host's call would.
#include "cohmix.h"
#include "common/call_description.h"

namespace cohmix::testing {

inline void exportLk(const CallDescription& c, double* logLik, int* status) {
  cohmixLk(&c.nHist[0], c.freq[0], &c.nHist[1], c.freq[1], &c.nHist[2], c.freq[2], &c.nHist[3], c.freq[3],
           &c.nHist[4], c.freq[4], &c.nOcc, &c.nClass, c.entryOcc4, c.hist[0], c.hist[1], c.hist[2], c.hist[3],
           c.hist[4], &c.popSize, c.entryProb, c.classProb, c.survival, c.capture, logLik, status);
}

// A call of cohmixLk with the counts alone: N = popSize and every array
// null (a call rejected on its counts or its scratch must read none).
inline CallDescription countsOnly(const int (&nHist)[5], int nOcc, int nClass, double popSize = 10.0) {
  return CallDescription{{nHist[0], nHist[1], nHist[2], nHist[3], nHist[4]}, {}, {}, nullptr, nOcc, nClass, popSize,
                         nullptr, nullptr, nullptr, nullptr};
}

// psibd's arguments: a null array stays null. By default the counts alone,
// N = 10 and every array null.
struct TableDescription {
  int nHist = 0, nOcc = 0;
  const int* freq = nullptr;
  const int* hist = nullptr;
  double popSize = 10.0;
  const double* entryProb = nullptr;
  const double* survival = nullptr;
  const double* capture = nullptr;
};
struct TableOutputs {
  double* entryExit;
  double* histProb;
  double* unseenProb;
  double* spareOut;
};

inline void exportTable(const TableDescription& c, const TableOutputs& out) {
  psibd(&c.nHist, c.freq, &c.nOcc, c.hist, &c.popSize, c.entryProb, c.survival, c.capture, out.entryExit,
        out.histProb, out.unseenProb, out.spareOut);
}

}  // namespace cohmix::testing
