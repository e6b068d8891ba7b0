#pragma once

// The one gateway through which the package's compiled code calls the
// library's internal kernels (the gradient and the posteriors): a group's
// histories and arrays, handed to the library as its call description
// (common/call_description.h). Nothing here touches R, so that threads may
// call it.

#include "gradient/gradient.h"
#include "posterior/posterior.h"

namespace cohmix::model {

constexpr int kKinds = 5;

// The five history kinds of one group, as the library takes them: row
// counts, frequencies, histories (rows x nOcc) and kind 4's entries. A kind
// 2 to 5 with a single row has been passed with its zero-frequency twin
// (R/model-object.R), since the library ignores a kind of one row.
struct Kinds {
  int nHist[kKinds];
  const int* freq[kKinds];
  const int* hist[kKinds];
  const int* entryOcc4;
};

// The animals a call on these kinds counts as seen, R: the frequencies of
// every kind that takes part (the ordinary kind with any rows, kinds 2 to 5
// with two rows or more) but the given-entry kind, which is not part of the
// superpopulation count; summed in row order.
inline double animalsSeen(const Kinds& k) {
  double seen = 0.0;
  for (int j = 0; j < kKinds; ++j) {
    if (j == 3 || k.nHist[j] < (j == 0 ? 1 : 2)) continue;
    for (int r = 0; r < k.nHist[j]; ++r) seen += k.freq[j][r];
  }
  return seen;
}

// The natural arrays of one group, in cohmixLk's layouts.
struct NaturalArrays {
  double N;
  const double* entryProb;
  const double* classProb;
  const double* survival;
  const double* capture;
};

// One call of the library on a group's kinds and the arrays of this
// evaluation, in the library's terms; it points into both.
cohmix::CallDescription describe(const Kinds& kinds, int nOcc, int nClass, const NaturalArrays& arrays);

// The log-likelihood and its derivatives with respect to every element of
// the arrays (the gradient kernel); returns the library's status.
int callGradient(const cohmix::CallDescription& call, double* logLik, double* dN, double* dEntry, double* dClass,
                 double* dSurvival, double* dCapture);

// The same with the rows on the threads of `pool` (the caller's thread
// among them; the call must not itself run on the pool): the bits of
// callGradient.
class WorkerPool;
int callGradientOnThreads(const cohmix::CallDescription& call, WorkerPool& pool, double* logLik, double* dN,
                          double* dEntry, double* dClass, double* dSurvival, double* dCapture);

// The per-row class terms and posteriors (the posterior kernel); returns the
// library's status.
int callPosterior(const cohmix::CallDescription& call, const cohmix::PosteriorOut& out);

}  // namespace cohmix::model
