// The model evaluated animal by animal (src/model/rows.h) on rows small
// enough to write out: four occasions, one group, Phi and p one cell each.
// Under CJS its value against the probabilities worked out by hand; its
// gradient against central differences; and the value and gradient of many
// rows, in several chunks, the same bits on one thread and on three.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "model/evaluate.h"
#include "model/links.h"
#include "model/model.h"
#include "support/one_group_model.h"
#include "model/rows.h"
#include "model/workspace.h"

namespace cohmix::model {
namespace {

constexpr int kOcc = 4;
const double kFree = std::numeric_limits<double>::quiet_NaN();

double plogis(double eta) { return 1 / (1 + std::exp(-eta)); }

// CJS rows of the given histories (each kOcc long) and frequencies, every
// row reading Phi's one cell and p's one cell from its first capture on.
struct CjsRows : OneGroupModel {
  std::vector<int> rowGroup, kind, freq, first, last, known, hist, phiCell, pCell;
  std::vector<double> rowInterval{1};
  std::vector<int> histFreq, histGroup;
  RowInput rows{};

  CjsRows(const std::vector<std::vector<int>>& histories, const std::vector<int>& freqs) {
    phi = {{1}, {kFree}, {0}, {0}, {0}, {}, {0}};
    p = {{1}, {kFree}, {0}, {1}, {0}, {}, {0}};
    entry = {{}, {0.25, 0.25, 0.25, 0.25}, {}, {}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    size = {{}, {10}, {}, {}, {0}, {}, {0}};
    classes = {{}, {1}, {}, {}, {0}, {0}, {0}};
    interval = {1, 1, 1};
    seen = {9};
    losses = {0, 0, 0, 0};
    survivalMap.assign((kOcc - 1) * (kOcc - 1), 0);
    captureMap.assign(kOcc * kOcc, 0);
    entryMap = {0, 1, 2, 3};
    classMap = {0};
    phiMap = {0, 0, 0};
    for (std::size_t r = 0; r < histories.size(); ++r) {
      const std::vector<int>& h = histories[r];
      int f = -1, l = -1;
      for (int t = 0; t < kOcc; ++t)
        if (h[t]) {
          if (f < 0) f = t;
          l = t;
        }
      rowGroup.push_back(0);
      kind.push_back(kOrdinaryRow);
      freq.push_back(freqs[r]);
      first.push_back(f);
      last.push_back(l);
      known.push_back(-1);
      hist.insert(hist.end(), h.begin(), h.end());
      for (int t = 0; t + 1 < kOcc; ++t) phiCell.push_back(t >= f ? 0 : -1);
      for (int t = 0; t < kOcc; ++t) pCell.push_back(t > f ? 0 : -1);
      histFreq.push_back(freqs[r]);
      histGroup.push_back(0);
    }
    rows.likelihood = kCjsLikelihood;
    rows.nRow = static_cast<int>(freq.size());
    rows.group = rowGroup.data();
    rows.kind = kind.data();
    rows.freq = freq.data();
    rows.first = first.data();
    rows.last = last.data();
    rows.entry = known.data();
    rows.hist = hist.data();
    rows.phiCell = phiCell.data();
    rows.pCell = pCell.data();
    rows.p0Cell = pCell.data();
    rows.phi = phi.view(kLogit);
    rows.cap = p.view(kLogit);
    rows.interval = rowInterval.data();
    rows.nHistFreq = static_cast<int>(histFreq.size());
    rows.histFreq = histFreq.data();
    rows.histGroup = histGroup.data();
    build(kOcc, 1, 2, kEntryShares, kFullLikelihood, &rows);
  }
};

Evaluation at(const Model& m, const std::vector<double>& b, std::vector<double>* grad, bool threads) {
  Workspace ws(m);
  return evaluate(m, b.data(), ws, grad ? grad->data() : nullptr, nullptr, nullptr, threads);
}

// 1101 twice and 0110 once, given their first captures:
//   P(1101) = S p . S (1 - p) . S p      (seen at the last occasion)
//   P(0110) = S p . (1 - S p)            (not seen at the last)
TEST(Rows, CjsValueIsTheProductOfTheTermsAfterTheFirstCapture) {
  CjsRows t({{1, 1, 0, 1}, {0, 1, 1, 0}}, {2, 1});
  const std::vector<double> b{0.3, -0.2};
  const double S = plogis(b[0]), p = plogis(b[1]);
  const double expected = 2 * std::log(S * p * S * (1 - p) * S * p) + std::log(S * p * (1 - S * p));
  const Evaluation e = at(t.model, b, nullptr, false);
  ASSERT_EQ(e.status, 0);
  EXPECT_NEAR(e.value, expected, 1e-13 * std::fabs(expected));
}

TEST(Rows, GradientMatchesCentralDifferences) {
  CjsRows t({{1, 1, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 1, 1}}, {2, 1, 3, 1});
  const std::vector<double> b{0.3, -0.2};
  std::vector<double> grad(2);
  ASSERT_EQ(at(t.model, b, &grad, false).status, 0);
  for (int j = 0; j < 2; ++j) {
    std::vector<double> up = b, down = b;
    up[j] += 1e-6;
    down[j] -= 1e-6;
    const double numeric = (at(t.model, up, nullptr, false).value - at(t.model, down, nullptr, false).value) / 2e-6;
    EXPECT_NEAR(grad[j], numeric, 1e-6 * (1 + std::fabs(numeric)));
  }
}

// Many rows: several chunks of rows, the cells gathered on the threads.
TEST(Rows, ValueAndGradientAreTheSameBitsOnOneThreadAndOnThree) {
  std::vector<std::vector<int>> histories;
  std::vector<int> freqs;
  for (int r = 0; r < 1500; ++r) {
    std::vector<int> h(kOcc, 0);
    for (int t = 0; t < kOcc; ++t) h[t] = ((r * 7 + t * 3) % 5) < 2;
    h[r % kOcc] = 1;
    histories.push_back(h);
    freqs.push_back(1 + r % 3);
  }
  CjsRows t(histories, freqs);
  const std::vector<double> b{0.4, -0.1};
  std::vector<double> one(2), three(2);
  const Evaluation e1 = at(t.model, b, &one, true);
  t.model.pool.resize(3);
  const Evaluation e3 = at(t.model, b, &three, true);
  const Evaluation plain = at(t.model, b, nullptr, false);
  EXPECT_EQ(e1.value, e3.value);
  EXPECT_EQ(e1.value, plain.value);
  EXPECT_EQ(one, three);
}

}  // namespace
}  // namespace cohmix::model
