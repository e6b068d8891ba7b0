/*
 * Evaluates one row's probability by handing a set of paths to sumPathsExact. The named functions
 * differ in the path set they build, most of them from the row's capture span, and all go through
 * sumPaths, which sets up a factor table for that one call.
 */
#include "support/probabilities.h"

#include <limits>

#include "common/factor_table.h"
#include "common/history_paths.h"
#include "common/path_sum.h"
#include "common/scratch.h"

namespace cohmix::testing {

Extended sumPaths(const ModelView& m, const int* row, const PathSet& paths) {
  ScratchPlan plan;
  // Planning has to precede takeScratch, which sizes the block from the plan; block then stays in
  // scope until the sum has been formed.
  const FactorTablePlan where = planFactorTable(plan, m.nOcc, m.nClass);
  const ScratchBlock block = takeScratch(plan);
  if (!block) return std::numeric_limits<Extended>::quiet_NaN();
  const PathKit kit{fillFactorTable(m, block, where), nullptr};
  return sumPathsExact(kit, row, paths);
}

Extended freeEntryProbability(const ModelView& m, const int* row, CaptureSpan span) {
  return sumPaths(m, row, freeEntryPaths(m.nOcc, span));
}

Extended removedAtLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span) {
  return sumPaths(m, row, removedAtLastCapturePaths(m.nOcc, span));
}

Extended leftAfterLastCaptureProbability(const ModelView& m, const int* row, CaptureSpan span) {
  return sumPaths(m, row, leftAfterLastCapturePaths(m.nOcc, span));
}

Extended givenEntryProbability(const ModelView& m, const int* row, CaptureSpan span, int entryOcc) {
  return sumPaths(m, row, givenEntryPaths(m.nOcc, span, entryOcc));
}

Extended fixedEntryProbability(const ModelView& m, const int* row, CaptureSpan span) {
  return sumPaths(m, row, fixedEntryPaths(m.nOcc, span));
}

Extended unseenProbability(const ModelView& m) { return sumPaths(m, nullptr, unseenPaths(m.nOcc)); }

}  // namespace cohmix::testing
