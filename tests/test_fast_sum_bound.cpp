// The bound behind the fast sum, checked where it matters: for random models
// and histories, whenever the fast sum accepts its inputs, the term-by-term
// sum in long double must lie inside the interval it proves. This is far
// more searching than comparing doubles, where an interval that is too narrow
// shows only in the rare case that a rounding boundary falls inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/factor_table.h"
#include "common/fast_path_stats.h"
#include "common/fast_path_sum.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "common/path_sum.h"
#include "common/scratch.h"
#include "loglik/cohmix_lk.h"
#include "support/splitmix.h"

namespace cohmix {
namespace {

using Rng = cohmix::testing::SplitMix;

// Value ranges that stress rounding in different ways: ordinary values, values crowding 1, short
// binary fractions, values far below the normal double range, and exact 0 or 1.
enum class Draw { Plain, NearOne, Dyadic, Tiny, Boundary };

double draw(Rng& rng, Draw how) {
  switch (how) {
    case Draw::Plain: return rng.unit();
    // The exponent runs from 0 to -59. Once the amount subtracted falls below 2^-54 the difference
    // rounds to exactly 1.0, so this kind also yields certain events.
    case Draw::NearOne: return 1.0 - std::ldexp(rng.unit(), -rng.below(60));
    // Multiples of 1/16 from 0 to 1, both ends included.
    case Draw::Dyadic: return rng.below(17) / 16.0;
    // A third of the draws lie between 2^-200 and 2^-1068, the smallest of them subnormal. Two
    // such factors multiplied, say 2^-600 by 2^-600, already leave the range of double.
    case Draw::Tiny: return rng.below(3) == 0 ? std::ldexp(1.0 + rng.unit(), -200 - rng.below(870)) : rng.unit();
    default: return rng.below(4) == 0 ? static_cast<double>(rng.below(2)) : rng.unit();
  }
}

// One model in the working layout, with its factor table.
struct RandomModel {
  // The constructor's initialisers run in this order, so nOcc takes its random draw before nClass,
  // and swapping the two would change every model a seed gives.
  int nOcc, nClass;
  std::vector<double> classProb, entryProb, survWork, capWork;
  ScratchBlock block;
  PathKit kit{};

  // Sizes are 1 to 30 occasions and 1 to 3 classes. With one occasion survWork is empty and the
  // survival loop does not run.
  RandomModel(Rng& rng, Draw how, bool byOccasion) : nOcc(1 + rng.below(30)), nClass(1 + rng.below(3)) {
    const std::size_t occ = static_cast<std::size_t>(nOcc), classes = static_cast<std::size_t>(nClass);
    for (int k = 0; k < nClass; ++k) classProb.push_back(rng.unit());
    // Under Tiny the entry probabilities stay ordinary, so the extreme values come from survival
    // and capture alone.
    for (int b = 0; b < nOcc; ++b) entryProb.push_back(how == Draw::Tiny ? rng.unit() : draw(rng, how));
    survWork.resize((occ - 1) * (occ - 1) * classes);
    capWork.resize(occ * occ * classes);
    for (int k = 0; k < nClass; ++k) {
      for (int t = 0; t + 1 < nOcc; ++t) {
        // Drawn even when the design is by entry and the value goes unused. By occasion, each
        // entry b gets this same value.
        const double shared = draw(rng, how);
        for (int b = 0; b + 1 < nOcc; ++b)
          survWork[workCubeIndex(b, t, k, nOcc - 1, nClass)] = byOccasion ? shared : draw(rng, how);
      }
      for (int t = 0; t < nOcc; ++t) {
        const double shared = draw(rng, how);
        for (int b = 0; b < nOcc; ++b) capWork[workCubeIndex(b, t, k, nOcc, nClass)] = byOccasion ? shared : draw(rng, how);
      }
    }
    // The view holds raw pointers into the vectors, so it is built only after they have their
    // final size.
    const ModelView m{nOcc, nClass, classProb.data(), entryProb.data(), survWork.data(), capWork.data()};
    // The table's place must be planned before the scratch is taken, because the block is
    // allocated from the finished plan.
    ScratchPlan plan;
    const FactorTablePlan where = planFactorTable(plan, nOcc, nClass);
    block = takeScratch(plan);
    kit = PathKit{fillFactorTable(m, block, where), nullptr};
  }
};

// Hexadecimal output is exact, so a value outside a bound by its last bit still prints differently
// from that bound.
std::string hexl(Extended x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%La", x);
  return buf;
}

TEST(FastSumBound, TermByTermSumLiesInsideTheProvenInterval) {
  Rng rng{0xb0a7dULL};
  const Draw draws[] = {Draw::Plain, Draw::NearOne, Draw::Dyadic, Draw::Tiny, Draw::Boundary};
  const char* drawNames[] = {"plain", "near-one", "dyadic", "tiny", "boundary"};
  int checked = 0, entryFree = 0, failures = 0;
  long double widest = 0;  // largest |V - midpoint| / half-width seen
  // The failure limit is tested between models only, so one bad model can report more than five.
  for (int model = 0; model < 3000 && failures < 5; ++model) {
    const int how = rng.below(5);
    const bool byOccasion = rng.below(2) == 0;
    RandomModel s(rng, draws[how], byOccasion);
    entryFree += s.kit.factors.entryFree;
    for (int r = 0; r < 8; ++r) {
      std::vector<int> row(static_cast<std::size_t>(s.nOcc));
      for (int& v : row) v = rng.below(3) == 0 ? 1 : 0;
      const CaptureSpan span = scanHistory(row.data(), s.nOcc);
      // The given entry is drawn from 0 to the first capture inclusive. Set 5, the never-seen
      // paths, has no history, which is why its values are null below.
      const PathSet sets[] = {freeEntryPaths(s.nOcc, span), removedAtLastCapturePaths(s.nOcc, span),
                              leftAfterLastCapturePaths(s.nOcc, span),
                              givenEntryPaths(s.nOcc, span, rng.below(span.firstCap + 1)),
                              fixedEntryPaths(s.nOcc, span), unseenPaths(s.nOcc)};
      for (int g = 0; g < 6; ++g)
        for (FastSumMethod method : {FastSumMethod::EntryFree, FastSumMethod::EntryFreeCoarse, FastSumMethod::PerEntry}) {
        const int* values = g == 5 ? nullptr : row.data();
        Extended lo = 0, hi = 0;
        // A declined input proves no interval, so it is skipped and not counted in checked.
        if (!fastSumInterval(method, s.kit.factors, values, sets[g], &lo, &hi)) continue;
        const Extended exact = sumPathsExact(s.kit, values, sets[g]);
        ++checked;
        // An interval of zero width would divide by zero here; the containment check below still
        // covers it. For [2, 6] and a sum of 5 the ratio is |5 - 4| / 2 = 0.5, and above 1 the sum
        // lies outside.
        if (hi > lo) {
          const long double ratio = std::fabs(exact - (lo + hi) / 2) / ((hi - lo) / 2);
          if (ratio > widest) widest = ratio;
        }
        // Written as a negation so that a NaN in the sum or in either bound counts as a failure
        // too.
        if (!(lo <= exact && exact <= hi)) {
          ++failures;
          ADD_FAILURE() << "model " << model << " (" << drawNames[how] << (byOccasion ? ", by occasion" : "")
                        << ", nOcc " << s.nOcc << ", nClass " << s.nClass << ") row " << r << " set " << g
                        << (method == FastSumMethod::PerEntry ? " per entry" : method == FastSumMethod::EntryFree ? " entry-free" : " entry-free coarse")
                        << ": term-by-term " << hexl(exact) << " outside [" << hexl(lo) << ", " << hexl(hi) << "]";
        }
      }
    }
  }
  // Both forms of the fast sum must have been exercised for the check to mean anything.
  EXPECT_GT(entryFree, 300);
  // At most 3000 * 8 * 6 * 3 = 432000 sums are tried, so more than about one in nine must be
  // accepted.
  EXPECT_GT(checked, 50000);
  std::printf("checked %d sums; largest deviation used %.3Lg of the proven half-width\n", checked, widest);
}

}  // namespace
}  // namespace cohmix

namespace cohmix {
namespace {

// A fast sum that silently declined everything would still give the right
// bits; this catches it. Plausible models (probabilities well inside (0, 1))
// by occasion and by entry: nearly every probability must be decided without
// forming the terms one by one.
TEST(FastSumBound, DecidesNearlyEveryProbabilityOfAPlausibleModel) {
  Rng rng{0x5eedULL};
  for (bool byEntry : {false, true}) {
    const int nOcc = 12, nClass = 2, nHist = 400;
    const std::size_t occ = nOcc, classes = nClass;
    std::vector<double> entryProb(occ, 1.0 / nOcc), classProb = {0.6, 0.4};
    std::vector<double> survival((occ - 1) * (occ - 1) * classes), capture(occ * occ * classes);
    for (std::size_t k = 0; k < classes; ++k)
      for (std::size_t t = 0; t < occ; ++t) {
        // Capture starts in 0.2 to 0.8 and survival in 0.5 to 0.9. By entry, the factors below can
        // lower them to about 0.16 and 0.35, still well away from 0.
        const double p = 0.2 + 0.6 * rng.unit(), s = 0.5 + 0.4 * rng.unit();
        // Cells with b > t keep the 0 the vectors start with. The first index varies fastest: for
        // b = 2, t = 3, k = 1, capture is at 2 + 36 + 144 = 182 and survival at 2 + 33 + 121 =
        // 156.
        for (std::size_t b = 0; b <= t; ++b) {
          capture[b + occ * t + occ * occ * k] = byEntry ? p * (0.8 + 0.2 * rng.unit()) : p;
          if (t + 1 < occ) survival[b + (occ - 1) * t + (occ - 1) * (occ - 1) * k] = byEntry && b == t ? 0.7 * s : s;
        }
      }
    std::vector<int> hist(static_cast<std::size_t>(nHist) * occ), freq(static_cast<std::size_t>(nHist), 1);
    for (int& v : hist) v = rng.below(3) == 0 ? 1 : 0;
    // All 400 rows go to the first group and the others are empty. The description points into the
    // local vectors, which must outlive the call.
    const CallDescription call{{nHist, 0, 0, 0, 0},
                               {freq.data()},
                               {hist.data()},
                               nullptr,
                               nOcc,
                               nClass,
                               2000.0,
                               entryProb.data(),
                               classProb.data(),
                               survival.data(),
                               capture.data()};
    FastPathStats stats;
    double logLik = 0.0;
    int status = -1;
    cohmixLkCounted(call, &logLik, &status, &stats);
    const double total = static_cast<double>(stats.byRecursion + stats.byEnclosure + stats.fallback);
    // One probability per row plus the never-seen one gives 401, so each must be counted under
    // exactly one of the three outcomes.
    EXPECT_EQ(total, nHist + 1.0);
    // Of 401 probabilities, at most 40 may fall back to the term-by-term sum.
    EXPECT_LT(static_cast<double>(stats.fallback) / total, 0.1) << (byEntry ? "by entry" : "by occasion");
    if (!byEntry) {
      // By occasion, at least 201 of the 401 must be settled by the recursion; by entry only the
      // fallback limit applies.
      EXPECT_GT(static_cast<double>(stats.byRecursion) / total, 0.5);
    }
  }
}

}  // namespace
}  // namespace cohmix
