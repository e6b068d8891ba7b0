#pragma once

// A model of one group for the model's tests: the cells of its five real
// parameters, its group's maps, its intervals and the number seen, owned
// here, and the model built from them by buildModel, as the R package
// builds its own. The group's histories are the test's to point to
// (group.kinds) before build(). The model points into this object: keep it
// where it was built while the model is used.

#include <vector>

#include "model/links.h"
#include "model/model.h"
#include "support/param_cells.h"

namespace cohmix::model {

struct OneGroupModel {
  ParamCells phi, p, entry, size, classes;
  std::vector<double> interval, seen, losses;
  std::vector<int> survivalMap, captureMap, entryMap, classMap, phiMap;
  GroupView group{};
  Model model;

  // Builds `model` under `likelihood` (a LikelihoodForm): Phi and p on the
  // logit link, N on log(N - R), pi on the multinomial logit and the
  // entries on the link of `recruitment`'s parameter (pent the multinomial
  // logit, gamma the logit, f and lambda the log); with `rows`, evaluated
  // row by row; without `histories`, on no animal seen (every kind
  // emptied), whose full likelihood is N log P0.
  void build(int nOcc, int nClass, int npar, int recruitment, int likelihood, const RowInput* rows = nullptr,
             bool histories = true) {
    if (!histories)
      for (int j = 0; j < kKinds; ++j) group.kinds.nHist[j] = 0;
    group.survival = survivalMap.data();
    group.capture = captureMap.data();
    group.entry = entryMap.data();
    group.classes = classMap.data();
    group.size = 0;
    group.phi = phiMap.empty() ? nullptr : phiMap.data();
    group.losses = losses.empty() ? nullptr : losses.data();
    const int entryLink = recruitment == kEntryShares ? kMlogit : recruitment == kSeniority ? kLogit : kLog;
    ModelInput in{};
    in.nOcc = nOcc;
    in.nClass = nClass;
    in.nGroup = 1;
    in.npar = npar;
    in.recruitment = recruitment;
    in.likelihood = likelihood;
    in.par[kPhi] = phi.view(kLogit);
    in.par[kCapture] = p.view(kLogit);
    in.par[kEntry] = entry.view(entryLink);
    in.par[kSize] = size.view(kLogNR);
    in.par[kClass] = classes.view(kMlogit);
    in.interval = interval.data();
    in.seen = seen.data();
    in.groups = &group;
    in.rows = rows;
    buildModel(in, model);
  }
};

}  // namespace cohmix::model
