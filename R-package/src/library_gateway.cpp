// The gateway's two calls: each unpacks a LibraryCall into the kernel's
// pointer list, once.

#include "library_gateway.h"

namespace cohmix_r {

int callGradient(const LibraryCall& call, double* logLik, double* dN, double* dEntry, double* dClass,
                 double* dSurvival, double* dCapture) {
  const Kinds& k = *call.kinds;
  const NaturalArrays& a = call.arrays;
  int status = -1;
  *logLik = 0.0;
  const cohmix::GradientOut out{logLik, &status, dN, dEntry, dClass, dSurvival, dCapture};
  cohmix::cohmixGradient(&k.nHist[0], k.freq[0], &k.nHist[1], k.freq[1], &k.nHist[2], k.freq[2], &k.nHist[3],
                         k.freq[3], &k.nHist[4], k.freq[4], &call.nOcc, &call.nClass, k.entryOcc4, k.hist[0],
                         k.hist[1], k.hist[2], k.hist[3], k.hist[4], &a.N, a.entryProb, a.classProb, a.survival,
                         a.capture, out);
  return status;
}

int callPosterior(const LibraryCall& call, const cohmix::PosteriorOut& out) {
  const Kinds& k = *call.kinds;
  const NaturalArrays& a = call.arrays;
  cohmix::cohmixPosterior(&k.nHist[0], k.freq[0], &k.nHist[1], k.freq[1], &k.nHist[2], k.freq[2], &k.nHist[3],
                          k.freq[3], &k.nHist[4], k.freq[4], &call.nOcc, &call.nClass, k.entryOcc4, k.hist[0],
                          k.hist[1], k.hist[2], k.hist[3], k.hist[4], &a.N, a.entryProb, a.classProb, a.survival,
                          a.capture, out);
  return *out.status;
}

}  // namespace cohmix_r
