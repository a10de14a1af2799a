// LRU block cache: limits, eviction order, release callback and counters.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lru/LRUCache.h"

namespace {

// One callback as it looked at the moment it ran. The user value and the data state are copied
// because LRUCacheFree clears pUser and lpData in the block afterwards; ptBlock is kept only to
// tell which block it was.
struct Release {
  LRUBLOCK *ptBlock;
  void *pUser;
  bool bDataStillThere;
};
std::vector<Release> sgReleases;
HKOPOOL sghPool;
// Holds the count from the latest callback only, and SetUp does not reset it.
uint64_t sgqwPoolBlocksAtRelease;

// The callback receives nothing but the block, so the records and the pool it reads are globals of
// the file.
void sRecord(LRUBLOCK *ptBlock) {
  sgReleases.push_back({ptBlock, ptBlock->pUser, ptBlock->lpData != nullptr});
  sgqwPoolBlocksAtRelease = KoPoolGetBlockCount(sghPool);
}

class LRUTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sgReleases.clear();
    sghPool = KoPoolCreate("lru test");
    // A zeroed cache has a null ptBlockTable, which is how TearDown knows that a test never called
    // LRUCacheInit.
    std::memset(&tCache, 0, sizeof tCache);
  }
  void TearDown() override {
    // LRUCacheDestroy sets the table to null, so a test that destroyed the cache itself is skipped
    // here. The cache must go before the pool: its memory comes from there, and sRecord still asks
    // the pool for its block count.
    if (tCache.ptBlockTable != nullptr)
      LRUCacheDestroy(&tCache);
    KoPoolDestroy(sghPool);
  }
  // Gives distinct non-null values for n from 0 to 7; the tests compare these addresses and never
  // read through them.
  void *User(int n) { return &anUsers[n]; }
  // A cache of 1,000 bytes filled exactly by a block of 600 (user 0), then
  // one of 400 (user 1).
  std::pair<LRUBLOCK *, LRUBLOCK *> FillExactly() {
    LRUCacheInit(&tCache, sghPool, 1000, sRecord, 16);
    LRUBLOCK *a = LRUCacheAlloc(&tCache, 600, User(0));
    return {a, LRUCacheAlloc(&tCache, 400, User(1))};
  }
  LRUCACHE tCache;
  int anUsers[8] = {};
};

// Every block of the table is in exactly one list and the counters agree.
void sCheckInvariants(const LRUCACHE &c) {
  // Counts the visits to each block, indexed by its position in the table.
  std::vector<int> seen(c.dwNumBlocks, 0);
  DWORD dwUsed = 0, dwBytes = 0;
  const LRUBLOCK *prev = nullptr;
  for (const LRUBLOCK *b = c.ptUsedHead; b; prev = b, b = b->ptNext) {
    // Checking the back link at each step also ends the walk if the list loops, since a block
    // reached a second time has a different predecessor.
    ASSERT_EQ(b->ptPrev, prev);
    seen[b - c.ptBlockTable]++;
    dwUsed++;
    dwBytes += b->dwSize;
    EXPECT_NE(b->lpData, nullptr);
  }
  // prev is now the last block walked, or null for an empty list, so an empty list must have a
  // null tail too.
  EXPECT_EQ(c.ptUsedTail, prev);
  prev = nullptr;
  for (const LRUBLOCK *b = c.ptFreeHead; b; prev = b, b = b->ptNext) {
    ASSERT_EQ(b->ptPrev, prev);
    seen[b - c.ptBlockTable]++;
    EXPECT_EQ(b->lpData, nullptr);
  }
  EXPECT_EQ(c.ptFreeTail, prev);
  // A count of 0 is a block lost from both lists, 2 a block linked into both.
  for (int n : seen)
    EXPECT_EQ(n, 1);
  EXPECT_EQ(c.dwNumUsed, dwUsed);
  EXPECT_EQ(c.dwAllocated, dwBytes);
}

TEST_F(LRUTest, InitLinksEveryBlockFreeInTableOrder) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
  ASSERT_NE(tCache.ptBlockTable, nullptr);
  EXPECT_EQ(tCache.ptFreeHead, &tCache.ptBlockTable[0]);
  EXPECT_EQ(tCache.ptFreeTail, &tCache.ptBlockTable[3]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tCache.ptBlockTable[i].ptNext, i < 3 ? &tCache.ptBlockTable[i + 1] : nullptr);
    EXPECT_EQ(tCache.ptBlockTable[i].ptPrev, i > 0 ? &tCache.ptBlockTable[i - 1] : nullptr);
  }
  EXPECT_EQ(tCache.dwNumUsed, 0u);
  EXPECT_EQ(tCache.ptUsedHead, nullptr);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, ByteLimitGivesBackLeastRecentlyUsed) {
  auto [a, b] = FillExactly();
  EXPECT_EQ(tCache.dwAllocated, 1000u);  // reaching the limit exactly is allowed
  EXPECT_EQ(tCache.dwNumUsed, 2u);
  EXPECT_TRUE(sgReleases.empty());
  // 1000 + 1 would pass the limit, so the oldest block of 600 goes: 1000 - 600 + 1 = 401.
  LRUBLOCK *c = LRUCacheAlloc(&tCache, 1, User(2));
  ASSERT_EQ(sgReleases.size(), 1u);
  EXPECT_EQ(sgReleases[0].ptBlock, a);
  EXPECT_EQ(sgReleases[0].pUser, User(0));
  EXPECT_EQ(tCache.dwAllocated, 401u);
  EXPECT_EQ(tCache.ptUsedHead, b);
  EXPECT_EQ(tCache.ptUsedTail, c);
  EXPECT_EQ(tCache.dwLoads, 3u);
  // Each allocation counts as a load and also as a use.
  EXPECT_EQ(tCache.dwUses, 3u);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, TouchChangesTheVictimAndCountsAUse) {
  auto [a, b] = FillExactly();
  LRUCacheTouch(&tCache, a);
  EXPECT_EQ(tCache.ptUsedHead, b);
  EXPECT_EQ(tCache.ptUsedTail, a);
  LRUCacheAlloc(&tCache, 1, User(2));
  ASSERT_EQ(sgReleases.size(), 1u);
  EXPECT_EQ(sgReleases[0].ptBlock, b);
  // Block b of 400 went instead of a: 1000 - 400 + 1 = 601. The uses are three allocations plus
  // one touch.
  EXPECT_EQ(tCache.dwAllocated, 601u);
  EXPECT_EQ(tCache.dwLoads, 3u);
  EXPECT_EQ(tCache.dwUses, 4u);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, TouchMiddleAndHeadKeepListsSound) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
  LRUBLOCK *a = LRUCacheAlloc(&tCache, 10, User(0));
  LRUBLOCK *b = LRUCacheAlloc(&tCache, 10, User(1));
  LRUBLOCK *c = LRUCacheAlloc(&tCache, 10, User(2));
  // The order from oldest to newest goes from a, b, c to a, c, b; the touch of a below makes it c,
  // b, a, which puts b in the middle again for the free.
  LRUCacheTouch(&tCache, b);  // middle
  sCheckInvariants(tCache);
  LRUCacheTouch(&tCache, b);  // tail
  LRUCacheTouch(&tCache, a);  // head
  sCheckInvariants(tCache);
  EXPECT_EQ(tCache.ptUsedHead, c);
  EXPECT_EQ(tCache.ptUsedTail, a);
  LRUCacheFree(&tCache, b);  // middle
  sCheckInvariants(tCache);
  EXPECT_EQ(tCache.dwNumUsed, 2u);
}

// Touching the newest block again leaves the order as it was: only the use
// count grows, and blocks are still given back oldest first.
TEST_F(LRUTest, TouchingTheNewestAgainKeepsTheOrder) {
  struct Case {
    int nBlocks, nTouches;
  };
  // A single block is head and tail at once, the edge case for relinking; three blocks give the
  // newest one a predecessor to keep.
  for (Case k : {Case{1, 1}, Case{1, 3}, Case{3, 1}, Case{3, 4}}) {
    SCOPED_TRACE(testing::Message() << k.nBlocks << " blocks, " << k.nTouches << " touches");
    sgReleases.clear();
    LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
    std::vector<LRUBLOCK *> tBlocks;
    for (int i = 0; i < k.nBlocks; i++)
      tBlocks.push_back(LRUCacheAlloc(&tCache, 10, User(i)));
    for (int i = 0; i < k.nTouches; i++)
      LRUCacheTouch(&tCache, tBlocks.back());
    sCheckInvariants(tCache);
    EXPECT_EQ(tCache.dwUses, (DWORD)(k.nBlocks + k.nTouches));
    EXPECT_EQ(tCache.ptUsedHead, tBlocks.front());
    EXPECT_EQ(tCache.ptUsedTail, tBlocks.back());
    EXPECT_EQ(tBlocks.back()->ptNext, nullptr);
    EXPECT_EQ(tBlocks.back()->ptPrev, k.nBlocks > 1 ? tBlocks[k.nBlocks - 2] : nullptr);
    // Freeing with a null block gives back the least recently used one, so the releases must come
    // in order of allocation.
    for (int i = 0; i < k.nBlocks; i++)
      LRUCacheFree(&tCache, nullptr);
    ASSERT_EQ(sgReleases.size(), (size_t)k.nBlocks);
    for (int i = 0; i < k.nBlocks; i++)
      EXPECT_EQ(sgReleases[i].pUser, User(i));
    // The next case initialises the same tCache again, so its table and blocks must be given back
    // first.
    LRUCacheDestroy(&tCache);
  }
}

// The sizes add up to 6 of 1000 bytes, so it is the table of one block that forces each release.
TEST_F(LRUTest, BlockCountLimitOfOne) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 1);
  LRUBLOCK *a = LRUCacheAlloc(&tCache, 1, User(0));
  LRUBLOCK *b = LRUCacheAlloc(&tCache, 2, User(1));
  LRUCacheAlloc(&tCache, 3, User(2));
  ASSERT_EQ(sgReleases.size(), 2u);
  EXPECT_EQ(sgReleases[0].ptBlock, a);
  EXPECT_EQ(sgReleases[0].pUser, User(0));
  EXPECT_EQ(sgReleases[1].pUser, User(1));
  EXPECT_EQ(a, b);  // the one block of the table, reused
  EXPECT_EQ(tCache.dwAllocated, 3u);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, CallbackOnlyWithUserValueAndBeforeDataIsFreed) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
  LRUBLOCK *a = LRUCacheAlloc(&tCache, 10, nullptr);
  LRUBLOCK *b = LRUCacheAlloc(&tCache, 10, User(1));
  uint64_t qwBlocks = KoPoolGetBlockCount(sghPool);  // table + two data blocks
  LRUCacheFree(&tCache, a);
  EXPECT_TRUE(sgReleases.empty());
  EXPECT_EQ(KoPoolGetBlockCount(sghPool), qwBlocks - 1);
  LRUCacheFree(&tCache, b);
  ASSERT_EQ(sgReleases.size(), 1u);
  EXPECT_TRUE(sgReleases[0].bDataStillThere);
  // Counting the table, the pool goes from 3 blocks to 2 when a is freed. It still holds 2 during
  // the callback for b, and 1 after it.
  EXPECT_EQ(sgqwPoolBlocksAtRelease, qwBlocks - 1);
  EXPECT_EQ(KoPoolGetBlockCount(sghPool), qwBlocks - 2);
  EXPECT_EQ(b->lpData, nullptr);
  EXPECT_EQ(b->pUser, nullptr);
  EXPECT_EQ(b->dwSize, 0u);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, EmptyCacheFreeAndTouchChangeNothing) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
  // The comparison below covers the cache structure itself; sCheckInvariants then looks at the
  // blocks in the table.
  LRUCACHE tBefore = tCache;
  LRUCacheFree(&tCache, nullptr);
  LRUCacheFree(&tCache, &tCache.ptBlockTable[2]);  // not in use: ignored while nothing is
  LRUCacheTouch(&tCache, &tCache.ptBlockTable[1]);
  EXPECT_EQ(std::memcmp(&tBefore, &tCache, sizeof tCache), 0);
  EXPECT_EQ(tCache.dwUses, 0u);
  sCheckInvariants(tCache);
}

TEST_F(LRUTest, DestroyReleasesEveryBlockOnceAndKeepsCounters) {
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 8);
  LRUCacheAlloc(&tCache, 100, User(0));
  LRUCacheAlloc(&tCache, 100, nullptr);
  LRUBLOCK *c = LRUCacheAlloc(&tCache, 100, User(2));
  LRUCacheTouch(&tCache, c);
  LRUCacheDestroy(&tCache);
  // Three blocks were in use, but the one with a null user value gets no callback.
  ASSERT_EQ(sgReleases.size(), 2u);
  EXPECT_EQ(sgReleases[0].pUser, User(0));
  EXPECT_EQ(sgReleases[1].pUser, User(2));
  EXPECT_EQ(tCache.dwAllocated, 0u);
  EXPECT_EQ(tCache.ptBlockTable, nullptr);
  EXPECT_EQ(tCache.dwLoads, 3u);
  EXPECT_EQ(tCache.dwUses, 4u);
  EXPECT_EQ(tCache.dwMaxAllocated, 1000u);
  EXPECT_EQ(KoPoolGetBlockCount(sghPool), 0u);
}

TEST_F(LRUTest, CallerErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LRUCacheInit(&tCache, sghPool, 1000, sRecord, 4);
  // The size must be strictly below the limit, so one block of 1000 is refused although 600 and
  // 400 together may fill the cache.
  EXPECT_EXIT(LRUCacheAlloc(&tCache, 1000, nullptr), ::testing::ExitedWithCode(255),
              "dwSize < ptCache->dwMaxAllocated");
  // Puts a block in use first, because a touch in an empty cache is ignored, as
  // EmptyCacheFreeAndTouchChangeNothing shows.
  LRUCacheAlloc(&tCache, 10, nullptr);
  EXPECT_EXIT(LRUCacheTouch(&tCache, nullptr), ::testing::ExitedWithCode(255), "ptBlock");
  // A cache that was never initialised has a limit of 0, so even one byte fails the same size
  // check.
  LRUCACHE tUnset = {};
  EXPECT_EXIT(LRUCacheAlloc(&tUnset, 1, nullptr), ::testing::ExitedWithCode(255),
              "dwSize < ptCache->dwMaxAllocated");
  LRUCACHE tNoTable = {};
  EXPECT_EXIT(LRUCacheInit(&tNoTable, sghPool, 1000, sRecord, 0), ::testing::ExitedWithCode(255),
              "ptCache->ptBlockTable");
}

}  // namespace
