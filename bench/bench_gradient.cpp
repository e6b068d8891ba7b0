// Timing of the gradient beside the log-likelihood alone (cohmixLk) on the
// regimes of bench_cohmix.cpp: what one gradient costs in evaluations of the
// log-likelihood. Its logLik is checked against cohmixLk's before its timing
// counts. After the run, a table of gradient time / logLik time is printed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cohmix.h"
#include "gradient/gradient.h"
#include "study.h"

namespace {

using cohmix::bench::Data;
using cohmix::bench::ptr;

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
  cohmix::cohmixGradient(&d.n[0], ptr(d.freq[0]), &d.n[1], ptr(d.freq[1]), &d.n[2], ptr(d.freq[2]), &d.n[3],
                         ptr(d.freq[3]), &d.n[4], ptr(d.freq[4]), &d.nOcc, &d.nClass, ptr(d.entryOcc4),
                         ptr(d.hist[0]), ptr(d.hist[1]), ptr(d.hist[2]), ptr(d.hist[3]), ptr(d.hist[4]),
                         &d.popSize, d.entryProb.data(), d.classProb.data(), d.survival.data(), d.capture.data(),
                         out);
}

void benchLogLik(benchmark::State& state, const Data* d) {
  for (auto _ : state) benchmark::DoNotOptimize(cohmix::bench::runLik(cohmixLk, *d));
}

void benchGradient(benchmark::State& state, const Data* d) {
  Gradient g(*d);
  runGradient(*d, g);
  const double want = cohmix::bench::runLik(cohmixLk, *d);
  if (g.status != COHMIX_STATUS_DONE || !(std::fabs(g.logLik - want) <= 1e-12 * std::fabs(want))) {
    state.SkipWithError("gradient logLik differs from cohmixLk");
    return;
  }
  for (auto _ : state) {
    runGradient(*d, g);
    benchmark::DoNotOptimize(g.capture.data());
  }
}

// Prints gradient / logLik for every pair "<case>/logLik", "<case>/gradient",
// from the fastest repetition.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Iteration) samples_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        samples_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> best;
    for (const auto& [name, times] : samples_) best[name] = *std::min_element(times.begin(), times.end());
    std::printf("\n%-36s %14s %14s %8s\n", "case (fastest repetition, us)", "logLik", "gradient", "ratio");
    for (const auto& [name, gradientTime] : best) {
      const std::string suffix = "/gradient";
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const std::string base = name.substr(0, name.size() - suffix.size());
      const auto lik = best.find(base + "/logLik");
      if (lik == best.end()) continue;
      std::printf("%-36s %14.4g %14.4g %7.2fx\n", base.c_str(), lik->second, gradientTime, gradientTime / lik->second);
    }
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

int main(int argc, char** argv) {
  for (const cohmix::bench::Study& c : cohmix::bench::likelihoodStudies()) {
    benchmark::RegisterBenchmark((std::string(c.name) + "/logLik").c_str(), benchLogLik, &c.data)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((std::string(c.name) + "/gradient").c_str(), benchGradient, &c.data)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
