#pragma once

// The straightforward evaluation of both routines, kept as the oracle of the
// library's kernels and as the baseline of the benchmarks: every path term is
// formed afresh from its factors, in the defining order, in long double, with
// no partial product shared between terms. It is deliberately self-contained
// (it uses nothing from src/), so that no change to the library's kernels can
// change the oracle. Rejected calls (negative counts) behave like the
// library's; scratch comes from std::vector, so a call whose scratch cannot
// exist throws std::bad_alloc here instead of reporting it.
namespace cohmix::reference {

void cohmixLk(const int* nHist1, const int* freq1, const int* nHist2, const int* freq2, const int* nHist3,
              const int* freq3, const int* nHist4, const int* freq4, const int* nHist5, const int* freq5,
              const int* nOcc, const int* nClass, const int* entryOcc4, const int* hist1, const int* hist2,
              const int* hist3, const int* hist4, const int* hist5, const double* popSize, const double* entryProb,
              const double* classProb, const double* survival, const double* capture, double* logLik,
              int* status);

void psibd(const int* nHist, const int* freq, const int* nOcc, const int* hist, const double* popSize,
           const double* entryProb, const double* survival, const double* capture, double* entryExit,
           double* histProb, double* unseenProb, double* spareOut);

}  // namespace cohmix::reference
