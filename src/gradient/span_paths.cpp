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

namespace {

// The constant term, each row's m log P(h) and the unseen term, with
// probability(h) giving P(h).
template <typename Probability>
double accumulateLogLik(const SpanRow* rows, std::size_t nRows, std::int64_t seen, const double* logFactorials,
                        double N, Probability probability, Extended P0) {
  // The constant term (loglik/constant_term.cpp), its row terms given.
  const double logFactN = logGamma(static_cast<double>(Extended(N) + 1));
  const double logFactUnseen = logGamma(static_cast<double>((Extended(N) - seen) + 1));
  double logLik = updateLogLik(logFactN, -Extended(logFactUnseen));
  for (std::size_t h = 0; h < nRows; ++h)
    if (rows[h].kind != kGivenEntryKind) logLik = updateLogLik(logLik, -Extended(logFactorials[h]));
  for (std::size_t h = 0; h < nRows; ++h) logLik = addRowTerm(logLik, rows[h].freq, probability(h));
  return addUnseenTerm(logLik, N, seen, P0);
}

}  // namespace

double spanLogLik(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                  std::int64_t seen, const double* logFactorials, double N, Extended* classProb) {
  return accumulateLogLik(
      rows, nRows, seen, logFactorials, N, [&](std::size_t h) { return spanRowProbability(f, s, rows[h], classProb); },
      spanUnseenProbability(f, s));
}

double spanLogLikOf(const SpanRow* rows, std::size_t nRows, std::int64_t seen, const double* logFactorials, double N,
                    const Extended* probability, Extended P0) {
  return accumulateLogLik(rows, nRows, seen, logFactorials, N, [&](std::size_t h) { return probability[h]; }, P0);
}

std::size_t spanSumsExtended(int nOcc, int nClass) {
  return 3 * static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass) + static_cast<std::size_t>(nClass);
}

std::size_t spanSumsDoubles(int nOcc, int nClass) {
  return 2 * static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
}

SpanSums spanSums(int nOcc, int nClass, Extended* ext, double* dbl) {
  const std::size_t cells = static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
  for (std::size_t i = 0; i < spanSumsExtended(nOcc, nClass); ++i) ext[i] = 0;
  for (std::size_t i = 0; i < 2 * cells; ++i) dbl[i] = 0.0;
  return SpanSums{ext, ext + cells, ext + 2 * cells, ext + 3 * cells, dbl, dbl + cells};
}

void addSpanSums(int nOcc, int nClass, const SpanSums& from, SpanSums& into) {
  const std::size_t cells = static_cast<std::size_t>(nOcc) * static_cast<std::size_t>(nClass);
  for (std::size_t i = 0; i < cells; ++i) {
    into.onArrival[i] += from.onArrival[i];
    into.onTail[i] += from.onTail[i];
    into.onStart[i] += from.onStart[i];
    into.dSurv[i] += from.dSurv[i];
    into.dCap[i] += from.dCap[i];
  }
  for (int k = 0; k < nClass; ++k) into.onWeight[k] += from.onWeight[k];
}

void spanRowPasses(const OccasionFactors& f, const SpanShared& s, const SpanRow* rows, std::size_t nRows,
                   Extended* back, Extended* probability, SpanSums* sums) {
  const int n = f.nOcc;
  auto sign = [](int value) { return value > 0 ? Extended(1) : Extended(-1); };
  for (std::size_t h = 0; h < nRows; ++h) {
    const SpanRow& r = rows[h];
    if (undefinedRow(r)) {
      probability[h] = std::numeric_limits<Extended>::quiet_NaN();
      continue;
    }
    const int from = spanStart(r), l = r.lastCap;
    // Per class the row's Bk over its span, and P_k = head c(from) Bk(from)
    // summed in class order, as spanRowProbability forms them.
    Extended total = 0;
    for (int k = 0; k < f.nClass; ++k) {
      const std::size_t row = f.at(k, 0);
      const double* surv = f.surv + row;
      Extended* bk = back + row;
      Extended b = spanEnd(f, s, r, k);
      bk[l] = b;
      for (int t = l - 1; t >= from; --t) {
        b = surv[t] * f.captureFactor(k, t + 1, r.values[t + 1]) * b;
        bk[t] = b;
      }
      total += spanHead(f, s, r, k) * f.captureFactor(k, from, r.values[from]) * b;
    }
    probability[h] = total;
    if (sums == nullptr) continue;
    const Extended coef = Extended(r.freq) / total;
    if (coef == 0) continue;
    for (int k = 0; k < f.nClass; ++k) {
      const std::size_t row = f.at(k, 0);
      const double* surv = f.surv + row;
      const Extended* bk = back + row;
      const Extended head = spanHead(f, s, r, k);
      const Extended c0 = f.captureFactor(k, from, r.values[from]);
      sums->dCap[row + from] += static_cast<double>(sign(r.values[from]) * coef * head * bk[from]);
      const Extended onHead = coef * c0 * bk[from];
      if (r.kind == kGivenEntryKind) {
        sums->onWeight[k] += onHead;
      } else if (r.kind == 5) {
        sums->onStart[row + from] += onHead;
      } else {
        sums->onArrival[row + from] += onHead;
      }
      Extended mass = coef * head * c0;  // coef x L(t), the forward mass at t
      for (int t = from; t < l; ++t) {
        const Extended c = f.captureFactor(k, t + 1, r.values[t + 1]);
        sums->dSurv[row + t] += static_cast<double>(mass * c * bk[t + 1]);
        sums->dCap[row + t + 1] += static_cast<double>(sign(r.values[t + 1]) * mass * surv[t] * bk[t + 1]);
        mass = mass * surv[t] * c;
      }
      if (r.kind == 3) {
        if (l < n - 1) sums->dSurv[row + l] -= static_cast<double>(mass);
      } else if (r.kind != 2) {
        sums->onTail[row + l] += mass;
      }
    }
  }
}

void finishSpanDerivatives(const OccasionFactors& f, const SpanShared& s, Extended coef0, SpanSums& sums,
                           double* dEntry, double* dClass) {
  const int n = f.nOcc;
  double* dSurv = sums.dSurv;
  double* dCap = sums.dCap;
  for (int k = 0; k < f.nClass; ++k) {
    const std::size_t row = f.at(k, 0);
    const double* surv = f.surv + row;
    Extended* onStart = sums.onStart + row;
    Extended* onTail = sums.onTail + row;
    const Extended* onArrival = sums.onArrival + row;
    auto missed = [&](int t) -> const Extended& { return f.captureFactor(k, t, 0); };
    // The never-seen animal: P0 = sum_b start(b) (1 - C(b)) U(b).
    if (coef0 != 0)
      for (int b = 0; b < n; ++b) {
        const Extended start = f.startWithEntry[row + b];
        onStart[b] += coef0 * missed(b) * s.tail[row + b];
        dCap[row + b] -= static_cast<double>(coef0 * start * s.tail[row + b]);
        onTail[b] += coef0 * start * missed(b);
      }
    // Back through alpha(p) = alpha(p-1) (1 - C(p-1)) S(p-1) + start(p).
    Extended carry = 0;
    for (int p = n - 1; p >= 0; --p) {
      carry = onArrival[p] + (p < n - 1 ? carry * missed(p) * surv[p] : Extended(0));
      onStart[p] += carry;
      if (p > 0) {
        const Extended before = s.arrival[row + p - 1];
        dCap[row + p - 1] -= static_cast<double>(carry * before * surv[p - 1]);
        dSurv[row + p - 1] += static_cast<double>(carry * before * missed(p - 1));
      }
    }
    // Back through U(t) = (1 - S(t)) + S(t) (1 - C(t+1)) U(t+1).
    carry = 0;
    for (int t = 0; t < n - 1; ++t) {
      carry = onTail[t] + (t > 0 ? carry * surv[t - 1] * missed(t) : Extended(0));
      const Extended next = s.tail[row + t + 1];
      dSurv[row + t] += static_cast<double>(carry * (missed(t + 1) * next - 1));
      dCap[row + t + 1] -= static_cast<double>(carry * surv[t] * next);
    }
    for (int b = 0; b < n; ++b) {
      dEntry[b] += static_cast<double>(Extended(f.classProb[k]) * onStart[b]);
      dClass[k] += static_cast<double>(Extended(f.entryProb[b]) * onStart[b]);
    }
    dClass[k] += static_cast<double>(sums.onWeight[k]);
  }
}

}  // namespace cohmix
