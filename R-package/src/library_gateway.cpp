// The gateway's two calls: each describes a LibraryCall to the library in
// the library's own terms (common/call_description.h), in one place.

#include "library_gateway.h"

namespace cohmix_r {
namespace {

cohmix::CallDescription describe(const LibraryCall& call) {
  const Kinds& k = *call.kinds;
  const NaturalArrays& a = call.arrays;
  return cohmix::CallDescription{{k.nHist[0], k.nHist[1], k.nHist[2], k.nHist[3], k.nHist[4]},
                                 {k.freq[0], k.freq[1], k.freq[2], k.freq[3], k.freq[4]},
                                 {k.hist[0], k.hist[1], k.hist[2], k.hist[3], k.hist[4]},
                                 k.entryOcc4,
                                 call.nOcc,
                                 call.nClass,
                                 a.N,
                                 a.entryProb,
                                 a.classProb,
                                 a.survival,
                                 a.capture};
}

}  // namespace

int callGradient(const LibraryCall& call, double* logLik, double* dN, double* dEntry, double* dClass,
                 double* dSurvival, double* dCapture) {
  int status = -1;
  *logLik = 0.0;
  const cohmix::GradientOut out{logLik, &status, dN, dEntry, dClass, dSurvival, dCapture};
  cohmix::cohmixGradient(describe(call), out);
  return status;
}

int callPosterior(const LibraryCall& call, const cohmix::PosteriorOut& out) {
  cohmix::cohmixPosterior(describe(call), out);
  return *out.status;
}

}  // namespace cohmix_r
