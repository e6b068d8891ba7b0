// The working memory of one evaluation, sized from its model.

#include "model/workspace.h"

namespace cohmix::model {

namespace {

std::size_t maxOf(const Model& m, int ParamView::*field) {
  int out = 0;
  for (const ParamView& p : m.par)
    if (p.*field > out) out = p.*field;
  return static_cast<std::size_t>(out);
}

}  // namespace

Workspace::Workspace(const Model& m, bool cubes)
    : eta(maxOf(m, &ParamView::nEst)),
      work(maxOf(m, &ParamView::nCell)),
      deta(maxOf(m, &ParamView::nEst)),
      surv(static_cast<std::size_t>(m.par[kPhi].nCell)),
      entry(static_cast<std::size_t>(m.nOcc)),
      classes(static_cast<std::size_t>(m.nClass)),
      survival(cubes ? m.nSurv : 0),
      capture(cubes ? m.nCap : 0),
      dEntry(static_cast<std::size_t>(m.nOcc)),
      dClass(static_cast<std::size_t>(m.nClass)),
      dSurvival(cubes ? m.nSurv : 0),
      dCapture(cubes ? m.nCap : 0),
      shareValue(m.maxShares),
      shareStatus(m.maxShares),
      shareDerivatives(cubes ? m.maxShares * (static_cast<std::size_t>(m.nOcc + m.nClass) + m.nSurv + m.nCap) : 0),
      rowSpace(m) {
  for (int i = 0; i < kParamCount; ++i) {
    reals[i].resize(static_cast<std::size_t>(m.par[i].nCell));
    dcell[i].resize(static_cast<std::size_t>(m.par[i].nCell));
  }
  if (m.spanRoute) {
    const std::size_t cells = static_cast<std::size_t>(m.nOcc) * static_cast<std::size_t>(m.nClass);
    const std::size_t blockExtended = cohmix::spanSumsExtended(m.nOcc, m.nClass) + cells;
    spanS.resize(cells);
    spanC.resize(cells);
    spanSurv.resize(cells);
    spanFactors.resize(cohmix::occasionFactorsExtended(m.nOcc, m.nClass));
    spanShared.resize(cohmix::spanSharedExtended(m.nOcc, m.nClass));
    spanClassProb.resize(static_cast<std::size_t>(m.nClass));
    spanProbability.resize(m.maxSpanRows);
    spanBlockExtended.resize(m.maxSpanBlocks * blockExtended);
    spanBlockDoubles.resize(m.maxSpanBlocks * cohmix::spanSumsDoubles(m.nOcc, m.nClass));
    if (m.conditional || m.poisson) {
      spanUnseenExtended.resize(blockExtended);
      spanUnseenDoubles.resize(cohmix::spanSumsDoubles(m.nOcc, m.nClass));
    }
    spanShareValue.resize(m.maxShares);
  }
  if (m.conditional || m.poisson) {
    dEntry0.resize(static_cast<std::size_t>(m.nOcc));
    dClass0.resize(static_cast<std::size_t>(m.nClass));
    dSurvival0.resize(cubes ? m.nSurv : 0);
    dCapture0.resize(cubes ? m.nCap : 0);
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

}  // namespace cohmix::model
