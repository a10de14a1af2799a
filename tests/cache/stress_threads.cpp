// The caller's thread requests and validates a few hundred sprites, compressed
// and stored, under a limit that evicts all the time, while the loading thread
// decodes and purges. Every cel handed out must hold its stored bytes.
#include <atomic>
#include <random>

#include "SpriteFixture.h"

static std::atomic<int> sgnFreed;
static void sFree(void *p) {
  if (p) sgnFreed++;
}

TEST_F(SpriteFixture, RequestsAndValidationsWhileTheLoaderDecodesAndPurges) {
  TestCompressedOn();
  CelSetHardwareFreeCallback(sFree);
  constexpr int NUM_SPRITES = 60;
  // Monster classes 242 are never compressed: half the sprites are stored.
  std::vector<std::vector<TestCel>> tCels;
  std::vector<int32_t> tClass;
  uint64_t qwBytes = 0;
  for (int i = 0; i < NUM_SPRITES; i++) {
    char b[4];
    snprintf(b, sizeof b, "%02d", i);
    bool bStored = i % 2 == 0;
    auto t = TestMakeSprite(100 + i, 8, 6, true);
    std::vector<BYTE> tFile = TestSerialize(t, 8, 6);
    fs::path p = tRoot / "DATA/GLOBAL/MONSTERS/SX" / b / (std::string("SX") + b + (bStored ? ".KC6" : ".KCC"));
    TestWriteFile(p, bStored ? tFile : TestCompress(tFile));
    qwBytes += tFile.size();
    tCels.push_back(std::move(t));
    tClass.push_back(bStored ? 242 : 1);
  }
  // About a sixth of all sprite data fits.
  Init((DWORD)(qwBytes / 6), 192 * 24);
  std::mt19937 tRand(7);
  int nServed = 0;
  for (int k = 0; k < 1500; k++) {
    int i = (int)(tRand() % NUM_SPRITES);
    char b[4];
    snprintf(b, sizeof b, "%02d", i);
    CELCONTEXT c;
    memset(&c, 0, sizeof c);
    c.tUnitInfo.nTOU = UNIT_MONSTER;
    c.tUnitInfo.nClass = tClass[i];
    c.tUnitInfo.nMode = 1;
    TestCodes(&c, "SX", b);
    c.dwDirection = tRand() % 64;
    c.dwCel = tRand() % 6;
    DWORD dwAsked = c.dwDirection;
    switch (tRand() % 3) {
    case 0:
      KoCMPSpriteRequest(&c);
      break;
    case 1:
      if (KoCMPSpriteValidate(&c, 1, 1)) {
        c.dwDirection = dwAsked;
        ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 1), 1);
      }
      break;
    default:
      ASSERT_EQ(KoCMPSpriteValidate(&c, 0, tRand() % 2), 1) << TestLog();
      break;
    }
    if (c.hCel) {
      const TestCel &e = tCels[i][CelGameDirToFileDir((int32_t)c.dwDirection, 8) * 6 + c.dwCel];
      ASSERT_TRUE(TestCelEquals(c.hCel, e)) << "sprite " << i;
      nServed++;
    }
  }
  EXPECT_GT(nServed, 500);
  EXPECT_GT(sgnFreed.load(), 0);
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
  KoCMPSpriteCacheDestroy(1);
  EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  Init();
  CelSetHardwareFreeCallback(nullptr);
}
