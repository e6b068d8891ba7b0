#include "loglik/constant_term.h"

#include "common/extended.h"
#include "loglik/log_gamma.h"
#include "loglik/log_lik_update.h"

namespace cohmix {

double constantTerm(double popSize, std::int64_t seen, const HistoryKind* kinds) {
  const double logFactN = logGamma(static_cast<double>(Extended(popSize) + 1));
  const double logFactUnseen = logGamma(static_cast<double>((Extended(popSize) - seen) + 1));
  double logLik = updateLogLik(logFactN, -Extended(logFactUnseen));
  for (int j = 0; j < kKindCount; ++j)
    if (countsInSuperpopulation(kinds[j]))
      for (int h = 0; h < kinds[j].nHist; ++h) {
        // m + 1 in 64 bits: exact, where a 32-bit sum overflows at INT_MAX.
        const std::int64_t mPlusOne = std::int64_t{kinds[j].freq[h]} + 1;
        logLik = updateLogLik(logLik, -Extended(logGamma(static_cast<double>(mPlusOne))));
      }
  return logLik;
}

}  // namespace cohmix
