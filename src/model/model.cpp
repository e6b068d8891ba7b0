// Making the model from the views of its checked arrays: the cells of each
// multinomial set, the shares of large groups' rows, the animals each
// group's call counts as seen.

#include "model/model.h"

#include <cmath>

#include "common/history_kind.h"
#include "common/layout.h"
#include "common/history_scan.h"
#include "loglik/log_gamma.h"
#include "model/arrays.h"
#include "model/links.h"
#include "model/rows.h"

namespace cohmix::model {

void makeRowShares(Model& m) {
  m.shares.assign(static_cast<std::size_t>(m.nGroup), {});
  const std::size_t occ = static_cast<std::size_t>(m.nOcc);
  for (int g = 0; g < m.nGroup; ++g) {
    const Kinds& k = m.groups[g].kinds;
    const int rows = k.nHist[0];
    const int per = shareRows(m.nOcc);
    if (rows < 2 * per) continue;
    int n = (rows + per - 1) / per;
    if (n > kMaxShares) n = kMaxShares;
    for (int c = 0; c < n; ++c) {
      const int from = static_cast<int>(static_cast<long long>(rows) * c / n);
      const int to = static_cast<int>(static_cast<long long>(rows) * (c + 1) / n);
      const int count = to - from;
      RowShare share{};
      if (c == 0) share.kinds = k;  // kinds 2 to 5 go with the first share, whole
      share.kinds.nHist[0] = count;
      share.kinds.freq[0] = k.freq[0] + from;
      // Histories are column-major: a share's rows are copied out.
      m.shareHist.emplace_back(static_cast<std::size_t>(count) * occ);
      std::vector<int>& h = m.shareHist.back();
      for (std::size_t t = 0; t < occ; ++t)
        for (int r = 0; r < count; ++r) h[t * count + r] = k.hist[0][t * rows + from + r];
      share.kinds.hist[0] = h.data();
      share.seen = animalsSeen(share.kinds);
      m.shares[g].push_back(share);
    }
    if (m.shares[g].size() > m.maxShares) m.maxShares = m.shares[g].size();
  }
}

namespace {

// The rows of one call on `k` as the library takes them, appended to `group`:
// kind by kind, the kinds that take part (kind 1 with any rows, 2 to 5 with
// two or more).
void scanCall(const Kinds& k, int nOcc, SpanGroup& group) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  std::int64_t seen = 0;
  for (int j = 0; j < kKinds; ++j) {
    if (k.nHist[j] < (j == 0 ? 1 : 2)) continue;
    const std::size_t n = static_cast<std::size_t>(k.nHist[j]);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = group.rows.size();
      group.values.resize((r + 1) * occ);
      int* values = group.values.data() + r * occ;
      for (std::size_t t = 0; t < occ; ++t) values[t] = k.hist[j][t * n + i];
      const cohmix::CaptureSpan span = cohmix::scanHistory(values, nOcc);
      const int freq = k.freq[j][i];
      const int number = j + 1;
      // values is fixed up below, once the rows stop growing.
      group.rows.push_back(cohmix::SpanRow{number, nullptr, span.firstCap, span.lastCap,
                                           number == cohmix::kGivenEntryKind ? k.entryOcc4[i] : 0, freq});
      // As the constant term forms it: m + 1 in 64 bits.
      group.logFactorials.push_back(cohmix::logGamma(static_cast<double>(std::int64_t{freq} + 1)));
      if (number != cohmix::kGivenEntryKind) seen += freq;
    }
  }
  group.callSeen.push_back(seen);
  group.callStart.push_back(group.rows.size());
}

// Blocks of consecutive rows of at least spanBlockWork each (the last takes
// what is left).
void makeSpanBlocks(int nClass, double least, SpanGroup& group) {
  group.blockStart.assign(1, 0);
  double work = 0.0;
  for (std::size_t r = 0; r < group.rows.size(); ++r) {
    const cohmix::SpanRow& row = group.rows[r];
    const int from = row.kind == cohmix::kGivenEntryKind ? row.entryOcc : row.firstCap;
    const int span = row.lastCap >= from ? row.lastCap - from + 1 : 1;
    work += static_cast<double>(span + 1) * nClass;
    if (work >= least && r + 1 < group.rows.size()) {
      group.blockStart.push_back(r + 1);
      work = 0.0;
    }
  }
  group.blockStart.push_back(group.rows.size());
}

}  // namespace

void prepareSpanCalls(Model& m, double blockWork) {
  m.spanGroups.clear();
  m.maxSpanRows = m.maxSpanBlocks = 0;
  m.spanRoute = m.nOcc >= 1;
  for (int g = 0; g < m.nGroup && m.spanRoute; ++g) m.spanRoute = cellsFreeOfEntry(m, g);
  if (!m.spanRoute) return;
  const int n = m.nOcc;
  const std::size_t occ = static_cast<std::size_t>(n);
  m.spanGroups.resize(static_cast<std::size_t>(m.nGroup));
  for (int g = 0; g < m.nGroup; ++g) {
    SpanGroup& group = m.spanGroups[g];
    group.callStart.assign(1, 0);
    if (m.shares[g].empty()) {
      scanCall(m.groups[g].kinds, n, group);
    } else {
      for (const RowShare& share : m.shares[g]) scanCall(share.kinds, n, group);
    }
    for (std::size_t r = 0; r < group.rows.size(); ++r) group.rows[r].values = group.values.data() + r * occ;
    makeSpanBlocks(m.nClass, blockWork > 0 ? blockWork : spanBlockWork(n, m.nClass), group);
    const GroupView& gv = m.groups[g];
    group.survivalCell.assign(occ * static_cast<std::size_t>(m.nClass), -1);
    group.captureCell.assign(occ * static_cast<std::size_t>(m.nClass), -1);
    for (int k = 0; k < m.nClass; ++k)
      for (int t = 0; t < n; ++t) {
        const std::size_t i = static_cast<std::size_t>(k) * occ + static_cast<std::size_t>(t);
        group.captureCell[i] = gv.capture[hostCubeIndex(0, t, k, n)];
        if (t < n - 1) group.survivalCell[i] = gv.survival[hostCubeIndex(0, t, k, n - 1)];
      }
    if (group.rows.size() > m.maxSpanRows) m.maxSpanRows = group.rows.size();
    if (group.blockStart.size() - 1 > m.maxSpanBlocks) m.maxSpanBlocks = group.blockStart.size() - 1;
  }
}

void buildModel(const ModelInput& c, Model& m) {
  m.nOcc = c.nOcc;
  m.nClass = c.nClass;
  m.nGroup = c.nGroup;
  m.npar = c.npar;
  m.recruitment = c.recruitment;
  m.conditional = c.likelihood == kConditionalLikelihood;
  m.poisson = c.likelihood == kPoissonLikelihood;
  m.interval = c.interval;
  m.seen = c.seen;
  m.groups.assign(c.groups, c.groups + c.nGroup);
  const std::size_t occ = static_cast<std::size_t>(c.nOcc), classes = static_cast<std::size_t>(c.nClass);
  m.nSurv = (occ - 1) * (occ - 1) * classes;
  m.nCap = occ * occ * classes;
  for (int i = 0; i < kParamCount; ++i) {
    ParamView& p = m.par[i];
    p = c.par[i];
    std::vector<int>& nzStart = m.nonZeroStart[i];
    std::vector<int>& nzRows = m.nonZeroRows[i];
    nzStart.assign(static_cast<std::size_t>(p.nBeta) + 1, 0);
    nzRows.clear();
    for (int j = 0; j < p.nBeta; ++j) {
      const double* col = p.X + static_cast<std::size_t>(j) * static_cast<std::size_t>(p.nEst);
      for (int r = 0; r < p.nEst; ++r)
        if (col[r] != 0.0) nzRows.push_back(r);  // NaN counts as non-zero
      nzStart[j + 1] = static_cast<int>(nzRows.size());
    }
    p.nonZeroStart = nzStart.data();
    p.nonZeroRows = nzRows.data();
    if (p.link != kMlogit) continue;
    std::vector<int>& start = m.setStart[i];
    std::vector<int>& members = m.setCells[i];
    start.assign(static_cast<std::size_t>(p.nCell) + 1, 0);
    for (int k = 0; k < p.nCell; ++k) ++start[p.set[k] + 1];
    for (int s = 0; s < p.nCell; ++s) start[s + 1] += start[s];
    members.assign(static_cast<std::size_t>(p.nCell), 0);
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int k = 0; k < p.nCell; ++k) members[next[p.set[k]]++] = k;
    p.nSet = p.nCell;  // ids lie in 0 .. nCell-1; an unused id is an empty set
    p.setStart = start.data();
    p.setCells = members.data();
  }
  makeRowShares(m);
  prepareSpanCalls(m);
  m.groupSeen.assign(static_cast<std::size_t>(c.nGroup), 0.0);
  for (int g = 0; g < c.nGroup; ++g) m.groupSeen[g] = animalsSeen(m.groups[g].kinds);
  if (c.rows) {
    buildRows(*c.rows, m);
    // The rows are evaluated by themselves, never by the groups' spans.
    m.spanRoute = false;
    m.spanGroups.clear();
  }
}

}  // namespace cohmix::model
