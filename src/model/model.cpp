// The model's evaluation: reals from coefficients through the links, each
// group's arrays from the reals, the library on each group, and the
// derivatives chained back from the arrays to the coefficients.

#include "model/model.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "gradient/digamma.h"
#include "model/links.h"
#include "loglik/log_gamma.h"
#include "model/recruitment_map.h"

namespace cohmix::model {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t maxOf(const Model& m, int ParamView::*field) {
  int out = 0;
  for (const ParamView& p : m.par)
    if (p.*field > out) out = p.*field;
  return static_cast<std::size_t>(out);
}

// eta of the estimated cells: X beta, summed column by column.
void linearPredictor(const ParamView& p, const double* beta, double* eta) {
  for (int i = 0; i < p.nEst; ++i) eta[i] = 0.0;
  for (int j = 0; j < p.nBeta; ++j) {
    const double b = beta[p.beta[j]];
    const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
    for (int i = 0; i < p.nEst; ++i) eta[i] += col[i] * b;
  }
}

// The free shares of every multinomial set (links.h). The largest eta of a
// set is subtracted before exp so that no share overflows; sums in extended
// precision, in cell order. `w` holds nCell doubles.
void multinomialShares(const ParamView& p, const double* eta, double* w, double* out) {
  for (int c = 0; c < p.nCell; ++c) {
    w[c] = 0.0;
    out[c] = p.fixed[c];
  }
  for (int i = 0; i < p.nEst; ++i) w[p.cells[i]] = eta[i];
  for (int s = 0; s < p.nSet; ++s) {
    const int* member = p.setCells + p.setStart[s];
    const int n = p.setStart[s + 1] - p.setStart[s];
    long double fixedSum = 0.0L;
    double top = -std::numeric_limits<double>::infinity();
    bool free = false;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(p.fixed[c])) {
        fixedSum += p.fixed[c];
      } else {
        free = true;
        if (std::isnan(w[c]) || w[c] > top) top = w[c];  // a NaN, once in, stays
      }
    }
    if (!free) continue;
    long double zSum = 0.0L;
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (!std::isnan(p.fixed[c])) continue;
      out[c] = std::exp(w[c] - top);
      zSum += out[c];
    }
    const double rest = 1.0 - static_cast<double>(fixedSum);
    const double total = static_cast<double>(zSum);
    for (int k = 0; k < n; ++k) {
      const int c = member[k];
      if (std::isnan(p.fixed[c])) out[c] = rest * out[c] / total;
    }
  }
}

void realValues(const ParamView& p, const double* eta, const double* seen, double* work, double* out) {
  // A link of one real per linear predictor: fixed cells keep their values,
  // estimated ones take the inverse link of theirs, and structural cells
  // (over intervals of 0) have none.
  auto byCell = [&](bool structuralNaN, auto inverse) {
    for (int c = 0; c < p.nCell; ++c) out[c] = p.fixed[c];
    for (int i = 0; i < p.nEst; ++i) out[p.cells[i]] = inverse(i);
    if (structuralNaN)
      for (int c = 0; c < p.nCell; ++c)
        if (p.structural[c]) out[c] = kNaN;
  };
  switch (p.link) {
    case kLogit:
      byCell(true, [&](int i) { return Logit::inverse(eta[i]); });
      break;
    case kMlogit:
      multinomialShares(p, eta, work, out);
      break;
    case kLogNR:
      byCell(false, [&](int i) { return LogExcess::inverse(eta[i], seen[p.group[p.cells[i]]]); });
      break;
    case kLog:
      byCell(true, [&](int i) { return Log::inverse(eta[i]); });
      break;
  }
}

// Sum of the free shares of every set, in extended precision, per cell of
// the set (0 for fixed cells). `rest` holds nCell doubles.
void freeShareSums(const ParamView& p, const double* v, double* rest) {
  for (int c = 0; c < p.nCell; ++c) rest[c] = 0.0;
  for (int s = 0; s < p.nSet; ++s) {
    const int* member = p.setCells + p.setStart[s];
    const int n = p.setStart[s + 1] - p.setStart[s];
    long double sum = 0.0L;
    for (int k = 0; k < n; ++k)
      if (std::isnan(p.fixed[member[k]])) sum += v[member[k]];
    for (int k = 0; k < n; ++k)
      if (std::isnan(p.fixed[member[k]])) rest[member[k]] = static_cast<double>(sum);
  }
}

// d logL / d eta of the estimated cells from d logL / d (cell value), dv.
// `work` holds nCell doubles.
void etaDerivatives(const ParamView& p, const double* v, const double* dv, const double* seen, double* work,
                    double* deta) {
  switch (p.link) {
    case kLogit:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = Logit::chain(dv[c], v[c]);
      }
      break;
    case kLogNR:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = LogExcess::chain(dv[c], v[c], seen[p.group[c]]);
      }
      break;
    case kLog:
      for (int i = 0; i < p.nEst; ++i) {
        const int c = p.cells[i];
        deta[i] = Log::chain(dv[c], v[c]);
      }
      break;
    case kMlogit: {
      // d logL / d eta_j = sum_f g_f d s_f / d eta_j = s_j (g_j - sum_f g_f s_f / rest).
      for (int c = 0; c < p.nCell; ++c) work[c] = 0.0;
      for (int s = 0; s < p.nSet; ++s) {
        const int* member = p.setCells + p.setStart[s];
        const int n = p.setStart[s + 1] - p.setStart[s];
        long double rest = 0.0L, weighted = 0.0L;
        for (int k = 0; k < n; ++k) {
          const int c = member[k];
          if (!std::isnan(p.fixed[c])) continue;
          rest += v[c];
          weighted += dv[c] * v[c];
        }
        const double r = static_cast<double>(rest), gs = static_cast<double>(weighted);
        if (r <= 0) continue;  // no share left to the free cells: nothing moves
        for (int k = 0; k < n; ++k) {
          const int c = member[k];
          if (std::isnan(p.fixed[c])) work[c] = v[c] * (dv[c] - gs / r);
        }
      }
      for (int i = 0; i < p.nEst; ++i) deta[i] = work[p.cells[i]];
      break;
    }
  }
}

}  // namespace

// The library's derivatives of group g (in ws.d*) added to the cells they
// come from: each array element is one cell's value.
void addToCells(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.dcell[kPhi][gv.survival[i]] += ws.dSurvival[i];
  for (std::size_t i = 0; i < m.nCap; ++i) ws.dcell[kCapture][gv.capture[i]] += ws.dCapture[i];
  for (int k = 0; k < m.nClass; ++k) ws.dcell[kClass][gv.classes[k]] += ws.dClass[k];
  ws.dcell[kSize][gv.size] += ws.dN;
  if (m.recruitment == kEntryShares) {
    for (int t = 0; t < m.nOcc; ++t) ws.dcell[kEntry][gv.entry[t]] += ws.dEntry[t];
    return;
  }
  // Through the map: d logL / d f_t = sum_s d logL / d pent_s d pent_s / d f_t,
  // likewise for Phi_t and N. With lambda, f_t = lambda_t - S_t: lambda_t
  // takes f_t's derivative and Phi_t loses it times d S_t / d Phi_t. With
  // gamma the chain runs through f_t = S_t (1 - gamma_{t+1}) / gamma_{t+1}.
  const std::size_t occ = static_cast<std::size_t>(m.nOcc);
  double dN = 0.0;
  for (std::size_t s = 0; s < occ; ++s) dN += ws.dEntry[s] * ws.dPentdN[s];
  ws.dcell[kSize][gv.size] += dN;
  for (int t = 0; t + 1 < m.nOcc; ++t) {
    double dF = 0.0, dPhi = 0.0;
    for (std::size_t s = 0; s < occ; ++s) {
      dF += ws.dEntry[s] * ws.dPentdF[s + occ * t];
      dPhi += ws.dEntry[s] * ws.dPentdPhi[s + occ * t];
    }
    if (m.recruitment == kGrowth) dPhi -= dF * intervalSurvivalSlope(ws.phiT[t], ws.intervalT[t]);
    if (m.recruitment == kSeniority) {
      // f_t = S_t (1 - gamma) / gamma: gamma takes dF -S_t / gamma^2, Phi_t
      // gains dF (1 - gamma) / gamma d S_t / d Phi_t (0 over a closed interval).
      const double gamma = ws.growth[t], S = intervalSurvival(ws.phiT[t], ws.intervalT[t]);
      dPhi += dF * recruitmentSlopeInSurvival(gamma) * intervalSurvivalSlope(ws.phiT[t], ws.intervalT[t]);
      dF *= recruitmentSlopeInSeniority(gamma, S);
    }
    ws.dcell[kEntry][gv.entry[t]] += dF;
    ws.dPhiEntry[gv.phi[t]] += dPhi;
  }
}

void clearCells(const Model& m, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i)
    for (int c = 0; c < m.par[i].nCell; ++c) ws.dcell[i][c] = 0.0;
  for (double& d : ws.dPhiEntry) d = 0.0;
}

// d logL / d beta from ws.dcell (consumed) into grad (npar values).
void chainToBeta(const Model& m, Workspace& ws, double* grad) {
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.dcell[kPhi][c] *= phi.structural[c] ? 0.0 : powerDerivative(ws.reals[kPhi][c], m.interval[c]);
  // The entries' part is already per unit of Phi (the map's own derivative).
  for (std::size_t c = 0; c < ws.dPhiEntry.size(); ++c)
    if (!phi.structural[c]) ws.dcell[kPhi][c] += ws.dPhiEntry[c];
  for (int j = 0; j < m.npar; ++j) grad[j] = 0.0;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    if (p.nBeta == 0) continue;
    etaDerivatives(p, ws.reals[i].data(), ws.dcell[i].data(), m.seen, ws.work.data(), ws.deta.data());
    for (int j = 0; j < p.nBeta; ++j) {
      const double* col = p.X + static_cast<std::size_t>(j) * p.nEst;
      double s = 0.0;
      for (int r = 0; r < p.nEst; ++r) s += col[r] * ws.deta[r];
      grad[p.beta[j]] = s;
    }
  }
}

Workspace::Workspace(const Model& m)
    : eta(maxOf(m, &ParamView::nEst)),
      work(maxOf(m, &ParamView::nCell)),
      deta(maxOf(m, &ParamView::nEst)),
      surv(static_cast<std::size_t>(m.par[kPhi].nCell)),
      entry(static_cast<std::size_t>(m.nOcc)),
      classes(static_cast<std::size_t>(m.nClass)),
      survival(m.nSurv),
      capture(m.nCap),
      dEntry(static_cast<std::size_t>(m.nOcc)),
      dClass(static_cast<std::size_t>(m.nClass)),
      dSurvival(m.nSurv),
      dCapture(m.nCap),
      shareValue(m.maxShares),
      shareStatus(m.maxShares),
      shareDerivatives(m.maxShares * (static_cast<std::size_t>(m.nOcc + m.nClass) + m.nSurv + m.nCap)) {
  for (int i = 0; i < kParamCount; ++i) {
    reals[i].resize(static_cast<std::size_t>(m.par[i].nCell));
    dcell[i].resize(static_cast<std::size_t>(m.par[i].nCell));
  }
  if (m.conditional) {
    dEntry0.resize(static_cast<std::size_t>(m.nOcc));
    dClass0.resize(static_cast<std::size_t>(m.nClass));
    dSurvival0.resize(m.nSurv);
    dCapture0.resize(m.nCap);
  }
  if (m.recruitment != kEntryShares) {
    const std::size_t occ = static_cast<std::size_t>(m.nOcc), nInt = occ - 1;
    rate.resize(nInt);
    growth.resize(nInt);
    phiT.resize(nInt);
    intervalT.resize(nInt);
    dPentdF.resize(occ * nInt);
    dPentdPhi.resize(occ * nInt);
    dPentdN.resize(occ);
    dPhiEntry.resize(static_cast<std::size_t>(m.par[kPhi].nCell));
  }
}

void computeReals(const Model& m, const double* beta, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamView& p = m.par[i];
    linearPredictor(p, beta, ws.eta.data());
    realValues(p, ws.eta.data(), m.seen, ws.work.data(), ws.reals[i].data());
  }
  const ParamView& phi = m.par[kPhi];
  for (int c = 0; c < phi.nCell; ++c)
    ws.surv[c] = phi.structural[c] ? 1.0 : powerOf(ws.reals[kPhi][c], m.interval[c]);
}

bool sizesFinite(const Model& m, const Workspace& ws) {
  for (const GroupView& g : m.groups)
    if (!std::isfinite(ws.reals[kSize][g.size])) return false;
  return true;
}

namespace {

// pent of group g from its f (or lambda, or gamma), its survival over each
// interval and N, with the map's Jacobian into ws. An interval of length 0
// has no recruitment and survival 1: its cells (NaN, not parameters) go in
// as f = 0, lambda = gamma = 1 and Phi = 1, which the maps read as such.
bool entriesFromRates(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  const ParamView& rec = m.par[kEntry];
  const int nInt = m.nOcc - 1;
  for (int t = 0; t < nInt; ++t) {
    const int c = gv.phi[t];
    ws.intervalT[t] = m.interval[c];
    ws.phiT[t] = m.par[kPhi].structural[c] ? 1.0 : ws.reals[kPhi][c];
    const int r = gv.entry[t];
    const bool none = rec.structural[r] != 0;
    ws.growth[t] = none ? (m.recruitment == kEntryShares || m.recruitment == kPerCapita ? 0.0 : 1.0)
                        : ws.reals[kEntry][r];
  }
  if (m.recruitment == kGrowth) {
    if (recruitmentFromGrowth(m.nOcc, ws.growth.data(), ws.phiT.data(), ws.intervalT.data(), ws.rate.data()) !=
        kRecruitmentOk)
      return false;
  } else if (m.recruitment == kSeniority) {
    if (recruitmentFromSeniority(m.nOcc, ws.growth.data(), ws.phiT.data(), ws.intervalT.data(), ws.rate.data()) !=
        kRecruitmentOk)
      return false;
  } else {
    for (int t = 0; t < nInt; ++t) ws.rate[t] = ws.growth[t];
  }
  return entriesFromRecruitment(m.nOcc, ws.rate.data(), ws.phiT.data(), ws.intervalT.data(), gv.losses, ws.N,
                                ws.entry.data(), ws.dPentdF.data(), ws.dPentdPhi.data(),
                                ws.dPentdN.data()) == kRecruitmentOk;
}

}  // namespace

bool fillArrays(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  ws.N = ws.reals[kSize][gv.size];
  for (int k = 0; k < m.nClass; ++k) ws.classes[k] = ws.reals[kClass][gv.classes[k]];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.survival[i] = ws.surv[gv.survival[i]];
  const double* p = ws.reals[kCapture].data();
  for (std::size_t i = 0; i < m.nCap; ++i) ws.capture[i] = p[gv.capture[i]];
  if (m.recruitment == kEntryShares) {
    for (int t = 0; t < m.nOcc; ++t) ws.entry[t] = ws.reals[kEntry][gv.entry[t]];
    return true;
  }
  if (entriesFromRates(m, g, ws)) return true;
  for (int t = 0; t < m.nOcc; ++t) ws.entry[t] = kNaN;
  return false;
}

cohmix::CallDescription groupCall(const Model& m, int g, const Workspace& ws) {
  return describe(m.groups[g].kinds, m.nOcc, m.nClass,
                  NaturalArrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()});
}

NaturalArrays unitArrays(const Workspace& ws) {
  return NaturalArrays{1.0, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()};
}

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
      // The animals the library counts as seen: every kind but the given-entry one.
      double seen = 0.0;
      for (int j = 0; j < kKinds; ++j) {
        if (j == 3 || share.kinds.nHist[j] < (j == 0 ? 1 : 2)) continue;
        for (int r = 0; r < share.kinds.nHist[j]; ++r) seen += share.kinds.freq[j][r];
      }
      share.seen = seen;
      m.shares[g].push_back(share);
    }
    if (m.shares[g].size() > m.maxShares) m.maxShares = m.shares[g].size();
  }
}

namespace {

// Group g's log-likelihood and its derivatives (into ws.d*) by shares of its
// rows. Each share's call is made with N equal to its own number seen, R_c,
// so that it gives log R_c! - sum log m! + sum m log P(h) and the
// derivatives of its rows alone; a call on no rows with N - R gives
// (N - R) log P0, its derivatives and, as d/dN, log P0. Then
//   logL = sum_c (L_c - log R_c!) + log N! - log (N - R)! + (N - R) log P0,
//   d/dN = psi(N + 1) - psi(N - R + 1) + log P0,
// summed in share order whatever thread made each share.
int groupByShares(const Model& m, int g, Workspace& ws, double* logLik, bool rowThreads) {
  const std::vector<RowShare>& shares = m.shares[g];
  const int n = static_cast<int>(shares.size());
  const std::size_t block = static_cast<std::size_t>(m.nOcc + m.nClass) + m.nSurv + m.nCap;
  const NaturalArrays arrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()};
  auto share = [&](int c, int) {
    double* d = ws.shareDerivatives.data() + static_cast<std::size_t>(c) * block;
    NaturalArrays a = arrays;
    a.N = shares[c].seen;
    double dN = 0.0;
    ws.shareStatus[c] = callGradient(describe(shares[c].kinds, m.nOcc, m.nClass, a), &ws.shareValue[c], &dN, d,
                                     d + m.nOcc, d + m.nOcc + m.nClass, d + m.nOcc + m.nClass + m.nSurv);
  };
  if (rowThreads) {
    m.pool.run(n, share);
  } else {
    for (int c = 0; c < n; ++c) share(c, 0);
  }
  double seen = 0.0;
  for (int c = 0; c < n; ++c) seen += shares[c].seen;
  NaturalArrays rest = arrays;
  rest.N = ws.N - seen;
  double logP0 = 0.0, unseen = 0.0;
  const int status = callGradient(describe(m.noRows, m.nOcc, m.nClass, rest), &unseen, &logP0, ws.dEntry.data(),
                                  ws.dClass.data(), ws.dSurvival.data(), ws.dCapture.data());
  if (status != 0) return status;
  long double total = 0.0L;
  for (int c = 0; c < n; ++c) {
    if (ws.shareStatus[c] != 0) return ws.shareStatus[c];
    total += static_cast<long double>(ws.shareValue[c]) - cohmix::logGamma(shares[c].seen + 1);
    const double* d = ws.shareDerivatives.data() + static_cast<std::size_t>(c) * block;
    for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] += d[t];
    for (int k = 0; k < m.nClass; ++k) ws.dClass[k] += d[m.nOcc + k];
    for (std::size_t i = 0; i < m.nSurv; ++i) ws.dSurvival[i] += d[m.nOcc + m.nClass + i];
    for (std::size_t i = 0; i < m.nCap; ++i) ws.dCapture[i] += d[m.nOcc + m.nClass + m.nSurv + i];
  }
  total += static_cast<long double>(cohmix::logGamma(ws.N + 1)) - cohmix::logGamma(rest.N + 1) + unseen;
  *logLik = static_cast<double>(total);
  ws.dN = static_cast<double>(cohmix::digamma(static_cast<cohmix::Extended>(ws.N) + 1) -
                              cohmix::digamma(static_cast<cohmix::Extended>(rest.N) + 1) + logP0);
  return 0;
}

// The conditional log-likelihood of group g from its full one (in
// *logLik, derivatives in ws.d*, at the N of ws): with R the animals the
// call counts as seen and P0 the probability of never being caught,
//   log Lc = sum m log(P(h) / (1 - P0)) - sum log m! + log R!
//          = log L - [log N! - log (N - R)! - log R!] - (N - R) log P0 - R log(1 - P0),
// so that N drops out (d/dN = 0). log P0 and its derivatives come from the
// library on no rows at N = 1, the one way the model obtains P0.
int conditionOnSeen(const Model& m, int g, Workspace& ws, double* logLik) {
  const double R = m.groupSeen[g];
  double logP0 = 0.0, unused = 0.0;
  const int status = callGradient(describe(m.noRows, m.nOcc, m.nClass, unitArrays(ws)), &logP0, &unused,
                                  ws.dEntry0.data(), ws.dClass0.data(), ws.dSurvival0.data(), ws.dCapture0.data());
  if (status != 0) return status;
  const double N = ws.N;
  // log(1 - P0) = log(-expm1(log P0)), exact where P0 is near 0 or 1.
  const double logSeen = std::log(-std::expm1(logP0));
  const long double constant = static_cast<long double>(cohmix::logGamma(N + 1)) - cohmix::logGamma(N - R + 1) -
                               cohmix::logGamma(R + 1);
  *logLik = static_cast<double>(static_cast<long double>(*logLik) - constant -
                                static_cast<long double>(N - R) * logP0 - static_cast<long double>(R) * logSeen);
  // d/d array: dL - [(N - R) - R P0 / (1 - P0)] d log P0.
  const double P0 = std::exp(logP0);
  const double w = (N - R) - R * P0 / (-std::expm1(logP0));
  for (int t = 0; t < m.nOcc; ++t) ws.dEntry[t] -= w * ws.dEntry0[t];
  for (int k = 0; k < m.nClass; ++k) ws.dClass[k] -= w * ws.dClass0[k];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.dSurvival[i] -= w * ws.dSurvival0[i];
  for (std::size_t i = 0; i < m.nCap; ++i) ws.dCapture[i] -= w * ws.dCapture0[i];
  ws.dN = 0.0;
  return 0;
}

}  // namespace

Evaluation evaluate(const Model& m, const double* beta, Workspace& ws, double* gradient, double* groupValue,
                    double* groupGradient, bool rowThreads) {
  m.evaluations.fetch_add(1, std::memory_order_relaxed);
  Evaluation out;
  computeReals(m, beta, ws);
  const std::size_t npar = static_cast<std::size_t>(m.npar);
  auto outside = [&] {
    out.value = -std::numeric_limits<double>::infinity();
    if (gradient)
      for (std::size_t j = 0; j < npar; ++j) gradient[j] = kNaN;
    for (int g = 0; g < m.nGroup; ++g) {
      if (groupValue) groupValue[g] = out.value;
      if (groupGradient)
        for (std::size_t j = 0; j < npar; ++j) groupGradient[g * npar + j] = kNaN;
    }
    return out;
  };
  if (!sizesFinite(m, ws)) return outside();
  clearCells(m, ws);
  // Every value comes from the gradient kernel: at long studies it costs a
  // fraction of the exact value-only routine, and the fit maximises it.
  for (int g = 0; g < m.nGroup; ++g) {
    if (!fillArrays(m, g, ws)) return outside();
    double logLik = 0.0;
    int status = m.shares[g].empty()
                           ? callGradient(groupCall(m, g, ws), &logLik, &ws.dN, ws.dEntry.data(), ws.dClass.data(),
                                          ws.dSurvival.data(), ws.dCapture.data())
                           : groupByShares(m, g, ws, &logLik, rowThreads);
    if (status == 0 && m.conditional) status = conditionOnSeen(m, g, ws, &logLik);
    if (status != 0) {
      out.status = status;
      return out;
    }
    out.value += logLik;
    if (groupValue) groupValue[g] = logLik;
    if (groupGradient) {
      clearCells(m, ws);
      addToCells(m, g, ws);
      chainToBeta(m, ws, groupGradient + g * npar);
    } else if (gradient) {
      addToCells(m, g, ws);
    }
  }
  if (gradient) {
    if (groupGradient) {
      for (std::size_t j = 0; j < npar; ++j) {
        double s = 0.0;
        for (int g = 0; g < m.nGroup; ++g) s += groupGradient[g * npar + j];
        gradient[j] = s;
      }
    } else {
      chainToBeta(m, ws, gradient);
    }
  }
  return out;
}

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

void realJacobian(const Model& m, int i, const Workspace& ws, double* out) {
  const ParamView& p = m.par[i];
  const std::size_t nCell = static_cast<std::size_t>(p.nCell);
  for (std::size_t k = 0; k < nCell * static_cast<std::size_t>(m.npar); ++k) out[k] = 0.0;
  if (p.nBeta == 0) return;
  const double* v = ws.reals[i].data();
  auto at = [&](int cell, int j) -> double& { return out[static_cast<std::size_t>(p.beta[j]) * nCell + cell]; };
  auto x = [&](int r, int j) { return p.X[static_cast<std::size_t>(j) * p.nEst + r]; };
  // A link of one real per linear predictor: d real / d beta is the link's
  // derivative at the real times the cell's model-matrix row (structural
  // cells, over intervals of 0, have none).
  auto byRow = [&](bool skipStructural, auto derivative) {
    for (int r = 0; r < p.nEst; ++r) {
      const int c = p.cells[r];
      if (skipStructural && p.structural[c]) continue;
      const double d = derivative(c);
      for (int j = 0; j < p.nBeta; ++j) at(c, j) = d * x(r, j);
    }
  };
  switch (p.link) {
    case kLogit:
      byRow(true, [&](int c) { return Logit::derivative(v[c]); });
      break;
    case kLogNR:
      byRow(false, [&](int c) { return LogExcess::derivative(v[c], m.seen[p.group[c]]); });
      break;
    case kLog:
      byRow(true, [&](int c) { return Log::derivative(v[c]); });
      break;
    case kMlogit: {
      // d s_f / d beta = sum over the estimated cells e of f's set of
      // d s_f / d eta_e X_e: s_f (X_f - sum_e s_e X_e / rest), X_f = 0 for
      // the reference cell.
      std::vector<double> rest(nCell), mean(p.nSet > 0 ? static_cast<std::size_t>(p.nSet) : 0);
      freeShareSums(p, v, rest.data());
      std::vector<int> row(nCell, -1);
      for (int r = 0; r < p.nEst; ++r) row[p.cells[r]] = r;
      for (int j = 0; j < p.nBeta; ++j) {
        for (int s = 0; s < p.nSet; ++s) {
          const int* member = p.setCells + p.setStart[s];
          const int n = p.setStart[s + 1] - p.setStart[s];
          long double sum = 0.0L;
          for (int k = 0; k < n; ++k)
            if (row[member[k]] >= 0) sum += v[member[k]] * x(row[member[k]], j);
          for (int k = 0; k < n; ++k) {
            const int c = member[k];
            if (!std::isnan(p.fixed[c]) || !(rest[c] > 0)) continue;
            const double xf = row[c] >= 0 ? x(row[c], j) : 0.0;
            at(c, j) = v[c] * (xf - static_cast<double>(sum) / rest[c]);
          }
        }
      }
      break;
    }
  }
}

int values(const Model& m, const double* points, int nPoint, double* out) {
  const std::size_t nn = static_cast<std::size_t>(m.npar);
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) spaces.emplace_back(m);
  std::vector<int> status(static_cast<std::size_t>(nPoint), 0);
  m.pool.run(nPoint, [&](int k, int slot) {
    const Evaluation e = evaluate(m, points + static_cast<std::size_t>(k) * nn, spaces[slot], nullptr);
    status[k] = e.status;
    out[k] = e.value;
  });
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

int hessian(const Model& m, const double* beta, double rel, const double* groupWeights, double* out) {
  const int n = m.npar;
  const std::size_t nn = static_cast<std::size_t>(n), ng = static_cast<std::size_t>(m.nGroup);
  if (n == 0) return 0;
  // One workspace, one point and the gradients of each thread, made before any runs.
  const int slots = m.pool.size();
  std::vector<Workspace> spaces;
  spaces.reserve(static_cast<std::size_t>(slots));
  for (int s = 0; s < slots; ++s) spaces.emplace_back(m);
  const std::size_t perSlot = groupWeights ? nn * ng : 0;
  std::vector<std::vector<double>> points(static_cast<std::size_t>(slots), std::vector<double>(beta, beta + n));
  std::vector<std::vector<double>> plus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> minus(static_cast<std::size_t>(slots), std::vector<double>(nn));
  std::vector<std::vector<double>> parts(static_cast<std::size_t>(slots), std::vector<double>(perSlot));
  std::vector<int> status(nn, 0);
  std::vector<double> H(nn * nn);
  // The gradient of sum_g w_g logL_g (or of logL), into g.
  auto gradientAt = [&](const double* b, int slot, double* g) {
    if (!groupWeights) return evaluate(m, b, spaces[slot], g).status;
    double* gg = parts[slot].data();
    const int st = evaluate(m, b, spaces[slot], g, nullptr, gg).status;
    for (std::size_t j = 0; j < nn; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < ng; ++k) sum += groupWeights[k] * gg[k * nn + j];
      g[j] = sum;
    }
    return st;
  };
  m.pool.run(n, [&](int j, int slot) {
    std::vector<double>& b = points[slot];
    const double h = rel * (std::fabs(beta[j]) > 1 ? std::fabs(beta[j]) : 1.0);
    b[j] = beta[j] + h;
    const int up = gradientAt(b.data(), slot, plus[slot].data());
    b[j] = beta[j] - h;
    const int down = gradientAt(b.data(), slot, minus[slot].data());
    b[j] = beta[j];
    status[j] = up != 0 ? up : down;
    // Minus the log-likelihood: the derivative of -gradient.
    for (int i = 0; i < n; ++i) H[static_cast<std::size_t>(j) * nn + i] = -(plus[slot][i] - minus[slot][i]) / (2 * h);
  });
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[static_cast<std::size_t>(j) * nn + i] = (H[j * nn + i] + H[i * nn + j]) / 2;
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

}  // namespace cohmix::model
