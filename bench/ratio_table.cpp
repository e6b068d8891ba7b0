/*
 * Collects the times Google Benchmark reports and turns them into a table of paired ratios.
 * ReportRuns files times in samples_ by function name while the console output goes on as usual;
 * Finalize, after the last run, reduces each list to its minimum and pairs names by suffix.
 */
#include "ratio_table.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace cohmix::bench {

namespace {

// `times` must not be empty; in samples_ a key only appears together with its first time.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

bool endsWith(const std::string& name, const std::string& suffix) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter name.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b) {
  return b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
}

RatioReporter::RatioReporter(std::string first, std::string second, Ratio ratio, int decimals)
    : first_(std::move(first)), second_(std::move(second)), ratio_(ratio), decimals_(decimals) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    // function_name carries no repetition suffix, so all repetitions of a benchmark share one key.
    if (r.run_type == Run::RT_Iteration) samples_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    // With --benchmark_display_aggregates_only only the statistics arrive.
    if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
      samples_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
  }
  ConsoleReporter::ReportRuns(runs);
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::map<std::string, double> best;
  for (const auto& [name, times] : samples_) best[name] = fastest(times);
  std::printf("\n%-36s %14s %14s %8s\n", "case (fastest repetition, us)", first_.c_str(), second_.c_str(), "ratio");
  const std::string suffix = "/" + second_;
  for (const auto& [name, secondTime] : best) {
    if (!endsWith(name, suffix)) continue;
    // "psibd/medium_13x1000/library" gives the base "psibd/medium_13x1000", whose partner ends in
    // "/reference"; a case without a partner gets no row.
    const std::string base = name.substr(0, name.size() - suffix.size());
    const auto first = best.find(base + "/" + first_);
    if (first == best.end()) continue;
    // With first 30 and second 10, FirstOverSecond gives 3, SecondOverFirst 0.33.
    const double ratio = ratio_ == Ratio::FirstOverSecond ? first->second / secondTime : secondTime / first->second;
    std::printf("%-36s %14.4g %14.4g %7.*fx\n", base.c_str(), first->second, secondTime, decimals_, ratio);
  }
}

int runBenchmarks(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace cohmix::bench
