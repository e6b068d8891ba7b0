// The shared library as a host loads it: dlopen, look the routines up by
// their plain names, call through the pointers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "cohmix.h"
#include "fixtures.h"

namespace cohmix {
namespace {

using LikFn = decltype(&cohmixLk);
using TableFn = decltype(&psibd);

// The library is opened afresh for each test, and a test body runs only once both routines have
// been found.
class LoadedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every undefined symbol here, so a missing dependency fails the load and
    // not a later call; RTLD_LOCAL keeps the library's symbols out of later lookups by others.
    handle_ = dlopen(COHMIX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    lik_ = reinterpret_cast<LikFn>(dlsym(handle_, "cohmixLk"));
    table_ = reinterpret_cast<TableFn>(dlsym(handle_, "psibd"));
    ASSERT_NE(lik_, nullptr);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even after a failed SetUp, when the handle may still be null.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
  LikFn lik_ = nullptr;
  TableFn table_ = nullptr;
};

// Two occasions, N = 8, rows "10" x 2, "01", "11". Per class (fixture):
//   class 0: 3/32, 15/32, 1/32, P0 13/32;  class 1: 15/64, 17/64, 1/64, 31/64;
//   class 2: 21/128, 25/128, 27/128, P0 55/128.
// Weights 1/2, 1/2 give 21/128, 47/128, 3/128, 57/128; weights 1/4, 1/4, 1/2
// give 21/128, 9/32, 15/128, 7/16.
TEST_F(LoadedLibrary, GivesTheLogLikelihoodForOneToThreeClasses) {
  const struct {
    int nClass;
    double p10, p01, p11, p0;
  } cases[] = {{1, 3.0 / 32, 15.0 / 32, 1.0 / 32, 13.0 / 32},
               {2, 21.0 / 128, 47.0 / 128, 3.0 / 128, 57.0 / 128},
               {3, 21.0 / 128, 9.0 / 32, 15.0 / 128, 7.0 / 16}};
  for (const auto& c : cases) {
    const testing::Model m = testing::twoOccasions(c.nClass);
    const int nHist1 = 3, none = 0, nOcc = 2;
    // Stored by occasion: row i at occasion t is hist[i + 3 t], so 1,0,1 then 0,1,1 reads as "10",
    // "01", "11".
    const int freq[3] = {2, 1, 1}, hist[6] = {1, 0, 1, 0, 1, 1};
    const double popSize = 8.0;
    double logLik = 0.0;
    int status = -1;
    lik_(&nHist1, freq, &none, nullptr, &none, nullptr, &none, nullptr, &none, nullptr, &nOcc, &c.nClass, nullptr,
         hist, nullptr, nullptr, nullptr, nullptr, &popSize, m.entryProb.data(), m.classProb.data(),
         m.survival.data(), m.capture.data(), &logLik, &status);
    using testing::lgam;
    // N = 8 and R = 4 give the constant log 8!/(4! 2! 1! 1!), and the four unseen animals add 4
    // log P0.
    const double expected = lgam(9) - lgam(5) - lgam(3) - 2 * lgam(2) + 2 * std::log(c.p10) + std::log(c.p01) +
                            std::log(c.p11) + 4 * std::log(c.p0);
    EXPECT_EQ(status, COHMIX_STATUS_DONE);
    EXPECT_NEAR(logLik, expected, 1e-13 * std::fabs(expected)) << c.nClass << " classes";
  }
}

TEST_F(LoadedLibrary, GivesTheEntryExitTable) {
  const testing::Model m = testing::twoOccasions(1);
  const int nHist = 3, nOcc = 2, freq[3] = {2, 1, 1}, hist[6] = {1, 0, 1, 0, 1, 1};
  const double popSize = 8.0;
  // spareOut starts at 1, so the last check passes only if the routine writes 0 to it.
  double entryExit[4], histProb[3], unseenProb = 0.0, spareOut = 1.0;
  table_(&nHist, freq, &nOcc, hist, &popSize, m.entryProb.data(), m.survival.data(), m.capture.data(), entryExit,
         histProb, &unseenProb, &spareOut);
  EXPECT_EQ(histProb[1], 15.0 / 32);
  EXPECT_EQ(unseenProb, 13.0 / 32);
  EXPECT_EQ(entryExit[1], 0.0);  // (1, 0): below the diagonal
  // Cell (b, d) is entryExit[b + 2 d], so these are (0,0), (0,1) and (1,1), the cells with exit
  // not before entry.
  EXPECT_NEAR(entryExit[0] + entryExit[2] + entryExit[3], 1.0, 1e-15);
  EXPECT_EQ(spareOut, 0.0);
}

}  // namespace
}  // namespace cohmix
