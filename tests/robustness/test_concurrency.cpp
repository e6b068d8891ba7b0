// Both routines (and the gradient and posterior of the fitting code) called
// from many threads at once: some threads read the very same input arrays,
// others each their own, and every thread writes only its own outputs. Every result must equal, bit for bit, the one computed before
// on a single thread. Built and run under the thread sanitizer as well, which
// reports any data race between the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cohmix.h"
#include "robustness/marshalled.h"

namespace cohmix {
namespace {

using testing::LikCall;
using testing::MarshalledLik;
using testing::MarshalledTable;
using testing::Model;
using testing::sameBits;
using testing::TableCall;

// Runs `rounds` rounds of round(id, r) on each of as many threads as the
// machine has (4 to 16), all let go at once so that their calls overlap,
// and expects each thread to count no mismatch (round returns the
// mismatches of one round).
template <typename Round>
void expectNoMismatchOnThreads(int rounds, Round round) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  std::atomic<bool> go{false};
  std::vector<int> mismatches(threads, 0);
  std::vector<std::thread> pool;
  for (unsigned id = 0; id < threads; ++id)
    pool.emplace_back([&, id] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r) mismatches[id] += round(id, r);
    });
  go.store(true, std::memory_order_release);
  for (std::thread& t : pool) t.join();

  for (unsigned id = 0; id < threads; ++id) EXPECT_EQ(mismatches[id], 0) << "thread " << id;
}

// By occasion: survival and capture depend on (t, k) only, the same for every
// entry occasion, as the sums' fastest route requires.
Model randomModel(std::mt19937& rng, int nOcc, int nClass, bool byOccasion) {
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  Model m;
  m.nOcc = nOcc;
  m.nClass = nClass;
  double total = 0.0;
  // emplace_back returns the new element, so the total grows as the values are drawn; the next
  // loop divides by it to make the entry probabilities sum to 1.
  for (int b = 0; b < nOcc; ++b) total += m.entryProb.emplace_back(unit(rng));
  for (double& p : m.entryProb) p /= total;
  m.classProb.assign(static_cast<std::size_t>(nClass), 1.0 / nClass);
  // Survival covers the nOcc - 1 intervals between occasions, so with one occasion this array is
  // empty and the fill below draws nothing for it.
  m.survival.resize(static_cast<std::size_t>((nOcc - 1) * (nOcc - 1) * nClass));
  m.capture.resize(static_cast<std::size_t>(nOcc * nOcc * nClass));
  for (double& s : m.survival) s = unit(rng);
  for (double& c : m.capture) c = unit(rng);
  // Copies the values of entry occasion 0 over those of every later entry b, which leaves
  // parameters that vary with t and k only. All cells were drawn beforehand, so the flag does not
  // change how many numbers the generator uses up.
  if (byOccasion)
    for (int k = 0; k < nClass; ++k)
      for (int t = 0; t < nOcc; ++t)
        for (int b = 1; b < nOcc; ++b) {
          // Survival has one entry and one occasion fewer than capture: with nOcc = 5, b and t
          // stop at 3 here but reach 4 for capture. Without the guard the last row and column
          // would index outside the array.
          if (t + 1 < nOcc && b + 1 < nOcc) m.S(b, t, k) = m.S(0, t, k);
          m.C(b, t, k) = m.C(0, t, k);
        }
  return m;
}

// Each occasion is a capture with probability 0.35, independently of the others, so a row without
// any capture can occur and callers must cope with it.
std::string randomHistory(std::mt19937& rng, int nOcc) {
  std::bernoulli_distribution caught(0.35);
  std::string row(static_cast<std::size_t>(nOcc), '0');
  for (char& ch : row) ch = caught(rng) ? '1' : '0';
  return row;
}

// Every kind populated (two rows or more), so every kernel runs.
LikCall randomLikCall(std::mt19937& rng, int nOcc, int nClass, bool byOccasion) {
  LikCall call;
  call.model = randomModel(rng, nOcc, nClass, byOccasion);
  // Frequencies start at 0, so rows that stand for no animal are covered too.
  std::uniform_int_distribution<int> freq(0, 6), rows(2, 6);
  int seen = 0;
  for (int g = 1; g <= 5; ++g)
    for (int h = 0, n = rows(rng); h < n; ++h) {
      const std::string row = randomHistory(rng, nOcc);
      // find gives npos for a row without captures, and the minimum turns that into the last
      // occasion: "0010" gives 2, "0000" gives 3.
      const int first = static_cast<int>(std::min(row.find('1'), row.size() - 1));
      const int f = freq(rng);
      seen += f;
      // An entry occasion from 0 to the first capture is valid for a group 4 row; a later one
      // would make logLik NaN. This is the only draw in the statement, so the order in which
      // arguments are evaluated cannot alter the random sequence.
      call.add(g, row, f, std::uniform_int_distribution<int>(0, first)(rng));
    }
  // Above the sum of all frequencies, so some animals always remain unseen, and fractional, so
  // popSize is not a whole number.
  call.popSize = seen + 25.5;
  return call;
}

TableCall randomTableCall(std::mt19937& rng, int nOcc, int nHist, bool byOccasion) {
  TableCall call;
  // psibd takes no class count, so the model has a single class.
  call.model = randomModel(rng, nOcc, 1, byOccasion);
  int seen = 0;
  for (int h = 0; h < nHist; ++h) {
    // Drawn before the history in a statement of its own, which fixes the order of the draws.
    // Unlike the likelihood calls, every row here has a frequency of at least 1.
    const int f = std::uniform_int_distribution<int>(1, 5)(rng);
    seen += f;
    call.add(randomHistory(rng, nOcc), f);
  }
  call.popSize = seen + 40.0;
  return call;
}

struct LikOut {
  double logLik;
  int status;
};

// Both results must come from the same case: the loops run over the sizes of a and do not compare
// them with those of b.
bool sameTable(const MarshalledTable::Out& a, const MarshalledTable::Out& b) {
  if (!sameBits(a.unseenProb, b.unseenProb) || !sameBits(a.spareOut, b.spareOut)) return false;
  for (std::size_t i = 0; i < a.entryExit.size(); ++i)
    if (!sameBits(a.entryExit[i], b.entryExit[i])) return false;
  for (std::size_t i = 0; i < a.histProb.size(); ++i)
    if (!sameBits(a.histProb[i], b.histProb[i])) return false;
  return true;
}

TEST(Concurrency, ManyThreadsGiveTheSingleThreadBits) {
  std::mt19937 rng(20261218);
  std::vector<MarshalledLik> liks;
  std::vector<MarshalledTable> tables;
  // {nOcc, nClass, by occasion}
  const int shapes[][3] = {{1, 1, 0}, {2, 3, 0}, {5, 2, 1}, {7, 1, 0}, {9, 3, 1}, {12, 2, 0}, {12, 2, 1}};
  for (const auto& s : shapes) {
    liks.emplace_back(randomLikCall(rng, s[0], s[1], s[2]));
    tables.emplace_back(randomTableCall(rng, s[0], 4 * s[1] + 3, s[2]));
  }

  // The results of one thread, one call at a time.
  std::vector<LikOut> likRef;
  std::vector<MarshalledTable::Out> tableRef;
  for (const MarshalledLik& c : liks) {
    LikOut out{0.0, -1};
    c.run(&out.logLik, &out.status);
    ASSERT_EQ(out.status, COHMIX_STATUS_DONE);
    likRef.push_back(out);
  }
  for (const MarshalledTable& c : tables) tableRef.push_back(c.run());

  constexpr int kRounds = 200;
  const std::size_t cases = liks.size();
  expectNoMismatchOnThreads(kRounds, [&](unsigned id, int round) {
    int mismatches = 0;
    // A case of its own (threads spread over all cases), then the case that
    // every thread reads at the same time.
    for (const std::size_t i : {(id + static_cast<std::size_t>(round)) % cases, cases - 1}) {
      LikOut out{static_cast<double>(id), -1};
      liks[i].run(&out.logLik, &out.status);
      if (!sameBits(out.logLik, likRef[i].logLik) || out.status != likRef[i].status) ++mismatches;
      if (!sameTable(tables[i].run(), tableRef[i])) ++mismatches;
    }
    return mismatches;
  });
}

// The gradient and the posterior of one call, every output of its own.
struct FittingOut {
  double logLik = 0.0, popSize = 0.0;
  int status = -1, posteriorStatus = -1;
  std::vector<double> entryProb, classProb, survival, capture;
  std::vector<double> rowClass, entry, exit, unseenClass, unseenEntry, unseenExit, entryExit;

  explicit FittingOut(const MarshalledLik& c) {
    // Needs at least one occasion: occ is unsigned, so occ - 1 would wrap around at 0.
    const std::size_t occ = static_cast<std::size_t>(c.nOcc), classes = static_cast<std::size_t>(c.nClass);
    // Counts only the rows the posterior reports, leaving out groups 2 to 5 with fewer than two.
    // The counts must not be negative, as the -1 returned for them would become a huge size here.
    const std::size_t rows = static_cast<std::size_t>(
        posteriorRowCount(c.n[0], c.n[1], c.n[2], c.n[3], c.n[4]));
    entryProb.assign(occ, -1.0);
    classProb.assign(classes, -1.0);
    survival.assign((occ - 1) * (occ - 1) * classes, -1.0);
    capture.assign(occ * occ * classes, -1.0);
    rowClass.assign(rows * classes, -1.0);
    entry.assign(rows * occ, -1.0);
    exit.assign(rows * occ, -1.0);
    unseenClass.assign(classes, -1.0);
    unseenEntry.assign(occ, -1.0);
    unseenExit.assign(occ, -1.0);
    entryExit.assign(occ * occ, -1.0);
    // The initializers are positional and must follow the member order of the struct. Every vector
    // has its full size by now, so the pointers stay valid during the call.
    c.gradient(GradientOut{&logLik, &status, &popSize, entryProb.data(), classProb.data(), survival.data(),
                           capture.data()});
    c.posterior(PosteriorOut{rowClass.data(), entry.data(), exit.data(), unseenClass.data(), unseenEntry.data(),
                             unseenExit.data(), entryExit.data(), &posteriorStatus});
  }
};

// Compares sizes first, so the loop cannot run past the end of b.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i])) return false;
  return true;
}

bool sameFitting(const FittingOut& a, const FittingOut& b) {
  return sameBits(a.logLik, b.logLik) && sameBits(a.popSize, b.popSize) && a.status == b.status &&
         a.posteriorStatus == b.posteriorStatus && sameValues(a.entryProb, b.entryProb) &&
         sameValues(a.classProb, b.classProb) && sameValues(a.survival, b.survival) &&
         sameValues(a.capture, b.capture) && sameValues(a.rowClass, b.rowClass) && sameValues(a.entry, b.entry) &&
         sameValues(a.exit, b.exit) && sameValues(a.unseenClass, b.unseenClass) &&
         sameValues(a.unseenEntry, b.unseenEntry) && sameValues(a.unseenExit, b.unseenExit) &&
         sameValues(a.entryExit, b.entryExit);
}

TEST(Concurrency, GradientAndPosteriorFromManyThreads) {
  std::mt19937 rng(20261219);
  std::vector<MarshalledLik> calls;
  const int shapes[][3] = {{1, 1, 0}, {4, 2, 0}, {6, 3, 1}, {9, 2, 1}};
  for (const auto& s : shapes) calls.emplace_back(randomLikCall(rng, s[0], s[1], s[2]));
  std::vector<FittingOut> ref;
  for (const MarshalledLik& c : calls) {
    ref.emplace_back(c);
    ASSERT_EQ(ref.back().status, COHMIX_STATUS_DONE);
    ASSERT_EQ(ref.back().posteriorStatus, COHMIX_STATUS_DONE);
  }

  constexpr int kRounds = 50;
  expectNoMismatchOnThreads(kRounds, [&](unsigned id, int round) {
    const std::size_t i = (id + static_cast<std::size_t>(round)) % calls.size();
    return sameFitting(FittingOut(calls[i]), ref[i]) ? 0 : 1;
  });
}

}  // namespace
}  // namespace cohmix
