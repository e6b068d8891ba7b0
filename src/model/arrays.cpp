// Each group's arrays from the reals, with f, lambda or gamma through the
// recruitment map, and the library's derivatives back to the cells.

#include "model/arrays.h"

#include <vector>

#include "common/layout.h"
#include "model/links.h"
#include "model/reals.h"
#include "model/recruitment_map.h"

namespace cohmix::model {

// The library's derivatives of group g (in ws.d*) added to the cells they
// come from: each array element is one cell's value.
namespace {

// The derivatives of group g but survival's and capture's (ws.dN,
// ws.dEntry, ws.dClass) added to their cells.
void addOthersToCells(const Model& m, int g, Workspace& ws);

}  // namespace

void addToCells(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.dcell[kPhi][gv.survival[i]] += ws.dSurvival[i];
  for (std::size_t i = 0; i < m.nCap; ++i) ws.dcell[kCapture][gv.capture[i]] += ws.dCapture[i];
  addOthersToCells(m, g, ws);
}

bool cellsFreeOfEntry(const Model& m, int g) {
  const GroupView& gv = m.groups[g];
  const int n = m.nOcc;
  for (int k = 0; k < m.nClass; ++k)
    for (int t = 0; t < n; ++t)
      for (int b = 1; b <= t; ++b) {
        if (gv.capture[hostCubeIndex(b, t, k, n)] != gv.capture[hostCubeIndex(0, t, k, n)]) return false;
        if (t < n - 1 && gv.survival[hostCubeIndex(b, t, k, n - 1)] != gv.survival[hostCubeIndex(0, t, k, n - 1)])
          return false;
      }
  return true;
}

void addOccasionsToCells(const Model& m, int g, Workspace& ws, const double* dSurv, const double* dCap) {
  const GroupView& gv = m.groups[g];
  const int n = m.nOcc;
  for (int k = 0; k < m.nClass; ++k)
    for (int t = 0; t < n; ++t) {
      const std::size_t i = static_cast<std::size_t>(k) * static_cast<std::size_t>(n) + static_cast<std::size_t>(t);
      ws.dcell[kCapture][gv.capture[hostCubeIndex(0, t, k, n)]] += dCap[i];
      if (t < n - 1) ws.dcell[kPhi][gv.survival[hostCubeIndex(0, t, k, n - 1)]] += dSurv[i];
    }
  addOthersToCells(m, g, ws);
}

namespace {

void addOthersToCells(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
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

}  // namespace

void clearCells(const Model& m, Workspace& ws) {
  for (int i = 0; i < kParamCount; ++i)
    for (int c = 0; c < m.par[i].nCell; ++c) ws.dcell[i][c] = 0.0;
  for (double& d : ws.dPhiEntry) d = 0.0;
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

bool fillSizeClassesEntries(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  ws.N = ws.reals[kSize][gv.size];
  for (int k = 0; k < m.nClass; ++k) ws.classes[k] = ws.reals[kClass][gv.classes[k]];
  if (m.recruitment == kEntryShares) {
    for (int t = 0; t < m.nOcc; ++t) ws.entry[t] = ws.reals[kEntry][gv.entry[t]];
    return true;
  }
  if (entriesFromRates(m, g, ws)) return true;
  for (int t = 0; t < m.nOcc; ++t) ws.entry[t] = kNaN;
  return false;
}

bool fillArrays(const Model& m, int g, Workspace& ws) {
  const GroupView& gv = m.groups[g];
  for (std::size_t i = 0; i < m.nSurv; ++i) ws.survival[i] = ws.surv[gv.survival[i]];
  const double* p = ws.reals[kCapture].data();
  for (std::size_t i = 0; i < m.nCap; ++i) ws.capture[i] = p[gv.capture[i]];
  return fillSizeClassesEntries(m, g, ws);
}

bool fillOccasionArrays(const Model& m, int g, Workspace& ws) {
  const SpanGroup& sg = m.spanGroups[g];
  const std::size_t cells = sg.captureCell.size();
  const double* p = ws.reals[kCapture].data();
  for (std::size_t i = 0; i < cells; ++i) {
    ws.spanC[i] = p[sg.captureCell[i]];
    ws.spanS[i] = sg.survivalCell[i] >= 0 ? ws.surv[sg.survivalCell[i]] : 0.0;
  }
  return fillSizeClassesEntries(m, g, ws);
}

bool entriesJacobian(const Model& m, int g, Workspace& ws, const int* rows, int nRows, double* jacobian) {
  // A unit derivative at an entry or at N has none at any survival or
  // capture element: addToCells would add a 0 to each of their cells just
  // cleared, which leaves every bit as it is. So those arrays are neither
  // filled nor carried (ws may have none), and a row costs the cells and
  // the coefficients alone, not the nOcc^2 elements of the arrays.
  if (!fillSizeClassesEntries(m, g, ws)) return false;
  const std::size_t n = static_cast<std::size_t>(nRows), npar = static_cast<std::size_t>(m.npar);
  std::vector<double> grad(npar);
  for (std::size_t r = 0; r < n; ++r) {
    for (double& d : ws.dEntry) d = 0.0;
    for (double& d : ws.dClass) d = 0.0;
    ws.dN = rows[r] == m.nOcc ? 1.0 : 0.0;
    if (rows[r] < m.nOcc) ws.dEntry[rows[r]] = 1.0;
    clearCells(m, ws);
    addOthersToCells(m, g, ws);
    chainToBeta(m, ws, grad.data());
    for (std::size_t j = 0; j < npar; ++j) jacobian[j * n + r] = grad[j];
  }
  return true;
}

cohmix::CallDescription groupCall(const Model& m, int g, const Workspace& ws) {
  return describe(m.groups[g].kinds, m.nOcc, m.nClass,
                  NaturalArrays{ws.N, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()});
}

NaturalArrays unitArrays(const Workspace& ws) {
  return NaturalArrays{1.0, ws.entry.data(), ws.classes.data(), ws.survival.data(), ws.capture.data()};
}

}  // namespace cohmix::model
