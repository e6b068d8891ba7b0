#include "common/factor_table.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace cohmix {

namespace {

bool inUnitInterval(double x) { return x >= 0.0 && x <= 1.0; }  // false for NaN

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// In [0, 1], and either 0 or at least `floor`.
bool admissible(Extended x, Extended floor) { return x == 0 || (x >= floor && x <= 1); }

// Round to nearest, and 1 + 2^-63 survives an addition: the full significand.
bool extendedArithmeticAsAssumed() {
  if (std::fegetround() != FE_TONEAREST) return false;
  volatile Extended x = 1;
  x = x + 0x1p-63L;
  return x != 1;
}

}  // namespace

Extended entryFreeFloor(int nOcc) {
  const long long factors = 2LL * nOcc + 2;
  return std::ldexp(Extended(1), -static_cast<int>(15000 / factors));
}

FactorTablePlan planFactorTable(ScratchPlan& plan, int nOcc, int nClass) {
  const std::size_t occ = static_cast<std::size_t>(nOcc);
  const std::size_t classes = static_cast<std::size_t>(nClass);
  FactorTablePlan p{};
  p.surv = reserveArray(plan, sizeof(double), classes, occ, occ);
  p.leave = reserveArray(plan, sizeof(Extended), classes, occ, occ);
  p.capturePair = reserveArray(plan, 2 * sizeof(Extended), classes, occ, occ);
  p.startWithEntry = reserveArray(plan, sizeof(Extended), classes, occ);
  p.weight = reserveArray(plan, sizeof(Extended), classes);
  p.rowInRange = reserveArray(plan, 1, classes, occ);
  p.entryInRange = reserveArray(plan, 1, occ);
  p.weightInRange = reserveArray(plan, 1, classes);
  return p;
}

FactorTable fillFactorTable(const ModelView& m, const ScratchBlock& block, const FactorTablePlan& where,
                            FactorUse use) {
  double* surv = scratchArray<double>(block, where.surv);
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
  // The fast sum's bookkeeping, only where the call uses the fast sum: both
  // tests below start false otherwise, and every later term of theirs is
  // skipped.
  const bool checks = use == FactorUse::FastSum;
  // Whether the entry-free recursion may serve this call (see the header),
  // decided on the doubles themselves as the table is filled. The floor is a
  // power of two, exact as a double or below every non-zero double (then 0
  // here, which admits them all). A non-zero 1 - x of a double x in [0, 1]
  // is at least 2^-53, so it needs its own test only when the floor is above.
  const Extended floor = entryFreeFloor(m.nOcc);
  const double floorAsDouble = static_cast<double>(floor);
  const bool complementsClear = floor <= 0x1p-53L;
  auto admissibleDouble = [&](double x) { return x == 0.0 || (x >= floorAsDouble && x <= 1.0); };
  auto admissibleComplement = [&](Extended y) { return complementsClear || admissible(y, floor); };
  bool entryFree = checks;
  const std::size_t classes = static_cast<std::size_t>(m.nClass);
  const std::size_t survSide = m.nOcc > 1 ? static_cast<std::size_t>(m.nOcc - 1) : 0;
  const std::size_t capSide = static_cast<std::size_t>(m.nOcc);
  for (int b = 0; b < m.nOcc; ++b) entryInRange[b] = inUnitInterval(m.entryProb[b]);
  for (int k = 0; k < m.nClass; ++k) {
    weight[k] = m.classProb[k];
    weightInRange[k] = inUnitInterval(m.classProb[k]);
    entryFree = entryFree && weightInRange[k] && admissibleDouble(m.classProb[k]);
    const std::size_t kk = static_cast<std::size_t>(k);
    for (int b = 0; b < m.nOcc; ++b) {
      const std::size_t bb = static_cast<std::size_t>(b);
      // The start of every term of (k, b): weight first, then the entry
      // probability, one rounding, as each term forms it.
      const Extended start = weight[k] * m.entryProb[b];
      startWithEntry[f.entryIndex(k, b)] = start;
      entryFree = entryFree && entryInRange[b] && admissible(start, floor);
      const std::size_t base = f.entryRow(k, b);
      bool inRange = checks;
      for (std::size_t t = bb; t < survSide; ++t) {
        const double s = m.survWork[(bb * survSide + t) * classes + kk];
        const Extended x = Extended(1) - s;
        surv[base + t] = s;
        leave[base + t] = x;
        inRange = inRange && inUnitInterval(s);
        entryFree = entryFree && sameBits(s, m.survWork[t * classes + kk]) && admissibleDouble(s) && admissibleComplement(x);
      }
      for (std::size_t t = bb; t < capSide; ++t) {
        const double c = m.capWork[(bb * capSide + t) * classes + kk];
        const Extended x = Extended(1) - c;
        capturePair[2 * (base + t)] = x;
        capturePair[2 * (base + t) + 1] = c;
        inRange = inRange && inUnitInterval(c);
        entryFree = entryFree && sameBits(c, m.capWork[t * classes + kk]) && admissibleDouble(c) && admissibleComplement(x);
      }
      rowInRange[f.entryIndex(k, b)] = inRange;
    }
  }
  f.entryFree = entryFree;
  f.fastSumSound = checks && extendedArithmeticAsAssumed();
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
