// Fuzz target: turns a byte string into one call of cohmixLk or psibd.
//
// Counts are drawn from small ranges that include zero, negative values and
// INT_MIN; every array is allocated on the heap to exactly its stated extent
// (no array at all when the extent is empty, or when the counts make the call
// one that must be rejected), so the address sanitizer reports any read or
// write past an extent. Values are unrestricted: NaN, infinities, negative
// probabilities, probabilities above 1, huge or negative frequencies, entry
// occasions of group 4 anywhere.
//
// Beyond "no crash, no sanitizer report", every call is checked against what
// the header promises, and the process aborts on a violation:
//   cohmixLk  status ends DONE for valid counts and BAD_COUNTS for invalid
//             ones (logLik NaN then); an entryOcc4 outside 0 .. firstCap of a
//             participating row makes logLik NaN;
//   psibd     spareOut is +0.0; a rejected call leaves NaN in unseenProb and
//             in every entryExit cell; otherwise the cells below the diagonal
//             are exactly 0;
//   both      a second call with other values on entry in the outputs gives
//             the same bits (no output is read, no uninitialised value used).
//
// Input layout (missing bytes read as 0): one selector byte, then the counts,
// a design byte, then the values in argument order. The design byte makes
// survival and capture depend on the occasion only (the same value for every
// entry occasion), the designs for which the sums take their fastest route.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "cohmix.h"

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
    unsigned char bytes[sizeof(T)];
    for (unsigned char& b : bytes) b = byte();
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

// An array of exactly n elements on the heap, or none when n is 0.
template <typename T>
struct HeapArray {
  std::unique_ptr<T[]> data;
  std::size_t size = 0;

  explicit HeapArray(std::size_t n) : data(n ? new T[n] : nullptr), size(n) {}
  T* get() const { return data.get(); }
  T& operator[](std::size_t i) { return data[i]; }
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

// First capture of row h of a column-major history matrix, as the history
// scan defines it: the first value > 0, or nOcc-1 when there is none.
int firstCapture(const int* hist, int nHist, int nOcc, int h) {
  for (int t = 0; t < nOcc - 1; ++t)
    if (hist[h + static_cast<std::size_t>(nHist) * t] > 0) return t;
  return nOcc - 1;
}

void fuzzLik(ByteReader& in) {
  const int nOcc = in.count(-2, 9);
  const int nClass = in.count(-1, 3);
  int nHist[5];
  for (int& n : nHist) n = in.count(-1, 5);
  const std::uint8_t design = in.byte();

  bool valid = nOcc >= 1 && nClass >= 0;
  for (int n : nHist) valid = valid && n >= 0;

  // Groups 2 to 5 with fewer than two rows are ignored: they get no arrays,
  // so a read of any of them is a fault. A rejected call gets no arrays.
  std::vector<HeapArray<int>> freq, hist;
  for (int g = 0; g < 5; ++g) {
    const bool passed = valid && (g == 0 || nHist[g] > 1);
    const int rows = passed ? nHist[g] : 0;
    freq.push_back(drawArray<int>(extent(rows), [&] { return in.frequency(); }));
    hist.push_back(drawArray<int>(extent(rows, nOcc), [&] { return in.historyValue(); }));
  }
  const int rows4 = valid && nHist[3] > 1 ? nHist[3] : 0;
  HeapArray<int> entryOcc4 = drawArray<int>(extent(rows4), [&] { return in.occasion(); });
  const int occ = valid ? nOcc : 0, classes = valid ? nClass : 0;
  const double popSize = in.real();
  HeapArray<double> entryProb = drawArray<double>(extent(occ), [&] { return in.real(); });
  HeapArray<double> classProb = drawArray<double>(extent(classes), [&] { return in.real(); });
  HeapArray<double> survival = drawCube(occ - 1, classes, design & 1, [&] { return in.real(); });
  HeapArray<double> capture = drawCube(occ, classes, design & 2, [&] { return in.real(); });

  // Inputs and outputs on the heap too, one element each.
  HeapArray<int> counts(7);
  for (int g = 0; g < 5; ++g) counts[g] = nHist[g];
  counts[5] = nOcc;
  counts[6] = nClass;
  HeapArray<double> pop(1), logLik(1);
  HeapArray<int> status(1);
  pop[0] = popSize;

  double results[2];
  const double logLikOnEntry[2] = {4.0, std::numeric_limits<double>::quiet_NaN()};
  const int statusOnEntry[2] = {-1, COHMIX_STATUS_EVALUATING};
  for (int pass = 0; pass < 2; ++pass) {
    logLik[0] = logLikOnEntry[pass];
    status[0] = statusOnEntry[pass];
    cohmixLk(&counts[0], freq[0].get(), &counts[1], freq[1].get(), &counts[2], freq[2].get(), &counts[3],
             freq[3].get(), &counts[4], freq[4].get(), &counts[5], &counts[6], entryOcc4.get(), hist[0].get(),
             hist[1].get(), hist[2].get(), hist[3].get(), hist[4].get(), pop.get(), entryProb.get(),
             classProb.get(), survival.get(), capture.get(), logLik.get(), status.get());
    require(status[0] == (valid ? COHMIX_STATUS_DONE : COHMIX_STATUS_BAD_COUNTS),
            "cohmixLk status is DONE for valid counts, BAD_COUNTS otherwise");
    if (!valid) require(std::isnan(logLik[0]), "a rejected cohmixLk call leaves NaN in logLik");
    results[pass] = logLik[0];
  }
  require(sameBits(results[0], results[1]), "cohmixLk gives the same bits whatever its outputs held");

  for (int h = 0; h < rows4; ++h) {
    const int e = entryOcc4[h];
    if (e < 0 || e > firstCapture(hist[3].get(), rows4, nOcc, h))
      require(std::isnan(results[0]), "an entryOcc4 outside 0 .. firstCap makes logLik NaN");
  }
}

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
  const double onEntry[2] = {-3.0, std::numeric_limits<double>::quiet_NaN()};
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t c = 0; c < cells; ++c) entryExit[c] = onEntry[pass];
    for (int h = 0; h < rows; ++h) histProb[h] = onEntry[pass];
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

    std::vector<double> results(entryExit.get(), entryExit.get() + cells);
    if (valid) results.insert(results.end(), histProb.get(), histProb.get() + rows);
    results.push_back(unseenProb[0]);
    if (pass == 0) {
      firstResults = results;
    } else {
      for (std::size_t i = 0; i < results.size(); ++i)
        require(sameBits(results[i], firstResults[i]), "psibd gives the same bits whatever its outputs held");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in(data, size);
  if (in.byte() & 1)
    fuzzTable(in);
  else
    fuzzLik(in);
  return 0;
}
