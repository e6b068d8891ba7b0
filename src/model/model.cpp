// Making the model from the views of its checked arrays: the cells of each
// multinomial set, the shares of large groups' rows, the animals each
// group's call counts as seen.

#include "model/model.h"

#include "model/links.h"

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
  m.groupSeen.assign(static_cast<std::size_t>(c.nGroup), 0.0);
  for (int g = 0; g < c.nGroup; ++g) m.groupSeen[g] = animalsSeen(m.groups[g].kinds);
}

}  // namespace cohmix::model
