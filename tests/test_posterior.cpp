// Per-class probabilities, posterior entry and exit of every row, and the
// mixture's entry x exit table: a hand-checked fixture, then identities with
// the history-kind kernels and with psibd, sums to 1, rejections and
// degenerate values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "cohmix.h"
#include "common/history_paths.h"
#include "common/history_scan.h"
#include "common/layout.h"
#include "fixtures.h"
#include "support/fitting_calls.h"
#include "support/probabilities.h"

namespace cohmix {
namespace {

using testing::callPosterior;
using testing::kAllKinds;
using testing::LikCall;
using testing::Model;
using testing::PosteriorResult;
using testing::randomCall;

// Two occasions, one class (testing::twoOccasions(1): p = 1/2, 1/2,
// S(0,0) = 1/2, C(0,0) = 1/4, C(0,1) = 1/2, C(1,1) = 3/4), N = 8. Terms (b, d):
//   g1 "10" x1: (0,0) 1/16, (0,1) 1/32               P = 3/32   entry 1, 0    exit 2/3, 1/3
//   g1 "01" x2: (0,1) 3/32, (1,1) 12/32              P = 15/32  entry 1/5, 4/5  exit 0, 1
//   g2 "10" x1: (0,0) 1/2 x 1/4 (no departure)       P = 1/8    entry 1, 0    exit 1, 0
//   g2 "11" x1: (0,1) 1/32                           P = 1/32   entry 1, 0    exit 0, 1
//   g4 "01" e=0 x1: (0,1) S (1-C00) C01 = 3/16; g4 "11" e=0 x1: (0,1) 1/16 (outside the table)
//   never seen: (0,0) 3/16, (0,1) 3/32, (1,1) 1/8    P0 = 13/32 entry 9/13, 4/13  exit 6/13, 7/13
// R = 5 (kind 4 is not counted), N - R = 3:
//   (0,0): (1/16 / (3/32) + 1 + 3 (3/16) / (13/32)) / 8 = (2/3 + 1 + 18/13) / 8 = 119/312
//   (0,1): (1/3 + 2 (3/32) / (15/32) + 1 + 3 (3/32) / (13/32)) / 8 = (1/3 + 2/5 + 1 + 9/13) / 8 = 473/1560
//   (1,1): (2 (12/32) / (15/32) + 3 (4/32) / (13/32)) / 8 = (8/5 + 12/13) / 8 = 41/130
TEST(Posterior, MatchesHandCalculationOnTwoOccasions) {
  LikCall c{testing::twoOccasions(1), 8.0, {}};
  c.add(1, "10", 1);
  c.add(1, "01", 2);
  c.add(2, "10", 1);
  c.add(2, "11", 1);
  c.add(4, "01", 1, 0);
  c.add(4, "11", 1, 0);
  const PosteriorResult r = callPosterior(c);
  ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
  ASSERT_EQ(r.nRows, 6u);
  const double rowClass[6] = {3.0 / 32, 15.0 / 32, 1.0 / 8, 1.0 / 32, 3.0 / 16, 1.0 / 16};
  const double entry0[6] = {1, 0.2, 1, 1, 1, 1};
  const double exit0[6] = {2.0 / 3, 0, 1, 0, 0, 0};
  for (std::size_t h = 0; h < 6; ++h) {
    EXPECT_EQ(r.classAt(h, 0), rowClass[h]) << h;
    EXPECT_DOUBLE_EQ(r.entryAt(h, 0), entry0[h]) << h;
    EXPECT_DOUBLE_EQ(r.entryAt(h, 1), 1 - entry0[h]) << h;
    EXPECT_DOUBLE_EQ(r.exitAt(h, 0), exit0[h]) << h;
    EXPECT_DOUBLE_EQ(r.exitAt(h, 1), 1 - exit0[h]) << h;
  }
  EXPECT_EQ(r.unseenClass[0], 13.0 / 32);
  EXPECT_DOUBLE_EQ(r.unseenEntry[0], 9.0 / 13);
  EXPECT_DOUBLE_EQ(r.unseenEntry[1], 4.0 / 13);
  EXPECT_DOUBLE_EQ(r.unseenExit[0], 6.0 / 13);
  EXPECT_DOUBLE_EQ(r.unseenExit[1], 7.0 / 13);
  EXPECT_DOUBLE_EQ(r.cell(0, 0), 119.0 / 312);
  EXPECT_DOUBLE_EQ(r.cell(0, 1), 473.0 / 1560);
  EXPECT_DOUBLE_EQ(r.cell(1, 1), 41.0 / 130);
  EXPECT_EQ(r.cell(1, 0), 0.0);
}

// Class k of a model, alone, with its own weight.
Model classAlone(const Model& m, int k) {
  Model one = m;
  one.nClass = 1;
  one.classProb = {m.classProb[static_cast<std::size_t>(k)]};
  const std::size_t s = static_cast<std::size_t>(m.nOcc - 1) * static_cast<std::size_t>(m.nOcc - 1);
  const std::size_t c = static_cast<std::size_t>(m.nOcc) * static_cast<std::size_t>(m.nOcc);
  one.survival.assign(m.survival.begin() + static_cast<std::ptrdiff_t>(s * static_cast<std::size_t>(k)),
                      m.survival.begin() + static_cast<std::ptrdiff_t>(s * static_cast<std::size_t>(k + 1)));
  one.capture.assign(m.capture.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::size_t>(k)),
                     m.capture.begin() + static_cast<std::ptrdiff_t>(c * static_cast<std::size_t>(k + 1)));
  return one;
}

// Every P_k(h) is class k's terms alone, bit for bit as the kind kernel sums
// them for a model of that class only; their sum is P(h) of the mixture.
TEST(Posterior, ClassProbabilitiesAreEachClassAlone) {
  for (bool byEntry : {false, true}) {
    const LikCall c = randomCall({9, 3, byEntry, kAllKinds, 4, 31});
    const PosteriorResult r = callPosterior(c);
    ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
    const testing::WorkingModel mixture = testing::workingCopy(c.model);
    std::vector<testing::WorkingModel> alone;
    for (int k = 0; k < c.model.nClass; ++k) alone.push_back(testing::workingCopy(classAlone(c.model, k)));
    std::size_t h = 0;
    for (int g = 1; g <= 5; ++g) {
      const testing::Kind& kind = c.kinds[static_cast<std::size_t>(g - 1)];
      for (std::size_t i = 0; i < kind.rows.size(); ++i, ++h) {
        const int* row = kind.rows[i].data();
        const PathSet paths =
            historyPaths(g, c.model.nOcc, scanHistory(row, c.model.nOcc), g == 4 ? kind.entryOcc[i] : 0);
        double total = 0;
        for (int k = 0; k < c.model.nClass; ++k) {
          const double pk = static_cast<double>(testing::sumPaths(alone[static_cast<std::size_t>(k)].view(), row, paths));
          EXPECT_TRUE(testing::sameBits(r.classAt(h, k), pk)) << "kind " << g << " row " << i << " class " << k;
          total += r.classAt(h, k);
        }
        const double p = static_cast<double>(testing::sumPaths(mixture.view(), row, paths));
        EXPECT_NEAR(total, p, 1e-15 * p) << "kind " << g << " row " << i;
      }
    }
    ASSERT_EQ(h, r.nRows);
    double unseen = 0;
    for (int k = 0; k < c.model.nClass; ++k) {
      const double p0k = static_cast<double>(testing::unseenProbability(alone[static_cast<std::size_t>(k)].view()));
      EXPECT_TRUE(testing::sameBits(r.unseenClass[static_cast<std::size_t>(k)], p0k)) << k;
      unseen += r.unseenClass[static_cast<std::size_t>(k)];
    }
    const double p0 = static_cast<double>(testing::unseenProbability(mixture.view()));
    EXPECT_NEAR(unseen, p0, 1e-15 * p0);
  }
}

// Posteriors of entry and of exit sum to 1 over the occasions for every row
// and for the never-seen animal; the table sums to 1 over its cells (every
// animal of the superpopulation, seen or not, is somewhere in it). Entries
// after the first capture and exits before the last one have no mass.
TEST(Posterior, EveryPosteriorSumsToOne) {
  for (int nOcc : {1, 4, 13}) {
    for (bool byEntry : {false, true}) {
      const LikCall c = randomCall({nOcc, 2, byEntry, kAllKinds, 5, 40u + static_cast<unsigned>(nOcc)});
      const PosteriorResult r = callPosterior(c);
      ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
      std::size_t h = 0;
      for (int g = 1; g <= 5; ++g)
        for (const std::vector<int>& row : c.kinds[static_cast<std::size_t>(g - 1)].rows) {
          const CaptureSpan span = scanHistory(row.data(), nOcc);
          double entry = 0, exit = 0;
          for (int t = 0; t < nOcc; ++t) {
            entry += r.entryAt(h, t);
            exit += r.exitAt(h, t);
            if (t > span.firstCap) {
              EXPECT_EQ(r.entryAt(h, t), 0.0) << "kind " << g;
            }
            if (t < span.lastCap) {
              EXPECT_EQ(r.exitAt(h, t), 0.0) << "kind " << g;
            }
          }
          EXPECT_NEAR(entry, 1.0, 1e-14) << "kind " << g << " nOcc " << nOcc;
          EXPECT_NEAR(exit, 1.0, 1e-14) << "kind " << g << " nOcc " << nOcc;
          ++h;
        }
      double entry = 0, exit = 0, table = 0;
      for (int t = 0; t < nOcc; ++t) {
        entry += r.unseenEntry[static_cast<std::size_t>(t)];
        exit += r.unseenExit[static_cast<std::size_t>(t)];
      }
      for (int b = 0; b < nOcc; ++b)
        for (int d = 0; d < nOcc; ++d) {
          table += r.cell(b, d);
          if (d < b) {
            EXPECT_EQ(r.cell(b, d), 0.0);
          }
        }
      EXPECT_NEAR(entry, 1.0, 1e-14);
      EXPECT_NEAR(exit, 1.0, 1e-14);
      EXPECT_NEAR(table, 1.0, 1e-13);
    }
  }
}

// With one class of weight 1 and ordinary histories, the table is psibd's to
// the last bit, by occasion and by entry; given-entry rows (outside the
// superpopulation) leave it unchanged.
TEST(Posterior, OneClassTableIsPsibds) {
  for (bool byEntry : {false, true})
    for (int nOcc : {1, 2, 7, 20}) {
      LikCall c = randomCall({nOcc, 1, byEntry, testing::kOrdinaryOnly, 25, 90u + static_cast<unsigned>(nOcc)});
      c.model.classProb = {1.0};
      testing::TableCall t{c.model, c.popSize, c.kinds[0]};
      const testing::TableResult want = testing::callTable(t);
      const PosteriorResult got = callPosterior(c);
      ASSERT_EQ(got.status, COHMIX_STATUS_DONE);
      for (std::size_t i = 0; i < want.entryExit.size(); ++i)
        EXPECT_TRUE(testing::sameBits(got.entryExit[i], want.entryExit[i]))
            << "nOcc " << nOcc << " cell " << i << ": " << testing::hex(got.entryExit[i]) << " psibd "
            << testing::hex(want.entryExit[i]);
      for (std::size_t h = 0; h < want.histProb.size(); ++h) EXPECT_TRUE(testing::sameBits(got.classAt(h, 0), want.histProb[h]));
      EXPECT_TRUE(testing::sameBits(got.unseenClass[0], want.unseenProb));

      c.add(4, std::string(static_cast<std::size_t>(nOcc), '1'), 3, 0);
      c.add(4, std::string(static_cast<std::size_t>(nOcc), '1'), 1, 0);
      const PosteriorResult withGiven = callPosterior(c);
      EXPECT_EQ(withGiven.entryExit, got.entryExit);
    }
}

TEST(PosteriorRejects, CountsOutsideThePreconditionsReadNoArray) {
  for (const testing::BadCounts& c : testing::kBadCounts) {
    int status = -1;
    const PosteriorOut out{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status};
    testing::callWithoutArrays(c.nOcc, c.nClass, c.nHist1, cohmixPosterior, out);
    EXPECT_EQ(status, COHMIX_STATUS_BAD_COUNTS);
  }
  EXPECT_EQ(posteriorRowCount(3, 1, 2, 0, 5), 10);  // the lone row of kind 2 does not take part
  EXPECT_EQ(posteriorRowCount(0, 0, 0, -1, 0), -1);
}

// Probabilities of 0 and 1, a row of probability 0 and a given entry after
// the first capture: no crash, NaN where a division by P(h) = 0 or an
// undefined row puts it, finite values elsewhere.
TEST(PosteriorDegenerate, ImpossibleRowsAndProbabilitiesOfZeroAndOne) {
  Model m = testing::constantModel({0.4, 0.3, 0.3}, {1.0, 0.5}, {0.5, 1.0});
  LikCall c{m, 20.0, {}};
  c.add(1, "101", 2);    // P > 0 in class 0 only
  c.add(2, "010", 1);
  c.add(2, "011", 1);
  c.add(4, "011", 1, 2);  // entry after the first capture: undefined
  c.add(4, "001", 1, 1);
  const PosteriorResult r = callPosterior(c);
  ASSERT_EQ(r.status, COHMIX_STATUS_DONE);
  EXPECT_EQ(r.classAt(0, 1), 0.0);
  EXPECT_GT(r.classAt(0, 0), 0.0);
  EXPECT_TRUE(std::isnan(r.classAt(3, 0)));
  EXPECT_TRUE(std::isnan(r.entryAt(3, 0)));
  EXPECT_TRUE(std::isnan(r.exitAt(3, 2)));
  EXPECT_EQ(r.entryAt(4, 1), 1.0);
  for (double x : r.entryExit) EXPECT_TRUE(std::isfinite(x));

  Model blind = testing::constantModel({0.5, 0.5}, {0.5}, {0.0});  // nobody is ever caught
  LikCall none{blind, 4.0, {}};
  none.add(1, "01", 1);
  const PosteriorResult z = callPosterior(none);
  ASSERT_EQ(z.status, COHMIX_STATUS_DONE);
  EXPECT_EQ(z.classAt(0, 0), 0.0);
  EXPECT_TRUE(std::isnan(z.entryAt(0, 1)));  // 0 / 0
  EXPECT_TRUE(std::isnan(z.cell(1, 1)));
  EXPECT_EQ(z.unseenClass[0], 1.0);
}

}  // namespace
}  // namespace cohmix
