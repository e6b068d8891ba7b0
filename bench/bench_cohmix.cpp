// Timing of both routines against the straightforward evaluation, in the
// regimes an analysis meets: a dipper-sized study (7 occasions, ~50 rows, one
// class), a medium one (13 occasions, 1,000 rows, 2 classes), a large one
// (30 occasions, 5,000 rows, 3 classes), a medium call with all five history
// kinds, and the entry-exit table at medium size. Histories are simulated
// from the model itself with a fixed seed before anything is timed. Every
// library result is checked against the reference bit for bit before its
// timing counts, and each library benchmark reports the share of
// probabilities that the entry-free recursion left to the per-entry
// enclosure (enclosure_share) and the share neither could decide, evaluated
// term by term (fallback_share).
// After the run, a table of reference time / library time is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cohmix.h"
#include "common/fast_path_stats.h"
#include "loglik/cohmix_lk.h"
#include "support/reference.h"
#include "support/export_call.h"
#include "ratio_table.h"
#include "study.h"

namespace {

using cohmix::bench::Data;
using cohmix::bench::LikFn;
using cohmix::bench::ptr;
using cohmix::bench::runLik;
using cohmix::bench::simulate;
using cohmix::bench::timed;

cohmix::FastPathStats countFastPath(const Data& d) {
  cohmix::FastPathStats stats;
  double logLik = 0.0;
  int status = -1;
  cohmix::bench::callOnStudy(cohmix::cohmixLkCounted, d, &logLik, &status, &stats);
  return stats;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void benchLik(benchmark::State& state, const Data* d, bool library) {
  const double want = runLik(cohmix::reference::cohmixLk, *d);
  const double got = runLik(cohmix::testing::exportLk, *d);
  if (!sameBits(got, want)) {
    state.SkipWithError("library and reference logLik differ");
    return;
  }
  LikFn fn = library ? static_cast<LikFn>(cohmix::testing::exportLk) : static_cast<LikFn>(cohmix::reference::cohmixLk);
  for (auto _ : state) benchmark::DoNotOptimize(runLik(fn, *d));
  if (library) {
    const cohmix::FastPathStats stats = countFastPath(*d);
    const double total = static_cast<double>(stats.byRecursion + stats.byEnclosure + stats.fallback);
    state.counters["probabilities"] = total;
    state.counters["enclosure_share"] = total > 0 ? static_cast<double>(stats.byEnclosure) / total : 0.0;
    state.counters["fallback_share"] = total > 0 ? static_cast<double>(stats.fallback) / total : 0.0;
  }
  state.counters["rows"] = d->n[0] + d->n[1] + d->n[2] + d->n[3] + d->n[4];
}

struct TableOut {
  std::vector<double> entryExit, histProb;
  double unseenProb = 0, spareOut = 0;
};

using TableFn = void (*)(const int*, const int*, const int*, const int*, const double*, const double*,
                         const double*, const double*, double*, double*, double*, double*);

void runTable(TableFn fn, const Data& d, TableOut& out) {
  fn(&d.n[0], ptr(d.freq[0]), &d.nOcc, ptr(d.hist[0]), &d.popSize, d.entryProb.data(), d.survival.data(),
     d.capture.data(), out.entryExit.data(), out.histProb.data(), &out.unseenProb, &out.spareOut);
}

void benchTable(benchmark::State& state, const Data* d, bool library) {
  const std::size_t cells = static_cast<std::size_t>(d->nOcc) * static_cast<std::size_t>(d->nOcc);
  TableOut want{std::vector<double>(cells), std::vector<double>(static_cast<std::size_t>(d->n[0]))};
  TableOut got = want;
  runTable(cohmix::reference::psibd, *d, want);
  runTable(psibd, *d, got);
  bool same = sameBits(got.unseenProb, want.unseenProb);
  for (std::size_t i = 0; i < cells; ++i) same = same && sameBits(got.entryExit[i], want.entryExit[i]);
  for (std::size_t i = 0; i < got.histProb.size(); ++i) same = same && sameBits(got.histProb[i], want.histProb[i]);
  if (!same) {
    state.SkipWithError("library and reference psibd outputs differ");
    return;
  }
  TableFn fn = library ? static_cast<TableFn>(psibd) : static_cast<TableFn>(cohmix::reference::psibd);
  for (auto _ : state) {
    runTable(fn, *d, got);
    benchmark::DoNotOptimize(got.entryExit.data());
  }
  state.counters["rows"] = d->n[0];
}

}  // namespace

int main(int argc, char** argv) {
  static const Data table = simulate(0x7ab1e, 13, 1000, 1, {1, 0, 0, 0, 0});
  for (const cohmix::bench::Study& c : cohmix::bench::likelihoodStudies()) {
    for (bool library : {false, true})
      timed(benchmark::RegisterBenchmark(
          (std::string("cohmixLk/") + c.name + (library ? "/library" : "/reference")).c_str(), benchLik, &c.data,
          library));
  }
  for (bool library : {false, true})
    timed(benchmark::RegisterBenchmark(
        (std::string("psibd/medium_13x1000") + (library ? "/library" : "/reference")).c_str(), benchTable, &table,
        library));

  // Reference time / library time per case.
  using Ratio = cohmix::bench::RatioReporter::Ratio;
  cohmix::bench::RatioReporter reporter("reference", "library", Ratio::FirstOverSecond, 1);
  return cohmix::bench::runBenchmarks(argc, argv, reporter);
}
