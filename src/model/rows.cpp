// The model evaluated animal by animal (rows.h): each row's probability
// from its own survival and capture in passes linear in the occasions, the
// group's terms around them, and the derivatives chained to the
// coefficients.
//
// With S_t the survival over interval t, p_t the row's capture at t (t from
// 0), c_t = p_t or 1 - p_t as the history shows, f and l the first and the
// last capture, a row's probability is front x middle x back:
//   middle = p_f prod_{t=f}^{l-1} S_t c_{t+1}   (under CJS without p_f)
//   front  = alpha_f, alpha_0 = pent_0, alpha_{t+1} = alpha_t (1 - p_t) S_t + pent_{t+1}:
//            entered at some b <= f and unseen until f (ordinary, loss, left);
//            prod_{t=e}^{f-1} (1 - p_t) S_t for a known entry e; pent_f for an
//            entry at the first capture; 1 under CJS, given the first capture
//   back   = chi_l, chi_{T-1} = 1, chi_t = 1 - S_t + S_t (1 - p_{t+1}) chi_{t+1}:
//            never seen after l; 1 for a loss on capture; 1 - S_l (1 at the
//            last occasion) for an animal known to have left after l.
// The never-caught animal, with its own capture q_t (no previous capture:
// under trap dependence q differs from p),
//   P0 = sum_b pent_b U_b, U_{T-1} = 1 - q_{T-1}, U_t = (1 - q_t)(1 - S_t + S_t U_{t+1}).
// Products and sums run in long double, in the order written.

#include "model/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gradient/digamma.h"
#include "loglik/log_gamma.h"
#include "model/arrays.h"
#include "model/conditional.h"
#include "model/links.h"
#include "model/reals.h"
#include "model/workspace.h"

namespace cohmix::model {

namespace {

using LD = long double;

// The row's history, cells and frequency.
struct RowRef {
  int kind, freq, first, last, entry;
  const int* h;
  const int* phiCell;
  const int* pCell;
  const int* p0Cell;
};

RowRef rowRef(const Model& m, int r) {
  const RowInput& in = m.rows->in;
  const std::size_t T = static_cast<std::size_t>(m.nOcc), rr = static_cast<std::size_t>(r);
  return RowRef{in.kind[r],          in.freq[r],         in.first[r],       in.last[r], in.entry[r],
                in.hist + rr * T,    in.phiCell + rr * (T - 1), in.pCell + rr * T, in.p0Cell + rr * T};
}

// The row's arrays from the reals of its cells; an element it never reads
// (cell -1) is NaN. The never-caught twin's capture only `withTwin`.
void gather(const Model& m, const RowSpace& cells, const RowRef& row, RowScratch& s, bool withTwin = true) {
  const int T = m.nOcc;
  for (int t = 0; t + 1 < T; ++t) s.S[t] = row.phiCell[t] >= 0 ? cells.S[row.phiCell[t]] : kNaN;
  for (int t = 0; t < T; ++t) s.p[t] = row.pCell[t] >= 0 ? cells.p[row.pCell[t]] : kNaN;
  if (withTwin)
    for (int t = 0; t < T; ++t) s.q[t] = row.p0Cell[t] >= 0 ? cells.p[row.p0Cell[t]] : kNaN;
}

// log P of the row and d log P / d (S, p, pent) into dS, dP and dPent
// (nullptr under CJS), each set here.
double rowLogP(int T, bool cjs, const RowRef& row, const double* S, const double* p, const double* pent,
               double* dS, double* dP, double* dPent, LD* a) {
  for (int t = 0; t + 1 < T; ++t) dS[t] = 0.0;
  for (int t = 0; t < T; ++t) dP[t] = 0.0;
  if (dPent)
    for (int t = 0; t < T; ++t) dPent[t] = 0.0;
  const int f = row.first, l = row.last;
  LD prod = 1.0L;
  if (!cjs) {
    if (row.kind == kFixedEntryRow) {
      prod = pent[f];
      dPent[f] = static_cast<double>(1.0L / pent[f]);
    } else if (row.kind == kKnownEntryRow) {
      for (int t = row.entry; t < f; ++t) {
        prod *= static_cast<LD>(1.0 - p[t]) * S[t];
        dP[t] -= static_cast<double>(1.0L / (1.0 - p[t]));
        dS[t] += static_cast<double>(1.0L / S[t]);
      }
    } else {
      a[0] = pent[0];
      for (int t = 0; t < f; ++t) a[t + 1] = a[t] * static_cast<LD>(1.0 - p[t]) * S[t] + pent[t + 1];
      prod = a[f];
      LD bar = 1.0L / a[f];
      for (int t = f - 1; t >= 0; --t) {
        dPent[t + 1] += static_cast<double>(bar);
        dS[t] += static_cast<double>(bar * a[t] * (1.0 - p[t]));
        dP[t] -= static_cast<double>(bar * a[t] * S[t]);
        bar *= static_cast<LD>(1.0 - p[t]) * S[t];
      }
      dPent[0] += static_cast<double>(bar);
    }
    prod *= p[f];
    dP[f] += static_cast<double>(1.0L / p[f]);
  }
  for (int t = f; t < l; ++t) {
    const bool caught = row.h[t + 1] != 0;
    const double c = caught ? p[t + 1] : 1.0 - p[t + 1];
    prod *= static_cast<LD>(S[t]) * c;
    dS[t] += static_cast<double>(1.0L / S[t]);
    dP[t + 1] += static_cast<double>(caught ? 1.0L / c : -1.0L / c);
  }
  if (row.kind == kLeftRow) {
    if (l + 1 < T) {
      const double x = 1.0 - S[l];
      prod *= x;
      dS[l] -= static_cast<double>(1.0L / x);
    }
  } else if (row.kind != kLossRow && l + 1 < T) {
    // chi from the last occasion back to l, kept in a[l .. T-1].
    a[T - 1] = 1.0L;
    for (int t = T - 2; t >= l; --t) a[t] = (1.0 - S[t]) + static_cast<LD>(S[t]) * (1.0 - p[t + 1]) * a[t + 1];
    prod *= a[l];
    LD bar = 1.0L / a[l];
    for (int t = l; t + 1 < T; ++t) {
      dS[t] += static_cast<double>(bar * (static_cast<LD>(1.0 - p[t + 1]) * a[t + 1] - 1.0L));
      dP[t + 1] -= static_cast<double>(bar * S[t] * a[t + 1]);
      bar *= static_cast<LD>(S[t]) * (1.0 - p[t + 1]);
    }
  }
  return static_cast<double>(std::log(prod));
}

// log P0 of an animal with survival S and capture q that is never caught,
// and d log P0 / d (S, q, pent) into dS, dQ, dPent, each set here.
double logUnseen(int T, const double* S, const double* q, const double* pent, double* dS, double* dQ,
                 double* dPent, LD* U) {
  U[T - 1] = 1.0 - q[T - 1];
  for (int t = T - 2; t >= 0; --t) U[t] = static_cast<LD>(1.0 - q[t]) * ((1.0 - S[t]) + static_cast<LD>(S[t]) * U[t + 1]);
  LD P0 = 0.0L;
  for (int b = 0; b < T; ++b) P0 += pent[b] * U[b];
  LD bar = pent[0] / P0;
  for (int t = 0; t < T; ++t) {
    dPent[t] = static_cast<double>(U[t] / P0);
    if (t + 1 < T) {
      dQ[t] = static_cast<double>(-bar * ((1.0 - S[t]) + static_cast<LD>(S[t]) * U[t + 1]));
      dS[t] = static_cast<double>(bar * (1.0 - q[t]) * (U[t + 1] - 1.0L));
      bar = pent[t + 1] / P0 + bar * (1.0 - q[t]) * S[t];
    } else {
      dQ[t] = static_cast<double>(-bar);
    }
  }
  return static_cast<double>(std::log(P0));
}

bool cjsModel(const Model& m) { return m.rows->in.likelihood == kCjsLikelihood; }

// Row r's term of the log-likelihood and its derivatives: log P, under the
// conditional likelihood less log(1 - P0) for every row counted as seen
// (d adds P0 / (1 - P0) d log P0, the never-caught twin's capture in dQ).
double rowTerm(const Model& m, const Workspace& ws, const RowSpace& cells, int r, RowScratch& s, double* dS,
               double* dP, double* dQ, double* dPent) {
  const RowRef row = rowRef(m, r);
  const int T = m.nOcc;
  const bool cjs = cjsModel(m);
  gather(m, cells, row, s, m.rows->in.likelihood == kConditionalLikelihood);
  const double* pent = ws.entry.data();
  double v = rowLogP(T, cjs, row, s.S.data(), s.p.data(), pent, dS, dP, cjs ? nullptr : dPent, s.a.data());
  if (dQ)
    for (int t = 0; t < T; ++t) dQ[t] = 0.0;
  if (cjs) {
    for (int t = 0; t < T; ++t) dPent[t] = 0.0;
    return v;
  }
  if (m.rows->in.likelihood != kConditionalLikelihood || row.kind == kKnownEntryRow) return v;
  const double logP0 = logUnseen(T, s.S.data(), s.q.data(), pent, s.dS0.data(), s.dQ0.data(), s.dPent0.data(),
                                 s.a.data());
  const double w = std::exp(logP0) / -std::expm1(logP0);
  v -= logSeenProbability(logP0);
  for (int t = 0; t + 1 < T; ++t) dS[t] += w * s.dS0[t];
  double* q = dQ ? dQ : dP;
  for (int t = 0; t < T; ++t) q[t] += w * s.dQ0[t];
  for (int t = 0; t < T; ++t) dPent[t] += w * s.dPent0[t];
  return v;
}

// Adds weight x the row's derivatives to the rows' cells.
void scatter(const Model& m, Workspace& ws, const RowRef& row, double weight, const double* dS, const double* dP,
             const double* dQ) {
  const int T = m.nOcc;
  RowSpace& rs = ws.rowSpace;
  for (int t = 0; t + 1 < T; ++t)
    if (row.phiCell[t] >= 0) rs.dPhi[row.phiCell[t]] += weight * dS[t];
  for (int t = 0; t < T; ++t)
    if (row.pCell[t] >= 0) rs.dP[row.pCell[t]] += weight * dP[t];
  if (dQ)
    for (int t = 0; t < T; ++t)
      if (row.p0Cell[t] >= 0) rs.dP[row.p0Cell[t]] += weight * dQ[t];
}

// One chunk's rows: their terms summed in row order into the chunk's value
// and entry derivatives. With `store` each row's derivatives go to its own
// slots (scattered later, in row order); else they are scattered at once,
// which adds the same numbers in the same order.
void runChunk(const Model& m, Workspace& ws, int c, RowScratch& s, bool store) {
  RowSpace& rs = ws.rowSpace;
  const int T = m.nOcc;
  const std::size_t TT = static_cast<std::size_t>(T);
  const bool separate = m.rows->separateP0 && m.rows->in.likelihood == kConditionalLikelihood;
  // The chunk's entry derivatives in the thread's own scratch, copied out
  // once: chunks beside each other in memory run on other threads.
  const bool entries = !cjsModel(m);
  double* entry = s.entry.data();
  for (int t = 0; t < T; ++t) entry[t] = 0.0;
  LD total = 0.0L;
  for (int r = m.rows->chunkStart[c]; r < m.rows->chunkStart[c + 1]; ++r) {
    const std::size_t rr = static_cast<std::size_t>(r);
    double* dS = store ? rs.rowDS.data() + rr * (TT - 1) : s.dS.data();
    double* dP = store ? rs.rowDP.data() + rr * TT : s.dP.data();
    double* dQ = separate ? (store ? rs.rowDQ.data() + rr * TT : s.dQ.data()) : nullptr;
    const double v = rowTerm(m, ws, ws.rowSpace, r, s, dS, dP, dQ, s.dPent.data());
    const double freq = m.rows->in.freq[r];
    total += static_cast<LD>(freq) * v;
    if (entries)
      for (int t = 0; t < T; ++t) entry[t] += freq * s.dPent[t];
    if (!store) {
      scatter(m, ws, rowRef(m, r), freq, dS, dP, dQ);
      continue;
    }
    // Stored as the scatter would add them: times the row's animals.
    for (std::size_t t = 0; t + 1 < TT; ++t) dS[t] = freq * dS[t];
    for (std::size_t t = 0; t < TT; ++t) dP[t] = freq * dP[t];
    if (dQ)
      for (std::size_t t = 0; t < TT; ++t) dQ[t] = freq * dQ[t];
  }
  rs.chunkValue[c] = total;
  for (int t = 0; t < T; ++t) rs.chunkEntry[static_cast<std::size_t>(c) * TT + t] = entry[t];
}

// Runs piece(k, from, to) over the chunks of n items of `size`, on the
// model's pool with threads; each piece writes only its own results.
template <typename Piece>
void overChunks(const Model& m, int n, int size, bool threads, Piece piece) {
  const int chunks = (n + size - 1) / size;
  auto one = [&](int k, int) {
    const int from = k * size;
    piece(k, from, from + size < n ? from + size : n);
  };
  if (threads && m.pool.size() > 1 && chunks > 1) {
    m.pool.run(chunks, one);
  } else {
    for (int k = 0; k < chunks; ++k) one(k, 0);
  }
}

// d logL / d beta of the rows' cells of one parameter, added to grad: the
// chain to eta cell by cell, then X' (d logL / d eta) in chunks of rows of
// X, each chunk's sums apart, added in chunk order.
void chainRowParam(const Model& m, const ParamView& p, const std::vector<double>& value,
                   const std::vector<double>& dvalue, std::vector<double>& deta, std::vector<double>& part,
                   double* grad, bool threads) {
  const std::size_t nb = static_cast<std::size_t>(p.nBeta);
  overChunks(m, p.nEst, kCellsPerChunk, threads, [&](int k, int from, int to) {
    for (int i = from; i < to; ++i) deta[i] = Logit::chain(dvalue[p.cells[i]], value[p.cells[i]]);
    for (std::size_t j = 0; j < nb; ++j) {
      const double* col = p.X + j * static_cast<std::size_t>(p.nEst);
      double sum = 0.0;
      for (int i = from; i < to; ++i) sum += col[i] * deta[i];
      part[static_cast<std::size_t>(k) * nb + j] = sum;
    }
  });
  const int chunks = (p.nEst + kCellsPerChunk - 1) / kCellsPerChunk;
  for (std::size_t j = 0; j < nb; ++j) {
    double sum = 0.0;
    for (int k = 0; k < chunks; ++k) sum += part[static_cast<std::size_t>(k) * nb + j];
    grad[p.beta[j]] += sum;
  }
}

void logitReals(const Model& m, const ParamView& p, const double* beta, std::vector<double>& eta,
                std::vector<double>& out, bool threads) {
  overChunks(m, p.nCell, kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int c = from; c < to; ++c) out[c] = p.structural[c] ? kNaN : p.fixed[c];
  });
  overChunks(m, p.nEst, kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int i = from; i < to; ++i) eta[i] = 0.0;
    for (int j = 0; j < p.nBeta; ++j) {
      const double b = beta[p.beta[j]];
      const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
      for (int i = from; i < to; ++i) eta[i] += col[i] * b;
    }
    for (int i = from; i < to; ++i) out[p.cells[i]] = Logit::inverse(eta[i]);
  });
}

// The entries and N of group g in ws (the group's arrays); the rows' terms
// need only the entries.
void groupEntries(const Model& m, int g, Workspace& ws) { fillArrays(m, g, ws); }

// d logL / d beta of one derivative with respect to the value of a cell
// of the rows' Phi (with its interval) or p, added to grad.
void chainCell(const ParamView& p, const std::vector<int>& estRow, int c, double dvalue, double value,
               double* grad) {
  const int i = estRow[c];
  if (i < 0) return;
  const double deta = Logit::chain(dvalue, value);
  for (int j = 0; j < p.nBeta; ++j) grad[p.beta[j]] += p.X[static_cast<std::size_t>(j) * p.nEst + i] * deta;
}

// The part of one row's derivatives chained to beta through the group's
// cells (grad, npar values, set here): the entries (dPent, or none) and N.
void groupJacobian(const Model& m, Workspace& ws, int g, const double* dPent, double dN, double* grad) {
  clearCells(m, ws);
  const int T = m.nOcc;
  for (int t = 0; t < T; ++t) ws.dEntry[t] = dPent ? dPent[t] : 0.0;
  for (double& d : ws.dClass) d = 0.0;
  for (double& d : ws.dSurvival) d = 0.0;
  for (double& d : ws.dCapture) d = 0.0;
  ws.dN = dN;
  addToCells(m, g, ws);
  chainToBeta(m, ws, grad);
}

// The part of one row's derivatives chained to beta through its own cells,
// added to grad term by term.
void ownJacobian(const Model& m, const RowSpace& rs, const RowRef& row, const double* dS, const double* dP,
                 const double* dQ, double* grad) {
  const int T = m.nOcc;
  const RowInput& in = m.rows->in;
  for (int t = 0; t + 1 < T; ++t) {
    const int c = row.phiCell[t];
    if (c < 0 || in.phi.structural[c]) continue;
    chainCell(in.phi, m.rows->phiRow, c, dS[t] * intervalSurvivalSlope(rs.phi[c], in.interval[c]), rs.phi[c], grad);
  }
  for (int t = 0; t < T; ++t) {
    if (row.pCell[t] >= 0) chainCell(in.cap, m.rows->capRow, row.pCell[t], dP[t], rs.p[row.pCell[t]], grad);
    if (dQ && row.p0Cell[t] >= 0) chainCell(in.cap, m.rows->capRow, row.p0Cell[t], dQ[t], rs.p[row.p0Cell[t]], grad);
  }
}

// One row's derivatives chained to beta (grad, npar values): the entries
// and N through the group's cells, the row's own cells term by term.
void rowJacobian(const Model& m, Workspace& ws, const RowSpace& rs, int g, const RowRef& row, const double* dS,
                 const double* dP, const double* dQ, const double* dPent, double dN, double* grad) {
  groupJacobian(m, ws, g, dPent, dN, grad);
  ownJacobian(m, rs, row, dS, dP, dQ, grad);
}

}  // namespace

RowSpace::RowSpace(const Model& m) {
  if (!m.rows) return;
  const std::size_t T = static_cast<std::size_t>(m.nOcc);
  const std::size_t chunks = m.rows->chunkStart.size() - 1;
  chunkValue.resize(chunks);
  chunkEntry.resize(chunks * T);
  scratch.emplace_back(m.nOcc);
}

// The arrays of the cells, of the order of the rows times the occasions,
// taken when first needed: a workspace that only reads another's reals
// (the exhaustive summary's threads) has none.
void RowSpace::size(const Model& m) {
  const RowInput& in = m.rows->in;
  if (phi.size() == static_cast<std::size_t>(in.phi.nCell) && p.size() == static_cast<std::size_t>(in.cap.nCell))
    return;
  phi.resize(static_cast<std::size_t>(in.phi.nCell));
  S.resize(phi.size());
  p.resize(static_cast<std::size_t>(in.cap.nCell));
  dPhi.resize(phi.size());
  dP.resize(p.size());
  eta.resize(static_cast<std::size_t>(in.phi.nEst > in.cap.nEst ? in.phi.nEst : in.cap.nEst));
  auto cellChunks = [](int n) { return static_cast<std::size_t>((n + kCellsPerChunk - 1) / kCellsPerChunk); };
  phiPart.resize(cellChunks(in.phi.nEst) * static_cast<std::size_t>(in.phi.nBeta));
  capPart.resize(cellChunks(in.cap.nEst) * static_cast<std::size_t>(in.cap.nBeta));
}

RowScratch::RowScratch(int nOcc) {
  const std::size_t T = static_cast<std::size_t>(nOcc);
  for (std::vector<double>* v : {&S, &p, &q, &dS, &dP, &dQ, &dPent, &dS0, &dQ0, &dPent0, &entry}) v->resize(T);
  a.resize(T + 1);
}

void buildRows(const RowInput& in, Model& m) {
  m.rows = std::make_shared<Rows>();
  Rows& rows = *m.rows;
  rows.in = in;
  const int G = m.nGroup;
  rows.rowStart.assign(static_cast<std::size_t>(G) + 1, 0);
  for (int r = 0; r < in.nRow; ++r) ++rows.rowStart[in.group[r] + 1];
  for (int g = 0; g < G; ++g) rows.rowStart[g + 1] += rows.rowStart[g];
  rows.chunkStart.assign(1, 0);
  rows.groupChunk.assign(1, 0);
  for (int g = 0; g < G; ++g) {
    for (int r = rows.rowStart[g]; r < rows.rowStart[g + 1]; r += kRowsPerChunk)
      rows.chunkStart.push_back(r + kRowsPerChunk < rows.rowStart[g + 1] ? r + kRowsPerChunk : rows.rowStart[g + 1]);
    rows.groupChunk.push_back(static_cast<int>(rows.chunkStart.size()) - 1);
  }
  auto rowOf = [](const ParamView& p, std::vector<int>& out) {
    out.assign(static_cast<std::size_t>(p.nCell), -1);
    for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = i;
  };
  rowOf(in.phi, rows.phiRow);
  rowOf(in.cap, rows.capRow);
  rows.seen.assign(static_cast<std::size_t>(G), 0.0);
  for (int r = 0; r < in.nRow; ++r)
    if (in.kind[r] != kKnownEntryRow) rows.seen[in.group[r]] += in.freq[r];
  rows.logFactorials.assign(static_cast<std::size_t>(G), 0.0);
  std::vector<LD> sums(static_cast<std::size_t>(G), 0.0L);
  for (int i = 0; i < in.nHistFreq; ++i) sums[in.histGroup[i]] += cohmix::logGamma(in.histFreq[i] + 1.0);
  for (int g = 0; g < G; ++g) rows.logFactorials[g] = static_cast<double>(sums[g]);
  const std::size_t T = static_cast<std::size_t>(m.nOcc), n = static_cast<std::size_t>(in.nRow);
  rows.separateP0 = false;
  for (std::size_t k = 0; k < n * T; ++k)
    if (in.pCell[k] != in.p0Cell[k]) rows.separateP0 = true;
  const bool separate = rows.separateP0 && in.likelihood == kConditionalLikelihood;
  // The slots of each cell, counted then filled in row order.
  auto slots = [&](const ParamView& p, std::size_t width, const int* cells, const int* twins,
                   std::vector<std::size_t>& start, std::vector<std::size_t>& out) {
    start.assign(static_cast<std::size_t>(p.nCell) + 1, 0);
    auto each = [&](auto visit) {
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t t = 0; t < width; ++t)
          if (cells[r * width + t] >= 0) visit(cells[r * width + t], r * width + t);
        if (twins)
          for (std::size_t t = 0; t < width; ++t)
            if (twins[r * width + t] >= 0) visit(twins[r * width + t], n * width + r * width + t);
      }
    };
    each([&](int c, std::size_t) { ++start[static_cast<std::size_t>(c) + 1]; });
    for (std::size_t c = 0; c < static_cast<std::size_t>(p.nCell); ++c) start[c + 1] += start[c];
    out.assign(start.back(), 0);
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    each([&](int c, std::size_t slot) { out[next[c]++] = slot; });
  };
  slots(in.phi, T - 1, in.phiCell, nullptr, rows.phiSlotStart, rows.phiSlot);
  slots(in.cap, T, in.pCell, separate ? in.p0Cell : nullptr, rows.capSlotStart, rows.capSlot);
  auto byGroup = [&](const ParamView& p, std::vector<std::vector<int>>& out) {
    out.assign(static_cast<std::size_t>(G), {});
    for (int c = 0; c < p.nCell; ++c) out[p.group[c]].push_back(c);
  };
  byGroup(in.phi, rows.phiCellsOf);
  byGroup(in.cap, rows.capCellsOf);
}

void computeRowReals(const Model& m, const double* beta, Workspace& ws, bool threads) {
  RowSpace& rs = ws.rowSpace;
  rs.size(m);
  const RowInput& in = m.rows->in;
  logitReals(m, in.phi, beta, rs.eta, rs.phi, threads);
  logitReals(m, in.cap, beta, rs.eta, rs.p, threads);
  overChunks(m, in.phi.nCell, kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int c = from; c < to; ++c)
      rs.S[c] = in.phi.structural[c] ? 1.0 : intervalSurvival(rs.phi[c], in.interval[c]);
  });
}

void clearRowCells(const Model& m, Workspace& ws, bool threads) {
  if (!m.rows) return;
  RowSpace& rs = ws.rowSpace;
  rs.size(m);
  overChunks(m, static_cast<int>(rs.dPhi.size()), kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int c = from; c < to; ++c) rs.dPhi[c] = 0.0;
  });
  overChunks(m, static_cast<int>(rs.dP.size()), kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int c = from; c < to; ++c) rs.dP[c] = 0.0;
  });
}

void rowChainToBeta(const Model& m, Workspace& ws, double* grad, bool threads) {
  if (!m.rows) return;
  RowSpace& rs = ws.rowSpace;
  const RowInput& in = m.rows->in;
  overChunks(m, in.phi.nCell, kCellsPerChunk, threads, [&](int, int from, int to) {
    for (int c = from; c < to; ++c)
      rs.dPhi[c] *= in.phi.structural[c] ? 0.0 : intervalSurvivalSlope(rs.phi[c], in.interval[c]);
  });
  chainRowParam(m, in.phi, rs.phi, rs.dPhi, rs.eta, rs.phiPart, grad, threads);
  chainRowParam(m, in.cap, rs.p, rs.dP, rs.eta, rs.capPart, grad, threads);
}

int rowGroup(const Model& m, int g, Workspace& ws, double* logLik, bool rowThreads) {
  RowSpace& rs = ws.rowSpace;
  const Rows& rows = *m.rows;
  const int T = m.nOcc;
  const std::size_t TT = static_cast<std::size_t>(T);
  const int c0 = rows.groupChunk[g], c1 = rows.groupChunk[g + 1];
  const bool threaded = rowThreads && m.pool.size() > 1 && c1 - c0 > 1;
  const bool separate = rows.separateP0 && rows.in.likelihood == kConditionalLikelihood;
  if (threaded) {
    const std::size_t n = static_cast<std::size_t>(rows.in.nRow);
    if (rs.rowDS.size() != n * (TT - 1)) {
      rs.rowDS.resize(n * (TT - 1));
      rs.rowDP.resize(n * TT);
      if (separate) rs.rowDQ.resize(n * TT);
    }
    while (rs.scratch.size() < static_cast<std::size_t>(m.pool.size())) rs.scratch.emplace_back(T);
    m.pool.run(c1 - c0, [&](int k, int slot) { runChunk(m, ws, c0 + k, rs.scratch[slot], true); });
    // Each cell gathers the rows' derivatives in the order a scatter row by
    // row would add them: the same sums, cell by cell on the threads.
    const std::size_t own = static_cast<std::size_t>(rows.in.nRow) * TT;
    const std::vector<int>& phiCells = rows.phiCellsOf[g];
    const std::vector<int>& capCells = rows.capCellsOf[g];
    overChunks(m, static_cast<int>(phiCells.size()), kCellsPerChunk, true, [&](int, int from, int to) {
      for (int k = from; k < to; ++k) {
        const int c = phiCells[k];
        double sum = rs.dPhi[c];
        for (std::size_t e = rows.phiSlotStart[c]; e < rows.phiSlotStart[c + 1]; ++e) sum += rs.rowDS[rows.phiSlot[e]];
        rs.dPhi[c] = sum;
      }
    });
    overChunks(m, static_cast<int>(capCells.size()), kCellsPerChunk, true, [&](int, int from, int to) {
      for (int k = from; k < to; ++k) {
        const int c = capCells[k];
        double sum = rs.dP[c];
        for (std::size_t e = rows.capSlotStart[c]; e < rows.capSlotStart[c + 1]; ++e) {
          const std::size_t slot = rows.capSlot[e];
          sum += slot >= own ? rs.rowDQ[slot - own] : rs.rowDP[slot];
        }
        rs.dP[c] = sum;
      }
    });
  } else {
    for (int c = c0; c < c1; ++c) runChunk(m, ws, c, rs.scratch[0], false);
  }
  LD total = 0.0L;
  for (int t = 0; t < T; ++t) ws.dEntry[t] = 0.0;
  for (int c = c0; c < c1; ++c) {
    total += rs.chunkValue[c];
    for (int t = 0; t < T; ++t) ws.dEntry[t] += rs.chunkEntry[static_cast<std::size_t>(c) * TT + t];
  }
  for (double& d : ws.dClass) d = 0.0;
  for (double& d : ws.dSurvival) d = 0.0;
  for (double& d : ws.dCapture) d = 0.0;
  ws.dN = 0.0;
  const double R = rows.seen[g];
  if (rows.in.likelihood == kFullLikelihood) {
    // (N - R) log P0 of the animals never seen, whose capture has no
    // previous capture to depend on: the group's first row's never-caught twin.
    RowScratch& s = rs.scratch[0];
    const RowRef row = rowRef(m, rows.rowStart[g]);
    gather(m, rs, row, s);
    const double logP0 = logUnseen(T, s.S.data(), s.q.data(), ws.entry.data(), s.dS0.data(), s.dQ0.data(),
                                   s.dPent0.data(), s.a.data());
    const double N = ws.N, unseen = N - R;
    total += static_cast<LD>(cohmix::logGamma(N + 1)) - cohmix::logGamma(unseen + 1) +
             static_cast<LD>(unseen) * logP0 - rows.logFactorials[g];
    for (int t = 0; t < T; ++t) ws.dEntry[t] += unseen * s.dPent0[t];
    for (int t = 0; t + 1 < T; ++t) s.dS[t] = 0.0;
    for (int t = 0; t < T; ++t) s.dP[t] = 0.0;
    scatter(m, ws, row, unseen, s.dS0.data(), s.dP.data(), s.dQ0.data());
    ws.dN = static_cast<double>(cohmix::digamma(static_cast<cohmix::Extended>(N) + 1) -
                                cohmix::digamma(static_cast<cohmix::Extended>(unseen) + 1) + logP0);
  } else if (rows.in.likelihood == kConditionalLikelihood) {
    total += static_cast<LD>(cohmix::logGamma(R + 1)) - rows.logFactorials[g];
  }
  *logLik = static_cast<double>(total);
  return 0;
}

int rowSummaryLength(const Model& m) {
  return m.rows->in.nRow + (m.rows->in.likelihood == kFullLikelihood ? m.nGroup : 0);
}

int rowSummary(const Model& m, const double* beta, double* value, double* jacobian) {
  const int n = rowSummaryLength(m);
  const std::size_t npar = static_cast<std::size_t>(m.npar), nn = static_cast<std::size_t>(n);
  // The reals of the rows' cells once, read by every thread; a workspace
  // per thread for the group's arrays and the chain of each row.
  Workspace first(m);
  computeRowReals(m, beta, first, true);
  const RowSpace& cells = first.rowSpace;
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) {
    spaces.emplace_back(m);
    computeReals(m, beta, spaces.back());
  }
  std::vector<std::vector<double>> grads(static_cast<std::size_t>(slots), std::vector<double>(npar));
  // Under CJS no row has entry or N derivatives: the group's part of every
  // row's chain is the chain of zeros, the same numbers for each row, made
  // once per group.
  const bool cjs = cjsModel(m);
  std::vector<double> zeros(static_cast<std::size_t>(m.nOcc), 0.0), groupPart(npar);
  const bool full = m.rows->in.likelihood == kFullLikelihood;
  const bool separate = m.rows->separateP0 && m.rows->in.likelihood == kConditionalLikelihood;
  const int T = m.nOcc;
  int out = 0;
  for (int g = 0; g < m.nGroup; ++g) {
    for (Workspace& ws : spaces) groupEntries(m, g, ws);
    const double N = spaces[0].N;
    if (cjs && jacobian) groupJacobian(m, spaces[0], g, zeros.data(), 0.0, groupPart.data());
    const int r0 = m.rows->rowStart[g], r1 = m.rows->rowStart[g + 1];
    m.pool.run(r1 - r0, [&](int k, int slot) {
      Workspace& ws = spaces[slot];
      RowScratch& s = ws.rowSpace.scratch[0];
      const int r = r0 + k;
      const double v = rowTerm(m, ws, cells, r, s, s.dS.data(), s.dP.data(), separate ? s.dQ.data() : nullptr,
                               s.dPent.data());
      value[out + k] = full ? std::log(N) + v : v;
      if (!jacobian) return;
      if (cjs) {
        for (std::size_t b = 0; b < npar; ++b) grads[slot][b] = groupPart[b];
        ownJacobian(m, cells, rowRef(m, r), s.dS.data(), s.dP.data(), nullptr, grads[slot].data());
      } else {
        rowJacobian(m, ws, cells, g, rowRef(m, r), s.dS.data(), s.dP.data(), separate ? s.dQ.data() : nullptr,
                    s.dPent.data(), full ? 1.0 / N : 0.0, grads[slot].data());
      }
      for (std::size_t b = 0; b < npar; ++b) jacobian[b * nn + static_cast<std::size_t>(out + k)] = grads[slot][b];
    });
    out += r1 - r0;
    if (!full) continue;
    // log(N (1 - P0)): d log(1 - P0) = -P0 / (1 - P0) d log P0.
    Workspace& ws = spaces[0];
    RowScratch& s = ws.rowSpace.scratch[0];
    const RowRef row = rowRef(m, r0);
    gather(m, cells, row, s);
    const double logP0 = logUnseen(T, s.S.data(), s.q.data(), ws.entry.data(), s.dS0.data(), s.dQ0.data(),
                                   s.dPent0.data(), s.a.data());
    value[out] = std::log(N) + std::log(-std::expm1(logP0));
    if (jacobian) {
      const double w = -std::exp(logP0) / -std::expm1(logP0);
      for (int t = 0; t + 1 < T; ++t) s.dS0[t] *= w;
      for (int t = 0; t < T; ++t) {
        s.dQ0[t] *= w;
        s.dPent0[t] *= w;
        s.dP[t] = 0.0;
      }
      rowJacobian(m, ws, cells, g, row, s.dS0.data(), s.dP.data(), s.dQ0.data(), s.dPent0.data(), 1.0 / N,
                  grads[0].data());
      for (std::size_t b = 0; b < npar; ++b) jacobian[b * nn + static_cast<std::size_t>(out)] = grads[0][b];
    }
    ++out;
  }
  return 0;
}

void rowSuperpopulation(const Model& m, const double* beta, double* N, double* gradient, double* sampling) {
  Workspace ws(m);
  computeReals(m, beta, ws);
  computeRowReals(m, beta, ws, true);
  RowScratch& s = ws.rowSpace.scratch[0];
  const int T = m.nOcc;
  for (int g = 0; g < m.nGroup; ++g) {
    groupEntries(m, g, ws);
    LD total = 0.0L, var = 0.0L;
    clearCells(m, ws);
    clearRowCells(m, ws, true);
    std::vector<double> dEntry(static_cast<std::size_t>(T), 0.0);
    for (int r = m.rows->rowStart[g]; r < m.rows->rowStart[g + 1]; ++r) {
      const RowRef row = rowRef(m, r);
      if (row.kind == kKnownEntryRow) continue;
      gather(m, ws.rowSpace, row, s);
      const double logP0 = logUnseen(T, s.S.data(), s.q.data(), ws.entry.data(), s.dS0.data(), s.dQ0.data(),
                                     s.dPent0.data(), s.a.data());
      const double P0 = std::exp(logP0), seen = -std::expm1(logP0);
      total += row.freq / static_cast<LD>(seen);
      // d (1 / (1 - P0)) = P0 / (1 - P0)^2 d log P0.
      const double w = row.freq * P0 / (seen * seen);
      var += w;
      for (int t = 0; t < T; ++t) {
        dEntry[t] += w * s.dPent0[t];
        s.dP[t] = 0.0;
      }
      scatter(m, ws, row, w, s.dS0.data(), s.dP.data(), s.dQ0.data());
    }
    N[g] = static_cast<double>(total);
    sampling[g] = static_cast<double>(var);
    for (int t = 0; t < T; ++t) ws.dEntry[t] = dEntry[t];
    for (double& d : ws.dClass) d = 0.0;
    for (double& d : ws.dSurvival) d = 0.0;
    for (double& d : ws.dCapture) d = 0.0;
    ws.dN = 0.0;
    addToCells(m, g, ws);
    double* grad = gradient + static_cast<std::size_t>(g) * static_cast<std::size_t>(m.npar);
    chainToBeta(m, ws, grad);
    rowChainToBeta(m, ws, grad, true);
  }
}

void rowPresence(const Model& m, const double* beta, double* value, double* sampling) {
  Workspace ws(m);
  computeReals(m, beta, ws);
  computeRowReals(m, beta, ws, true);
  RowScratch& s = ws.rowSpace.scratch[0];
  const int T = m.nOcc;
  const std::size_t D = 2 * static_cast<std::size_t>(T), Y = static_cast<std::size_t>(T) + 1;
  std::vector<LD> present(static_cast<std::size_t>(T)), pi(static_cast<std::size_t>(T)), y(Y), cov(Y * Y);
  for (int g = 0; g < m.nGroup; ++g) {
    groupEntries(m, g, ws);
    const double* pent = ws.entry.data();
    LD total = 0.0L;
    for (LD& x : present) x = 0.0L;
    for (LD& x : cov) x = 0.0L;
    for (int r = m.rows->rowStart[g]; r < m.rows->rowStart[g + 1]; ++r) {
      const RowRef row = rowRef(m, r);
      if (row.kind == kKnownEntryRow) continue;
      gather(m, ws.rowSpace, row, s);
      const double logP0 = logUnseen(T, s.S.data(), s.q.data(), pent, s.dS0.data(), s.dQ0.data(),
                                     s.dPent0.data(), s.a.data());
      const double seen = -std::expm1(logP0);
      const LD w = row.freq / static_cast<LD>(seen);
      total += w;
      pi[0] = pent[0];
      for (int t = 0; t + 1 < T; ++t) pi[t + 1] = pi[t] * s.S[t] + pent[t + 1];
      for (int t = 0; t < T; ++t) present[t] += w * pi[t];
      if (!sampling) continue;
      // The animals' own sampling: m P0 / (1 - P0)^2 y y', y = (1, pi).
      const LD c = row.freq * static_cast<LD>(std::exp(logP0)) / (static_cast<LD>(seen) * seen);
      y[0] = 1.0L;
      for (int t = 0; t < T; ++t) y[t + 1] = pi[t];
      for (std::size_t i = 0; i < Y; ++i)
        for (std::size_t j = i; j < Y; ++j) cov[i * Y + j] += c * y[i] * y[j];
    }
    double* v = value + static_cast<std::size_t>(g) * D;
    v[0] = static_cast<double>(total);
    for (int t = 0; t < T; ++t) v[1 + t] = static_cast<double>(present[t]);
    for (int t = 0; t + 1 < T; ++t) v[1 + T + t] = static_cast<double>(total * pent[t + 1]);
    if (!sampling) continue;
    // B_t = N pent_{t+1}: its part is pent_{t+1} times N's.
    std::vector<double> scale(D, 1.0);
    std::vector<std::size_t> from(D);
    for (std::size_t i = 0; i < Y; ++i) from[i] = i;
    for (int t = 0; t + 1 < T; ++t) {
      from[Y + static_cast<std::size_t>(t)] = 0;
      scale[Y + static_cast<std::size_t>(t)] = pent[t + 1];
    }
    double* out = sampling + static_cast<std::size_t>(g) * D * D;
    for (std::size_t i = 0; i < D; ++i)
      for (std::size_t j = 0; j < D; ++j) {
        const std::size_t a = std::min(from[i], from[j]), b = std::max(from[i], from[j]);
        out[j * D + i] = static_cast<double>(cov[a * Y + b] * scale[i] * scale[j]);
      }
  }
}

}  // namespace cohmix::model
