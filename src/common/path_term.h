#pragma once

#include "common/extended.h"
#include "common/factor_table.h"

namespace cohmix {

// Whether a path ends with the departure factor X(b, d, k) = 1 - S(b, d, k)
// (the animal does not survive from d to d+1). At d = nOcc-1 the animal is
// still present at the end and X = 1 either way.
enum class Departure { Leaves, NotModelled };

// The history of the never-seen animal: one value 0, read with stride 0 in
// place of a history row (stride 1).
inline constexpr int kNeverCaptured[1] = {0};

// The path terms of class k and entry b for the exits d = dFrom .. dTo
// (b <= dFrom), handed to sink(term) in order of d:
//   T(k,b,d) = start x prod_{t=b}^{d-1} S(b,t,k) x X(b,d,k) x prod_{t=b}^{d} c(b,t,k)
// with the factors multiplied in exactly that order in extended precision
// (the order fixes every term to the last bit). The capture factor of t is
// that of history value values[stride * t] (stride 0 with a value of 0 for
// the never-seen animal).
//
// The survival prefix start x S(b,b) x ... x S(b,d-1) is the same sequence
// of multiplications for every d, so it is carried from one exit to the next
// rather than formed again; each capture product starts from its own
// prefix x X and is formed afresh. Four consecutive exits are formed side by
// side: their capture products are independent chains, which the processor
// overlaps, and each factor is loaded once for all four.
template <typename Sink>
void entryTerms(const FactorTable& f, int k, int b, Extended start, const int* values, int stride, int dFrom,
                int dTo, Departure departure, Sink&& sink) {
  const std::size_t entry = f.entryRow(k, b);
  const double* surv = f.surv + entry;
  const Extended* leave = f.leave + entry;
  auto c = [&](int t) -> const Extended& { return f.captureFactor(entry, t, values[stride * t]); };
  // Exits before `departs` carry the departure factor; the last occasion
  // never does.
  const int departs = departure == Departure::Leaves ? f.nOcc - 1 : dFrom;
  Extended prefix = start;
  for (int t = b; t < dFrom; ++t) prefix *= surv[t];
  int d = dFrom;
  for (; d + 3 <= dTo; d += 4) {
    Extended a0 = prefix;
    if (d < departs) a0 *= leave[d];
    prefix *= surv[d];
    Extended a1 = prefix;
    if (d + 1 < departs) a1 *= leave[d + 1];
    prefix *= surv[d + 1];
    Extended a2 = prefix;
    if (d + 2 < departs) a2 *= leave[d + 2];
    prefix *= surv[d + 2];
    Extended a3 = prefix;
    if (d + 3 < departs) a3 *= leave[d + 3];
    if (d + 3 < dTo) prefix *= surv[d + 3];
    for (int t = b; t <= d; ++t) {
      const Extended x = c(t);
      a0 *= x;
      a1 *= x;
      a2 *= x;
      a3 *= x;
    }
    const Extended x1 = c(d + 1);
    a1 *= x1;
    a2 *= x1;
    a3 *= x1;
    const Extended x2 = c(d + 2);
    a2 *= x2;
    a3 *= x2;
    a3 *= c(d + 3);
    sink(a0);
    sink(a1);
    sink(a2);
    sink(a3);
  }
  for (; d <= dTo; ++d) {
    Extended a = prefix;
    if (d < departs) a *= leave[d];
    if (d < dTo) prefix *= surv[d];
    for (int t = b; t <= d; ++t) a *= c(t);
    sink(a);
  }
}

}  // namespace cohmix
