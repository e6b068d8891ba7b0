#pragma once

#include "common/fast_path_stats.h"

namespace cohmix {

// The cohmixLk export with a counter of how its probabilities were obtained
// (see common/fast_path_stats.h); `stats` may be null. The export is this
// function with no counter.
void cohmixLkCounted(const int* nHist1, const int* freq1, const int* nHist2, const int* freq2, const int* nHist3,
                     const int* freq3, const int* nHist4, const int* freq4, const int* nHist5, const int* freq5,
                     const int* nOcc, const int* nClass, const int* entryOcc4, const int* hist1, const int* hist2,
                     const int* hist3, const int* hist4, const int* hist5, const double* popSize,
                     const double* entryProb, const double* classProb, const double* survival,
                     const double* capture, double* logLik, int* status, FastPathStats* stats);

}  // namespace cohmix
