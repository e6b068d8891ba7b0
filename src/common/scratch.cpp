/*
 * Lays out a call's arrays as offsets into one block and then takes that block in a single
 * allocation. Each reserveArray call advances the plan's running byte total, and an overflow stays
 * flagged in the plan, so takeScratch returns null however many reservations follow.
 */
#include "common/scratch.h"

#include <new>

namespace cohmix {

namespace {

constexpr std::size_t kAlignment = alignof(std::max_align_t);

bool multiplyInto(std::size_t& acc, std::size_t factor) { return !__builtin_mul_overflow(acc, factor, &acc); }

}  // namespace

std::size_t reserveArray(ScratchPlan& plan, std::size_t elemSize, std::size_t f1, std::size_t f2, std::size_t f3) {
  std::size_t bytes = elemSize;
  bool fits = multiplyInto(bytes, f1) && multiplyInto(bytes, f2) && multiplyInto(bytes, f3);
  // Round up to the alignment, then place after what is already planned.
  fits = fits && !__builtin_add_overflow(bytes, kAlignment - 1, &bytes);
  // With an alignment of 16, 40 bytes become 55 above and 48 here, so the next offset is again a
  // multiple of 16.
  bytes &= ~(kAlignment - 1);
  const std::size_t offset = plan.bytes;
  fits = fits && !__builtin_add_overflow(plan.bytes, bytes, &plan.bytes);
  if (!fits) plan.overflow = true;
  return offset;
}

void ScratchRelease::operator()(unsigned char* block) const { ::operator delete[](block, std::nothrow); }

ScratchBlock takeScratch(const ScratchPlan& plan) {
  if (plan.overflow) return ScratchBlock(nullptr);
  return ScratchBlock(static_cast<unsigned char*>(::operator new[](plan.bytes, std::nothrow)));
}

}  // namespace cohmix
