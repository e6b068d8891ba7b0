// The span route's gradient written out from its stated order, each term
// formed afresh (support/span_reference.h).
#include "support/span_reference.h"

#include <cmath>
#include <cstdint>

#include "common/layout.h"
#include "gradient/digamma.h"
#include "model/arrays.h"
#include "model/conditional.h"
#include "model/reals.h"
#include "model/workspace.h"

namespace cohmix::model {

bool spanGradientByHand(const Model& m, const std::vector<double>& beta, double* gradient, double* groupGradient) {
  using Ext = cohmix::Extended;
  Workspace ws(m);
  computeReals(m, beta.data(), ws);
  clearCells(m, ws);
  const int n = m.nOcc, nK = m.nClass;
  const std::size_t cells = static_cast<std::size_t>(n) * nK, npar = static_cast<std::size_t>(m.npar);
  auto at = [n](int k, int t) { return static_cast<std::size_t>(k) * n + t; };
  struct Sums {
    std::vector<Ext> onArrival, onTail, onStart, onWeight;
    std::vector<double> dSurv, dCap;
  };
  auto zeroSums = [&] {
    return Sums{std::vector<Ext>(cells, 0), std::vector<Ext>(cells, 0), std::vector<Ext>(cells, 0),
                std::vector<Ext>(nK, 0), std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
  };
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillArrays(m, g, ws)) return false;
    std::vector<double> S(cells, 0.0);
    std::vector<Ext> leave(cells), missed(cells), caught(cells), start(cells), weight(nK);
    for (int k = 0; k < nK; ++k) {
      weight[k] = ws.classes[k];
      for (int t = 0; t < n; ++t) {
        S[at(k, t)] = t < n - 1 ? ws.survival[hostCubeIndex(0, t, k, n - 1)] : 0.0;
        leave[at(k, t)] = Ext(1) - S[at(k, t)];
        const double c = ws.capture[hostCubeIndex(0, t, k, n)];
        missed[at(k, t)] = Ext(1) - c;
        caught[at(k, t)] = c;
        start[at(k, t)] = weight[k] * ws.entry[t];
      }
    }
    auto factor = [&](int k, int t, int v) { return v > 0 ? caught[at(k, t)] : missed[at(k, t)]; };
    auto sign = [](int v) { return v > 0 ? Ext(1) : Ext(-1); };
    // alpha(p) = alpha(p-1) (1 - C(p-1)) S(p-1) + start(p); U(t) = (1 - S(t)) + S(t) (1 - C(t+1)) U(t+1).
    auto alpha = [&](int k, int p) {
      Ext a = 0;
      for (int q = 0; q <= p; ++q) {
        if (q > 0) a = a * missed[at(k, q - 1)] * S[at(k, q - 1)];
        a += start[at(k, q)];
      }
      return a;
    };
    auto tail = [&](int k, int l) {
      Ext u = 1;
      for (int t = n - 2; t >= l; --t) {
        const Ext stay = S[at(k, t)] * missed[at(k, t + 1)] * u;
        u = leave[at(k, t)] + stay;
      }
      return u;
    };
    const SpanGroup& sg = m.spanGroups[g];
    const std::size_t blocks = sg.blockStart.size() - 1;
    std::vector<Sums> sums(blocks, zeroSums());
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < blocks; ++i)
      for (std::size_t r = sg.blockStart[i]; r < sg.blockStart[i + 1]; ++r) {
        const cohmix::SpanRow& row = sg.rows[r];
        const int* v = row.values;
        int first = -1, last = -1;
        for (int t = 0; t < n; ++t)
          if (v[t] > 0) {
            if (first < 0) first = t;
            last = t;
          }
        if (row.kind != 4) seen += row.freq;
        const int from = row.kind == 4 ? row.entryOcc : first;
        auto head = [&](int k) { return row.kind == 4 ? weight[k] : row.kind == 5 ? start[at(k, first)] : alpha(k, first); };
        auto end = [&](int k) {
          if (row.kind == 2) return Ext(1);
          if (row.kind == 3) return last < n - 1 ? leave[at(k, last)] : Ext(1);
          return tail(k, last);
        };
        std::vector<Ext> back(cells);
        Ext P = 0;
        for (int k = 0; k < nK; ++k) {
          back[at(k, last)] = end(k);
          for (int t = last - 1; t >= from; --t) back[at(k, t)] = S[at(k, t)] * factor(k, t + 1, v[t + 1]) * back[at(k, t + 1)];
          P += head(k) * factor(k, from, v[from]) * back[at(k, from)];
        }
        const Ext coef = Ext(row.freq) / P;
        if (coef == 0) continue;
        Sums& s = sums[i];
        for (int k = 0; k < nK; ++k) {
          s.dCap[at(k, from)] += static_cast<double>(sign(v[from]) * coef * head(k) * back[at(k, from)]);
          const Ext onHead = coef * factor(k, from, v[from]) * back[at(k, from)];
          if (row.kind == 4) {
            s.onWeight[k] += onHead;
          } else if (row.kind == 5) {
            s.onStart[at(k, from)] += onHead;
          } else {
            s.onArrival[at(k, from)] += onHead;
          }
          Ext mass = coef * head(k) * factor(k, from, v[from]);
          for (int t = from; t < last; ++t) {
            const Ext c = factor(k, t + 1, v[t + 1]);
            s.dSurv[at(k, t)] += static_cast<double>(mass * c * back[at(k, t + 1)]);
            s.dCap[at(k, t + 1)] += static_cast<double>(sign(v[t + 1]) * mass * S[at(k, t)] * back[at(k, t + 1)]);
            mass = mass * S[at(k, t)] * c;
          }
          if (row.kind == 3) {
            if (last < n - 1) s.dSurv[at(k, last)] -= static_cast<double>(mass);
          } else if (row.kind != 2) {
            s.onTail[at(k, last)] += mass;
          }
        }
      }
    Sums total = sums[0];
    for (std::size_t i = 1; i < blocks; ++i)
      for (std::size_t c = 0; c < cells; ++c) {
        total.onArrival[c] += sums[i].onArrival[c];
        total.onTail[c] += sums[i].onTail[c];
        total.onStart[c] += sums[i].onStart[c];
        total.dSurv[c] += sums[i].dSurv[c];
        total.dCap[c] += sums[i].dCap[c];
      }
    for (std::size_t i = 1; i < blocks; ++i)
      for (int k = 0; k < nK; ++k) total.onWeight[k] += sums[i].onWeight[k];
    Ext P0 = 0;
    for (int k = 0; k < nK; ++k) {
      Ext pk = 0;
      for (int b = 0; b < n; ++b) pk += start[at(k, b)] * missed[at(k, b)] * tail(k, b);
      P0 += pk;
    }
    // The never-seen animal, then back through alpha and through U.
    auto finish = [&](Ext coef0, Sums& s, std::vector<double>& dEntry, std::vector<double>& dClass) {
      for (int k = 0; k < nK; ++k) {
        if (coef0 != 0)
          for (int b = 0; b < n; ++b) {
            s.onStart[at(k, b)] += coef0 * missed[at(k, b)] * tail(k, b);
            s.dCap[at(k, b)] -= static_cast<double>(coef0 * start[at(k, b)] * tail(k, b));
            s.onTail[at(k, b)] += coef0 * start[at(k, b)] * missed[at(k, b)];
          }
        Ext carry = 0;
        for (int p = n - 1; p >= 0; --p) {
          carry = s.onArrival[at(k, p)] + (p < n - 1 ? carry * missed[at(k, p)] * S[at(k, p)] : Ext(0));
          s.onStart[at(k, p)] += carry;
          if (p > 0) {
            s.dCap[at(k, p - 1)] -= static_cast<double>(carry * alpha(k, p - 1) * S[at(k, p - 1)]);
            s.dSurv[at(k, p - 1)] += static_cast<double>(carry * alpha(k, p - 1) * missed[at(k, p - 1)]);
          }
        }
        carry = 0;
        for (int t = 0; t < n - 1; ++t) {
          carry = s.onTail[at(k, t)] + (t > 0 ? carry * S[at(k, t - 1)] * missed[at(k, t)] : Ext(0));
          s.dSurv[at(k, t)] += static_cast<double>(carry * (missed[at(k, t + 1)] * tail(k, t + 1) - 1));
          s.dCap[at(k, t + 1)] -= static_cast<double>(carry * S[at(k, t)] * tail(k, t + 1));
        }
        for (int b = 0; b < n; ++b) {
          dEntry[b] += static_cast<double>(Ext(ws.classes[k]) * s.onStart[at(k, b)]);
          dClass[k] += static_cast<double>(Ext(ws.entry[b]) * s.onStart[at(k, b)]);
        }
        dClass[k] += static_cast<double>(s.onWeight[k]);
      }
    };
    std::vector<double> dEntry(n, 0.0), dClass(nK, 0.0);
    const double N = ws.N, R = static_cast<double>(seen);
    finish(Ext(static_cast<double>(Ext(N) - Ext(R))) / P0, total, dEntry, dClass);
    double dN = static_cast<double>(cohmix::digamma(Ext(N) + 1) - cohmix::digamma((Ext(N) - R) + 1) +
                                    std::log(static_cast<double>(P0)));
    if (m.conditional) {
      double w = 0.0;
      conditionalFromFull(0.0, N, m.groupSeen[g], std::log(static_cast<double>(P0)), &w);
      Sums unseen = zeroSums();
      std::vector<double> d0Entry(n, 0.0), d0Class(nK, 0.0);
      finish(Ext(1) / P0, unseen, d0Entry, d0Class);
      for (int t = 0; t < n; ++t) dEntry[t] -= w * d0Entry[t];
      for (int k = 0; k < nK; ++k) dClass[k] -= w * d0Class[k];
      for (std::size_t c = 0; c < cells; ++c) {
        total.dSurv[c] -= w * unseen.dSurv[c];
        total.dCap[c] -= w * unseen.dCap[c];
      }
      dN = 0.0;
    }
    ws.dEntry = dEntry;
    ws.dClass = dClass;
    ws.dN = dN;
    if (groupGradient) clearCells(m, ws);
    addOccasionsToCells(m, g, ws, total.dSurv.data(), total.dCap.data());
    if (groupGradient) chainToBeta(m, ws, groupGradient + g * npar);
  }
  if (!groupGradient) {
    chainToBeta(m, ws, gradient);
    return true;
  }
  for (std::size_t j = 0; j < npar; ++j) {
    double sum = 0.0;
    for (int g = 0; g < m.nGroup; ++g) sum += groupGradient[g * npar + j];
    gradient[j] = sum;
  }
  return true;
}

}  // namespace cohmix::model
