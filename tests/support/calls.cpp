#include "support/calls.h"

#include <cstdio>

#include "cohmix.h"
#include "common/layout.h"

namespace cohmix::testing {

namespace {

// Both factors are widened before the product, so it is not formed in int. A side of 0, as
// survival has with one occasion, gives an empty extent.
std::size_t side2(int side) { return static_cast<std::size_t>(side) * static_cast<std::size_t>(side); }

}  // namespace

// Value (h, t) goes to h + rows.size() * t: with 3 rows, occasion 2 of row 1 lands at 1 + 3 * 2 =
// 7. Each row must hold at least nOcc values, since the index is not checked.
std::vector<int> columnMajor(const std::vector<std::vector<int>>& rows, int nOcc) {
  std::vector<int> out(rows.size() * static_cast<std::size_t>(nOcc));
  for (std::size_t h = 0; h < rows.size(); ++h)
    for (int t = 0; t < nOcc; ++t) out[h + rows.size() * static_cast<std::size_t>(t)] = rows[h][static_cast<std::size_t>(t)];
  return out;
}

// b varies fastest, then t, then k. With nOcc = 4 the side is 3, and S(1, 2, 1) is element 1 + 3 *
// 2 + 9 * 1 = 16.
double& Model::S(int b, int t, int k) {
  const std::size_t side = static_cast<std::size_t>(nOcc - 1);
  return survival[static_cast<std::size_t>(b) + side * static_cast<std::size_t>(t) + side * side * static_cast<std::size_t>(k)];
}

// The side here is nOcc, not nOcc - 1, so the same indexes give another offset than in S: with
// nOcc = 4, C(1, 2, 1) is element 1 + 4 * 2 + 16 * 1 = 25.
double& Model::C(int b, int t, int k) {
  const std::size_t side = static_cast<std::size_t>(nOcc);
  return capture[static_cast<std::size_t>(b) + side * static_cast<std::size_t>(t) + side * side * static_cast<std::size_t>(k)];
}

// The sizes of entryProb and c set nOcc and nClass, so s needs at least as many elements as c.
// Both cubes must be resized before S and C write through their references.
Model constantModel(const std::vector<double>& entryProb, const std::vector<double>& s, const std::vector<double>& c) {
  Model m;
  m.nOcc = static_cast<int>(entryProb.size());
  m.nClass = static_cast<int>(c.size());
  m.entryProb = entryProb;
  m.classProb.assign(c.size(), 1.0 / static_cast<double>(c.size()));
  m.survival.resize(side2(m.nOcc - 1) * c.size());
  m.capture.resize(side2(m.nOcc) * c.size());
  for (int k = 0; k < m.nClass; ++k) {
    for (int b = 0; b + 1 < m.nOcc; ++b)
      for (int t = 0; t + 1 < m.nOcc; ++t) m.S(b, t, k) = s[static_cast<std::size_t>(k)];
    for (int b = 0; b < m.nOcc; ++b)
      for (int t = 0; t < m.nOcc; ++t) m.C(b, t, k) = c[static_cast<std::size_t>(k)];
  }
  return m;
}

void poisonUnusedTriangle(Model& m, double value) {
  for (int k = 0; k < m.nClass; ++k) {
    for (int b = 0; b + 1 < m.nOcc; ++b)
      for (int t = 0; t < b; ++t) m.S(b, t, k) = value;
    for (int b = 0; b < m.nOcc; ++b)
      for (int t = 0; t < b; ++t) m.C(b, t, k) = value;
  }
}

// The whole square is copied, t < b included, so values from an earlier poisonUnusedTriangle reach
// the working arrays too. Later changes to the model do not.
WorkingModel workingCopy(const Model& m) {
  WorkingModel w;
  w.model = m;
  w.survWork.resize(side2(m.nOcc - 1) * static_cast<std::size_t>(m.nClass));
  w.capWork.resize(side2(m.nOcc) * static_cast<std::size_t>(m.nClass));
  for (int k = 0; k < m.nClass; ++k) {
    for (int b = 0; b + 1 < m.nOcc; ++b)
      for (int t = 0; t + 1 < m.nOcc; ++t)
        w.survWork[workCubeIndex(b, t, k, m.nOcc - 1, m.nClass)] = m.S(b, t, k);
    for (int b = 0; b < m.nOcc; ++b)
      for (int t = 0; t < m.nOcc; ++t) w.capWork[workCubeIndex(b, t, k, m.nOcc, m.nClass)] = m.C(b, t, k);
  }
  return w;
}

std::vector<int> historyRow(const std::string& text) {
  std::vector<int> row;
  for (char ch : text) row.push_back(ch == '-' ? -1 : ch - '0');
  return row;
}

void LikCall::add(int kind, const std::string& history, int freq, int entryOcc) {
  Kind& g = kinds[static_cast<std::size_t>(kind - 1)];
  g.rows.push_back(historyRow(history));
  g.freq.push_back(freq);
  if (kind == 4) g.entryOcc.push_back(entryOcc);
}

HostArrays hostArrays(const LikCall& call) {
  HostArrays host;
  host.nOcc = call.model.nOcc;
  host.nClass = call.model.nClass;
  for (std::size_t g = 0; g < 5; ++g) {
    host.n[g] = static_cast<int>(call.kinds[g].rows.size());
    host.freq[g] = call.kinds[g].freq;
    host.hist[g] = columnMajor(call.kinds[g].rows, call.model.nOcc);
  }
  host.entryOcc4 = call.kinds[3].entryOcc;
  host.popSize = call.popSize;
  host.entryProb = call.model.entryProb;
  host.classProb = call.model.classProb;
  host.survival = call.model.survival;
  host.capture = call.model.capture;
  return host;
}

LikResult callLik(const LikCall& call, double logLikOnEntry, int statusOnEntry) {
  LikResult r{logLikOnEntry, statusOnEntry};
  callOver(call, exportLk, &r.logLik, &r.status);
  return r;
}

void TableCall::add(const std::string& history, int freq) {
  seen.rows.push_back(historyRow(history));
  seen.freq.push_back(freq);
}

TableResult callTable(const TableCall& call, double spareOnEntry) {
  const int nOcc = call.model.nOcc;
  const int nHist = static_cast<int>(call.seen.rows.size());
  const std::vector<int> hist = columnMajor(call.seen.rows, nOcc);
  TableResult r;
  r.nOcc = static_cast<std::size_t>(nOcc);
  r.entryExit.assign(side2(nOcc), -1.0);
  r.histProb.assign(call.seen.rows.size(), -1.0);
  r.unseenProb = -1.0;
  r.spareOut = spareOnEntry;
  std::vector<double> histProb = r.histProb;
  exportTable({nHist, nOcc, dataOrNull(call.seen.freq), dataOrNull(hist), call.popSize,
               dataOrNull(call.model.entryProb), dataOrNull(call.model.survival), dataOrNull(call.model.capture)},
              {r.entryExit.data(), histProb.empty() ? nullptr : histProb.data(), &r.unseenProb, &r.spareOut});
  r.histProb = histProb;
  return r;
}

// The %a form shows the exact binary value, so two doubles that differ only in the last bit print
// differently in a failure message.
std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

}  // namespace cohmix::testing
