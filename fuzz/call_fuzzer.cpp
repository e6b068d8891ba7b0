// Fuzz target: turns a byte string into one call of cohmixLk or psibd, or of
// the two fitting kernels behind them, cohmixGradient and cohmixPosterior.
//
// Counts are drawn from small ranges that include zero, negative values and
// INT_MIN; every array is allocated on the heap to exactly its stated extent
// (no array at all when the extent is empty, or when the counts make the call
// one that must be rejected), so the address sanitizer reports any read or
// write past an extent. Values are unrestricted: NaN, infinities, negative
// probabilities, probabilities above 1, huge or negative frequencies, entry
// occasions of kind 4 anywhere.
//
// Beyond "no crash, no sanitizer report", every call is checked against what
// its header promises, and the process aborts on a violation:
//   cohmixLk  status ends DONE for valid counts and BAD_COUNTS for invalid
//             ones (logLik NaN then); an entryOcc4 outside 0 .. firstCap of a
//             participating row makes logLik NaN;
//   psibd     spareOut is +0.0; a rejected call leaves NaN in unseenProb and
//             in every entryExit cell; otherwise the cells below the diagonal
//             are exactly 0;
//   gradient  cohmixLk's status; a rejected call leaves NaN in logLik and
//             writes no derivative; cells b > t are +0.0; a row with its given
//             entry outside 0 .. firstCap makes logLik and every other
//             derivative NaN; where every value read is a probability,
//             logLik is finite exactly when cohmixLk's is, and then agrees
//             with it to the rounding of the terms both sum;
//   posterior cohmixLk's status, posteriorRowCount agrees with the rows the
//             participation rule passes; an undefined given entry makes its
//             row NaN; a given entry has posterior 1 there and 0 elsewhere;
//             entries after the first capture and exits before the last have
//             posterior 0 (or NaN, as 0 / P(h) gives it); the table is
//             exactly 0 below the diagonal; where every value read is a
//             probability, the posteriors lie in [0, 1] (or are NaN) and sum
//             to 1, P_k(h) and P0_k lie in [0, w_k max(1, sum_b p_b)], and
//             the table sums to 1 when all its cells are finite;
//   all       a second call with other values on entry in the outputs gives
//             the same bits (no output is read, none is left unwritten, no
//             uninitialised value used).
//
// Input layout (missing bytes read as 0): one selector byte, then the counts,
// a design byte, then the values in argument order. Selectors below 0x80 keep
// the meaning they had before the fitting kernels were fuzzed (the seed
// corpus was written that way): bit 0 set calls psibd, clear cohmixLk. From
// 0x80 on, the arguments are cohmixLk's in its layout, and bit 0 set calls
// cohmixPosterior, clear cohmixGradient (after cohmixLk, whose logLik it must
// match), with bit 1 choosing the gradient's route: set, entry by entry. The
// design byte makes survival and capture depend on the occasion only (the
// same value for every entry occasion), the designs for which the sums take
// their fastest route.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "cohmix.h"
#include "gradient/gradient.h"
#include "posterior/posterior.h"

namespace {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  template <typename T>
  T raw() {
    unsigned char bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // A count in lo .. hi, or INT_MIN for one byte value in 64.
  int count(int lo, int hi) {
    const std::uint8_t b = byte();
    if (b % 64 == 63) return INT_MIN;
    return lo + b % (hi - lo + 1);
  }

  double real() {
    static const double palette[] = {0.0,
                                     1.0,
                                     0.5,
                                     0.25,
                                     0.9,
                                     0.1,
                                     1.0 - 0x1p-53,
                                     0x1p-1074,
                                     std::numeric_limits<double>::min(),
                                     1e-300,
                                     -0.0,
                                     -0.5,
                                     -1.0,
                                     1.5,
                                     2.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     3.0,
                                     10.0,
                                     1e6};
    const std::uint8_t b = byte();
    if (b & 0x80) return raw<double>();
    return palette[b % (sizeof palette / sizeof palette[0])];
  }

  int historyValue() {
    const std::uint8_t b = byte();
    if (b < 160) return b & 1;
    switch (b) {
      case 255: return INT_MIN;
      case 254: return INT_MAX;
      case 253: return raw<int>();
      default: return static_cast<std::int8_t>(b);
    }
  }

  int frequency() {
    const std::uint8_t b = byte();
    if (b < 200) return b % 6;
    switch (b % 5) {
      case 0: return INT_MAX;
      case 1: return INT_MIN;
      case 2: return -1;
      case 3: return INT_MAX / 2 + 1;
      default: return raw<int>();
    }
  }

  int occasion() {
    const std::uint8_t b = byte();
    if (b == 255) return INT_MIN;
    if (b == 254) return INT_MAX;
    return static_cast<int>(b % 12) - 3;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "cohmix contract violated: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void requireSameBits(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  require(a.size() == b.size(), what);
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i])) {
      std::fprintf(stderr, "element %zu: %a, then %a\n", i, a[i], b[i]);
      violated(what);
    }
}

bool isProbability(double x) { return x >= 0 && x <= 1; }
bool zeroOrNaN(double x) { return x == 0 || std::isnan(x); }

// The spacing of long double at 1 as this process computes it: 2^-63 with
// the x87's extended format, 2^-52 under valgrind, which emulates it with
// doubles. The bounds below that rounding decides are stated in it.
long double extendedSpacing() {
  volatile long double one = 1;
  long double spacing = 1;
  while (one + spacing / 2 != one) spacing /= 2;
  return spacing;
}

// Whether long double has the extended exponent range: under valgrind it has
// only the doubles', so terms of a normal sum may underflow one by one.
bool extendedHasFullRange() {
  volatile long double tiny = 0x1p-16000L;
  return tiny * 0x1p+16000L == 1;
}

// An array of exactly n elements on the heap, or none when n is 0.
template <typename T>
struct HeapArray {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;

  HeapArray() = default;
  explicit HeapArray(std::size_t n) : data(n ? new T[n] : nullptr), size(n) {}
  T* get() const { return data.get(); }
  T& operator[](std::size_t i) const { return data[i]; }
  void fill(T value) const { std::fill(data.get(), data.get() + size, value); }
  void appendTo(std::vector<T>& out) const { out.insert(out.end(), data.get(), data.get() + size); }
};

template <typename T, typename Draw>
HeapArray<T> drawArray(std::size_t n, Draw draw) {
  HeapArray<T> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = draw();
  return a;
}

// A survival or capture array, side x side x classes in the host layout.
// By occasion: one value per (t, k), the same for every entry occasion b.
template <typename Draw>
HeapArray<double> drawCube(int side, int classes, bool byOccasion, Draw draw) {
  const std::size_t s = side > 0 ? static_cast<std::size_t>(side) : 0, n = s * s * static_cast<std::size_t>(classes);
  if (!byOccasion) return drawArray<double>(n, draw);
  HeapArray<double> cube(n);
  for (std::size_t k = 0; k < static_cast<std::size_t>(classes); ++k)
    for (std::size_t t = 0; t < s; ++t) {
      const double value = draw();
      for (std::size_t b = 0; b < s; ++b) cube[b + s * t + s * s * k] = value;
    }
  return cube;
}

std::size_t extent(int a, int b = 1, int c = 1) {
  return static_cast<std::size_t>(a) * static_cast<std::size_t>(b) * static_cast<std::size_t>(c);
}

// Element (b, t, k) of a host cube with square slices of side `side`.
std::size_t cubeIndex(int b, int t, int k, int side) { return extent(b) + extent(side, t) + extent(side, side, k); }

// First capture of row h of a column-major history matrix, as the history
// scan defines it: the first value > 0, or nOcc-1 when there is none.
int firstCapture(const int* hist, int nHist, int nOcc, int h) {
  for (int t = 0; t < nOcc - 1; ++t)
    if (hist[h + static_cast<std::size_t>(nHist) * t] > 0) return t;
  return nOcc - 1;
}

// Last capture: the last value > 0 after the first capture, or the first.
int lastCapture(const int* hist, int nHist, int nOcc, int h) {
  const int first = firstCapture(hist, nHist, nOcc, h);
  for (int t = nOcc - 1; t > first; --t)
    if (hist[h + static_cast<std::size_t>(nHist) * t] > 0) return t;
  return first;
}

// The arguments of cohmixLk, which the gradient and the posterior take too.
struct LikInputs {
  int nOcc = 0, nClass = 0;
  int nHist[5] = {};
  bool valid = false;
  std::vector<HeapArray<int>> freq, hist;
  HeapArray<int> entryOcc4;
  HeapArray<double> pop, entryProb, classProb, survival, capture;
  HeapArray<int> counts;  // nHist1 .. nHist5, nOcc, nClass

  int occ() const { return valid ? nOcc : 0; }
  int classes() const { return valid ? nClass : 0; }
  // Kinds 2 to 5 with fewer than two rows are ignored: they get no arrays,
  // so a read of any of them is a fault. A rejected call gets no arrays.
  bool passed(int g) const { return valid && (g == 0 || nHist[g] > 1); }
  int rows(int g) const { return passed(g) ? nHist[g] : 0; }

  // cohmixLk through its C ABI, every argument on the heap so that a read
  // past any of them is a fault.
  void callExport(double* logLik, int* status) const {
    cohmixLk(counts.get(), freq[0].get(), counts.get() + 1, freq[1].get(), counts.get() + 2, freq[2].get(),
             counts.get() + 3, freq[3].get(), counts.get() + 4, freq[4].get(), counts.get() + 5, counts.get() + 6,
             entryOcc4.get(), hist[0].get(), hist[1].get(), hist[2].get(), hist[3].get(), hist[4].get(), pop.get(),
             entryProb.get(), classProb.get(), survival.get(), capture.get(), logLik, status);
  }
  // The same call as the internal routines take it, on the same heap arrays.
  cohmix::CallDescription description() const {
    return cohmix::CallDescription{{counts[0], counts[1], counts[2], counts[3], counts[4]},
                                   {freq[0].get(), freq[1].get(), freq[2].get(), freq[3].get(), freq[4].get()},
                                   {hist[0].get(), hist[1].get(), hist[2].get(), hist[3].get(), hist[4].get()},
                                   entryOcc4.get(),
                                   counts[5],
                                   counts[6],
                                   pop[0],
                                   entryProb.get(),
                                   classProb.get(),
                                   survival.get(),
                                   capture.get()};
  }
};

LikInputs drawLikInputs(ByteReader& in) {
  LikInputs x;
  x.nOcc = in.count(-2, 9);
  x.nClass = in.count(-1, 3);
  for (int& n : x.nHist) n = in.count(-1, 5);
  const std::uint8_t design = in.byte();
  x.valid = x.nOcc >= 1 && x.nClass >= 0;
  for (int n : x.nHist) x.valid = x.valid && n >= 0;

  for (int g = 0; g < 5; ++g) {
    x.freq.push_back(drawArray<int>(extent(x.rows(g)), [&] { return in.frequency(); }));
    x.hist.push_back(drawArray<int>(extent(x.rows(g), x.nOcc), [&] { return in.historyValue(); }));
  }
  x.entryOcc4 = drawArray<int>(extent(x.rows(3)), [&] { return in.occasion(); });
  x.pop = HeapArray<double>(1);
  x.pop[0] = in.real();
  const int occ = x.occ(), classes = x.classes();
  x.entryProb = drawArray<double>(extent(occ), [&] { return in.real(); });
  x.classProb = drawArray<double>(extent(classes), [&] { return in.real(); });
  x.survival = drawCube(occ - 1, classes, design & 1, [&] { return in.real(); });
  x.capture = drawCube(occ, classes, design & 2, [&] { return in.real(); });

  x.counts = HeapArray<int>(7);
  for (int g = 0; g < 5; ++g) x.counts[g] = x.nHist[g];
  x.counts[5] = x.nOcc;
  x.counts[6] = x.nClass;
  return x;
}

// A row that takes part, in the order the posterior reports them.
struct Row {
  int kind;  // 0 .. 4
  int freq;
  int firstCap, lastCap;
  int entry;       // kind 4: the given entry
  bool undefined;  // kind 4: the entry lies outside 0 .. firstCap
};

std::vector<Row> passedRows(const LikInputs& x) {
  std::vector<Row> rows;
  for (int g = 0; g < 5; ++g)
    for (int h = 0; h < x.rows(g); ++h) {
      const int* hist = x.hist[static_cast<std::size_t>(g)].get();
      Row r{g, x.freq[static_cast<std::size_t>(g)][static_cast<std::size_t>(h)],
            firstCapture(hist, x.nHist[g], x.nOcc, h), lastCapture(hist, x.nHist[g], x.nOcc, h), 0, false};
      if (g == 3) {
        r.entry = x.entryOcc4[static_cast<std::size_t>(h)];
        r.undefined = r.entry < 0 || r.entry > r.firstCap;
      }
      rows.push_back(r);
    }
  return rows;
}

bool anyUndefined(const std::vector<Row>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.undefined; });
}

// Whether every value the kernels read is a probability: the entry and class
// probabilities and the survival and capture cells with b <= t.
bool readsOnlyProbabilities(const LikInputs& x) {
  if (!x.valid) return false;
  for (int b = 0; b < x.nOcc; ++b)
    if (!isProbability(x.entryProb[static_cast<std::size_t>(b)])) return false;
  for (int k = 0; k < x.nClass; ++k) {
    if (!isProbability(x.classProb[static_cast<std::size_t>(k)])) return false;
    for (int t = 0; t < x.nOcc; ++t)
      for (int b = 0; b <= t; ++b) {
        if (!isProbability(x.capture[cubeIndex(b, t, k, x.nOcc)])) return false;
        if (t < x.nOcc - 1 && !isProbability(x.survival[cubeIndex(b, t, k, x.nOcc - 1)])) return false;
      }
  }
  return true;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// cohmixLk's checks; returns its logLik.
double checkLik(const LikInputs& x) {
  HeapArray<double> logLik(1);
  HeapArray<int> status(1);
  double results[2];
  const double logLikOnEntry[2] = {4.0, kNaN};
  const int statusOnEntry[2] = {-1, COHMIX_STATUS_EVALUATING};
  for (int pass = 0; pass < 2; ++pass) {
    logLik[0] = logLikOnEntry[pass];
    status[0] = statusOnEntry[pass];
    x.callExport(logLik.get(), status.get());
    require(status[0] == (x.valid ? COHMIX_STATUS_DONE : COHMIX_STATUS_BAD_COUNTS),
            "cohmixLk status is DONE for valid counts, BAD_COUNTS otherwise");
    if (!x.valid) require(std::isnan(logLik[0]), "a rejected cohmixLk call leaves NaN in logLik");
    results[pass] = logLik[0];
  }
  require(sameBits(results[0], results[1]), "cohmixLk gives the same bits whatever its outputs held");
  if (anyUndefined(passedRows(x)))
    require(std::isnan(results[0]), "an entryOcc4 outside 0 .. firstCap makes logLik NaN");
  return results[0];
}

void fuzzLik(ByteReader& in) { checkLik(drawLikInputs(in)); }

void fuzzTable(ByteReader& in) {
  const int nHist = in.count(-1, 6);
  const int nOcc = in.count(-2, 9);
  const std::uint8_t design = in.byte();
  const bool valid = nOcc >= 1 && nHist >= 0;

  const int rows = valid ? nHist : 0, occ = valid ? nOcc : 0;
  HeapArray<int> freq = drawArray<int>(extent(rows), [&] { return in.frequency(); });
  HeapArray<int> hist = drawArray<int>(extent(rows, occ), [&] { return in.historyValue(); });
  HeapArray<double> pop(1);
  pop[0] = in.real();
  HeapArray<double> entryProb = drawArray<double>(extent(occ), [&] { return in.real(); });
  HeapArray<double> survival = drawCube(occ - 1, 1, design & 1, [&] { return in.real(); });
  HeapArray<double> capture = drawCube(occ, 1, design & 2, [&] { return in.real(); });

  // A rejected call still fills entryExit when nOcc >= 1, so it gets its
  // table; histProb exists only for a valid call.
  const std::size_t cells = nOcc >= 1 ? extent(nOcc, nOcc) : 0;
  HeapArray<int> counts(2);
  counts[0] = nHist;
  counts[1] = nOcc;
  HeapArray<double> entryExit(cells), histProb(extent(rows)), unseenProb(1), spareOut(1);

  std::vector<double> firstResults;
  const double onEntry[2] = {-3.0, kNaN};
  for (int pass = 0; pass < 2; ++pass) {
    entryExit.fill(onEntry[pass]);
    histProb.fill(onEntry[pass]);
    unseenProb[0] = onEntry[pass];
    spareOut[0] = onEntry[pass];
    psibd(&counts[0], freq.get(), &counts[1], hist.get(), pop.get(), entryProb.get(), survival.get(),
          capture.get(), entryExit.get(), histProb.get(), unseenProb.get(), spareOut.get());

    require(spareOut[0] == 0.0 && !std::signbit(spareOut[0]), "psibd writes +0.0 to spareOut");
    if (!valid) {
      require(std::isnan(unseenProb[0]), "a rejected psibd call leaves NaN in unseenProb");
      for (std::size_t c = 0; c < cells; ++c)
        require(std::isnan(entryExit[c]), "a rejected psibd call leaves NaN in every entryExit cell");
    } else {
      for (int d = 0; d < nOcc; ++d)
        for (int b = d + 1; b < nOcc; ++b)
          require(entryExit[b + static_cast<std::size_t>(nOcc) * d] == 0.0,
                  "entryExit is exactly 0 below the diagonal");
    }

    std::vector<double> results;
    entryExit.appendTo(results);
    if (valid) histProb.appendTo(results);
    results.push_back(unseenProb[0]);
    if (pass == 0)
      firstResults = results;
    else
      requireSameBits(firstResults, results, "psibd gives the same bits whatever its outputs held");
  }
}

// ---------------------------------------------------------------------------
// The fitting kernels.

// cohmixPosterior's outputs at exactly their extents (none for a rejected
// call, which may write only its status).
struct PosteriorArrays {
  std::size_t nRows, nOcc, nClass;
  HeapArray<double> rowClass, entry, exit, unseenClass, unseenEntry, unseenExit, entryExit;
  HeapArray<int> status{1};

  PosteriorArrays(std::size_t rows, int occ, int classes)
      : nRows(rows),
        nOcc(extent(occ)),
        nClass(extent(classes)),
        rowClass(rows * nClass),
        entry(rows * nOcc),
        exit(rows * nOcc),
        unseenClass(nClass),
        unseenEntry(nOcc),
        unseenExit(nOcc),
        entryExit(nOcc * nOcc) {}

  cohmix::PosteriorOut out() const {
    return {rowClass.get(),    entry.get(),      exit.get(),      unseenClass.get(),
            unseenEntry.get(), unseenExit.get(), entryExit.get(), status.get()};
  }
  void fill(double value, int statusValue) const {
    for (const HeapArray<double>* a : {&rowClass, &entry, &exit, &unseenClass, &unseenEntry, &unseenExit, &entryExit})
      a->fill(value);
    status[0] = statusValue;
  }
  std::vector<double> values() const {
    std::vector<double> v;
    for (const HeapArray<double>* a : {&rowClass, &entry, &exit, &unseenClass, &unseenEntry, &unseenExit, &entryExit})
      a->appendTo(v);
    return v;
  }
  double classAt(std::size_t r, int k) const { return rowClass[r + nRows * extent(k)]; }
  double entryAt(std::size_t r, int t) const { return entry[r + nRows * extent(t)]; }
  double exitAt(std::size_t r, int t) const { return exit[r + nRows * extent(t)]; }
  double cell(int b, int d) const { return entryExit[extent(b) + nOcc * extent(d)]; }

  // P(h) of row r, P0 for r = nRows: the sum over classes.
  double mixture(std::size_t r) const {
    double p = 0;
    for (std::size_t k = 0; k < nClass; ++k) p += r < nRows ? classAt(r, static_cast<int>(k)) : unseenClass[k];
    return p;
  }
};

void callPosterior(const LikInputs& x, const PosteriorArrays& r) {
  cohmix::cohmixPosterior(x.description(), r.out());
}

// How far the gradient's logLik may lie from cohmixLk's. Both add the same
// constant term, then m log P(h) row by row and (N-R) log P0, in the same
// order; only P(h) and P0 come from other sums (the gradient's backward
// passes keep their partial sums as doubles). So each log P may differ by a
// few relative roundings of P, counted in the subnormal doubles'
// granularity where P is that small, and each update of the running sum by
// an ulp of the magnitudes summed so far. P(h) and P0 are the posterior's.
double logLikTolerance(const LikInputs& x, const std::vector<Row>& rows) {
  const PosteriorArrays post(rows.size(), x.nOcc, x.nClass);
  callPosterior(x, post);
  require(post.status[0] == COHMIX_STATUS_DONE, "cohmixPosterior status is DONE for valid counts");
  const double u = 0x1p-53, roundings = 8.0 * (x.nOcc + 1) * (x.nClass + 1);
  const double popSize = x.pop[0];
  std::int64_t seen = 0;
  for (const Row& r : rows)
    if (r.kind != 3) seen += r.freq;
  const double unseen = static_cast<double>(static_cast<long double>(popSize) - seen);

  double spread = 0, magnitude = std::fabs(std::lgamma(popSize + 1)) + std::fabs(std::lgamma(unseen + 1));
  auto addTerm = [&](double m, double p) {
    if (m == 0) return;
    spread += std::fabs(m) * roundings * (p > 0 ? std::max(u, 0x1p-1074 / p) : HUGE_VAL);
    magnitude += std::fabs(m * std::log(p));
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    addTerm(rows[i].freq, post.mixture(i));
    if (rows[i].kind != 3) magnitude += std::fabs(std::lgamma(rows[i].freq + 1.0));
  }
  addTerm(unseen, post.mixture(rows.size()));
  return spread + 2 * u * static_cast<double>(rows.size() + 4) * magnitude;
}

// cohmixGradient's outputs at exactly their extents.
struct GradientArrays {
  HeapArray<double> logLik{1}, popSize{1}, entryProb, classProb, survival, capture;
  HeapArray<int> status{1};

  GradientArrays(int occ, int classes)
      : entryProb(extent(occ)),
        classProb(extent(classes)),
        survival(occ > 1 ? extent(occ - 1, occ - 1, classes) : 0),
        capture(extent(occ, occ, classes)) {}

  cohmix::GradientOut out() const {
    return {logLik.get(), status.get(), popSize.get(), entryProb.get(), classProb.get(), survival.get(),
            capture.get()};
  }
  void fill(double value, int statusValue) const {
    for (const HeapArray<double>* a : {&logLik, &popSize, &entryProb, &classProb, &survival, &capture})
      a->fill(value);
    status[0] = statusValue;
  }
  std::vector<double> values() const {
    std::vector<double> v;
    for (const HeapArray<double>* a : {&logLik, &popSize, &entryProb, &classProb, &survival, &capture})
      a->appendTo(v);
    return v;
  }
};

void fuzzGradient(ByteReader& in, cohmix::GradientRoute route) {
  const LikInputs x = drawLikInputs(in);
  const double likLogLik = checkLik(x);
  const int nOcc = x.occ(), nClass = x.classes();
  const GradientArrays r(nOcc, nClass);

  std::vector<double> firstResults;
  const double onEntry[2] = {-3.0, kNaN};
  const int statusOnEntry[2] = {-1, COHMIX_STATUS_EVALUATING};
  for (int pass = 0; pass < 2; ++pass) {
    r.fill(onEntry[pass], statusOnEntry[pass]);
    cohmix::cohmixGradient(x.description(), r.out(), route);
    require(r.status[0] == (x.valid ? COHMIX_STATUS_DONE : COHMIX_STATUS_BAD_COUNTS),
            "cohmixGradient status is cohmixLk's: DONE for valid counts, BAD_COUNTS otherwise");
    if (!x.valid) {
      require(std::isnan(r.logLik[0]), "a rejected cohmixGradient call leaves NaN in logLik");
      require(sameBits(r.popSize[0], onEntry[pass]), "a rejected cohmixGradient call writes no derivative");
    }
    // A rejected call leaves the derivatives as they were: only logLik is its.
    const std::vector<double> results = x.valid ? r.values() : std::vector<double>{r.logLik[0]};
    if (pass == 0)
      firstResults = results;
    else
      requireSameBits(firstResults, results, "cohmixGradient gives the same bits whatever its outputs held");
  }
  if (!x.valid) return;

  const std::vector<Row> rows = passedRows(x);
  const bool undefined = anyUndefined(rows);
  auto derivative = [&](double d, const char* what) {
    if (undefined) require(std::isnan(d), what);
  };
  const char* nanEverywhere = "an entryOcc4 outside 0 .. firstCap makes every derivative NaN but the cells b > t";
  derivative(r.popSize[0], nanEverywhere);
  for (int b = 0; b < nOcc; ++b) derivative(r.entryProb[extent(b)], nanEverywhere);
  for (int k = 0; k < nClass; ++k) {
    derivative(r.classProb[extent(k)], nanEverywhere);
    for (int t = 0; t < nOcc; ++t)
      for (int b = 0; b < nOcc; ++b) {
        const double cap = r.capture[cubeIndex(b, t, k, nOcc)];
        const bool survivalCell = t < nOcc - 1 && b < nOcc - 1;
        const double surv = survivalCell ? r.survival[cubeIndex(b, t, k, nOcc - 1)] : 0.0;
        if (b > t) {
          require(cap == 0 && !std::signbit(cap) && surv == 0 && !std::signbit(surv),
                  "cohmixGradient writes +0.0 to the cells b > t");
        } else {
          derivative(cap, nanEverywhere);
          if (survivalCell) derivative(surv, nanEverywhere);
        }
      }
  }
  if (undefined) {
    require(std::isnan(r.logLik[0]), "an entryOcc4 outside 0 .. firstCap makes the gradient's logLik NaN");
    return;
  }

  // Under valgrind long double has only the doubles' exponent range: a
  // history's probability can then underflow to 0 in cohmixLk's arithmetic
  // and stay normal in the gradient kernel's, which forms it in another
  // order. The two are compared only where long double has its full range.
  if (!readsOnlyProbabilities(x) || !extendedHasFullRange()) return;
  const double logLik = r.logLik[0];
  if (std::isfinite(logLik) != std::isfinite(likLogLik)) {
    std::fprintf(stderr, "gradient %a, cohmixLk %a\n", logLik, likLogLik);
    violated("with probabilities only, the gradient's logLik is finite exactly when cohmixLk's is");
  }
  if (!std::isfinite(logLik)) return;
  const double tolerance = logLikTolerance(x, rows);
  if (!(std::fabs(logLik - likLogLik) <= tolerance)) {
    std::fprintf(stderr, "gradient %a, cohmixLk %a, tolerance %a\n", logLik, likLogLik, tolerance);
    violated("the gradient's logLik agrees with cohmixLk's to the rounding of its terms");
  }
}

void fuzzPosterior(ByteReader& in) {
  const LikInputs x = drawLikInputs(in);
  std::int64_t passedCount = 0;
  for (int g = 0; g < 5; ++g) passedCount += (g == 0 || x.nHist[g] > 1) ? x.nHist[g] : 0;
  if (std::any_of(std::begin(x.nHist), std::end(x.nHist), [](int n) { return n < 0; })) passedCount = -1;
  require(cohmix::posteriorRowCount(x.nHist[0], x.nHist[1], x.nHist[2], x.nHist[3], x.nHist[4]) == passedCount,
          "posteriorRowCount counts the rows that take part, -1 for a negative count");

  const std::vector<Row> rows = passedRows(x);
  const int nOcc = x.occ(), nClass = x.classes();
  const PosteriorArrays r(rows.size(), nOcc, nClass);
  std::vector<double> firstResults;
  const double onEntry[2] = {-3.0, kNaN};
  const int statusOnEntry[2] = {-1, COHMIX_STATUS_EVALUATING};
  for (int pass = 0; pass < 2; ++pass) {
    r.fill(onEntry[pass], statusOnEntry[pass]);
    callPosterior(x, r);
    require(r.status[0] == (x.valid ? COHMIX_STATUS_DONE : COHMIX_STATUS_BAD_COUNTS),
            "cohmixPosterior status is cohmixLk's: DONE for valid counts, BAD_COUNTS otherwise");
    if (pass == 0)
      firstResults = r.values();
    else
      requireSameBits(firstResults, r.values(), "cohmixPosterior gives the same bits whatever its outputs held");
  }
  if (!x.valid) return;

  for (int d = 0; d < nOcc; ++d)
    for (int b = d + 1; b < nOcc; ++b) require(r.cell(b, d) == 0, "the posterior table is exactly 0 below the diagonal");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.undefined) {
      for (int k = 0; k < nClass; ++k) require(std::isnan(r.classAt(i, k)), "an undefined given entry makes P_k(h) NaN");
      for (int t = 0; t < nOcc; ++t)
        require(std::isnan(r.entryAt(i, t)) && std::isnan(r.exitAt(i, t)),
                "an undefined given entry makes its entry and exit posteriors NaN");
      continue;
    }
    for (int t = 0; t < nOcc; ++t) {
      if (row.kind == 3)
        require(r.entryAt(i, t) == (t == row.entry ? 1.0 : 0.0), "a given entry has posterior 1 there, 0 elsewhere");
      else if (t > row.firstCap)
        require(zeroOrNaN(r.entryAt(i, t)), "no posterior mass on entries after the first capture");
      if (t < row.lastCap) require(zeroOrNaN(r.exitAt(i, t)), "no posterior mass on exits before the last capture");
    }
  }
  if (!readsOnlyProbabilities(x)) return;

  // Every term is a product of probabilities, so each sum of terms is exact
  // to (terms + 1) extended roundings: a posterior, a sum of some terms over
  // the sum of all, rounds to [0, 1] in doubles.
  const long double spacing = extendedSpacing();
  const double terms = static_cast<double>(extent(nClass, nOcc, nOcc));
  const double posteriorMax = static_cast<double>(1 + (terms + 2) * spacing);
  const double sumTolerance = 4 * (terms + nOcc + 2) * std::max(0x1p-53, static_cast<double>(spacing));
  double entrySum = 0;
  for (int b = 0; b < nOcc; ++b) entrySum += x.entryProb[extent(b)];
  // A margin of 2^14 subnormal steps for weights that small.
  auto classMax = [&](int k) {
    return x.classProb[extent(k)] * std::max(1.0, entrySum) * (1 + 0x1p-40) + 0x1p-1060;
  };
  // One posterior distribution over the occasions: entries or exits of a row.
  auto distribution = [&](auto at, const char* what) {
    bool finite = true;
    double sum = 0;
    for (int t = 0; t < nOcc; ++t) {
      const double p = at(t);
      require(std::isnan(p) || (p >= 0 && p <= posteriorMax), what);
      finite = finite && !std::isnan(p);
      sum += p;
    }
    if (finite && !(std::fabs(sum - 1) <= sumTolerance)) {
      std::fprintf(stderr, "sum %a\n", sum);
      violated("posteriors of entry and of exit sum to 1");
    }
  };
  const char* inUnit = "with probabilities only, the posteriors lie in [0, 1] or are NaN";
  const char* classBound = "with probabilities only, P_k(h) and P0_k lie in [0, w_k max(1, sum_b p_b)]";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].undefined) continue;
    for (int k = 0; k < nClass; ++k) require(r.classAt(i, k) >= 0 && r.classAt(i, k) <= classMax(k), classBound);
    distribution([&](int t) { return r.entryAt(i, t); }, inUnit);
    distribution([&](int t) { return r.exitAt(i, t); }, inUnit);
  }
  for (int k = 0; k < nClass; ++k)
    require(r.unseenClass[extent(k)] >= 0 && r.unseenClass[extent(k)] <= classMax(k), classBound);
  distribution([&](int t) { return r.unseenEntry[extent(t)]; }, inUnit);
  distribution([&](int t) { return r.unseenExit[extent(t)]; }, inUnit);

  // The table holds every animal of the superpopulation once: (R + (N - R)) / N.
  // Its rows are divided by P(h) rounded to a double, so the sum is 1 only
  // where those doubles are normal; P0 too must be. Under valgrind, where
  // extended arithmetic has the doubles' exponent range, a cell's terms may
  // underflow although the sums they divide by are normal: no sum is claimed.
  const double popSize = x.pop[0];
  double table = 0, animals = std::fabs(popSize);
  std::int64_t seen = 0;
  bool normal = extendedHasFullRange() && std::isfinite(popSize) && popSize != 0 &&
                r.mixture(rows.size()) >= 0x1p-1000;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].kind != 3) {
      seen += rows[i].freq;
      animals += std::fabs(static_cast<double>(rows[i].freq));
      normal = normal && r.mixture(i) >= 0x1p-1000;
    }
  animals += std::fabs(static_cast<double>(static_cast<long double>(popSize) - seen));
  for (int b = 0; b < nOcc; ++b)
    for (int d = 0; d < nOcc; ++d) {
      normal = normal && std::isfinite(r.cell(b, d));
      table += r.cell(b, d);
    }
  const double tableTolerance =
      animals / std::fabs(popSize) * 16 * (terms + static_cast<double>(rows.size()) + 2) * 0x1p-53;
  if (normal && std::isfinite(table) && !(std::fabs(table - 1) <= tableTolerance)) {
    std::fprintf(stderr, "table sum %a, tolerance %a\n", table, tableTolerance);
    violated("the posterior table sums to 1");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  const std::uint8_t selector = in.byte();
  if (selector < 0x80) {
    if (selector & 1)
      fuzzTable(in);
    else
      fuzzLik(in);
  } else if (selector & 1) {
    fuzzPosterior(in);
  } else {
    fuzzGradient(in, selector & 2 ? cohmix::GradientRoute::PerEntry : cohmix::GradientRoute::Auto);
  }
  return 0;
}
