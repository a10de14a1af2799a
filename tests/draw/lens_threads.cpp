// The lens effect on two threads at once, on surfaces of different strides:
// each call must give what it gives alone. The surfaces end right after the
// square, so a call that used tables of the other stride would read outside
// its own surface.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "LensReference.h"

namespace {

struct LensJob {
  size_t stride;
  std::vector<BYTE> start, want;
  int nWrong = 0;
  explicit LensJob(size_t nStride, unsigned seed) : stride(nStride), start(79 * nStride + 80) {
    std::mt19937 rng(seed);
    for (BYTE &b : start) b = (BYTE)rng();
    want = start;
    lensref::RefLens(want, 0, stride);
  }
  void Run(std::atomic<int> &ready, int nRounds) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    std::vector<BYTE> buf(start.size());
    for (int i = 0; i < nRounds; ++i) {
      buf = start;
      CmpDoLensEffect(buf.data(), (DWORD)stride);
      nWrong += buf != want;
    }
  }
};

TEST(LensThreads, TwoStridesAtOnceGiveWhatEachGivesAlone) {
  LensJob narrow(96, 1), wide(4096, 2);
  std::atomic<int> ready{0};
  constexpr int kRounds = 400;
  std::thread a([&] { narrow.Run(ready, kRounds); });
  std::thread b([&] { wide.Run(ready, kRounds); });
  a.join();
  b.join();
  EXPECT_EQ(narrow.nWrong, 0);
  EXPECT_EQ(wide.nWrong, 0);
}

}  // namespace
