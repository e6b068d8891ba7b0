// The gradient call against a floor: what a value and gradient of an
// ordinary-history study cost when every history walks only its own span.
// The floor is written here on its own, long double throughout: the
// arrival at each first capture and the sums over exits after each last
// capture formed once per call, each history's factors from its first to
// its last capture, and two reverse passes that carry the histories'
// weights on those shared sums back to the factors (designs in which no
// factor depends on the entry occasion, one class). Timed beside it, on
// studies of 20, 100 and 1000 occasions simulated up front: the library's
// gradient kernel (cohmixGradient, what the fit's optimiser follows where a
// cell depends on the entry occasion), and the span route
// (gradient/span_paths.h: the same value as the kernel to the bit, the
// gradient in an order of its own; the fit's value and gradient wherever no
// cell depends on the entry occasion). Each reports
// ns_per_history_occasion; after the run, a table of each against the floor. The log-likelihoods are checked to
// agree before any timing counts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "common/history_scan.h"
#include "gradient/gradient.h"
#include "gradient/span_paths.h"
#include "ratio_table.h"
#include "study.h"

namespace {

using cohmix::bench::Data;
using cohmix::bench::timed;
using Ext = long double;

// One study's histories scanned once, as a model holds them.
struct Scanned {
  int nOcc = 0;
  std::vector<int> values;  // rows x nOcc, row-major
  std::vector<int> first, last, freq;
  std::vector<cohmix::SpanRow> rows;
};

Scanned scan(const Data& d) {
  Scanned s;
  s.nOcc = d.nOcc;
  const int n = d.n[0];
  const std::size_t occ = static_cast<std::size_t>(d.nOcc);
  s.values.resize(static_cast<std::size_t>(n) * occ);
  for (int r = 0; r < n; ++r) {
    int* v = s.values.data() + static_cast<std::size_t>(r) * occ;
    for (std::size_t t = 0; t < occ; ++t) v[t] = d.hist[0][static_cast<std::size_t>(r) + static_cast<std::size_t>(n) * t];
    const cohmix::CaptureSpan span = cohmix::scanHistory(v, d.nOcc);
    s.first.push_back(span.firstCap);
    s.last.push_back(span.lastCap);
    s.freq.push_back(d.freq[0][r]);
    s.rows.push_back(cohmix::SpanRow{1, v, span.firstCap, span.lastCap, 0, d.freq[0][r]});
  }
  return s;
}

// The floor's working arrays and its derivatives by occasion.
struct FloorWork {
  explicit FloorWork(int n)
      : S(n), C(n), a(n), U(n), back(n), onA(n), onU(n), dS(n), dC(n), dEntry(n) {}
  std::vector<Ext> S, C, a, U, back, onA, onU;
  std::vector<double> dS, dC, dEntry;
  double dN = 0.0;
};

// logL of the ordinary histories with its derivatives with respect to
// S(t), C(t), the entry probabilities and N, one class of weight 1.
double floorCall(const Data& d, const Scanned& s, FloorWork& w) {
  const int n = d.nOcc;
  const std::size_t occ = static_cast<std::size_t>(n);
  for (int t = 0; t < n; ++t) {
    w.S[t] = t < n - 1 ? d.survival[(occ - 1) * static_cast<std::size_t>(t)] : 0;
    w.C[t] = d.capture[occ * static_cast<std::size_t>(t)];
    w.onA[t] = w.onU[t] = 0;
    w.dS[t] = w.dC[t] = w.dEntry[t] = 0.0;
  }
  auto c = [&](int t, int v) { return v > 0 ? w.C[t] : 1 - w.C[t]; };
  for (int p = 0; p < n; ++p) w.a[p] = (p > 0 ? w.a[p - 1] * (1 - w.C[p - 1]) * w.S[p - 1] : Ext(0)) + d.entryProb[p];
  w.U[n - 1] = 1;
  for (int t = n - 2; t >= 0; --t) w.U[t] = (1 - w.S[t]) + w.S[t] * (1 - w.C[t + 1]) * w.U[t + 1];
  Ext logL = 0, seen = 0;
  for (std::size_t r = 0; r < s.rows.size(); ++r) {
    const int* v = s.values.data() + r * occ;
    const int f = s.first[r], l = s.last[r];
    const Ext m = s.freq[r];
    w.back[l] = w.U[l];
    for (int t = l - 1; t >= f; --t) w.back[t] = w.S[t] * c(t + 1, v[t + 1]) * w.back[t + 1];
    const Ext P = w.a[f] * c(f, v[f]) * w.back[f];
    logL += m * std::log(P) - std::lgamma(m + 1);
    seen += m;
    const Ext coef = m / P;
    w.onA[f] += coef * c(f, v[f]) * w.back[f];
    w.dC[f] += static_cast<double>((v[f] > 0 ? 1 : -1) * coef * w.a[f] * w.back[f]);
    Ext mass = coef * w.a[f] * c(f, v[f]);
    for (int t = f; t < l; ++t) {
      const Ext ct = c(t + 1, v[t + 1]);
      w.dS[t] += static_cast<double>(mass * ct * w.back[t + 1]);
      w.dC[t + 1] += static_cast<double>((v[t + 1] > 0 ? 1 : -1) * mass * w.S[t] * w.back[t + 1]);
      mass *= w.S[t] * ct;
    }
    w.onU[l] += mass;
  }
  Ext P0 = 0;
  for (int b = 0; b < n; ++b) P0 += Ext(d.entryProb[b]) * (1 - w.C[b]) * w.U[b];
  const Ext N = d.popSize, coef0 = (N - seen) / P0;
  logL += std::lgamma(N + 1) - std::lgamma(N - seen + 1) + (N - seen) * std::log(P0);
  for (int b = 0; b < n; ++b) {
    w.dEntry[b] += static_cast<double>(coef0 * (1 - w.C[b]) * w.U[b]);
    w.dC[b] -= static_cast<double>(coef0 * d.entryProb[b] * w.U[b]);
    w.onU[b] += coef0 * d.entryProb[b] * (1 - w.C[b]);
  }
  Ext carry = 0;
  for (int p = n - 1; p >= 0; --p) {
    carry = w.onA[p] + (p < n - 1 ? carry * (1 - w.C[p]) * w.S[p] : Ext(0));
    w.dEntry[p] += static_cast<double>(carry);
    if (p > 0) {
      w.dC[p - 1] -= static_cast<double>(carry * w.a[p - 1] * w.S[p - 1]);
      w.dS[p - 1] += static_cast<double>(carry * w.a[p - 1] * (1 - w.C[p - 1]));
    }
  }
  carry = 0;
  for (int t = 0; t < n - 1; ++t) {
    carry = w.onU[t] + (t > 0 ? carry * w.S[t - 1] * (1 - w.C[t]) : Ext(0));
    w.dS[t] += static_cast<double>(carry * ((1 - w.C[t + 1]) * w.U[t + 1] - 1));
    w.dC[t + 1] -= static_cast<double>(carry * w.S[t] * w.U[t + 1]);
  }
  w.dN = static_cast<double>(std::log(P0));
  return static_cast<double>(logL);
}

struct Kernel {
  double logLik = 0.0, popSize = 0.0;
  int status = -1;
  std::vector<double> entryProb, classProb, survival, capture;
  explicit Kernel(const Data& d)
      : entryProb(d.entryProb.size()), classProb(d.classProb.size()), survival(d.survival.size()),
        capture(d.capture.size()) {}
  double run(const Data& d) {
    const cohmix::GradientOut out{&logLik, &status, &popSize, entryProb.data(), classProb.data(), survival.data(),
                                  capture.data()};
    cohmix::cohmixGradient(d.description(), out);
    return logLik;
  }
};

// The span route of the library on the scanned rows, as the fit's model
// takes it (model/span_evaluate.cpp) on one block: factors, shared sums,
// each row's passes, the log-likelihood from the rows' P(h) and the
// derivatives by occasion.
struct Span {
  std::vector<double> surv, dEntry, dClass, sumsDoubles, logFactorials;
  std::vector<cohmix::Extended> factors, shared, sumsExtended, back, probability;
  std::int64_t seen = 0;
  Span(const Data& d, const Scanned& s)
      : surv(static_cast<std::size_t>(d.nOcc)), dEntry(surv.size()), dClass(1),
        sumsDoubles(cohmix::spanSumsDoubles(d.nOcc, 1)), factors(cohmix::occasionFactorsExtended(d.nOcc, 1)),
        shared(cohmix::spanSharedExtended(d.nOcc, 1)), sumsExtended(cohmix::spanSumsExtended(d.nOcc, 1)),
        back(surv.size()), probability(s.rows.size()) {
    for (int m : s.freq) {
      seen += m;
      logFactorials.push_back(std::lgamma(static_cast<double>(m) + 1));
    }
  }
  double run(const Data& d, const Scanned& s) {
    const cohmix::OccasionFactors f =
        cohmix::fillOccasionFactors(d.nOcc, 1, d.classProb.data(), d.entryProb.data(), d.survival.data(),
                                    d.capture.data(), surv.data(), factors.data());
    const cohmix::SpanShared sh = cohmix::spanShared(f, shared.data());
    cohmix::SpanSums sums = cohmix::spanSums(d.nOcc, 1, sumsExtended.data(), sumsDoubles.data());
    cohmix::spanRowPasses(f, sh, s.rows.data(), s.rows.size(), back.data(), probability.data(), &sums);
    const cohmix::Extended P0 = cohmix::spanUnseenProbability(f, sh);
    const double logLik = cohmix::spanLogLikOf(s.rows.data(), s.rows.size(), seen, logFactorials.data(), d.popSize,
                                               probability.data(), P0);
    for (std::size_t i = 0; i < surv.size(); ++i) dEntry[i] = 0.0;
    dClass[0] = 0.0;
    cohmix::finishSpanDerivatives(f, sh, (cohmix::Extended(d.popSize) - seen) / P0, sums, dEntry.data(),
                                  dClass.data());
    return logLik;
  }
};

struct FloorStudy {
  std::string name;
  Data data;
  Scanned scanned;
};

void perHistoryOccasion(benchmark::State& state, const Data& d) {
  state.counters["ns_per_history_occasion"] =
      benchmark::Counter(static_cast<double>(d.n[0]) * d.nOcc,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

bool agrees(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); }

void benchFloor(benchmark::State& state, const FloorStudy* s) {
  FloorWork w(s->data.nOcc);
  for (auto _ : state) benchmark::DoNotOptimize(floorCall(s->data, s->scanned, w));
  perHistoryOccasion(state, s->data);
}

void benchKernel(benchmark::State& state, const FloorStudy* s) {
  Kernel k(s->data);
  FloorWork w(s->data.nOcc);
  if (!agrees(k.run(s->data), floorCall(s->data, s->scanned, w))) {
    state.SkipWithError("kernel and floor logLik differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(k.run(s->data));
  perHistoryOccasion(state, s->data);
}

void benchSpan(benchmark::State& state, const FloorStudy* s) {
  Span span(s->data, s->scanned);
  Kernel k(s->data);
  if (span.run(s->data, s->scanned) != k.run(s->data)) {
    state.SkipWithError("span route and kernel logLik differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(span.run(s->data, s->scanned));
  perHistoryOccasion(state, s->data);
}

const std::vector<FloorStudy>& floorStudies() {
  static const std::vector<FloorStudy> studies = [] {
    const std::vector<double> onlyKind1 = {1, 0, 0, 0, 0};
    std::vector<FloorStudy> out;
    const int occasions[] = {20, 100, 1000};
    const int rows[] = {1000, 1125, 1145};
    for (int i = 0; i < 3; ++i) {
      FloorStudy s;
      s.name = "T" + std::to_string(occasions[i]) + "_x" + std::to_string(rows[i]);
      s.data = cohmix::bench::simulate(0xf100 + static_cast<std::uint64_t>(i), occasions[i], rows[i], 1, onlyKind1);
      s.scanned = scan(s.data);
      out.push_back(std::move(s));
    }
    return out;
  }();
  return studies;
}

}  // namespace

int main(int argc, char** argv) {
  for (const FloorStudy& s : floorStudies()) {
    for (const char* route : {"kernel", "span"}) {
      const std::string base = std::string(route) + "_" + s.name;
      timed(benchmark::RegisterBenchmark((base + "/floor").c_str(), benchFloor, &s));
      timed(benchmark::RegisterBenchmark((base + "/gradient").c_str(), route[0] == 'k' ? benchKernel : benchSpan, &s));
    }
  }
  // Time of each route / time of the floor, per study.
  using Ratio = cohmix::bench::RatioReporter::Ratio;
  cohmix::bench::RatioReporter reporter("floor", "gradient", Ratio::SecondOverFirst, 2);
  return cohmix::bench::runBenchmarks(argc, argv, reporter);
}
