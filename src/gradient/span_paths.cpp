// The span route: shared arrival and tail sums, each history's own span,
// and the reverse passes that carry the histories' weights back to the
// factors (gradient/span_paths.h).
#include "gradient/span_paths.h"

#include <limits>

#include "common/history_kind.h"
#include "loglik/log_gamma.h"
#include "loglik/log_lik_update.h"
#include "loglik/unseen.h"

namespace cohmix {

namespace {

// The first occasion of a row's span and the start that multiplies it:
// alpha(p) for the kinds of free entry, the entry's own start for given and
// fixed entry.
int spanStart(const SpanRow& r) {
  return r.kind == kGivenEntryKind ? r.entryOcc : r.firstCap;
}

Extended spanHead(const OccasionFactors& f, const SpanShared& s, const SpanRow& r, int k) {
  if (r.kind == kGivenEntryKind) return f.weight[k];
  if (r.kind == 5) return f.startWithEntry[f.at(k, r.firstCap)];
  return s.arrival[f.at(k, r.firstCap)];
}

// Bk at the last capture: the tail of an animal never caught again (kinds
// 1, 4, 5), the departure right after it (kind 3), nothing more (kind 2).
Extended spanEnd(const OccasionFactors& f, const SpanShared& s, const SpanRow& r, int k) {
  if (r.kind == 2) return Extended(1);
  if (r.kind == 3) return r.lastCap < f.nOcc - 1 ? f.leave[f.at(k, r.lastCap)] : Extended(1);
  return s.tail[f.at(k, r.lastCap)];
}

bool undefinedRow(const SpanRow& r) {
  return r.kind == kGivenEntryKind && (r.entryOcc < 0 || r.entryOcc > r.firstCap);
}

}  // namespace

std::size_t spanSharedExtended(int nOcc, int nClass) {
  return 2 * static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
}

SpanShared spanShared(const OccasionFactors& f, Extended* memory) {
  const std::size_t cells = static_cast<std::size_t>(f.nOcc) * static_cast<std::size_t>(f.nClass);
  Extended* arrival = memory;
  Extended* tail = memory + cells;
  const int n = f.nOcc;
  for (int k = 0; k < f.nClass; ++k) {
    // alpha(p) = alpha(p-1) (1 - C(p-1)) S(p-1) + start(p), as the kernel's arrival sums.
    Extended a = 0;
    for (int p = 0; p < n; ++p) {
      if (p > 0) a = a * f.captureFactor(k, p - 1, 0) * f.surv[f.at(k, p - 1)];
      a += f.startWithEntry[f.at(k, p)];
      arrival[f.at(k, p)] = a;
    }
    // U(t) = (1 - S(t)) + S(t) (1 - C(t+1)) U(t+1), U(nOcc-1) = 1, as the
    // kernel's backward sums run after a last capture.
    Extended b = 1;
    tail[f.at(k, n - 1)] = b;
    for (int t = n - 2; t >= 0; --t) {
      const Extended stay = f.surv[f.at(k, t)] * f.captureFactor(k, t + 1, 0) * b;
      b = f.leave[f.at(k, t)] + stay;
      tail[f.at(k, t)] = b;
    }
  }
  return SpanShared{arrival, tail};
}

Extended spanRowProbability(const OccasionFactors& f, const SpanShared& s, const SpanRow& r, Extended* classProb) {
  if (undefinedRow(r)) return std::numeric_limits<Extended>::quiet_NaN();
  const int from = spanStart(r);
  Extended total = 0;
  for (int k = 0; k < f.nClass; ++k) {
    Extended b = spanEnd(f, s, r, k);
    for (int t = r.lastCap - 1; t >= from; --t) b = f.surv[f.at(k, t)] * f.captureFactor(k, t + 1, r.values[t + 1]) * b;
    const Extended pk = spanHead(f, s, r, k) * f.captureFactor(k, from, r.values[from]) * b;
    classProb[k] = pk;
    total += pk;
  }
  return total;
}

Extended spanUnseenProbability(const OccasionFactors& f, const SpanShared& s) {
  Extended total = 0;
  for (int k = 0; k < f.nClass; ++k) {
    Extended pk = 0;
    for (int b = 0; b < f.nOcc; ++b) pk += f.startWithEntry[f.at(k, b)] * f.captureFactor(k, b, 0) * s.tail[f.at(k, b)];
    total += pk;
  }
  return total;
}

double spanLogLik(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                  std::int64_t seen, const double* logFactorials, double N, Extended* classProb) {
  // The constant term (loglik/constant_term.cpp), its row terms given.
  const double logFactN = logGamma(static_cast<double>(Extended(N) + 1));
  const double logFactUnseen = logGamma(static_cast<double>((Extended(N) - seen) + 1));
  double logLik = updateLogLik(logFactN, -Extended(logFactUnseen));
  std::size_t counted = 0;
  for (std::size_t h = 0; h < nRows; ++h)
    if (rows[h].kind != kGivenEntryKind) logLik = updateLogLik(logLik, -Extended(logFactorials[counted++]));
  for (std::size_t h = 0; h < nRows; ++h)
    logLik = addRowTerm(logLik, rows[h].freq, spanRowProbability(f, s, rows[h], classProb));
  return addUnseenTerm(logLik, N, seen, spanUnseenProbability(f, s));
}

std::size_t spanGradientExtended(int nOcc, int nClass) {
  return 4 * static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass) + 2 * static_cast<std::size_t>(nClass);
}

void addSpanDerivatives(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                        Extended coef0, Extended* scratch, double* dEntry, double* dClass, double* dSurv,
                        double* dCap) {
  const int n = f.nOcc;
  const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(f.nClass);
  Extended* onArrival = scratch;          // weight on alpha(k, p)
  Extended* onTail = scratch + cells;     // weight on U(k, l)
  Extended* onStart = scratch + 2 * cells;  // d / d start(k, b)
  Extended* back = scratch + 3 * cells;   // Bk of the current row over its span
  Extended* onWeight = scratch + 4 * cells;  // d / d classProb[k] from the starts of given entry
  Extended* classTerms = onWeight + f.nClass;  // P_k of the current row
  for (std::size_t i = 0; i < 3 * cells; ++i) scratch[i] = 0;
  for (int k = 0; k < f.nClass; ++k) onWeight[k] = 0;
  auto sign = [](int value) { return value > 0 ? Extended(1) : Extended(-1); };
  for (std::size_t h = 0; h < nRows; ++h) {
    const SpanRow& r = rows[h];
    if (r.freq == 0 || undefinedRow(r)) continue;
    const int from = spanStart(r), l = r.lastCap;
    // P first (coef = m / P), then per class the row's Bk over its span.
    const Extended coef = Extended(r.freq) / spanRowProbability(f, s, r, classTerms);
    for (int k = 0; k < f.nClass; ++k) {
      const std::size_t row = f.at(k, 0);
      const double* surv = f.surv + row;
      back[l] = spanEnd(f, s, r, k);
      for (int t = l - 1; t >= from; --t) back[t] = surv[t] * f.captureFactor(k, t + 1, r.values[t + 1]) * back[t + 1];
      const Extended head = spanHead(f, s, r, k);
      const Extended c0 = f.captureFactor(k, from, r.values[from]);
      dCap[row + from] += static_cast<double>(sign(r.values[from]) * coef * head * back[from]);
      const Extended onHead = coef * c0 * back[from];
      if (r.kind == kGivenEntryKind) {
        onWeight[k] += onHead;
      } else if (r.kind == 5) {
        onStart[row + from] += onHead;
      } else {
        onArrival[row + from] += onHead;
      }
      Extended mass = coef * head * c0;  // coef x L(t), the forward mass at t
      for (int t = from; t < l; ++t) {
        const Extended c = f.captureFactor(k, t + 1, r.values[t + 1]);
        dSurv[row + t] += static_cast<double>(mass * c * back[t + 1]);
        dCap[row + t + 1] += static_cast<double>(sign(r.values[t + 1]) * mass * surv[t] * back[t + 1]);
        mass = mass * surv[t] * c;
      }
      if (r.kind == 3) {
        if (l < n - 1) dSurv[row + l] -= static_cast<double>(mass);
      } else if (r.kind != 2) {
        onTail[row + l] += mass;
      }
    }
  }
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.at(k, 0);
    const double* surv = f.surv + row;
    auto missed = [&](int t) -> const Extended& { return f.captureFactor(k, t, 0); };
    // The never-seen animal: P0 = sum_b start(b) (1 - C(b)) U(b).
    if (coef0 != 0)
      for (int b = 0; b < n; ++b) {
        const Extended start = f.startWithEntry[row + b];
        onStart[row + b] += coef0 * missed(b) * s.tail[row + b];
        dCap[row + b] -= static_cast<double>(coef0 * start * s.tail[row + b]);
        onTail[row + b] += coef0 * start * missed(b);
      }
    // Back through alpha(p) = alpha(p-1) (1 - C(p-1)) S(p-1) + start(p).
    Extended carry = 0;
    for (int p = n - 1; p >= 0; --p) {
      carry = onArrival[row + p] + (p < n - 1 ? carry * missed(p) * surv[p] : Extended(0));
      onStart[row + p] += carry;
      if (p > 0) {
        const Extended before = s.arrival[row + p - 1];
        dCap[row + p - 1] -= static_cast<double>(carry * before * surv[p - 1]);
        dSurv[row + p - 1] += static_cast<double>(carry * before * missed(p - 1));
      }
    }
    // Back through U(t) = (1 - S(t)) + S(t) (1 - C(t+1)) U(t+1).
    carry = 0;
    for (int t = 0; t < n - 1; ++t) {
      carry = onTail[row + t] + (t > 0 ? carry * surv[t - 1] * missed(t) : Extended(0));
      const Extended next = s.tail[row + t + 1];
      dSurv[row + t] += static_cast<double>(carry * (missed(t + 1) * next - 1));
      dCap[row + t + 1] -= static_cast<double>(carry * surv[t] * next);
    }
    for (int b = 0; b < n; ++b) {
      dEntry[b] += static_cast<double>(Extended(f.classProb[k]) * onStart[row + b]);
      dClass[k] += static_cast<double>(Extended(f.entryProb[b]) * onStart[row + b]);
    }
    dClass[k] += static_cast<double>(onWeight[k]);
  }
}

}  // namespace cohmix
