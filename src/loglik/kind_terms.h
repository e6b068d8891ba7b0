#pragma once

#include "common/history_kind.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/model_view.h"
#include "loglik/log_lik_update.h"

namespace cohmix {

// Adds one row term m(h) x log P(h) per row of a participating kind, rows in
// order, where `probability(row, span, h)` is the kind's kernel. Every row is
// scanned and summed, frequency 0 included.
template <typename Kernel>
double addKindTerms(double logLik, const ModelView& m, const HistoryKind& kind, Kernel probability) {
  if (!participates(kind)) return logLik;
  for (int h = 0; h < kind.nHist; ++h) {
    const int* row = kind.histWork + histWorkIndex(h, 0, m.nOcc);
    logLik = addRowTerm(logLik, kind.freq[h], probability(row, scanHistory(row, m.nOcc), h));
  }
  return logLik;
}

}  // namespace cohmix
