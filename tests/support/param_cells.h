#pragma once

// One real parameter's cells for the model's tests: the vectors a
// ParamView points into, owned here, and the view over them.

#include <vector>

#include "model/model.h"

namespace cohmix::model {

struct ParamCells {
  std::vector<double> X, fixed;
  std::vector<int> cells, beta, structural, set, group;
  ParamView view(int link) const {
    ParamView p{};
    p.nCell = static_cast<int>(fixed.size());
    p.nEst = static_cast<int>(cells.size());
    p.nBeta = static_cast<int>(beta.size());
    p.link = link;
    p.X = X.data();
    p.cells = cells.data();
    p.beta = beta.data();
    p.fixed = fixed.data();
    p.structural = structural.data();
    p.set = set.empty() ? nullptr : set.data();
    p.group = group.data();
    return p;
  }
};

}  // namespace cohmix::model
