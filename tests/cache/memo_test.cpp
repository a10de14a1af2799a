// Repeated requests and validations of one unit: what they hand out after
// blocks and records were given back, after the unit description changed in
// the same context, and past the cel data record count.
#include "SpriteFixture.h"

namespace {

class MemoTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    KoCMPSetNoCompress(0);
  }
  void TearDown() override {
    SpriteFixture::TearDown();
    KoCMPCelDataCacheSetNumRecords(0);
    TestCompressedOn();
  }
  static CELCONTEXT Object(const char *a, const char *b, DWORD dwCel) { return TestUnit(UNIT_OBJECT, a, b, 0, dwCel); }
};

// A block given back and a record given back are found again from the file:
// the file was rewritten meanwhile, so the new cels are handed out.
TEST_F(MemoTest, WhatWasGivenBackIsReadAgain) {
  auto tA = WriteCodeSprite("OBJECTS", "MA", "A1", 1, 3, 80);
  auto tB = WriteCodeSprite("OBJECTS", "MB", "A1", 1, 3, 81);
  // One sprite node and one cel data record at a time.
  Init(GFXNODE_COUNTEDSIZE + GFXNODE_COUNTEDSIZE / 2, 192 + 191);
  CELCONTEXT a = Object("MA", "A1", 2), b = Object("MB", "A1", 1);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(a.hCel, tA[2]));
  }
  ASSERT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);  // gives back a's block and record
  EXPECT_TRUE(TestCelEquals(b.hCel, tB[1]));
  EXPECT_EQ(TestNumGfxEntries(), 1u);
  EXPECT_EQ(TestNumCelDataRecords(), 1u);
  tA = WriteCodeSprite("OBJECTS", "MA", "A1", 1, 3, 82);
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(a.hCel, tA[2]));
    EXPECT_EQ(KoCMPSpriteRequest(&a), 1);
  }
  // And back: b's block and record went for a's.
  ASSERT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(b.hCel, tB[1]));
  EXPECT_EQ(TestNumGfxEntries(), 1u);
  EXPECT_EQ(TestNumCelDataRecords(), 1u);
}

// One context filled in turn for other units: each change of what names the
// sprite or its block finds that sprite.
TEST_F(MemoTest, ChangedUnitInTheSameContext) {
  Init();
  auto tA = WriteCodeSprite("OBJECTS", "MC", "A1", 1, 2, 83);
  auto tB = WriteCodeSprite("OBJECTS", "MC", "B1", 1, 2, 84);
  auto tItem1 = TestMakeSprite(85, 4, 2);
  auto tItem2 = TestMakeSprite(86, 4, 2);
  TestWriteFile(tRoot / "DATA/GLOBAL/items/memoa.kc6", TestSerialize(tItem1, 4, 2));
  TestWriteFile(tRoot / "DATA/GLOBAL/items/memob.kc6", TestSerialize(tItem2, 4, 2));
  auto tPl = WriteCodeSprite("CHARS", "MP", "A1", 8, 1, 87);

  CELCONTEXT c = Object("MC", "A1", 1);
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tA[1]));
  TestCodes(&c, "MC", "B1");  // another code: another file
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tB[1]));

  // An item named by a buffer the caller rewrites in place.
  char szName[32] = "memoa";
  c = Object("", "", 1);
  c.tUnitInfo.nTOU = UNIT_ITEM;
  c.tUnitInfo.nMode = 4;
  c.tUnitInfo.nClass = 7;
  c.tUnitInfo.pszFileName = szName;
  c.dwDirection = 3;  // items: the file direction itself
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tItem1[3 * 2 + 1]));
  // (Another direction: two items alike but for their names count as one
  // sprite's duplicates.)
  strcpy(szName, "memob");
  c.dwDirection = 2;
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tItem2[2 * 2 + 1]));
  // The class is part of an item's identity: a second block of the same file.
  DWORD dwBefore = TestNumGfxEntries();
  c.tUnitInfo.nClass = 8;
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tItem2[2 * 2 + 1]));
  EXPECT_EQ(TestNumGfxEntries(), dwBefore + 1);

  // A player in mode 1 loads its eight directions as one block; with
  // CELCONTEXTFLAG_ONEDIRBLOCK one direction a block.
  c = Object("MP", "A1", 0);
  c.tUnitInfo.nTOU = UNIT_PLAYER;
  c.dwDirection = 16;  // normal direction 2 of 8, file direction 5
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tPl[5]));
  dwBefore = TestNumGfxEntries();
  c.dwFlags |= CELCONTEXTFLAG_ONEDIRBLOCK;
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(c.hCel, tPl[5]));
  EXPECT_EQ(TestNumGfxEntries(), dwBefore + 1);
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
}

// The compressed flag is set by naming: after compressed files are turned
// off, a cleared context is no longer marked, though the record read from the
// compressed file stays cached under its base name.
TEST_F(MemoTest, CompressedSettingChangesTheFlagSet) {
  Init();
  TestCompressedOn();
  auto t = TestMakeSprite(88, 1, 2, true);
  TestWriteFile(tRoot / "DATA/GLOBAL/MISSILES/mbolt.kcc", TestCompress(TestSerialize(t, 1, 2)));
  CELCONTEXT c = Object("", "", 1);
  c.tUnitInfo.nTOU = UNIT_MISSILE;
  c.tUnitInfo.pszFileName = "mbolt";
  // The first loads; the repeats are answered from the memo.
  for (int i = 0; i < 3; i++) {
    c.dwFlags = 0;
    ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
    EXPECT_TRUE(c.dwFlags & CELCONTEXTFLAG_COMPRESSED) << i;
    EXPECT_TRUE(TestCelEquals(c.hCel, t[1]));
    c.dwFlags = 0;
    EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
    EXPECT_TRUE(c.dwFlags & CELCONTEXTFLAG_COMPRESSED) << i;
  }
  KoCMPSetNoCompress(0);
  c.dwFlags = 0;
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_FALSE(c.dwFlags & CELCONTEXTFLAG_COMPRESSED);
  EXPECT_TRUE(TestCelEquals(c.hCel, t[1]));
}

// Many units through one memo: every round hands out each sprite's own cel.
TEST_F(MemoTest, ManyUnitsCycled) {
  Init();
  constexpr int N = 300;
  std::vector<std::vector<TestCel>> t;
  std::vector<std::string> tCode0, tCode1;
  for (int i = 0; i < N; i++) {
    tCode0.push_back(std::string("C") + (char)('A' + i / 26));
    tCode1.push_back(std::string("D") + (char)('A' + i % 26));
    t.push_back(WriteCodeSprite("OBJECTS", tCode0[i].c_str(), tCode1[i].c_str(), 1, 2, 200 + i));
  }
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < N; i++) {
      CELCONTEXT c = Object(tCode0[i].c_str(), tCode1[i].c_str(), (DWORD)(i + k) % 2);
      ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << i;
      ASSERT_TRUE(TestCelEquals(c.hCel, t[i][(i + k) % 2])) << i << " round " << k;
    }
  EXPECT_EQ(TestNumGfxEntries(), (DWORD)N);
}

// Two-block sprites: a repeated validation serves its block as the first did,
// falls back while the second block is not loaded, and never loads a second
// block for a player without the preload flag.
TEST_F(MemoTest, TwoBlockSpritesRepeated) {
  Init();
  auto tM = WriteCodeSprite("MONSTERS", "MM", "A1", 8, 2, 95);
  auto tP = WriteCodeSprite("CHARS", "MQ", "A1", 16, 1, 96);
  CELCONTEXT m = Object("MM", "A1", 1);
  m.tUnitInfo.nTOU = UNIT_MONSTER;
  // Game directions 8 and 0 of 8: normal directions 1 and 0, file directions
  // 0 and 4 (block 0, then block 1 once the first validation preloaded it).
  const struct { DWORD g, dwFileDir; } tDirs[] = {{8, 0}, {0, 4}, {8, 0}, {0, 4}};
  for (const auto &d : tDirs) {
    m.dwDirection = d.g;
    ASSERT_EQ(KoCMPSpriteValidate(&m, 0, 0), 1);  // synchronous preload of the other block
    EXPECT_TRUE(TestCelEquals(m.hCel, tM[d.dwFileDir * 2 + 1])) << d.g;
  }
  EXPECT_EQ(TestNumGfxEntries(), 2u);
  // With both blocks in, a repeat in either block is one touch of its block,
  // like any validation (the preload finds the second block and stops).
  for (DWORD g : {8u, 8u, 8u, 0u, 0u}) {
    m.dwDirection = g;
    DWORD dwUses = sgtSpriteCache.tGfxCache.dwUses;
    ASSERT_EQ(KoCMPSpriteValidate(&m, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(m.hCel, tM[(g == 8 ? 0 : 4) * 2 + 1])) << g;
    EXPECT_EQ(sgtSpriteCache.tGfxCache.dwUses, dwUses + 1);
    EXPECT_EQ(m.dwDirection, g);
  }
  EXPECT_EQ(TestNumGfxEntries(), 2u);
  // Game direction 4 of 16 is file direction 8 (block 1), game direction 0
  // file direction 4 (block 0).
  CELCONTEXT p = Object("MQ", "A1", 0);
  p.tUnitInfo.nTOU = UNIT_PLAYER;
  for (int i = 0; i < 2; i++) {
    p.dwDirection = 0;
    ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(p.hCel, tP[4]));
    // Normal direction 1 of 16 becomes normal direction 0 (the first block's
    // neighbour), game direction 0, file direction 4.
    p.dwDirection = 4;
    ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
    EXPECT_EQ(p.dwDirection, 0u);
    EXPECT_TRUE(TestCelEquals(p.hCel, tP[4]));
  }
  EXPECT_EQ(TestNumGfxEntries(), 3u);
}

// A repeat of the last validation of a unit is answered from the memo: it
// touches the record and the block as every validation does (one use each,
// the block stamped and made the newest, the record the most recently used),
// and a change of cel, direction or unit is looked up again.
TEST_F(MemoTest, RepeatsTouchLikeEveryValidation) {
  Init();
  auto tA = WriteCodeSprite("OBJECTS", "RA", "A1", 1, 3, 60);
  auto tB = WriteCodeSprite("OBJECTS", "RB", "A1", 1, 3, 61);
  auto tP = WriteCodeSprite("CHARS", "RP", "A1", 8, 1, 62);
  CELCONTEXT a = Object("RA", "A1", 1);
  // The load counts one use of the new block and of the new record; each
  // validation after it one more of each.
  for (DWORD i = 1; i <= 4; i++) {
    a.hCel = nullptr;
    a.dwCelsPerDir = 0;
    ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(a.hCel, tA[1])) << i;
    EXPECT_EQ(a.dwCelsPerDir, 3u);
    EXPECT_EQ(sgtSpriteCache.tGfxCache.dwLoads, 1u);
    EXPECT_EQ(sgtSpriteCache.tGfxCache.dwUses, i);
    EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwLoads, 1u);
    EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwUses, i);
  }
  EXPECT_EQ(a.dwFlags & CELCONTEXTFLAG_COMPRESSED, 0u);
  // A request touches the record only.
  EXPECT_EQ(KoCMPSpriteRequest(&a), 1);
  EXPECT_EQ(sgtSpriteCache.tGfxCache.dwUses, 4u);
  EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwUses, 5u);

  // The stamp is renewed: a minute later by the clock's offset.
  SPRITEBLOCK *ptA = sgtSpriteCache.tGfxCache.ptNormalTail;
  DWORD dwBefore = ptA->dwTime;
  GfxSetTickOffset(60000);
  ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
  GfxSetTickOffset(0);
  EXPECT_EQ(sgtSpriteCache.tGfxCache.ptNormalTail, ptA);
  EXPECT_GE((DWORD)(ptA->dwTime - dwBefore), 60000u);
  EXPECT_LT((DWORD)(ptA->dwTime - dwBefore), 70000u);

  // Another sprite is newer until the repeat makes the first newest again.
  CELCONTEXT b = Object("RB", "A1", 0);
  ASSERT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(b.hCel, tB[0]));
  EXPECT_EQ(sgtSpriteCache.tGfxCache.ptNormalHead, ptA);
  EXPECT_STREQ(static_cast<CELDATA *>(sgtSpriteCache.tCelDataCache.ptUsedTail->lpData)->szFileName, "RBA1");
  ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(a.hCel, tA[1]));
  EXPECT_EQ(sgtSpriteCache.tGfxCache.ptNormalTail, ptA);
  EXPECT_NE(sgtSpriteCache.tGfxCache.ptNormalHead, ptA);
  EXPECT_STREQ(static_cast<CELDATA *>(sgtSpriteCache.tCelDataCache.ptUsedTail->lpData)->szFileName, "RAA1");
  EXPECT_STREQ(static_cast<CELDATA *>(sgtSpriteCache.tCelDataCache.ptUsedHead->lpData)->szFileName, "RBA1");

  // Another cel, then the first again; another unit in the same context.
  const DWORD adwCels[] = {2, 2, 0, 1, 1};
  for (DWORD dwCel : adwCels) {
    a.dwCel = dwCel;
    ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(a.hCel, tA[dwCel])) << dwCel;
  }
  TestCodes(&a, "RB", "A1");
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(a.hCel, tB[1]));
  }

  // Directions of one block of eight: game directions 16, 0 and 8 are normal
  // directions 2, 0 and 1, file directions 5, 4 and 0.
  CELCONTEXT p = Object("RP", "A1", 0);
  p.tUnitInfo.nTOU = UNIT_PLAYER;
  const struct { DWORD g, dwFileDir; } tDirs[] = {{16, 5}, {16, 5}, {0, 4}, {0, 4}, {16, 5}, {8, 0}, {16, 5}};
  for (const auto &d : tDirs) {
    p.dwDirection = d.g;
    ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(p.hCel, tP[d.dwFileDir])) << d.g;
    EXPECT_EQ(p.dwDirection, d.g);
  }
  EXPECT_EQ(TestNumGfxEntries(), 3u);
}

// Past the record count every file is read again; the count is a set-up
// choice (4096 by default).
TEST_F(MemoTest, RecordCountOfTheNextSetUp) {
  Init();
  EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwNumBlocks, 4096u);
  KoCMPSpriteCacheDestroy(1);
  KoCMPCelDataCacheSetNumRecords(2);
  Init();
  EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwNumBlocks, 2u);
  std::vector<std::vector<TestCel>> t;
  const char *aCodes[] = {"R0", "R1", "R2"};
  for (int i = 0; i < 3; i++) t.push_back(WriteCodeSprite("OBJECTS", aCodes[i], "A1", 1, 2, 90 + i));
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 3; i++) {
      CELCONTEXT c = Object(aCodes[i], "A1", 1);
      ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
      EXPECT_TRUE(TestCelEquals(c.hCel, t[i][1])) << i;
      EXPECT_EQ(KoCMPCelDataCacheGetUsedMemory(), (DWORD)(192 * std::min(2, k * 3 + i + 1)));
    }
  EXPECT_EQ(TestNumCelDataRecords(), 2u);
  EXPECT_EQ(TestNumGfxEntries(), 3u);
  KoCMPSpriteCacheDestroy(1);
  KoCMPCelDataCacheSetNumRecords(0);
  Init();
  EXPECT_EQ(sgtSpriteCache.tCelDataCache.dwNumBlocks, 4096u);
}

}  // namespace
