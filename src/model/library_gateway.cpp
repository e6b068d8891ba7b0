// The gateway: a group's kinds and arrays described to the library in its
// own terms (common/call_description.h), in one place, and its two calls.

#include "model/library_gateway.h"

#include "model/worker_pool.h"

namespace cohmix::model {

cohmix::CallDescription describe(const Kinds& k, int nOcc, int nClass, const NaturalArrays& a) {
  return cohmix::CallDescription{{k.nHist[0], k.nHist[1], k.nHist[2], k.nHist[3], k.nHist[4]},
                                 {k.freq[0], k.freq[1], k.freq[2], k.freq[3], k.freq[4]},
                                 {k.hist[0], k.hist[1], k.hist[2], k.hist[3], k.hist[4]},
                                 k.entryOcc4,
                                 nOcc,
                                 nClass,
                                 a.N,
                                 a.entryProb,
                                 a.classProb,
                                 a.survival,
                                 a.capture};
}

int callGradient(const cohmix::CallDescription& call, double* logLik, double* dN, double* dEntry, double* dClass,
                 double* dSurvival, double* dCapture) {
  int status = -1;
  *logLik = 0.0;
  const cohmix::GradientOut out{logLik, &status, dN, dEntry, dClass, dSurvival, dCapture};
  cohmix::cohmixGradient(call, out);
  return status;
}

namespace {

void runOnPool(void* context, int n, void (*piece)(void* arg, int i, int slot), void* arg) {
  static_cast<WorkerPool*>(context)->run(n, [&](int i, int slot) { piece(arg, i, slot); });
}

}  // namespace

int callGradientOnThreads(const cohmix::CallDescription& call, WorkerPool& pool, double* logLik, double* dN,
                          double* dEntry, double* dClass, double* dSurvival, double* dCapture) {
  int status = -1;
  *logLik = 0.0;
  const cohmix::GradientOut out{logLik, &status, dN, dEntry, dClass, dSurvival, dCapture};
  const cohmix::RowRunner runner{pool.size(), &pool, runOnPool};
  cohmix::cohmixGradientOnThreads(call, out, runner);
  return status;
}

int callPosterior(const cohmix::CallDescription& call, const cohmix::PosteriorOut& out) {
  cohmix::cohmixPosterior(call, out);
  return *out.status;
}

}  // namespace cohmix::model
