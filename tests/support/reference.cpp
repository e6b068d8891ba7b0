#include "support/reference.h"

#include <math.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "cohmix.h"

namespace cohmix::reference {
namespace {

using Extended = long double;
using std::size_t;

// Borrows its arrays: the vectors behind survWork and capWork must outlive it and keep their size.
struct Model {
  int nOcc;
  int nClass;
  const double* classProb;
  const double* entryProb;
  const double* survWork;  // (b, t, k) at (b*(nOcc-1) + t)*nClass + k
  const double* capWork;   // (b, t, k) at (b*nOcc + t)*nClass + k
};

// Valid for t up to nOcc-2, as survival runs between occasions. With nOcc 4 and nClass 2, (b 1, t
// 2, k 1) is element (1*3+2)*2+1 = 11.
double S(const Model& m, int b, int t, int k) {
  const size_t side = static_cast<size_t>(m.nOcc - 1);
  return m.survWork[(static_cast<size_t>(b) * side + static_cast<size_t>(t)) * static_cast<size_t>(m.nClass) +
                    static_cast<size_t>(k)];
}

// The side is nOcc here, not nOcc-1, so the same (1, 2, 1) is element (1*4+2)*2+1 = 13.
double C(const Model& m, int b, int t, int k) {
  const size_t side = static_cast<size_t>(m.nOcc);
  return m.capWork[(static_cast<size_t>(b) * side + static_cast<size_t>(t)) * static_cast<size_t>(m.nClass) +
                   static_cast<size_t>(k)];
}

// Makes each history contiguous, so that a plain pointer to its start can be indexed by occasion.
// With no rows, hist is never read.
void copyHistories(const int* hist, int nHist, int nOcc, std::vector<int>& work) {
  work.resize(static_cast<size_t>(nHist) * static_cast<size_t>(nOcc));
  for (int h = 0; h < nHist; ++h)
    for (int t = 0; t < nOcc; ++t)
      work[static_cast<size_t>(h) * static_cast<size_t>(nOcc) + static_cast<size_t>(t)] =
          hist[static_cast<size_t>(h) + static_cast<size_t>(nHist) * static_cast<size_t>(t)];
}

void relayCube(const double* host, int side, int nClass, std::vector<double>& work) {
  // A single occasion gives survival a side of 0; nothing is then read, and host may be null.
  const size_t s = side > 0 ? static_cast<size_t>(side) : 0;
  work.resize(s * s * static_cast<size_t>(nClass));
  for (size_t k = 0; k < static_cast<size_t>(nClass); ++k)
    for (size_t t = 0; t < s; ++t)
      for (size_t b = 0; b < s; ++b)
        work[(b * s + t) * static_cast<size_t>(nClass) + k] = host[b + s * t + s * s * k];
}

struct Span {
  int firstCap;
  int lastCap;
};

// A value above 0 counts as a capture, so {0, 1, 0, 2, -1} gives 1 and 3. A row without captures
// gives nOcc-1 for both, because each loop stops at its bound; the result is always a valid
// occasion.
Span scan(const int* row, int nOcc) {
  int f = 0;
  while (f < nOcc - 1 && !(row[f] > 0)) ++f;
  int l = nOcc - 1;
  while (l > f && !(row[l] > 0)) --l;
  return {f, l};
}

// One path term: start x S(b,b..d-1) x X(b,d) x c(b,b..d), formed afresh.
Extended term(const Model& m, int k, const int* row, Extended start, int b, int d, bool leaves) {
  Extended t = start;
  for (int u = b; u < d; ++u) t *= S(m, b, u, k);
  // No leaving factor exists at the last occasion, where survival has no entry. With nOcc 4, b 1
  // and d 2 the survival part is S(1,1) * (1 - S(1,2)).
  if (leaves && d < m.nOcc - 1) t *= Extended(1) - S(m, b, d, k);
  for (int u = b; u <= d; ++u) {
    const double c = C(m, b, u, k);
    // The complement is taken in long double, so a tiny c is not lost to double rounding. A null
    // row counts as uncaptured throughout.
    t *= (row != nullptr && row[u] > 0) ? Extended(c) : Extended(1) - c;
  }
  return t;
}

// Classes, then entries bFirst .. bLast, then exits max(b, dFirst) .. dLast.
Extended sumPaths(const Model& m, const int* row, int bFirst, int bLast, int dFirst, int dLast, bool withEntry,
                  bool leaves) {
  Extended sum = 0;
  for (int k = 0; k < m.nClass; ++k)
    for (int b = bFirst; b <= bLast; ++b) {
      const Extended weight = m.classProb[k];
      const Extended start = withEntry ? weight * m.entryProb[b] : weight;
      // An exit cannot precede its entry, so the later of b and dFirst starts the loop.
      for (int d = b > dFirst ? b : dFirst; d <= dLast; ++d) sum += term(m, k, row, start, b, d, leaves);
    }
  return sum;
}

Extended kindProbability(const Model& m, int kind, const int* row, Span s, int entryOcc) {
  const int last = m.nOcc - 1;
  switch (kind) {
    case 1: return sumPaths(m, row, 0, s.firstCap, s.lastCap, last, true, true);
    case 2: return sumPaths(m, row, 0, s.firstCap, s.lastCap, s.lastCap, true, false);
    case 3: return sumPaths(m, row, 0, s.firstCap, s.lastCap, s.lastCap, true, true);
    case 4:
      if (entryOcc < 0 || entryOcc > s.firstCap) return std::numeric_limits<Extended>::quiet_NaN();
      return sumPaths(m, row, entryOcc, entryOcc, s.lastCap, last, false, true);
    default: return sumPaths(m, row, s.firstCap, s.firstCap, s.lastCap, last, true, true);
  }
}

// lgamma_r puts the sign in a local instead of the global signgam, which keeps concurrent calls
// apart.
double logGamma(double x) {
  int sign = 0;
  return lgamma_r(x, &sign);
}

// The log is taken in double and the sum rounded to double after every row, so row order matters.
// A zero frequency with p = 0 gives 0 * -inf, hence NaN.
double addRowTerm(double logLik, int freq, Extended p) {
  const double logP = std::log(static_cast<double>(p));
  return static_cast<double>(logLik + Extended(static_cast<double>(freq)) * logP);
}

}  // namespace

void cohmixLk(const CallDescription& call, double* logLikOut, int* status) {
  const int nOcc = call.nOcc;
  const int nClass = call.nClass;
  const int* nHist = call.nHist;
  const int* const* freq = call.freq;
  const int* const* hist = call.hist;
  const int* entryOcc4 = call.entryOcc4;
  const double* entryProb = call.entryProb;
  const double* classProb = call.classProb;
  bool bad = nOcc < 1 || nClass < 0;
  for (int g = 0; g < 5; ++g) bad = bad || nHist[g] < 0;
  if (bad) {
    *logLikOut = std::numeric_limits<double>::quiet_NaN();
    *status = COHMIX_STATUS_BAD_COUNTS;
    return;
  }
  bool takesPart[5];
  for (int g = 0; g < 5; ++g) takesPart[g] = g == 0 || nHist[g] > 1;

  std::vector<int> histWork[5];
  for (int g = 0; g < 5; ++g)
    if (takesPart[g]) copyHistories(hist[g], nHist[g], nOcc, histWork[g]);
  std::vector<double> survWork, capWork;
  relayCube(call.survival, nOcc - 1, nClass, survWork);
  relayCube(call.capture, nOcc, nClass, capWork);
  *status = COHMIX_STATUS_EVALUATING;
  const Model m{nOcc, nClass, classProb, entryProb, survWork.data(), capWork.data()};

  std::int64_t seen = 0;
  for (int g = 0; g < 5; ++g)
    if (takesPart[g] && g != 3)
      for (int h = 0; h < nHist[g]; ++h) seen += freq[g][h];

  const double popSize = call.popSize;
  const double logFactN = logGamma(static_cast<double>(Extended(popSize) + 1));
  const double logFactUnseen = logGamma(static_cast<double>((Extended(popSize) - seen) + 1));
  double logLik = static_cast<double>(logFactN + -Extended(logFactUnseen));
  for (int g = 0; g < 5; ++g)
    if (takesPart[g] && g != 3)
      for (int h = 0; h < nHist[g]; ++h) {
        const std::int64_t mPlusOne = std::int64_t{freq[g][h]} + 1;
        logLik = static_cast<double>(logLik + -Extended(logGamma(static_cast<double>(mPlusOne))));
      }

  for (int g = 0; g < 5; ++g) {
    if (!takesPart[g]) continue;
    for (int h = 0; h < nHist[g]; ++h) {
      const int* row = histWork[g].data() + static_cast<size_t>(h) * static_cast<size_t>(nOcc);
      const Span s = scan(row, nOcc);
      const Extended p = kindProbability(m, g + 1, row, s, g == 3 ? entryOcc4[h] : 0);
      logLik = addRowTerm(logLik, freq[g][h], p);
    }
  }

  const Extended unseen = sumPaths(m, nullptr, 0, nOcc - 1, 0, nOcc - 1, true, true);
  const double unseenAnimals = static_cast<double>(Extended(popSize) - seen);
  const double logP0 = std::log(static_cast<double>(unseen));
  *status = COHMIX_STATUS_DONE;
  *logLikOut = static_cast<double>(logLik + Extended(unseenAnimals) * logP0);
}

void psibd(const int* nHistPtr, const int* freq, const int* nOccPtr, const int* hist, const double* popSizePtr,
           const double* entryProb, const double* survival, const double* capture, double* entryExit,
           double* histProb, double* unseenProb, double* spareOut) {
  const int nHist = *nHistPtr;
  const int nOcc = *nOccPtr;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (nOcc < 1 || nHist < 0) {
    *spareOut = 0.0;
    *unseenProb = nan;
    if (nOcc >= 1)
      for (size_t c = 0; c < static_cast<size_t>(nOcc) * static_cast<size_t>(nOcc); ++c) entryExit[c] = nan;
    return;
  }
  const size_t occ = static_cast<size_t>(nOcc);
  std::vector<int> histWork;
  copyHistories(hist, nHist, nOcc, histWork);
  std::vector<double> survWork, capWork;
  relayCube(survival, nOcc - 1, 1, survWork);
  relayCube(capture, nOcc, 1, capWork);
  std::vector<int> firstCap(static_cast<size_t>(nHist)), lastCap(static_cast<size_t>(nHist));
  std::vector<double> rowProb(static_cast<size_t>(nHist));
  std::vector<double> table(occ * occ, 0.0);
  std::int64_t seen = 0;
  for (int h = 0; h < nHist; ++h) seen += freq[h];
  *spareOut = 0.0;

  const double oneClass = 1.0;
  const Model m{nOcc, 1, &oneClass, entryProb, survWork.data(), capWork.data()};
  for (int h = 0; h < nHist; ++h) {
    const int* row = histWork.data() + static_cast<size_t>(h) * occ;
    const Span s = scan(row, nOcc);
    firstCap[static_cast<size_t>(h)] = s.firstCap;
    lastCap[static_cast<size_t>(h)] = s.lastCap;
    rowProb[static_cast<size_t>(h)] = static_cast<double>(kindProbability(m, 1, row, s, 0));
  }
  const Extended unseen = sumPaths(m, nullptr, 0, nOcc - 1, 0, nOcc - 1, true, true);

  const double popSize = *popSizePtr;
  const Extended unseenAnimals = Extended(popSize) - seen;
  for (int b = 0; b < nOcc; ++b) {
    const Extended start = Extended(oneClass) * entryProb[b];
    for (int d = b; d < nOcc; ++d) {
      double& cell = table[static_cast<size_t>(b) * occ + static_cast<size_t>(d)];
      for (int h = 0; h < nHist; ++h) {
        if (firstCap[static_cast<size_t>(h)] < b || lastCap[static_cast<size_t>(h)] > d) continue;
        const int* row = histWork.data() + static_cast<size_t>(h) * occ;
        const Extended t = term(m, 0, row, start, b, d, true);
        cell = static_cast<double>(cell + t * freq[h] / rowProb[static_cast<size_t>(h)]);
      }
      const Extended t0 = term(m, 0, nullptr, start, b, d, true);
      cell = static_cast<double>((cell + t0 * unseenAnimals / unseen) / popSize);
    }
  }
  for (size_t b = 0; b < occ; ++b)
    for (size_t d = 0; d < occ; ++d) entryExit[b + occ * d] = table[b * occ + d];
  for (int h = 0; h < nHist; ++h) histProb[h] = rowProb[static_cast<size_t>(h)];
  *unseenProb = static_cast<double>(unseen);
}

}  // namespace cohmix::reference
