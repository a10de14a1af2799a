// Sprite cache and the loading thread: background requests of every unit
// type, blocks larger than the whole cache, and how long a handed-out cel
// lives while background decodes complete.
#include "SpriteFixture.h"

namespace {

class LifetimeTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    GfxSetTickOffset(0);
  }
  void TearDown() override {
    SpriteFixture::TearDown();
    GfxSetTickOffset(0);
    TestCompressedOn();
  }
  static CELCONTEXT Ctx(int32_t nTOU, const char *a, const char *b, DWORD dwGameDir, DWORD dwCel) {
    CELCONTEXT c;
    memset(&c, 0, sizeof c);
    c.tUnitInfo.nTOU = nTOU;
    c.tUnitInfo.nClass = 7;
    c.tUnitInfo.nMode = 1;
    TestCodes(&c, a, b);
    c.dwDirection = dwGameDir;
    c.dwCel = dwCel;
    return c;
  }
  // Bytes a block of these cels occupies in the loaded data.
  static DWORD BlockBytes(const std::vector<TestCel> &t) {
    DWORD n = 0;
    for (const TestCel &c : t) n += 35 + (DWORD)c.tControl.size();
    return n;
  }
  // A cel of one colour: few bytes once compressed, many decoded.
  static TestCel SolidCel(DWORD w, DWORD h) {
    TestCel c;
    c.dwWidth = w;
    c.dwHeight = h;
    c.tControl = TestEncode(std::vector<BYTE>(w * h, 5), w, h);
    return c;
  }
};

// Requests of objects, items, missiles and overlays start the background
// load of their one block as a player's would; validation then hands out the
// stored cel.
TEST_F(LifetimeTest, RequestsOfEveryUnitTypeLoadInTheBackground) {
  Init();
  KoCMPSetNoCompress(0);
  struct Case {
    int32_t nTOU;
    BYTE bFlags;
    const char *pszFileName;  // NULL: named by the codes OJ, A1
    const char *pszPath;
    DWORD nDirs, nCels, dwDirection, dwCel;
    DWORD dwFileDir;  // by hand: objects 0, items the direction, others 64 steps over nDirs
  } tCases[] = {
      {UNIT_OBJECT, 0, nullptr, "DATA/GLOBAL/OBJECTS/OJ/A1/OJA1.KC6", 1, 4, 40, 3, 0},
      {UNIT_ITEM, 0, "bgaxe", "DATA/GLOBAL/items/bgaxe.kc6", 4, 2, 3, 1, 3},
      // Game direction 16 of 8: normal direction (16 * 8 + 32) / 64 = 2, file direction 5.
      {UNIT_MISSILE, 0, "bgbolt", "DATA/GLOBAL/MISSILES/bgbolt.kc6", 8, 3, 16, 2, 5},
      {NUM_UNITTYPE, UNITINFOFLAG_OVERLAY, "bgaura", "DATA/GLOBAL/OVERLAYS/bgaura.kc6", 1, 5, 9, 4, 0},
  };
  DWORD dwSeed = 50;
  for (const Case &k : tCases) {
    SCOPED_TRACE(k.pszPath);
    auto t = TestMakeSprite(dwSeed++, k.nDirs, k.nCels);
    TestWriteFile(tRoot / k.pszPath, TestSerialize(t, k.nDirs, k.nCels));
    CELCONTEXT c = Ctx(k.nTOU, k.pszFileName ? "" : "OJ", k.pszFileName ? "" : "A1", k.dwDirection, k.dwCel);
    c.tUnitInfo.bFlags = k.bFlags;
    c.tUnitInfo.pszFileName = k.pszFileName;
    if (k.nTOU == UNIT_ITEM) c.tUnitInfo.nMode = 4;
    ASSERT_EQ(KoCMPSpriteRequest(&c), 1) << TestLog();
    EXPECT_EQ(KoCMPSpriteRequest(&c), 1);  // the same block: one load
    ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&c, 1, 0) != 0; }));
    ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(c.hCel, t[k.dwFileDir * k.nCels + k.dwCel]));
  }
  EXPECT_EQ(TestNumGfxEntries(), 4u);
  // An item direction past the file's four is refused with a log line.
  CELCONTEXT i = Ctx(UNIT_ITEM, "", "", 0xFFFFFFFFu, 0);
  i.tUnitInfo.nMode = 4;
  i.tUnitInfo.pszFileName = "bgaxe";
  EXPECT_EQ(KoCMPSpriteRequest(&i), 0);
  EXPECT_EQ(KoCMPSpriteValidate(&i, 0, 0), 0);
  EXPECT_NE(TestLog().find("a block of directions 4294967295 to 4294967295 cannot be loaded"), std::string::npos)
      << TestLog();
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
}

// A block that cannot fit under the limit on its own is refused with a log
// line; the counted use never passes the limit.
TEST_F(LifetimeTest, ABlockLargerThanTheCacheIsRefused) {
  // Stored: the read bytes are counted when the load starts.
  std::vector<TestCel> tBig = {TestMakeCel(60, 64, 64)};
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/RB/A1/RBA1.KC6", TestSerialize(tBig, 1, 1));
  // Compressed: the few bytes read fit, the decoded cels do not.
  std::vector<TestCel> tDec(4, SolidCel(200, 150));
  std::vector<BYTE> tKcc = TestCompress(TestSerialize(tDec, 1, 4));
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/RD/A1/RDA1.KCC", tKcc);
  DWORD dwLimit = GFXNODE_COUNTEDSIZE + BlockBytes(tBig) - 1;
  ASSERT_GT(dwLimit, GFXNODE_COUNTEDSIZE + (DWORD)tKcc.size() + 1000);
  ASSERT_GT(BlockBytes(tDec), dwLimit);
  Init(dwLimit, 192 * 16);

  KoCMPSetNoCompress(0);
  CELCONTEXT b = Ctx(UNIT_OBJECT, "RB", "A1", 0, 0);
  EXPECT_EQ(KoCMPSpriteRequest(&b), 0);
  EXPECT_NE(TestLog().find("RBA1.KC6' refused: a block of " + std::to_string(dwLimit + 1) +
                           " bytes cannot fit under the sprite cache's limit of " + std::to_string(dwLimit) +
                           " bytes"),
            std::string::npos)
      << TestLog();
  EXPECT_EQ(TestNumGfxEntries(), 0u);
  EXPECT_LE(KoCMPSpriteCacheGetUsedMemory(), dwLimit);

  TestCompressedOn();
  CELCONTEXT d = Ctx(UNIT_MONSTER, "RD", "A1", 0, 1);
  ASSERT_EQ(KoCMPSpriteRequest(&d), 1) << TestLog();
  ASSERT_TRUE(TestWaitUntil([] { return KoCMPSpriteNumAsyncLoads() == 0; }));
  EXPECT_LE(KoCMPSpriteCacheGetUsedMemory(), dwLimit);
  EXPECT_EQ(KoCMPSpriteValidate(&d, 0, 0), 0);
  EXPECT_EQ(d.hCel, nullptr);
  // The loading thread writes the line after it marks the block refused.
  EXPECT_TRUE(TestWaitUntil([] { return TestLog().find("Sprite 'RDA1' refused: a block of") != std::string::npos; }))
      << TestLog();
  EXPECT_LE(KoCMPSpriteCacheGetUsedMemory(), dwLimit);
}

// The loading thread never gives a block back: a cel handed out stays in
// place however old its block looks, while decodes push the counted use above
// the limit; the caller's next validation brings it back under.
TEST_F(LifetimeTest, BackgroundDecodesNeverGiveBackAHandedOutCel) {
  KoCMPSetNoCompress(0);
  std::vector<TestCel> tA;
  for (DWORD k = 0; k < 8; k++) tA.push_back(TestMakeCel(7000 + k, 64, 64));
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/LA/A1/LAA1.KC6", TestSerialize(tA, 1, 8));
  std::vector<TestCel> tB(4, SolidCel(32, 32));
  std::vector<BYTE> tKcc = TestCompress(TestSerialize(tB, 1, 4));
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/LB/A1/LBA1.KCC", tKcc);
  // A's block, B's node and B's block as read fit; B's decoded cels do not
  // fit beside them, but alone they do.
  DWORD dwDecoded = BlockBytes(tB);
  ASSERT_GT(BlockBytes(tA), dwDecoded);
  ASSERT_GT(dwDecoded, (DWORD)tKcc.size());
  DWORD dwLimit = 2 * GFXNODE_COUNTEDSIZE + BlockBytes(tA) + (DWORD)tKcc.size();
  Init(dwLimit, 192 * 16);
  CELCONTEXT a = Ctx(UNIT_OBJECT, "LA", "A1", 0, 5);
  ASSERT_EQ(KoCMPSpriteRequest(&a), 1);
  ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&a, 1, 0) != 0; }));
  ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
  ASSERT_TRUE(TestCelEquals(a.hCel, tA[5]));
  const CEL *pHandedOut = a.hCel;
  GfxSetTickOffset(60000);  // A's block looks a minute old

  TestCompressedOn();
  CELCONTEXT b = Ctx(UNIT_MONSTER, "LB", "A1", 0, 1);
  ASSERT_EQ(KoCMPSpriteRequest(&b), 1) << TestLog();
  ASSERT_TRUE(TestWaitUntil([] { return KoCMPSpriteNumAsyncLoads() == 0; }));
  // Decoded and counted, nothing given back.
  EXPECT_EQ(TestNumGfxEntries(), 2u);
  EXPECT_GT(KoCMPSpriteCacheGetUsedMemory(), dwLimit);
  EXPECT_TRUE(TestCelEquals(pHandedOut, tA[5]));
  ASSERT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(b.hCel, tB[1]));
  EXPECT_LE(KoCMPSpriteCacheGetUsedMemory(), dwLimit);
  EXPECT_EQ(TestNumGfxEntries(), 1u);  // A's block, the oldest, went at this call
}

}  // namespace
