#include "common/path_sum.h"

#include <limits>

#include "common/fast_path_sum.h"
#include "common/path_term.h"

namespace cohmix {

Extended sumPathsExact(const PathKit& kit, const int* row, const PathSet& paths) {
  if (paths.undefined) return std::numeric_limits<Extended>::quiet_NaN();
  const FactorTable& f = kit.factors;
  Extended sum = 0;
  for (int k = 0; k < f.nClass; ++k)
    for (int b = paths.bFirst; b <= paths.bLast; ++b) {
      const Extended start = paths.withEntryProb ? f.startWithEntry[f.entryIndex(k, b)] : f.weight[k];
      const int dFrom = b > paths.dFirst ? b : paths.dFirst;
      if (dFrom > paths.dLast) continue;
      prepareCaptureFactors(f, k, b, row, paths.dLast, kit.captureFactor);
      entryTerms(f, k, b, start, kit.captureFactor, dFrom, paths.dLast, paths.departure, kit.terms);
      for (int d = dFrom; d <= paths.dLast; ++d) sum += kit.terms[d - dFrom];
    }
  return sum;
}

double sumPathsRounded(const PathKit& kit, const int* row, const PathSet& paths) {
  double decided = 0.0;
  if (fastRoundedSum(kit.factors, row, paths, &decided)) {
    if (kit.stats != nullptr) ++kit.stats->decided;
    return decided;
  }
  if (kit.stats != nullptr) ++kit.stats->fallback;
  return static_cast<double>(sumPathsExact(kit, row, paths));
}

Extended sumPaths(const ModelView& m, const int* row, const PathSet& paths) {
  const std::size_t occ = static_cast<std::size_t>(m.nOcc);
  ScratchPlan plan;
  const FactorTablePlan where = planFactorTable(plan, m.nOcc, m.nClass);
  const std::size_t captureOffset = reserveArray(plan, sizeof(Extended), occ);
  const std::size_t termsOffset = reserveArray(plan, sizeof(Extended), occ);
  const ScratchBlock block = takeScratch(plan);
  if (!block) return std::numeric_limits<Extended>::quiet_NaN();
  const PathKit kit{fillFactorTable(m, block, where), scratchArray<Extended>(block, captureOffset),
                    scratchArray<Extended>(block, termsOffset), nullptr};
  return sumPathsExact(kit, row, paths);
}

}  // namespace cohmix
