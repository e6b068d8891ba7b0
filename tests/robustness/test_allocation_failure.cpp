// Scratch memory that cannot be had. This executable replaces the global
// allocation functions, so that a test can make every allocation fail and
// count the allocations a call makes; it is a program of its own so that no
// other test runs with them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "cohmix.h"
#include "robustness/marshalled.h"

namespace {

// Per thread, so that only the allocations of the call under test count.
thread_local bool failNothrowArrays = false;
thread_local int nothrowArrayCalls = 0;
thread_local int otherCalls = 0;

void* allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* allocateOrThrow(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++nothrowArrayCalls;
  return failNothrowArrays ? nullptr : allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++otherCalls;
  return allocate(size);
}
void* operator new(std::size_t size) {
  ++otherCalls;
  return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
  ++otherCalls;
  return allocateOrThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace cohmix {
namespace {

using testing::constantModel;
using testing::hex;
using testing::LikCall;
using testing::MarshalledLik;
using testing::MarshalledTable;
using testing::TableCall;

// Counts the allocations made between its construction and `stop()`, and
// makes the nothrow array allocations fail while it lives if asked to.
class AllocationWatch {
 public:
  explicit AllocationWatch(bool fail) {
    nothrowArrayCalls = otherCalls = 0;
    failNothrowArrays = fail;
  }
  ~AllocationWatch() { failNothrowArrays = false; }
  void stop() {
    failNothrowArrays = false;
    nothrow = nothrowArrayCalls;
    other = otherCalls;
  }
  int nothrow = 0, other = 0;
};

LikCall allKindsCall() {
  LikCall call;
  call.model = constantModel({0.4, 0.3, 0.3}, {0.8, 0.6}, {0.5, 0.3});
  call.popSize = 40.0;
  call.add(1, "110", 3);
  call.add(1, "011", 2);
  call.add(2, "100", 1);
  call.add(2, "010", 2);
  call.add(3, "011", 1);
  call.add(3, "001", 1);
  call.add(4, "011", 1, 1);
  call.add(4, "001", 2, 0);
  call.add(5, "101", 1);
  call.add(5, "010", 1);
  return call;
}

TableCall tableCall() {
  TableCall call;
  call.model = constantModel({0.4, 0.3, 0.3}, {0.8}, {0.5});
  call.popSize = 20.0;
  call.add("110", 3);
  call.add("011", 2);
  call.add("001", 1);
  return call;
}

// The arrays of a valid call with every input array null: a call that finds
// no scratch must give up before it reads any of them.
TEST(AllocationFailure, LogLikRejectsWithoutReadingAnyArray) {
  const int n1 = 2, n2 = 3, n3 = 2, n4 = 2, n5 = 2, nOcc = 4, nClass = 2;
  const double popSize = 40.0;
  double logLik = 1.0;
  int status = -1;
  {
    AllocationWatch watch(true);
    testing::exportLk(testing::countsOnly({n1, n2, n3, n4, n5}, nOcc, nClass, popSize), &logLik, &status);
    watch.stop();
    EXPECT_GE(watch.nothrow, 1);
  }
  EXPECT_EQ(status, COHMIX_STATUS_NO_SCRATCH);
  EXPECT_TRUE(std::isnan(logLik)) << hex(logLik);
}

TEST(AllocationFailure, TableRejectsWithoutReadingAnyArray) {
  const int nHist = 3, nOcc = 4;
  const double popSize = 20.0;
  std::vector<double> entryExit(16, 5.0);
  double unseenProb = 5.0, spareOut = 5.0;
  {
    AllocationWatch watch(true);
    testing::exportTable({nHist, nOcc, nullptr, nullptr, popSize},
                         {entryExit.data(), nullptr, &unseenProb, &spareOut});
    watch.stop();
    EXPECT_GE(watch.nothrow, 1);
  }
  EXPECT_EQ(spareOut, 0.0);
  EXPECT_TRUE(std::isnan(unseenProb)) << hex(unseenProb);
  for (double cell : entryExit) EXPECT_TRUE(std::isnan(cell)) << hex(cell);
}

// A failed call leaves nothing behind: the next call, with memory, gives the
// bits of a call that never saw a failure.
TEST(AllocationFailure, LeavesNoTrace) {
  const LikCall lik = allKindsCall();
  const TableCall table = tableCall();
  const testing::LikResult likBefore = testing::callLik(lik);
  const testing::TableResult tableBefore = testing::callTable(table);
  ASSERT_EQ(likBefore.status, COHMIX_STATUS_DONE);
  {
    AllocationWatch watch(true);
    EXPECT_EQ(testing::callLik(lik).status, COHMIX_STATUS_NO_SCRATCH);
    EXPECT_TRUE(std::isnan(testing::callTable(table).unseenProb));
  }
  const testing::LikResult likAfter = testing::callLik(lik);
  const testing::TableResult tableAfter = testing::callTable(table);
  EXPECT_EQ(likAfter.status, COHMIX_STATUS_DONE);
  EXPECT_TRUE(testing::sameBits(likAfter.logLik, likBefore.logLik))
      << hex(likAfter.logLik) << " vs " << hex(likBefore.logLik);
  EXPECT_TRUE(testing::sameBits(tableAfter.unseenProb, tableBefore.unseenProb));
  for (std::size_t i = 0; i < tableAfter.entryExit.size(); ++i)
    EXPECT_TRUE(testing::sameBits(tableAfter.entryExit[i], tableBefore.entryExit[i])) << "cell " << i;
  for (std::size_t i = 0; i < tableAfter.histProb.size(); ++i)
    EXPECT_TRUE(testing::sameBits(tableAfter.histProb[i], tableBefore.histProb[i])) << "row " << i;
}

struct Allocations {
  int nothrow, other;
};

Allocations countLik(const MarshalledLik& call) {
  double logLik = 0.0;
  int status = -1;
  AllocationWatch watch(false);
  call.run(&logLik, &status);
  watch.stop();
  EXPECT_EQ(status, COHMIX_STATUS_DONE);
  return {watch.nothrow, watch.other};
}

Allocations countTable(const MarshalledTable& c) {
  MarshalledTable::Out out = c.outputs();
  AllocationWatch watch(false);
  c.run(out);
  watch.stop();
  return {watch.nothrow, watch.other};
}

// The allocations of a small call and of a larger one: the same number of
// blocks, at least one, all from the nothrow allocator.
void expectScratchOnceAtEntry(const Allocations& small, const Allocations& large) {
  EXPECT_GE(small.nothrow, 1);
  EXPECT_EQ(large.nothrow, small.nothrow);
  EXPECT_EQ(small.other, 0);
  EXPECT_EQ(large.other, 0);
}

// All scratch is taken at entry, through the nothrow allocator: a larger
// call makes no more allocations than a small one (nothing is allocated
// inside the loops), and none of them could throw.
TEST(AllocationFailure, ScratchIsTakenOnceAtEntry) {
  LikCall large;
  large.model = constantModel({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, {0.8, 0.7, 0.6}, {0.5, 0.4, 0.3});
  large.model.S(2, 5, 1) = 0.65;  // not a design by occasion
  large.popSize = 200.0;
  for (int g = 1; g <= 5; ++g)
    for (const char* row : {"1100000000", "0101000010", "0000000001", "0010110000", "1000000001"})
      large.add(g, row, g, 0);
  {
    SCOPED_TRACE("cohmixLk");
    expectScratchOnceAtEntry(countLik(MarshalledLik(allKindsCall())), countLik(MarshalledLik(large)));
  }

  TableCall largeTable;
  largeTable.model = constantModel({0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, {0.8}, {0.4});
  largeTable.model.C(3, 7) = 0.45;
  largeTable.popSize = 100.0;
  for (const char* row : {"1100000000", "0101000010", "0000000001", "0010110000", "1000000001", "0000000000"})
    largeTable.add(row, 3);
  SCOPED_TRACE("psibd");
  expectScratchOnceAtEntry(countTable(MarshalledTable(tableCall())), countTable(MarshalledTable(largeTable)));
}

}  // namespace
}  // namespace cohmix
