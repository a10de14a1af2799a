// Sprite cache frames and counters: cels handed out inside a frame last until
// its end whatever the limit, the counters of a scripted sequence worked out
// by hand, refusals said once, and the caller errors around frames and set-up.
#include <algorithm>

#include "SpriteFixture.h"

namespace {

class FrameTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    KoCMPSetNoCompress(0);
    GfxSetTickOffset(0);
  }
  void TearDown() override {
    SpriteFixture::TearDown();
    TestCompressedOn();
  }
  static KOCMPSPRITESTATS Stats() {
    KOCMPSPRITESTATS t;
    memset(&t, 0xEE, sizeof t);
    t.dwSize = sizeof t;
    EXPECT_TRUE(KoCMPSpriteCacheGetStats(&t));
    return t;
  }
  static size_t Count(const std::string &s, const std::string &w) {
    size_t n = 0;
    for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1)) n++;
    return n;
  }
};

// The trap of a game that validates every unit, sorts them by depth and only
// then draws: 200 units whose decoded blocks need far more than a 1 MB cache.
// Inside a frame every cel handed out stays in place until the frame ends.
TEST_F(FrameTest, CollectSortThenDrawWithACacheSmallerThanTheFrame) {
  TestCompressedOn();
  constexpr int NUM_UNITS = 200;
  std::vector<std::vector<TestCel>> tCels;
  for (int i = 0; i < NUM_UNITS; i++) {
    char b[16];
    snprintf(b, sizeof b, "%03d", i % 1000);
    std::vector<TestCel> t;
    for (DWORD k = 0; k < 4; k++) t.push_back(TestMakeCel(9000 + 4 * i + k, 64, 64, true));
    TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/FR" / b / (std::string("FR") + b + ".KCC"),
                  TestCompress(TestSerialize(t, 1, 4)));
    tCels.push_back(std::move(t));
  }
  constexpr DWORD LIMIT = 1u << 20;
  Init(LIMIT, 192 * 256);
  std::vector<BYTE> tSurface(256 * 256);
  for (int nFrame = 0; nFrame < 3; nFrame++) {
    SCOPED_TRACE(testing::Message() << "frame " << nFrame);
    std::vector<CELCONTEXT> tUnits;
    for (int i = 0; i < NUM_UNITS; i++) {
      char b[16];
      snprintf(b, sizeof b, "%03d", i % 1000);
      tUnits.push_back(TestUnit(UNIT_MONSTER, "FR", b, 0, (DWORD)(i + nFrame) % 4));
      KoCMPSpriteRequest(&tUnits.back());  // ahead: what fits loads in the background
    }
    KoCMPSpriteCacheBeginFrame();
    std::vector<int> tOrder;
    for (int i = 0; i < NUM_UNITS; i++) {
      ASSERT_EQ(KoCMPSpriteValidate(&tUnits[i], 0, 0), 1) << TestLog();
      tOrder.push_back(i);
    }
    // Depth: far units first.
    std::sort(tOrder.begin(), tOrder.end(), [](int a, int b) { return (a * 37) % NUM_UNITS < (b * 37) % NUM_UNITS; });
    for (int i : tOrder) {
      ASSERT_TRUE(TestCelEquals(tUnits[i].hCel, tCels[i][tUnits[i].dwCel])) << "unit " << i;
      CelDraw(&tUnits[i], 100, 200, 0, 256, tSurface.data(), 256, 256, nullptr, nullptr, nullptr);
    }
    EXPECT_GT(KoCMPSpriteCacheGetUsedMemory(), LIMIT);  // the frame holds more than the limit
    KoCMPSpriteCacheEndFrame();
    EXPECT_LE(KoCMPSpriteCacheGetUsedMemory(), LIMIT);
  }
  KOCMPSPRITESTATS t = Stats();
  EXPECT_GT(t.dwPeakOverLimit, 0u);
  EXPECT_EQ(t.dwPeakUsed, LIMIT + t.dwPeakOverLimit);
}

// Counters of a scripted sequence. Objects of one cel: a synchronous load
// counts its 216-byte node, a background load the node and the bytes read;
// the limit holds four nodes.
TEST_F(FrameTest, CountersOfAScriptedSequence) {
  std::vector<TestCel> tA = WriteCodeSprite("OBJECTS", "CA", "A1", 1, 1, 1);
  for (const char *b : {"B1", "C1", "D1", "E1"}) WriteCodeSprite("OBJECTS", "CA", b, 1, 1, 2);
  std::vector<TestCel> tF = WriteCodeSprite("MONSTERS", "CF", "A1", 8, 2, 3);
  const DWORD dwA = GFXNODE_COUNTEDSIZE + 35 + (DWORD)tA[0].tControl.size();  // the node and the bytes read
  // A and three nodes fit; a fourth node needs A's room.
  Init(dwA + 3 * GFXNODE_COUNTEDSIZE + 50, 192 * 16);
  CELCONTEXT a = TestUnit(UNIT_OBJECT, "CA", "A1");
  ASSERT_EQ(KoCMPSpriteRequest(&a), 1);                                      // background load 1
  ASSERT_TRUE(TestWaitUntil([] { return KoCMPSpriteNumAsyncLoads() == 0; }));
  EXPECT_EQ(KoCMPSpriteValidate(&a, 1, 0), 1);                               // v1 hit 1
  EXPECT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);                               // v2 hit 2
  EXPECT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);                               // v3 hit 3 (a repeat)
  CELCONTEXT b = TestUnit(UNIT_OBJECT, "CA", "B1");
  EXPECT_EQ(KoCMPSpriteValidate(&b, 1, 0), 0);                               // v4 miss 1
  EXPECT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);                               // v5 miss 2, load 1
  CELCONTEXT c = TestUnit(UNIT_OBJECT, "CA", "C1"), d = TestUnit(UNIT_OBJECT, "CA", "D1"), e = TestUnit(UNIT_OBJECT, "CA", "E1");
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);                               // v6 miss 3, load 2
  EXPECT_EQ(KoCMPSpriteValidate(&d, 0, 0), 1);                               // v7 miss 4, load 3: dwA + 3 nodes
  EXPECT_EQ(KoCMPSpriteValidate(&e, 0, 0), 1);                               // v8 miss 5, load 4: A given back
  CELCONTEXT m = TestUnit(UNIT_OBJECT, "CM", "A1");
  EXPECT_EQ(KoCMPSpriteValidate(&m, 0, 0), 0);                               // v9 miss 6, refused 1: B given back
  EXPECT_EQ(KoCMPSpriteValidate(&m, 0, 0), 0);                               // v10 miss 7: known missing
  // A game direction in the monster's second block of four directions.
  DWORD dwDir = 0;
  while (CelGameDirToFileDir((int32_t)dwDir, 8) < 4) dwDir++;
  CELCONTEXT f = TestUnit(UNIT_MONSTER, "CF", "A1", dwDir, 1);
  EXPECT_EQ(KoCMPSpriteValidate(&f, 0, 0), 1);  // v11 miss 8, fallback 1: block 0 and the preloaded block 1
                                                // loaded (loads 5, 6), C and D given back
  EXPECT_LT(CelGameDirToFileDir((int32_t)f.dwDirection, 8), 4);
  EXPECT_TRUE(TestCelEquals(f.hCel, tF[CelGameDirToFileDir((int32_t)f.dwDirection, 8) * 2 + 1]));
  CELCONTEXT f2 = TestUnit(UNIT_MONSTER, "CF", "A1", dwDir, 1);
  EXPECT_EQ(KoCMPSpriteValidate(&f2, 0, 0), 1);  // v12 hit 4, from block 1
  EXPECT_TRUE(TestCelEquals(f2.hCel, tF[CelGameDirToFileDir((int32_t)dwDir, 8) * 2 + 1]));

  KOCMPSPRITESTATS t = Stats();
  EXPECT_EQ(t.dwSize, sizeof t);
  EXPECT_EQ(t.dwValidations, 12u);
  EXPECT_EQ(t.dwHits, 4u);
  EXPECT_EQ(t.dwMisses, 8u);
  EXPECT_EQ(t.dwSynchLoads, 6u);
  EXPECT_EQ(t.dwAsyncLoads, 1u);
  EXPECT_EQ(t.dwFallbacks, 1u);
  EXPECT_EQ(t.dwGivenBack, 4u);
  EXPECT_EQ(t.dwRefused, 1u);
  EXPECT_EQ(t.dwPeakUsed, dwA + 3 * GFXNODE_COUNTEDSIZE);
  EXPECT_EQ(t.dwPeakOverLimit, 0u);
  EXPECT_EQ(Count(TestLog(), "Sprite file 'DATA\\GLOBAL\\OBJECTS\\CM\\A1\\CMA1.KC6' not found"), 1u) << TestLog();

  // A size the cache does not know is refused; the teardown keeps the counters.
  KOCMPSPRITESTATS u;
  u.dwSize = sizeof u - 4;
  EXPECT_FALSE(KoCMPSpriteCacheGetStats(&u));
  KoCMPSpriteCacheDestroy(1);
  EXPECT_EQ(Stats().dwGivenBack, 4u);
  Init();
  EXPECT_EQ(Stats().dwValidations, 0u);
}

// Inside a frame the counted use passes the limit by what the frame holds;
// the frame's end gives back the oldest blocks until it is under again.
TEST_F(FrameTest, AFrameHoldsItsBlocksAndItsEndTrims) {
  std::vector<std::vector<TestCel>> tCels;
  const char *aszB[] = {"A1", "B1", "C1", "D1", "E1"};
  for (int i = 0; i < 5; i++) tCels.push_back(WriteCodeSprite("OBJECTS", "HF", aszB[i], 1, 1, 10 + i));
  const DWORD dwLimit = 3 * GFXNODE_COUNTEDSIZE + 100;
  Init(dwLimit, 192 * 16);
  std::vector<CELCONTEXT> tUnits;
  for (const char *b : aszB) tUnits.push_back(TestUnit(UNIT_OBJECT, "HF", b));
  KoCMPSpriteCacheBeginFrame();
  for (CELCONTEXT &c : tUnits) ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  ASSERT_EQ(KoCMPSpriteValidate(&tUnits[0], 0, 0), 1);  // a repeat holds nothing more
  for (int i = 0; i < 5; i++) EXPECT_TRUE(TestCelEquals(tUnits[i].hCel, tCels[i][0])) << i;
  EXPECT_EQ(KoCMPSpriteCacheGetUsedMemory(), 5 * GFXNODE_COUNTEDSIZE);
  EXPECT_EQ(Stats().dwGivenBack, 0u);
  KoCMPSpriteCacheEndFrame();
  // B, C, D and E of the frame; A served last goes last: B and C go.
  KOCMPSPRITESTATS t = Stats();
  EXPECT_EQ(KoCMPSpriteCacheGetUsedMemory(), 3 * GFXNODE_COUNTEDSIZE);
  EXPECT_EQ(t.dwGivenBack, 2u);
  EXPECT_EQ(t.dwPeakUsed, 5 * GFXNODE_COUNTEDSIZE);
  EXPECT_EQ(t.dwPeakOverLimit, 5 * GFXNODE_COUNTEDSIZE - dwLimit);
  EXPECT_TRUE(TestCelEquals(tUnits[0].hCel, tCels[0][0]));  // A stays
  // Outside a frame the limit holds as before: a sixth block gives one back.
  CELCONTEXT f = TestUnit(UNIT_OBJECT, "HF", "B1");
  ASSERT_EQ(KoCMPSpriteValidate(&f, 0, 0), 1);
  EXPECT_EQ(KoCMPSpriteCacheGetUsedMemory(), 3 * GFXNODE_COUNTEDSIZE);
  EXPECT_EQ(Stats().dwGivenBack, 3u);
}

// A block larger than the limit is refused at every request (each counted)
// and said once; so is a missing file.
TEST_F(FrameTest, RefusalsAreCountedEachAndSaidOnce) {
  std::vector<TestCel> tBig = {TestMakeCel(60, 64, 64)};
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/RB/A1/RBA1.KC6", TestSerialize(tBig, 1, 1));
  Init(2 * GFXNODE_COUNTEDSIZE, 192 * 16);
  CELCONTEXT b = TestUnit(UNIT_OBJECT, "RB", "A1");
  for (int i = 0; i < 3; i++) EXPECT_EQ(KoCMPSpriteRequest(&b), 0);
  CELCONTEXT m = TestUnit(UNIT_OBJECT, "RM", "A1");
  for (int i = 0; i < 3; i++) EXPECT_EQ(KoCMPSpriteRequest(&m), i == 0 ? 0 : 1);
  EXPECT_EQ(Stats().dwRefused, 4u);
  EXPECT_EQ(Count(TestLog(), "RBA1.KC6' refused: a block of"), 1u) << TestLog();
  EXPECT_EQ(Count(TestLog(), "RMA1.KC6' not found"), 1u) << TestLog();
  // A new set-up says them again.
  KoCMPSpriteCacheDestroy(1);
  Init(2 * GFXNODE_COUNTEDSIZE, 192 * 16);
  EXPECT_EQ(KoCMPSpriteRequest(&b), 0);
  EXPECT_EQ(Count(TestLog(), "RBA1.KC6' refused: a block of"), 2u);
}

TEST_F(FrameTest, ASecondBeginFrameWithoutEndFrameHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Init();
  KoCMPSpriteCacheBeginFrame();
  EXPECT_EXIT(KoCMPSpriteCacheBeginFrame(), ::testing::ExitedWithCode(255),
              "KoCMPSpriteCacheBeginFrame inside a frame");
  KoCMPSpriteCacheEndFrame();
}

TEST(SpriteCacheSetUp, ACallBeforeSetUpSaysSoBeforeItsAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CELCONTEXT c;
  memset(&c, 0, sizeof c);
  c.tUnitInfo.nTOU = UNIT_OBJECT;
  TestCodes(&c, "NO", "A1");
  const char *pszSays = "used before KoCMPSpriteCacheInit[^\n]*\n[^\n]*";
  EXPECT_EXIT(KoCMPSpriteValidate(&c, 0, 0), ::testing::ExitedWithCode(255),
              std::string(pszSays) + "dwSize < ptCache->dwMaxAllocated");
  EXPECT_EXIT(KoCMPSpriteRequest(&c), ::testing::ExitedWithCode(255),
              std::string(pszSays) + "dwSize < ptCache->dwMaxAllocated");
  EXPECT_EXIT(KoCMPSpriteCacheGetUsedMemory(), ::testing::ExitedWithCode(255),
              std::string(pszSays) + "sgtGfxCache.pcs");
  EXPECT_EXIT(KoCMPSpriteCacheBeginFrame(), ::testing::ExitedWithCode(255), std::string(pszSays) + "sgtGfxCache.pcs");
}

}  // namespace
