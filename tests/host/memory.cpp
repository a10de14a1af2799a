// Memory pools: exact sizes, per-pool counts, alignment, release of what is left.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "vel.h"

// Allocates and frees blocks and compares the pool's byte and block counts with totals worked out
// alongside. This is done for a pool of its own, for the default pool reached through a null
// handle, and for one pool used by four threads at once.
TEST(Memory, PoolsCountBytesAndBlocksAndReportExactSizes) {
  HKOPOOL hPool = KoPoolCreate("test");
  ASSERT_NE(hPool, nullptr);
  EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  // 15, 16 and 17 lie around the 16-byte alignment. Size 0 must still give a block of its own,
  // which counts as a block but adds no bytes.
  const DWORD dwSizes[] = {0, 1, 15, 16, 17, 44 * 3, 100000};
  std::vector<void *> tBlocks;
  uint64_t qwTotal = 0;
  for (DWORD dwSize : dwSizes) {
    void *p = KoAllocPool(hPool, dwSize, "memory.cpp", __LINE__, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 16, 0u);
    EXPECT_EQ(KoPoolGetMemSize(p), dwSize);
    std::memset(p, 0xAB, dwSize);
    qwTotal += dwSize;
    tBlocks.push_back(p);
  }
  EXPECT_EQ(KoPoolGetAllocated(hPool), qwTotal);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 7u);
  KoFreePool(hPool, tBlocks[6], "memory.cpp", __LINE__, 0);
  EXPECT_EQ(KoPoolGetAllocated(hPool), qwTotal - 100000);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 6u);
  KoFreePool(hPool, nullptr, "memory.cpp", __LINE__, 0);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 6u);
  // The rest goes with the pool.
  KoPoolDestroy(hPool);
}

TEST(Memory, DefaultPoolIsNullAndSharedByKoAlloc) {
  // Other code in the process may hold blocks in the default pool, so the checks compare with
  // these starting figures: 132 + 8 adds 140 bytes in 2 blocks.
  uint64_t qwBytes = KoPoolGetAllocated(nullptr);
  uint64_t qwBlocks = KoPoolGetBlockCount(nullptr);
  void *a = KoAlloc(132, "memory.cpp", __LINE__, 0);
  void *b = KoAllocPool(nullptr, 8, "memory.cpp", __LINE__, VEL_ALLOC_CLEAR);
  EXPECT_EQ(KoPoolGetMemSize(a), 132u);
  EXPECT_EQ(KoPoolGetMemSize(b), 8u);
  EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBytes + 140);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks + 2);
  KoFree(a, "memory.cpp", __LINE__, 0);
  KoFreePool(nullptr, b, "memory.cpp", __LINE__, 0);
  KoFree(nullptr, "memory.cpp", __LINE__, 0);
  EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBytes);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks);
}

TEST(Memory, ThreadsAllocatingFromOnePoolKeepItsCountsRight) {
  HKOPOOL hPool = KoPoolCreate("threads");
  std::vector<std::thread> tThreads;
  for (int t = 0; t < 4; ++t)
    tThreads.emplace_back([hPool, t] {
      for (int i = 0; i < 2000; ++i) {
        void *p = KoAllocPool(hPool, (DWORD)(i % 50 + t), "memory.cpp", __LINE__, 0);
        // Odd rounds free at once, so allocations and frees from the four threads interleave; even
        // rounds leave their block for KoPoolDestroy.
        if (i % 2) KoFreePool(hPool, p, "memory.cpp", __LINE__, 0);
      }
    });
  for (auto &tThread : tThreads) tThread.join();
  // Kept: even i, size i % 50 + t; 20 of each residue 0, 2, ..., 48 per thread.
  uint64_t qwExpected = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 2000; i += 2) qwExpected += (uint64_t)(i % 50 + t);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 4000u);
  // Each thread keeps 1000 blocks, 24 + t bytes on average: 24000 bytes for t = 0, 25000 for t =
  // 1, and 102000 for all four.
  EXPECT_EQ(KoPoolGetAllocated(hPool), qwExpected);
  KoPoolDestroy(hPool);
}
