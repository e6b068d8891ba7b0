#pragma once

#include "common/history_group.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/model_view.h"
#include "loglik/log_lik_update.h"

namespace cohmix {

// Adds one row term m(h) x log P(h) per row of a participating group, rows in
// order, where `probability(row, span, h)` is the group's kernel. Every row is
// scanned and summed, frequency 0 included.
template <typename Kernel>
double addGroupTerms(double logLik, const ModelView& m, const HistoryGroup& g, Kernel probability) {
  if (!participates(g)) return logLik;
  for (int h = 0; h < g.nHist; ++h) {
    const int* row = g.histWork + histWorkIndex(h, 0, m.nOcc);
    logLik = addRowTerm(logLik, g.freq[h], probability(row, scanHistory(row, m.nOcc), h));
  }
  return logLik;
}

}  // namespace cohmix
