#pragma once

#include <cstddef>
#include <memory>

// One block of scratch memory per call, planned from the counts before it is
// taken. Planning detects byte counts that would overflow std::size_t, so a
// hostile count is rejected instead of wrapping to a small block that the
// copies would then overrun.
namespace cohmix {

struct ScratchPlan {
  std::size_t bytes = 0;
  bool overflow = false;
};

// Reserves an array of the product of `factors` (each >= 0) elements of
// `elemSize` bytes, aligned for any scalar type; returns its byte offset.
std::size_t reserveArray(ScratchPlan& plan, std::size_t elemSize, std::size_t f1, std::size_t f2 = 1,
                         std::size_t f3 = 1);

struct ScratchRelease {
  void operator()(unsigned char* block) const;
};
using ScratchBlock = std::unique_ptr<unsigned char[], ScratchRelease>;

// The block for `plan`, or null when the plan overflowed or the memory
// cannot be had. Uses the nothrow global allocator: nothing is thrown.
ScratchBlock takeScratch(const ScratchPlan& plan);

template <typename T>
T* scratchArray(const ScratchBlock& block, std::size_t offset) {
  return reinterpret_cast<T*>(block.get() + offset);
}

}  // namespace cohmix
