// The posteriors of a group, whole or share by share.

#include "model/posterior.h"

#include <cstdint>
#include <vector>

#include "model/arrays.h"

namespace cohmix::model {

int posterior(const Model& m, int g, Workspace& ws, const cohmix::PosteriorOut& out, bool rowThreads) {
  const std::vector<RowShare>& shares = m.shares[g];
  if (shares.empty()) return callPosterior(groupCall(m, g, ws), out);
  const int n = static_cast<int>(shares.size());
  const std::size_t occ = static_cast<std::size_t>(m.nOcc), classes = static_cast<std::size_t>(m.nClass);
  const NaturalArrays arrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()};
  // Rows of each share in its own call: kind 1 first, then (share 0) kinds 2 to 5.
  std::vector<std::int64_t> rows(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    const int* h = shares[c].kinds.nHist;
    rows[c] = cohmix::posteriorRowCount(h[0], h[1], h[2], h[3], h[4]);
  }
  std::vector<std::vector<double>> rowOut(static_cast<std::size_t>(n)), table(static_cast<std::size_t>(n));
  std::vector<std::vector<double>> unseenOut(static_cast<std::size_t>(n));
  for (int c = 0; c < n; ++c) {
    rowOut[c].resize(static_cast<std::size_t>(rows[c]) * (classes + 2 * occ));
    table[c].resize(occ * occ);
    unseenOut[c].resize(classes + 2 * occ);
  }
  std::vector<int> status(static_cast<std::size_t>(n), 0);
  auto share = [&](int c, int) {
    NaturalArrays a = arrays;
    a.N = shares[c].seen;
    const std::size_t r = static_cast<std::size_t>(rows[c]);
    double* base = rowOut[c].data();
    double* u = unseenOut[c].data();
    const cohmix::PosteriorOut o{base, base + r * classes, base + r * (classes + occ), u, u + classes,
                                 u + classes + occ, table[c].data(), &status[c]};
    callPosterior(describe(shares[c].kinds, m.nOcc, m.nClass, a), o);
  };
  if (rowThreads) {
    m.pool.run(n, share);
  } else {
    for (int c = 0; c < n; ++c) share(c, 0);
  }
  for (int s : status)
    if (s != 0) return s;
  // The never-seen animal, and its part of the table, T0 / P0 (N = 1).
  std::vector<double> unseenTable(occ * occ);
  NaturalArrays one = arrays;
  one.N = 1.0;
  int unseenStatus = 0;
  std::vector<double> none(1);
  const cohmix::PosteriorOut o0{none.data(), none.data(), none.data(), out.unseenClass, out.unseenEntry,
                                out.unseenExit, unseenTable.data(), &unseenStatus};
  callPosterior(describe(m.noRows, m.nOcc, m.nClass, one), o0);
  if (unseenStatus != 0) return unseenStatus;
  // Rows back in the whole call's order: the ordinary rows share by share,
  // then share 0's other kinds.
  const std::int64_t total =
      cohmix::posteriorRowCount(m.groups[g].kinds.nHist[0], m.groups[g].kinds.nHist[1], m.groups[g].kinds.nHist[2],
                                m.groups[g].kinds.nHist[3], m.groups[g].kinds.nHist[4]);
  const std::int64_t ordinary = m.groups[g].kinds.nHist[0];
  std::int64_t next = 0;
  double seen = 0.0;
  for (int c = 0; c < n; ++c) {
    const std::int64_t own = shares[c].kinds.nHist[0];
    const std::size_t r = static_cast<std::size_t>(rows[c]);
    for (std::size_t i = 0; i < r; ++i) {
      const std::int64_t to = static_cast<std::int64_t>(i) < own ? next + static_cast<std::int64_t>(i)
                                                                  : ordinary + (static_cast<std::int64_t>(i) - own);
      for (std::size_t k = 0; k < classes; ++k) out.rowClass[k * total + to] = rowOut[c][k * r + i];
      for (std::size_t t = 0; t < occ; ++t) {
        out.entry[t * total + to] = rowOut[c][r * classes + t * r + i];
        out.exit[t * total + to] = rowOut[c][r * (classes + occ) + t * r + i];
      }
    }
    next += own;
    seen += shares[c].seen;
  }
  for (std::size_t i = 0; i < occ * occ; ++i) {
    long double sum = 0.0L;
    for (int c = 0; c < n; ++c) sum += static_cast<long double>(shares[c].seen) * table[c][i];
    sum += static_cast<long double>(ws.N - seen) * unseenTable[i];
    out.entryExit[i] = static_cast<double>(sum / ws.N);
  }
  *out.status = 0;
  return 0;
}

}  // namespace cohmix::model
