#pragma once

// The straightforward evaluation of both routines, kept as the oracle of the
// library's kernels and as the baseline of the benchmarks: every path term is
// formed afresh from its factors, in the defining order, in long double, with
// no partial product shared between terms. It is deliberately self-contained
// (it takes the library's plain description of a call and uses nothing else
// from src/), so that no change to the library's kernels can
// change the oracle. Rejected calls (negative counts) behave like the
// library's; scratch comes from std::vector, so a call whose scratch cannot
// exist throws std::bad_alloc here instead of reporting it.

#include "common/call_description.h"

namespace cohmix::reference {

void cohmixLk(const CallDescription& call, double* logLik, int* status);

void psibd(const int* nHist, const int* freq, const int* nOcc, const int* hist, const double* popSize,
           const double* entryProb, const double* survival, const double* capture, double* entryExit,
           double* histProb, double* unseenProb, double* spareOut);

}  // namespace cohmix::reference
