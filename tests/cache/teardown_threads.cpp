// Tearing the sprite cache down while the loading thread reads a large block:
// once KoCMPSpriteCacheDestroy returns, no load of the cache runs or waits and
// the caller's pool holds nothing of the cache's, now and later.
#include "SpriteFixture.h"

namespace {

constexpr DWORD BIG_BLOCK = 64u << 20;

class TeardownTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    KoCMPSetNoCompress(0);
    // One monster direction of one cel, followed by 64 MiB that the block's
    // read takes in (the direction runs to the end of the file).
    std::vector<TestCel> t = {TestMakeCel(3)};
    fs::path p = tRoot / "DATA/GLOBAL/MONSTERS/BG/A1/BGA1.KC6";
    TestWriteFile(p, TestSerialize(t, 1, 1));
    fs::resize_file(p, BIG_BLOCK);
    TestWriteFile(tRoot / "small.bin", std::vector<BYTE>(16, 1));
  }
  void TearDown() override {
    SpriteFixture::TearDown();
    TestCompressedOn();
  }
  // Every earlier background load has ended once a later one has (one loading
  // thread, loads in order).
  static void DrainLoader() {
    HASYNC h = AsyncDataLoadFileEx(nullptr, "small.bin", 1, 0, 16, 0, nullptr, -2, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(AsyncDataWaitFor(h, 20000)) << "the loading thread did not finish in time";
    AsyncDataFree(h);
  }
};

TEST_F(TeardownTest, NoLoadOutlivesTeardownWhenItComesDuringTheRead) {
  struct Case {
    bool bFreeLoadsFirst;  // KoCMPSpriteFreeAsyncLoads, then the teardown
    BOOL bFreeAll;
    int nDelayUs;          // from the request to the teardown; -1: once the read has begun
  } tCases[] = {
      {true, TRUE, 0},     {true, TRUE, 500},    {true, TRUE, 2000}, {true, TRUE, 8000},
      {true, TRUE, -1},    {false, TRUE, 2000},  {false, TRUE, -1},  {false, FALSE, 0},
      {false, FALSE, -1},
  };
  for (const Case &k : tCases) {
    SCOPED_TRACE(testing::Message() << "free loads " << k.bFreeLoadsFirst << ", free all " << k.bFreeAll
                                    << ", delay " << k.nDelayUs << " us");
    Init(2 * BIG_BLOCK);
    CELCONTEXT c;
    memset(&c, 0, sizeof c);
    c.tUnitInfo.nTOU = UNIT_MONSTER;
    c.tUnitInfo.nMode = 1;
    TestCodes(&c, "BG", "A1");
    auto tAsked = std::chrono::steady_clock::now();
    ASSERT_EQ(KoCMPSpriteRequest(&c), 1) << TestLog();
    if (k.nDelayUs < 0) {
      // The read has begun once its buffer is in the pool.
      ASSERT_TRUE(TestWaitUntil([&] { return KoPoolGetAllocated(hPool) > BIG_BLOCK / 2; }));
    } else {
      // The teardown comes at this point of the read, whatever it finds.
      while (std::chrono::steady_clock::now() - tAsked < std::chrono::microseconds(k.nDelayUs))
        std::this_thread::yield();
    }
    if (k.bFreeLoadsFirst) KoCMPSpriteFreeAsyncLoads();
    KoCMPSpriteCacheDestroy(k.bFreeAll);
    uint64_t qwAfter = KoPoolGetAllocated(hPool), qwBlocksAfter = KoPoolGetBlockCount(hPool);
    if (k.bFreeAll) {
      EXPECT_EQ(qwAfter, 0u);
      EXPECT_EQ(qwBlocksAfter, 0u);
    }
    DrainLoader();
    // Nothing came or went on the loading thread after the teardown.
    EXPECT_EQ(KoPoolGetAllocated(hPool), qwAfter);
    EXPECT_EQ(KoPoolGetBlockCount(hPool), qwBlocksAfter);
    KoPoolDestroy(hPool);
    hPool = KoPoolCreate("cache test");
  }
}

}  // namespace
