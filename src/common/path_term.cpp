/*
 * Writes one term per exit d from dFrom to dTo for a given class and entry. Survival runs on from
 * exit to exit in one product, whereas the capture factors, indexed by absolute occasion, are
 * multiplied into each term separately in ascending order.
 */
#include "common/path_term.h"

namespace cohmix {

void prepareCaptureFactors(const FactorTable& f, int k, int b, const int* row, int tLast, Extended* factor) {
  const std::size_t entry = f.entryRow(k, b);
  if (row == nullptr) {
    for (int t = b; t <= tLast; ++t) factor[t] = f.captureFactor(entry, t, 0);
    return;
  }
  for (int t = b; t <= tLast; ++t) factor[t] = f.captureFactor(entry, t, row[t]);
}

void entryTerms(const FactorTable& f, int k, int b, Extended start, const Extended* c, int dFrom, int dTo,
                Departure departure, Extended* out) {
  const std::size_t entry = f.entryRow(k, b);
  const Extended* surv = f.surv + entry;
  const Extended* leave = f.leave + entry;
  // Exits before `departs` carry the departure factor; the last occasion
  // never does.
  const int departs = departure == Departure::Leaves ? f.nOcc - 1 : dFrom;
  Extended prefix = start;
  for (int t = b; t < dFrom; ++t) prefix *= surv[t];
  int d = dFrom;
  Extended* o = out;
  // Takes four exits per pass, each multiplied in the same order as in the single-exit loop below,
  // so both round alike: with dFrom = 2 and dTo = 6, exits 2 to 5 go here and 6 below.
  for (; d + 3 <= dTo; d += 4, o += 4) {
    Extended a0 = prefix;
    if (d < departs) a0 *= leave[d];
    prefix *= surv[d];
    Extended a1 = prefix;
    if (d + 1 < departs) a1 *= leave[d + 1];
    prefix *= surv[d + 1];
    Extended a2 = prefix;
    if (d + 2 < departs) a2 *= leave[d + 2];
    prefix *= surv[d + 2];
    Extended a3 = prefix;
    if (d + 3 < departs) a3 *= leave[d + 3];
    // No term needs survival beyond dTo, which may be the last occasion, where none is defined.
    if (d + 3 < dTo) prefix *= surv[d + 3];
    for (int t = b; t <= d; ++t) {
      const Extended x = c[t];
      a0 *= x;
      a1 *= x;
      a2 *= x;
      a3 *= x;
    }
    a1 *= c[d + 1];
    a2 *= c[d + 1];
    a3 *= c[d + 1];
    a2 *= c[d + 2];
    a3 *= c[d + 2];
    a3 *= c[d + 3];
    o[0] = a0;
    o[1] = a1;
    o[2] = a2;
    o[3] = a3;
  }
  for (; d <= dTo; ++d, ++o) {
    Extended a = prefix;
    if (d < departs) a *= leave[d];
    if (d < dTo) prefix *= surv[d];
    for (int t = b; t <= d; ++t) a *= c[t];
    *o = a;
  }
}

}  // namespace cohmix
