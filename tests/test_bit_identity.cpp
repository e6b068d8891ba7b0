// Seeded random sweep: every output of both routines against the
// straightforward evaluation, bit for bit. The library takes shortcuts (the
// survival prefix carried from one exit to the next, interleaved exact terms,
// and a bounded fast sum that falls back when it cannot decide the rounding);
// none of them may move a single bit. The sweep covers every kind and its
// participation rule, row counts 0, 1 and more, given-entry occasions in and
// out of range, 0 to 3 classes, 1 to 30 occasions, parameters with exact 0
// and 1, dyadic values whose sums can sit exactly on a rounding tie, values
// tiny enough to push products toward underflow, and a few values outside
// [0, 1], NaN and infinities.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cohmix.h"
#include "support/export_call.h"
#include "support/host_arrays.h"
#include "support/reference.h"
#include "support/splitmix.h"

namespace {

constexpr int kShards = 32;
constexpr int kLikCallsPerShard = 5000;
constexpr int kTableCallsPerShard = 1500;

using Rng = cohmix::testing::SplitMix;

// How the parameters of one call are drawn.
enum class Regime { Plain, ZerosAndOnes, Dyadic, Tiny, Hostile, kCount };

const char* regimeName(Regime r) {
  switch (r) {
    case Regime::Plain: return "plain";
    case Regime::ZerosAndOnes: return "zeros-and-ones";
    case Regime::Dyadic: return "dyadic";
    case Regime::Tiny: return "tiny";
    case Regime::Hostile: return "hostile";
    default: return "?";
  }
}

double drawProbability(Rng& rng, Regime regime) {
  switch (regime) {
    case Regime::Plain: return rng.unit();
    case Regime::ZerosAndOnes: {
      const int pick = rng.below(8);
      if (pick == 0) return 0.0;
      if (pick == 1) return 1.0;
      if (pick == 2) return std::nextafter(1.0, 0.0);
      if (pick == 3) return 0x1p-60;
      return rng.unit();
    }
    case Regime::Dyadic: return rng.below(9) / 8.0;
    case Regime::Tiny: {
      const int pick = rng.below(6);
      if (pick == 0) return std::ldexp(1.0 + rng.unit(), -900 - rng.below(170));  // down to subnormal doubles
      if (pick == 1) return std::ldexp(1.0 + rng.unit(), -300 - rng.below(400));
      if (pick == 2) return 1.0 - std::ldexp(rng.unit(), -40);
      return rng.unit();
    }
    case Regime::Hostile: {
      const int pick = rng.below(40);
      if (pick == 0) return std::numeric_limits<double>::quiet_NaN();
      if (pick == 1) return std::numeric_limits<double>::infinity();
      if (pick == 2) return -std::numeric_limits<double>::infinity();
      if (pick == 3) return -0.25 * rng.unit();
      if (pick == 4) return 1.0 + rng.unit();
      if (pick == 5) return -0.0;
      return rng.unit();
    }
    default: return 0.5;
  }
}

// A call with the regime its model was drawn from.
struct Call : cohmix::testing::HostArrays {
  Regime regime = Regime::Plain;
};

const int* ptr(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }
const double* ptr(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

int drawRowCount(Rng& rng) {
  const int pick = rng.below(10);
  if (pick < 2) return 0;
  if (pick < 4) return 1;
  if (pick < 6) return 2;
  return 3 + rng.below(6);
}

// A history row: captures with a per-row rate, now and then none at all,
// negative values (not captured) and values above 1 (captured).
std::vector<int> drawRow(Rng& rng, int nOcc) {
  std::vector<int> row(static_cast<std::size_t>(nOcc), 0);
  const int shape = rng.below(8);
  if (shape == 0) return row;  // never captured
  if (shape == 1) {            // one capture
    row[static_cast<std::size_t>(rng.below(nOcc))] = 1;
    return row;
  }
  const double rate = 0.1 + 0.8 * rng.unit();
  for (int t = 0; t < nOcc; ++t) {
    if (rng.chance(rate)) row[static_cast<std::size_t>(t)] = rng.chance(0.1) ? 2 + rng.below(7) : 1;
    else if (rng.chance(0.1)) row[static_cast<std::size_t>(t)] = -1 - rng.below(3);
  }
  return row;
}

int firstCapture(const std::vector<int>& row) {
  const int nOcc = static_cast<int>(row.size());
  int f = 0;
  while (f < nOcc - 1 && !(row[static_cast<std::size_t>(f)] > 0)) ++f;
  return f;
}

void drawModel(Rng& rng, Call& c) {
  const std::size_t occ = static_cast<std::size_t>(c.nOcc);
  const std::size_t classes = static_cast<std::size_t>(c.nClass);
  c.entryProb.resize(occ);
  for (double& p : c.entryProb) p = c.regime == Regime::Tiny ? rng.unit() : drawProbability(rng, c.regime);
  c.classProb.resize(classes);
  for (double& p : c.classProb) p = c.regime == Regime::Hostile && rng.chance(0.1) ? drawProbability(rng, c.regime) : rng.unit();
  c.survival.resize((occ - 1) * (occ - 1) * classes);
  for (double& s : c.survival) s = drawProbability(rng, c.regime);
  c.capture.resize(occ * occ * classes);
  for (double& p : c.capture) p = drawProbability(rng, c.regime);
  // Half the models are designs by occasion: no factor depends on the entry
  // occasion, which lets the fast sum fold all entries into one recursion.
  if (rng.chance(0.5)) {
    for (std::size_t k = 0; k < classes; ++k) {
      for (std::size_t t = 0; t + 1 < occ; ++t)
        for (std::size_t b = 1; b <= t; ++b)
          c.survival[b + (occ - 1) * t + (occ - 1) * (occ - 1) * k] = c.survival[(occ - 1) * t + (occ - 1) * (occ - 1) * k];
      for (std::size_t t = 0; t < occ; ++t)
        for (std::size_t b = 1; b <= t; ++b) c.capture[b + occ * t + occ * occ * k] = c.capture[occ * t + occ * occ * k];
    }
  }
}

Call drawLikCall(Rng& rng) {
  Call c;
  c.regime = static_cast<Regime>(rng.below(static_cast<int>(Regime::kCount)));
  c.nOcc = rng.chance(0.3) ? 1 + rng.below(5) : 1 + rng.below(30);
  c.nClass = rng.below(4);
  for (int g = 0; g < 5; ++g) {
    c.n[g] = drawRowCount(rng);
    c.hist[g].assign(static_cast<std::size_t>(c.n[g]) * static_cast<std::size_t>(c.nOcc), 0);
    for (int h = 0; h < c.n[g]; ++h) {
      const std::vector<int> row = drawRow(rng, c.nOcc);
      for (int t = 0; t < c.nOcc; ++t)
        c.hist[g][static_cast<std::size_t>(h) + static_cast<std::size_t>(c.n[g]) * static_cast<std::size_t>(t)] =
            row[static_cast<std::size_t>(t)];
      c.freq[g].push_back(rng.chance(0.1) ? 0 : 1 + rng.below(rng.chance(0.1) ? 200 : 5));
      if (g == 3) {
        const int f = firstCapture(row);
        const int pick = rng.below(10);
        c.entryOcc4.push_back(pick == 0 ? -1 - rng.below(2) : pick == 1 ? f + 1 + rng.below(2) : rng.below(f + 1));
      }
    }
  }
  drawModel(rng, c);
  std::int64_t seen = 0;
  for (int g : {0, 1, 2, 4})
    if (g == 0 || c.n[g] > 1)
      for (int m : c.freq[g]) seen += m;
  const int pick = rng.below(10);
  c.popSize = pick == 0 ? static_cast<double>(seen) : pick == 1 ? 0.5 * static_cast<double>(seen)
                                                                : static_cast<double>(seen) + 200.0 * rng.unit();
  return c;
}

Call drawTableCall(Rng& rng) {
  Call c;
  c.regime = static_cast<Regime>(rng.below(static_cast<int>(Regime::kCount)));
  c.nOcc = rng.chance(0.3) ? 1 + rng.below(5) : 1 + rng.below(30);
  c.nClass = 1;
  c.n[0] = rng.chance(0.1) ? rng.below(2) : 2 + rng.below(12);
  c.hist[0].assign(static_cast<std::size_t>(c.n[0]) * static_cast<std::size_t>(c.nOcc), 0);
  for (int h = 0; h < c.n[0]; ++h) {
    const std::vector<int> row = drawRow(rng, c.nOcc);
    for (int t = 0; t < c.nOcc; ++t)
      c.hist[0][static_cast<std::size_t>(h) + static_cast<std::size_t>(c.n[0]) * static_cast<std::size_t>(t)] =
          row[static_cast<std::size_t>(t)];
    c.freq[0].push_back(rng.chance(0.1) ? 0 : 1 + rng.below(20));
  }
  drawModel(rng, c);
  std::int64_t seen = 0;
  for (int m : c.freq[0]) seen += m;
  c.popSize = rng.chance(0.1) ? static_cast<double>(seen) : static_cast<double>(seen) + 100.0 * rng.unit();
  return c;
}

std::string describe(const Call& c, int shard, int index) {
  std::ostringstream out;
  out << "shard " << shard << " call " << index << ": regime " << regimeName(c.regime) << ", nOcc " << c.nOcc
      << ", nClass " << c.nClass << ", rows " << c.n[0] << "/" << c.n[1] << "/" << c.n[2] << "/" << c.n[3] << "/"
      << c.n[4] << ", popSize " << c.popSize;
  return out.str();
}

std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs one cohmixLk call through both evaluations; returns false on a
// mismatch after reporting it.
bool checkLik(const Call& c, const std::string& where) {
  double got = 12345.0, want = -54321.0;
  int gotStatus = -7, wantStatus = -8;
  const cohmix::CallDescription call = c.description();
  cohmix::testing::exportLk(call, &got, &gotStatus);
  cohmix::reference::cohmixLk(call, &want, &wantStatus);
  bool ok = true;
  if (!sameBits(got, want)) {
    ADD_FAILURE() << where << "\n  logLik library " << hex(got) << " reference " << hex(want);
    ok = false;
  }
  if (gotStatus != wantStatus) {
    ADD_FAILURE() << where << "\n  status library " << gotStatus << " reference " << wantStatus;
    ok = false;
  }
  return ok;
}

bool checkTable(const Call& c, const std::string& where) {
  const std::size_t cells = static_cast<std::size_t>(c.nOcc) * static_cast<std::size_t>(c.nOcc);
  const std::size_t rows = static_cast<std::size_t>(c.n[0]);
  // Distinct fill values: an output that one side leaves untouched shows up.
  std::vector<double> gotTable(cells, -1.0), wantTable(cells, -2.0);
  std::vector<double> gotProb(rows + 1, -1.0), wantProb(rows + 1, -2.0);
  double gotUnseen = -1.0, wantUnseen = -2.0, gotSpare = 5.0, wantSpare = 6.0;
  cohmix::reference::psibd(&c.n[0], ptr(c.freq[0]), &c.nOcc, ptr(c.hist[0]), &c.popSize, ptr(c.entryProb),
                           ptr(c.survival), ptr(c.capture), wantTable.data(), wantProb.data(), &wantUnseen,
                           &wantSpare);
  psibd(&c.n[0], ptr(c.freq[0]), &c.nOcc, ptr(c.hist[0]), &c.popSize, ptr(c.entryProb), ptr(c.survival),
        ptr(c.capture), gotTable.data(), gotProb.data(), &gotUnseen, &gotSpare);
  bool ok = true;
  auto compare = [&](double got, double want, const std::string& what) {
    if (sameBits(got, want)) return;
    ADD_FAILURE() << where << "\n  " << what << " library " << hex(got) << " reference " << hex(want);
    ok = false;
  };
  compare(gotUnseen, wantUnseen, "unseenProb");
  compare(gotSpare, wantSpare, "spareOut");
  for (std::size_t h = 0; h < rows && ok; ++h) compare(gotProb[h], wantProb[h], "histProb[" + std::to_string(h) + "]");
  const std::size_t occ = static_cast<std::size_t>(c.nOcc);
  for (std::size_t cell = 0; cell < cells && ok; ++cell)
    compare(gotTable[cell], wantTable[cell],
            "entryExit(b=" + std::to_string(cell % occ) + ", d=" + std::to_string(cell / occ) + ")");
  // The slot past the last row is outside histProb: neither side may write it.
  if (!sameBits(gotProb[rows], -1.0)) {
    ADD_FAILURE() << where << "\n  histProb written past its last row";
    ok = false;
  }
  return ok;
}

class BitIdentitySweep : public ::testing::TestWithParam<int> {};

TEST_P(BitIdentitySweep, LogLikMatchesStraightforwardEvaluation) {
  const int shard = GetParam();
  Rng rng{0x636f686d69784c6bULL + static_cast<std::uint64_t>(shard) * 0x100000001b3ULL};
  int failures = 0;
  for (int i = 0; i < kLikCallsPerShard && failures < 5; ++i) {
    const Call c = drawLikCall(rng);
    if (!checkLik(c, describe(c, shard, i))) ++failures;
  }
}

TEST_P(BitIdentitySweep, EntryExitTableMatchesStraightforwardEvaluation) {
  const int shard = GetParam();
  Rng rng{0x7073696264ULL + static_cast<std::uint64_t>(shard) * 0x100000001b3ULL};
  int failures = 0;
  for (int i = 0; i < kTableCallsPerShard && failures < 5; ++i) {
    const Call c = drawTableCall(rng);
    if (!checkTable(c, describe(c, shard, i))) ++failures;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, BitIdentitySweep, ::testing::Range(0, kShards));

#if defined(__x86_64__) || defined(__i386__)
// A host may leave the x87 unit in another rounding mode or precision. The
// shortcuts of the library assume rounding to nearest with the full 64-bit
// significand; under anything else they must stand aside, and the results
// must still be those of the straightforward evaluation in that mode.
struct ArithmeticMode {
  const char* name;
  int rounding;       // FE_* rounding mode
  bool doubleWidth;   // x87 precision control set to a 53-bit significand
};

class ModeGuard {
 public:
  explicit ModeGuard(const ArithmeticMode& mode) : rounding_(std::fegetround()) {
    __asm__ volatile("fnstcw %0" : "=m"(control_));
    std::fesetround(mode.rounding);
    if (mode.doubleWidth) {
      // Read again: fesetround has just set the rounding bits of the word.
      unsigned short now = 0;
      __asm__ volatile("fnstcw %0" : "=m"(now));
      const unsigned short narrow = static_cast<unsigned short>((now & ~0x300u) | 0x200u);
      __asm__ volatile("fldcw %0" : : "m"(narrow));
    }
  }
  ~ModeGuard() {
    __asm__ volatile("fldcw %0" : : "m"(control_));
    std::fesetround(rounding_);
  }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

 private:
  int rounding_;
  unsigned short control_ = 0;
};

TEST(BitIdentityUnderHostArithmetic, OtherRoundingModesAndPrecisionsGiveTheStraightforwardBits) {
  const ArithmeticMode modes[] = {{"upward", FE_UPWARD, false},
                                  {"downward", FE_DOWNWARD, false},
                                  {"toward zero", FE_TOWARDZERO, false},
                                  {"nearest, 53-bit significand", FE_TONEAREST, true}};
  for (const ArithmeticMode& mode : modes) {
    Rng rng{0x6d6f6465ULL};
    int failures = 0;
    for (int i = 0; i < 300 && failures < 3; ++i) {
      const Call lik = drawLikCall(rng);
      const Call table = drawTableCall(rng);
      bool ok = true;
      {
        const ModeGuard guard(mode);
        ok = checkLik(lik, std::string(mode.name) + ": " + describe(lik, -1, i)) &&
             checkTable(table, std::string(mode.name) + ": " + describe(table, -1, i));
      }
      if (!ok) ++failures;
    }
  }
}
#endif

}  // namespace
