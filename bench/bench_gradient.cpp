// Timing of the gradient beside the log-likelihood alone (cohmixLk) on the
// regimes of bench_cohmix.cpp: what one gradient costs in evaluations of the
// log-likelihood. Its logLik is checked against cohmixLk's before its timing
// counts. After the run, a table of gradient time / logLik time is printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "cohmix.h"
#include "gradient/gradient.h"
#include "support/export_call.h"
#include "ratio_table.h"
#include "study.h"

namespace {

using cohmix::bench::Data;
using cohmix::bench::timed;

struct Gradient {
  double logLik = 0.0, popSize = 0.0;
  int status = -1;
  std::vector<double> entryProb, classProb, survival, capture;
  explicit Gradient(const Data& d)
      : entryProb(d.entryProb.size()), classProb(d.classProb.size()), survival(d.survival.size()),
        capture(d.capture.size()) {}
};

void runGradient(const Data& d, Gradient& g) {
  const cohmix::GradientOut out{&g.logLik,           &g.status,           &g.popSize,       g.entryProb.data(),
                                g.classProb.data(), g.survival.data(), g.capture.data()};
  cohmix::bench::callOnStudy(cohmix::cohmixGradient, d, out, cohmix::GradientRoute::Auto);
}

void benchLogLik(benchmark::State& state, const Data* d) {
  for (auto _ : state) benchmark::DoNotOptimize(cohmix::bench::runLik(cohmix::testing::exportLk, *d));
}

void benchGradient(benchmark::State& state, const Data* d) {
  Gradient g(*d);
  runGradient(*d, g);
  const double want = cohmix::bench::runLik(cohmix::testing::exportLk, *d);
  if (g.status != COHMIX_STATUS_DONE || !(std::fabs(g.logLik - want) <= 1e-12 * std::fabs(want))) {
    state.SkipWithError("gradient logLik differs from cohmixLk");
    return;
  }
  for (auto _ : state) {
    runGradient(*d, g);
    benchmark::DoNotOptimize(g.capture.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const cohmix::bench::Study& c : cohmix::bench::likelihoodStudies()) {
    timed(benchmark::RegisterBenchmark((std::string(c.name) + "/logLik").c_str(), benchLogLik, &c.data));
    timed(benchmark::RegisterBenchmark((std::string(c.name) + "/gradient").c_str(), benchGradient, &c.data));
  }
  // Gradient time / logLik time per case.
  using Ratio = cohmix::bench::RatioReporter::Ratio;
  cohmix::bench::RatioReporter reporter("logLik", "gradient", Ratio::SecondOverFirst, 2);
  return cohmix::bench::runBenchmarks(argc, argv, reporter);
}
