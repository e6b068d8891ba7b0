#pragma once

// What both benchmarks share around Google Benchmark: registration in
// microseconds with the fastest repetition as a statistic, and the table of
// ratios printed after the run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace cohmix::bench {

// Reports in microseconds and adds the statistic "min", the fastest
// repetition (--benchmark_repetitions); returns `b`.
benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b);

// After the usual console report, prints one line for every pair of
// benchmarks "<case>/<first>" and "<case>/<second>": both times, from the
// fastest of the repetitions when there are several (on a shared machine the
// minimum is the estimate least disturbed by other load), and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Ratio { FirstOverSecond, SecondOverFirst };
  // The ratio is printed with `decimals` decimals.
  RatioReporter(std::string first, std::string second, Ratio ratio, int decimals);
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::string first_, second_;
  Ratio ratio_;
  int decimals_;
  std::map<std::string, std::vector<double>> samples_;
};

// Google Benchmark's main with `reporter`, over the benchmarks registered so far.
int runBenchmarks(int argc, char** argv, RatioReporter& reporter);

}  // namespace cohmix::bench
