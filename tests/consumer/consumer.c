/* A plain C caller of both routines, as a foreign-function host would call
 * them: one occasion, one class, capture probability 1/2, three animals seen
 * among N = 5. By hand: P = P0 = 1/2, so
 *   logLik = log 5! - log 2! - log 3! + 3 log(1/2) + 2 log(1/2) = log(10/32),
 * and the entry x exit table is the single cell (3 + 2) / 5 = 1. */
#include <math.h>
#include <stdio.h>

#include "cohmix.h"

int main(void) {
  const int one = 1, zero = 0, nOcc = 1, nClass = 1;
  const int freq[1] = {3}, hist[1] = {1}, entryOcc4[1] = {0};
  const double popSize = 5.0, entryProb[1] = {1.0}, classProb[1] = {1.0};
  const double survival[1] = {0.0}, capture[1] = {0.5};
  double logLik = 0.0, entryExit[1] = {0.0}, histProb[1] = {0.0}, unseenProb = 0.0, spareOut = 7.0;
  int status = -1;

  cohmixLk(&one, freq, &zero, freq, &zero, freq, &zero, freq, &zero, freq, &nOcc, &nClass, entryOcc4, hist, hist,
           hist, hist, hist, &popSize, entryProb, classProb, survival, capture, &logLik, &status);
  if (status != COHMIX_STATUS_DONE || fabs(logLik - log(10.0 / 32.0)) > 1e-14) {
    fprintf(stderr, "cohmixLk: status %d, logLik %.17g\n", status, logLik);
    return 1;
  }
  psibd(&one, freq, &nOcc, hist, &popSize, entryProb, survival, capture, entryExit, histProb, &unseenProb,
        &spareOut);
  if (histProb[0] != 0.5 || unseenProb != 0.5 || entryExit[0] != 1.0 || spareOut != 0.0) {
    fprintf(stderr, "psibd: %g %g %g %g\n", histProb[0], unseenProb, entryExit[0], spareOut);
    return 1;
  }
  return 0;
}
