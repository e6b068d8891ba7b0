#include "common/factor_table.h"

#include <cmath>
#include <cstring>

namespace cohmix {

namespace {

bool inUnitInterval(double x) { return x >= 0.0 && x <= 1.0; }  // false for NaN

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// In [0, 1], and either 0 or at least `floor`.
bool admissible(Extended x, Extended floor) { return x == 0 || (x >= floor && x <= 1); }

}  // namespace

Extended entryFreeFloor(int nOcc) {
  const long long factors = 2LL * nOcc + 2;
  return std::ldexp(Extended(1), -static_cast<int>(15000 / factors));
}

FactorTablePlan planFactorTable(ScratchPlan& plan, int nOcc, int nClass) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  FactorTablePlan p{};
  p.surv = reserveArray(plan, sizeof(Extended), classes, occ, occ);
  p.leave = reserveArray(plan, sizeof(Extended), classes, occ, occ);
  p.capturePair = reserveArray(plan, 2 * sizeof(Extended), classes, occ, occ);
  p.startWithEntry = reserveArray(plan, sizeof(Extended), classes, occ);
  p.weight = reserveArray(plan, sizeof(Extended), classes);
  p.rowInRange = reserveArray(plan, 1, classes, occ);
  p.entryInRange = reserveArray(plan, 1, occ);
  p.weightInRange = reserveArray(plan, 1, classes);
  return p;
}

FactorTable fillFactorTable(const ModelView& m, const ScratchBlock& block, const FactorTablePlan& where) {
  Extended* surv = scratchArray<Extended>(block, where.surv);
  Extended* leave = scratchArray<Extended>(block, where.leave);
  Extended* capturePair = scratchArray<Extended>(block, where.capturePair);
  Extended* startWithEntry = scratchArray<Extended>(block, where.startWithEntry);
  Extended* weight = scratchArray<Extended>(block, where.weight);
  unsigned char* rowInRange = scratchArray<unsigned char>(block, where.rowInRange);
  unsigned char* entryInRange = scratchArray<unsigned char>(block, where.entryInRange);
  unsigned char* weightInRange = scratchArray<unsigned char>(block, where.weightInRange);

  FactorTable f;
  f.nOcc = m.nOcc;
  f.nClass = m.nClass;
  for (int b = 0; b < m.nOcc; ++b) entryInRange[b] = inUnitInterval(m.entryProb[b]);
  for (int k = 0; k < m.nClass; ++k) {
    weight[k] = m.classProb[k];
    weightInRange[k] = inUnitInterval(m.classProb[k]);
    for (int b = 0; b < m.nOcc; ++b) {
      // The start of every term of (k, b): weight first, then the entry
      // probability, one rounding, as each term forms it.
      startWithEntry[f.entryIndex(k, b)] = weight[k] * m.entryProb[b];
      const std::size_t base = f.entryRow(k, b);
      bool inRange = true;
      for (int t = b; t < m.nOcc - 1; ++t) {
        const double s = survivalAt(m, b, t, k);
        surv[base + static_cast<std::size_t>(t)] = s;
        leave[base + static_cast<std::size_t>(t)] = Extended(1) - s;
        inRange = inRange && inUnitInterval(s);
      }
      for (int t = b; t < m.nOcc; ++t) {
        const double c = captureAt(m, b, t, k);
        capturePair[2 * (base + static_cast<std::size_t>(t))] = Extended(1) - c;
        capturePair[2 * (base + static_cast<std::size_t>(t)) + 1] = c;
        inRange = inRange && inUnitInterval(c);
      }
      rowInRange[f.entryIndex(k, b)] = inRange;
    }
  }
  // Whether the entry-free recursion may serve this call (see the header).
  const Extended floor = entryFreeFloor(m.nOcc);
  bool entryFree = true;
  for (int k = 0; k < m.nClass && entryFree; ++k) {
    entryFree = weightInRange[k] && admissible(weight[k], floor);
    for (int b = 0; b < m.nOcc && entryFree; ++b) {
      const std::size_t base = f.entryRow(k, b);
      entryFree = entryInRange[b] && admissible(startWithEntry[f.entryIndex(k, b)], floor);
      for (int t = b; t < m.nOcc - 1 && entryFree; ++t)
        entryFree = sameBits(survivalAt(m, b, t, k), survivalAt(m, 0, t, k)) &&
                    admissible(surv[base + static_cast<std::size_t>(t)], floor) &&
                    admissible(leave[base + static_cast<std::size_t>(t)], floor);
      for (int t = b; t < m.nOcc && entryFree; ++t)
        entryFree = sameBits(captureAt(m, b, t, k), captureAt(m, 0, t, k)) &&
                    admissible(capturePair[2 * (base + static_cast<std::size_t>(t))], floor) &&
                    admissible(capturePair[2 * (base + static_cast<std::size_t>(t)) + 1], floor);
    }
  }
  f.entryFree = entryFree;
  f.surv = surv;
  f.leave = leave;
  f.capturePair = capturePair;
  f.startWithEntry = startWithEntry;
  f.weight = weight;
  f.rowInRange = rowInRange;
  f.entryInRange = entryInRange;
  f.weightInRange = weightInRange;
  return f;
}

}  // namespace cohmix
