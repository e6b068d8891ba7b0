/*
 * Adds up a path set's terms one by one, or gives that sum rounded to double, trying the cheaper
 * bounded evaluation first and forming every term only when the bound leaves the rounding open.
 */
#include "common/path_sum.h"

#include <limits>

#include "common/fast_path_sum.h"

namespace cohmix {

Extended sumPathsExact(const PathKit& kit, const int* row, const PathSet& paths) {
  // Tested before any term is formed, because the entry occasion of an undefined set may lie
  // outside the factor arrays.
  if (paths.undefined) return std::numeric_limits<Extended>::quiet_NaN();
  Extended sum = 0;
  forEachPathTerm(kit, row, paths, [&sum](Extended term) { sum += term; });
  return sum;
}

double sumPathsRounded(const PathKit& kit, const int* row, const PathSet& paths) {
  double decided = 0.0;
  const FastSumOutcome outcome = fastRoundedSum(kit.factors, row, paths, &decided);
  if (kit.stats != nullptr) {
    if (outcome == FastSumOutcome::ByRecursion) ++kit.stats->byRecursion;
    if (outcome == FastSumOutcome::ByEnclosure) ++kit.stats->byEnclosure;
    if (outcome == FastSumOutcome::Undecided) ++kit.stats->fallback;
  }
  if (outcome != FastSumOutcome::Undecided) return decided;
  return static_cast<double>(sumPathsExact(kit, row, paths));
}

}  // namespace cohmix
