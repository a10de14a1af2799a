// Sprite cache: naming, direction blocks, the sprite block cache, requests and
// validation over stored sprite files in a temporary data root.
#include <atomic>
#include <cstdarg>

#include "SpriteFixture.h"

// ---- naming ---------------------------------------------------------------------

static std::string sName(CELCONTEXT *c) {
  // Both buffers start zeroed and both get filled. The caller sees just the full path, copied into
  // the returned string before the buffers go out of scope.
  char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
  BuildSpriteFileName(c, szPath, szName);
  return szPath;
}

// Zeroing the whole context first means flags, direction, cel index and pointers are 0 unless a
// test sets them. The default mode is 1 because mode 0 changes the extension for some classes and
// the size of a player's direction blocks.
static CELCONTEXT sUnit(int32_t nTOU, int32_t nClass = 0, int32_t nMode = 1) {
  CELCONTEXT c;
  memset(&c, 0, sizeof c);
  c.tUnitInfo.nTOU = nTOU;
  c.tUnitInfo.nClass = nClass;
  c.tUnitInfo.nMode = nMode;
  return c;
}

// KoCMPBuildFileName takes a va_list, so this wrapper turns ordinary arguments into one, and
// va_end must run before the function returns.
static std::string sBuild(BOOL bCompressed, const char *pszFormat, ...) {
  char sz[260];
  va_list args;
  va_start(args, pszFormat);
  KoCMPBuildFileName(sz, bCompressed, pszFormat, args);
  va_end(args);
  return sz;
}

TEST(SpriteNaming, ExamplesAndExceptions) {
  // With argument 1 the names below end in .KCC. The same call with 0 further down makes them end
  // in .KC6.
  KoCMPSetNoCompress(1);
  CELCONTEXT m = sUnit(UNIT_MONSTER);
  // The first two codes become the two folders, and all five joined in order become the file name:
  // AA and BB, then AABBCCCDDEEE.
  TestCodes(&m, "AA", "BB", "CCC", "DD", "EEE");
  EXPECT_EQ(sName(&m), "DATA\\GLOBAL\\MONSTERS\\AA\\BB\\AABBCCCDDEEE.KCC");
  // Building the name also writes to the context: choosing a compressed file sets this flag on it.
  EXPECT_TRUE(m.dwFlags & CELCONTEXTFLAG_COMPRESSED);

  CELCONTEXT p = sUnit(UNIT_PLAYER);
  // A code ends at its first space, so "A B" counts as A and three spaces count as empty. The
  // empty second folder still gets its separator, which gives two backslashes in a row before AX.
  TestCodes(&p, "A B", "   ", "X");
  EXPECT_EQ(sName(&p), "DATA\\GLOBAL\\CHARS\\A\\\\AX.KCC");

  // Compressed names are on here, so a .KC6 result comes from the unit's type, class and mode.
  // Monster 243 gets .KC6 in mode 0 but .KCC in mode 1, and objects 562 and 563 differ in the same
  // mode.
  struct { int32_t nTOU, nClass, nMode; const char *pszExt; } aCases[] = {
      {UNIT_MONSTER, 243, 0, ".KC6"}, {UNIT_MONSTER, 243, 1, ".KCC"}, {UNIT_MONSTER, 242, 1, ".KC6"},
      {UNIT_MONSTER, 570, 0, ".KC6"}, {UNIT_OBJECT, 563, 1, ".KC6"},  {UNIT_OBJECT, 562, 1, ".KCC"},
  };
  for (auto &k : aCases) {
    CELCONTEXT c = sUnit(k.nTOU, k.nClass, k.nMode);
    TestCodes(&c, "AA", "BB");
    std::string s = sName(&c);
    EXPECT_EQ(s.substr(s.size() - 4), k.pszExt) << k.nClass << " mode " << k.nMode;
  }

  // Items are named by pszFileName instead of the codes. They get .kc6 even while compressed names
  // are on, and the compressed flag stays clear.
  CELCONTEXT i = sUnit(UNIT_ITEM, 5, 3);
  i.tUnitInfo.pszFileName = "invsword";
  EXPECT_EQ(sName(&i), "DATA\\GLOBAL\\items\\invsword.kc6");
  EXPECT_FALSE(i.dwFlags & CELCONTEXTFLAG_COMPRESSED);
  // An overlay has no unit type of its own: it is NUM_UNITTYPE together with the overlay flag.
  // Without that flag the same type halts the program, as the next test shows.
  CELCONTEXT o = sUnit(NUM_UNITTYPE);
  o.tUnitInfo.bFlags = UNITINFOFLAG_OVERLAY;
  o.tUnitInfo.pszFileName = "glow";
  // The overlay number alone decides the extension here: 122 gives .kc6, and 121 with the same
  // file name gives .kcc.
  o.tUnitInfo.nOverlay = 122;
  EXPECT_EQ(sName(&o), "DATA\\GLOBAL\\OVERLAYS\\glow.kc6");
  o.tUnitInfo.nOverlay = 121;
  EXPECT_EQ(sName(&o), "DATA\\GLOBAL\\OVERLAYS\\glow.kcc");
  CELCONTEXT s = sUnit(UNIT_MISSILE);
  s.tUnitInfo.pszFileName = "arrow";
  EXPECT_EQ(sName(&s), "DATA\\GLOBAL\\MISSILES\\arrow.kcc");

  EXPECT_EQ(sBuild(1, "%s\\%s", "X", "Y"), "X\\Y.kcc");
  EXPECT_EQ(sBuild(0, "%s\\%s", "X", "Y"), "X\\Y.kc6");

  KoCMPSetNoCompress(0);
  // The flag is set by hand before an uncompressed name is built, to show that the build leaves it
  // alone. A set flag therefore does not prove that the latest name was a compressed one.
  p.dwFlags = CELCONTEXTFLAG_COMPRESSED;
  EXPECT_EQ(sName(&p), "DATA\\GLOBAL\\CHARS\\A\\\\AX.KC6");
  EXPECT_TRUE(p.dwFlags & CELCONTEXTFLAG_COMPRESSED);  // never cleared
  EXPECT_EQ(sName(&s), "DATA\\GLOBAL\\MISSILES\\arrow.kc6");
  // Asking for a compressed name has no effect while compressed files are off: bCompressed is 1
  // and the result is still .kc6.
  EXPECT_EQ(sBuild(1, "%s\\%s", "X", "Y"), "X\\Y.kc6");

  // The stored setting turns compressed files off even when they are allowed.
  setenv("OSTRAVINE_COMPRESSEDDATA", "1", 1);
  KoCMPSetNoCompress(1);
  EXPECT_STREQ(KoCMPGetGfxFileExtension(1), ".kcc");
  // A stored 0 wins over the argument 1, so the extension falls back to .kc6.
  setenv("OSTRAVINE_COMPRESSEDDATA", "0", 1);
  KoCMPSetNoCompress(1);
  EXPECT_STREQ(KoCMPGetGfxFileExtension(1), ".kc6");
  unsetenv("OSTRAVINE_COMPRESSEDDATA");
  KoCMPSetNoCompress(1);
  EXPECT_STREQ(KoCMPGetGfxFileExtension(1), ".kc6");  // nothing stored: the flag keeps its value
  // With nothing stored, a call with 1 does not turn compressed files back on. The variable is
  // therefore set to 1, read once and then removed, which leaves the flag on for tests that run
  // later in the same process.
  setenv("OSTRAVINE_COMPRESSEDDATA", "1", 1);
  KoCMPSetNoCompress(1);
  unsetenv("OSTRAVINE_COMPRESSEDDATA");
}

TEST(SpriteNaming, InvalidUnitTypeHalts) {
  // In this style the death test starts the test program again and runs this test up to the
  // halting statement, so the exit happens in a child process and the parent goes on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CELCONTEXT c = sUnit(NUM_UNITTYPE);
  EXPECT_EXIT(sName(&c), ::testing::ExitedWithCode(255), "Invalid Unit Type");
  // The file name is set, so the halt comes from mode 2. Items in modes 3 and 4 are named normally
  // in other tests.
  CELCONTEXT i = sUnit(UNIT_ITEM, 0, 2);
  i.tUnitInfo.pszFileName = "x";
  EXPECT_EXIT(sName(&i), ::testing::ExitedWithCode(255), "This should never happen");
}

// ---- direction blocks and the hash key ---------------------------------------------

TEST(GfxHash, DirectionBlocksAndBucket) {
  CELDATA tData;
  memset(&tData, 0, sizeof tData);
  tData.tHeader.dwNumDirections = 16;
  CELCONTEXT c = sUnit(UNIT_PLAYER);
  // File direction 11 of 16 is normal direction 7: game direction 28.
  c.dwDirection = 28;
  ASSERT_EQ(CelGameDirToFileDir(28, 16), 11u);
  DWORD dwSize;
  // A player with 16 directions has blocks of 8, so file direction 11 falls in block 11 / 8 = 1.
  EXPECT_EQ(GfxGetDirBlock(&c, &tData, &dwSize), 1u);
  EXPECT_EQ(dwSize, 8u);
  // In mode 0 a player's block holds one direction, so the block number is the file direction
  // itself, 11.
  c.tUnitInfo.nMode = 0;
  EXPECT_EQ(GfxGetDirBlock(&c, &tData, &dwSize), 11u);
  EXPECT_EQ(dwSize, 1u);
  c.tUnitInfo.nMode = 1;
  // The flag gives the same one-direction blocks in mode 1, where the block size would otherwise
  // be 8.
  c.dwFlags = CELCONTEXTFLAG_ONEDIRBLOCK;
  EXPECT_EQ(GfxGetDirBlock(&c, &tData, &dwSize), 11u);

  // Monsters follow another rule: one direction per block with 16 directions, four per block with
  // 8.
  CELCONTEXT m = sUnit(UNIT_MONSTER);
  m.dwDirection = 28;
  GfxGetDirBlock(&m, &tData, &dwSize);
  EXPECT_EQ(dwSize, 1u);
  tData.tHeader.dwNumDirections = 8;
  GfxGetDirBlock(&m, &tData, &dwSize);
  EXPECT_EQ(dwSize, 4u);
  // A record marked as having no file yields block 0 of size 0, whatever direction count its
  // header still holds.
  tData.bFlags = CELDATAFLAG_NOFILE;
  EXPECT_EQ(GfxGetDirBlock(&m, &tData, &dwSize), 0u);
  EXPECT_EQ(dwSize, 0u);

  // Codes summing to 300, block 1: h = 301, bucket (301 ^ 1) & 0x1FFF = 300.
  KoCMPSpriteCacheInit(nullptr, 1 << 20, 192 * 16, 0x10000000);
  CELCONTEXT k = sUnit(UNIT_PLAYER);
  memset(k.tUnitInfo.aszCodes, 0, sizeof k.tUnitInfo.aszCodes);
  // The codes are summed as unsigned bytes. Read as a signed char, 200 would count as -56 and the
  // sum would be 44 instead of 300, which leads to another bucket.
  k.tUnitInfo.aszCodes[0][0] = (char)200;
  k.tUnitInfo.aszCodes[1][0] = 100;
  k.dwDirection = 28;
  // Undoes the no-file mark and the 8 directions set above, so that direction 28 of a player is in
  // block 1 again, as the expected key requires.
  tData.bFlags = 0;
  tData.tHeader.dwNumDirections = 16;
  GFXHASHELEMENT *e;
  {
    // The mutex is held for the add alone. The inner scope releases it before the checks and the
    // removal that follow.
    std::lock_guard<std::mutex> l(sgtSpriteCache.tGfxCache.pcs->tMutex);
    e = GfxHashAdd(nullptr, &sgtSpriteCache.tGfxHash, nullptr, &k, &tData);
  }
  EXPECT_EQ(e->dwKey, 300u);
  EXPECT_EQ(sgtSpriteCache.tGfxHash.nElements[300], 1);
  // Removal must also lower the bucket's element count, or the counts would drift away from the
  // chains.
  GfxHashRemove(nullptr, &sgtSpriteCache.tGfxHash, e);
  EXPECT_EQ(sgtSpriteCache.tGfxHash.nElements[300], 0);
  DWORD dwBlock;
  {
    std::lock_guard<std::mutex> l(sgtSpriteCache.tGfxCache.pcs->tMutex);
    // After the removal, the same context and cel data must no longer lead to an entry.
    EXPECT_EQ(GfxHashFind(&sgtSpriteCache.tGfxHash, &k, &dwBlock, &dwSize, &tData), nullptr);
  }
  KoCMPSpriteCacheDestroy(1);
}

TEST(GfxHash, RemovingAnEntryNotInTheTableHalts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KoCMPSpriteCacheInit(nullptr, 1 << 20, 192 * 16, 0x10000000);
  // This element was never added to a bucket, so the membership check in GfxHashRemove has to stop
  // the program before anything is unlinked.
  GFXHASHELEMENT tStray;
  memset(&tStray, 0, sizeof tStray);
  EXPECT_EXIT(GfxHashRemove(nullptr, &sgtSpriteCache.tGfxHash, &tStray), ::testing::ExitedWithCode(255),
              "sIsInTable\\(ptHashTable, ptElement\\)");
  KoCMPSpriteCacheDestroy(1);
}

// ---- the check of a block's cels ----------------------------------------------------------

// One stored cel record: head, control data, 3 spare bytes, hardware data.
static std::vector<BYTE> sRecord(DWORD dwFlags, DWORD w, DWORD h, DWORD dwDataSize, std::vector<BYTE> tControl,
                                 DWORD dwControlField = 0xFFFFFFFF) {
  std::vector<BYTE> r;
  // Writes a 32-bit value lowest byte first, the order in which the head fields are stored.
  auto put = [&](DWORD v) { for (int i = 0; i < 4; i++) r.push_back((BYTE)(v >> (8 * i))); };
  // Seven fields here and the control size on the next line make a head of 8 * 4 = 32 bytes.
  put(dwFlags); put(w); put(h); put(0); put(0); put(dwDataSize); put(0);
  // The default 0xFFFFFFFF stands for the real length of the control data. Another value lets the
  // head claim a size that the record does not have.
  put(dwControlField == 0xFFFFFFFF ? (DWORD)tControl.size() : dwControlField);
  r.insert(r.end(), tControl.begin(), tControl.end());
  r.insert(r.end(), 3 + (size_t)dwDataSize, 0);
  return r;
}

TEST(SpriteCheck, EachKindAndItsMessage) {
  // 0x02 starts a run of two pixels, 5 and 6 are the pixels, and 0x80 ends the line. It suits a
  // cel 2 wide and 1 high.
  const std::vector<BYTE> tLine = {0x02, 5, 6, 0x80};  // one line: two pixels
  const char *const pszOffset = "(nOffset >= 0)) for file '%s'";
  const char *const pszControlData = "Damaged control data in a cel of the Cel File:\n\n%s\n";
  struct {
    const char *pszWhat;
    std::vector<BYTE> tRecord;
    // A sound record with tLine takes 32 + 4 + 3 = 39 bytes. "head cut" takes off 4 + 3 + 1 = 8
    // and leaves 31, one byte short of a head. "record cut" leaves 38, so the head fits but the
    // record does not.
    int nShort;  // bytes fewer than the record that the block holds
    // The order of the checks matters in the 65536-byte control data case: the record holds just 4
    // such bytes, yet the size limit is reported and not the short block.
    SPRITEFAILURE eExpected;
    const char *pszText;  // what the caller is told; none for a sound cel
  } tCases[] = {
      {"sound", sRecord(0, 2, 1, 0, tLine), 0, SPRITEFAIL_NONE, nullptr},
      {"sound with hardware data", sRecord(0, 2, 1, 5, tLine), 0, SPRITEFAIL_NONE, nullptr},
      {"head cut", sRecord(0, 2, 1, 0, tLine), (int)tLine.size() + 3 + 1, SPRITEFAIL_OFFSET, pszOffset},
      {"record cut", sRecord(0, 2, 1, 0, tLine), 1, SPRITEFAIL_OFFSET, pszOffset},
      {"257 wide", sRecord(0, 257, 1, 0, tLine), 0, SPRITEFAIL_WIDTH, "(ptCel->dwWidth <= 256) for file '%s'"},
      {"257 high", sRecord(0, 2, 257, 0, tLine), 0, SPRITEFAIL_HEIGHT, "(ptCel->dwHeight <= 256) for file '%s'"},
      {"65536 bytes of hardware data", sRecord(0, 2, 1, 65536, tLine), 0, SPRITEFAIL_DATASIZE,
       "(ptCel->dwDataSize < 65536) for file '%s'"},
      {"65536 bytes of control data", sRecord(0, 2, 1, 0, tLine, 65536), 0, SPRITEFAIL_CONTROLSIZE,
       "(ptCel->dwControlSize < 65536) for file '%s'"},
      {"flags", sRecord(1, 2, 1, 0, tLine), 0, SPRITEFAIL_OFFSETS,
       "[sInitializeHardwareCelData] There offsets are screwed for the Cel File:\n\n%s\n"},
      {"no line end", sRecord(0, 2, 1, 0, {0x02, 5, 6}), 0, SPRITEFAIL_CONTROLDATA, pszControlData},
      {"line wider than the cel", sRecord(0, 1, 1, 0, tLine), 0, SPRITEFAIL_CONTROLDATA, pszControlData},
      {"bytes after the last line", sRecord(0, 2, 1, 0, {0x02, 5, 6, 0x80, 0x80}), 0, SPRITEFAIL_CONTROLDATA,
       pszControlData},
      {"run past the control data", sRecord(0, 4, 1, 0, {0x04, 5, 6, 0x80}), 0, SPRITEFAIL_CONTROLDATA,
       pszControlData},
  };
  for (const auto &t : tCases) {
    // The buffer always holds the full record. Only the length passed in is reduced, so a cut
    // block is simulated without a shorter allocation.
    const SPRITEFAILURE e =
        SpriteCheckCel(reinterpret_cast<const CEL *>(t.tRecord.data()), t.tRecord.size() - t.nShort);
    EXPECT_EQ(e, t.eExpected) << t.pszWhat;
    if (t.pszText) {
      EXPECT_STREQ(SpriteFailureText(e), t.pszText) << t.pszWhat;
    }
  }
}

// ---- the sprite block cache --------------------------------------------------------------

static std::vector<void *> sgtReleased;
// Notes each released pointer in order of release. The tests pass small numbers such as 1 and 2 as
// user data, so these values are identities to compare and must not be dereferenced.
static void sRecordRelease(void *p) { sgtReleased.push_back(p); }

// Sets up a cache limited to 1000 bytes per test and gives helpers to allocate blocks and make
// them look older. The release list is shared by all tests of the fixture, so SetUp empties it
// before the cache exists.
class GfxCacheTest : public ::testing::Test {
protected:
  GFXCACHE c{};
  void SetUp() override {
    sgtReleased.clear();
    GfxSetTickOffset(0);
    GfxCacheInit(&c, nullptr, 1000, sRecordRelease);
  }
  void TearDown() override {
    GfxCacheDestroy(&c);
    GfxSetTickOffset(0);
  }
  SPRITEBLOCK *Alloc(DWORD n, BOOL bAsync, intptr_t user) {
    return GfxCacheAlloc(&c, n, reinterpret_cast<void *>(user), bAsync);
  }
  // Moves the block's time stamp back, so age rules can be tested without waiting.
  void Age(SPRITEBLOCK *p, DWORD ms) { p->dwTime -= ms; }
};

TEST_F(GfxCacheTest, AsyncRefusedWithin15Seconds) {
  // 600 and 400 bytes fill the limit of 1000 exactly, so any further block needs a purge.
  SPRITEBLOCK *a = Alloc(600, 0, 1);
  Alloc(400, 0, 2);
  Age(a, 10000);
  // The oldest normal block is 10 s old, too young to give way to an asynchronous request. The
  // refusal must leave both blocks in place and release nothing.
  EXPECT_EQ(Alloc(100, 1, 3), nullptr);
  EXPECT_EQ(c.dwNumUsed, 2u);
  EXPECT_TRUE(sgtReleased.empty());
  Age(a, 6000);  // now 16 s old
  EXPECT_NE(Alloc(100, 1, 3), nullptr);
  // Releasing the 600-byte block leaves 400 + 100 = 500 bytes in use.
  EXPECT_EQ(sgtReleased, std::vector<void *>{reinterpret_cast<void *>(1)});
  // Synchronous: gives back the oldest and succeeds.
  EXPECT_NE(Alloc(600, 0, 4), nullptr);
  // 500 + 600 exceeds 1000, so block 2 goes although it is recent: the 15-second rule does not
  // hold back synchronous requests. That leaves 100 + 600 = 700 bytes.
  EXPECT_EQ(sgtReleased.back(), reinterpret_cast<void *>(2));
}

TEST_F(GfxCacheTest, OnlyAsyncBlocksArePurgedNotRefused) {
  // Both blocks are new, as in the refused case above, but both are asynchronous. With the normal
  // list empty there is no recent normal block to protect, so the request succeeds.
  Alloc(600, 1, 1);
  Alloc(400, 1, 2);
  EXPECT_NE(Alloc(100, 1, 3), nullptr);  // reference time 0: the oldest goes
  EXPECT_EQ(sgtReleased.size(), 1u);
}

TEST_F(GfxCacheTest, PurgeChoiceBetweenLists) {
  SPRITEBLOCK *n = Alloc(100, 0, 1);
  SPRITEBLOCK *a = Alloc(100, 1, 2);
  // The stamps are set by hand so that the order does not depend on the clock. The smaller stamp
  // is the older block.
  n->dwTime = 500;
  a->dwTime = 400;
  // The asynchronous block is older, 400 against 500, and is still passed over because the last
  // argument forbids taking from its list.
  EXPECT_EQ(GfxCachePurge(&c, nullptr, 0), n);  // bAllowAsync 0: the normal head
  EXPECT_EQ(GfxCachePurge(&c, nullptr, 0), nullptr);  // normal list empty
  n = Alloc(100, 0, 3);
  n->dwTime = 400;  // a tie goes to the normal list
  EXPECT_EQ(GfxCachePurge(&c, nullptr, 1), n);
  n = Alloc(100, 0, 4);
  n->dwTime = 500;
  EXPECT_EQ(GfxCachePurge(&c, nullptr, 1), a);  // strictly older asynchronous head
}

TEST_F(GfxCacheTest, TouchMovesToNormalList) {
  SPRITEBLOCK *a = Alloc(100, 1, 1);
  Age(a, 5000);
  DWORD dwBefore = a->dwTime;
  {
    // GfxCacheTouch relinks the block between the two lists, so the test holds the cache's mutex
    // around the call.
    std::lock_guard<std::mutex> l(c.pcs->tMutex);
    GfxCacheTouch(&c, a);
  }
  EXPECT_EQ(c.ptNormalHead, a);
  EXPECT_EQ(c.ptAsyncHead, nullptr);
  EXPECT_FALSE(a->fSpriteFlags & spriteFlagAsync);
  // The block was aged by 5000 ms before dwBefore was read, so a renewed stamp lies at least that
  // far ahead.
  EXPECT_GE(a->dwTime - dwBefore, 5000u);
}

TEST_F(GfxCacheTest, BlockResizePurgesOthers) {
  Alloc(300, 0, 1);
  Alloc(300, 0, 2);
  SPRITEBLOCK *r = Alloc(300, 0, 3);
  // The third argument is the growth, not the new size: 300 + 500 = 800. The total would be 1400,
  // so the two other blocks go, 1400 to 1100 to 800, and the block being resized is spared.
  BlockResize(&c, r, 500, 1);
  EXPECT_EQ(r->dwSize, 800u);
  EXPECT_EQ(c.dwAllocated, 800u);
  EXPECT_EQ(sgtReleased.size(), 2u);
  // The mark against purging must be gone afterwards, or the block could never be given back.
  EXPECT_FALSE(r->fSpriteFlags & spriteFlagNoPurge);
  BlockResize(&c, r, 500, 1);  // nothing else left: stays above the limit
  EXPECT_EQ(c.dwAllocated, 1300u);
}

TEST_F(GfxCacheTest, Allocation5121PurgesOne) {
  GfxCacheDestroy(&c);
  // A larger limit with one-byte blocks keeps memory out of the question, so the purge below can
  // only come from running out of blocks.
  GfxCacheInit(&c, nullptr, 100000, sRecordRelease);
  for (DWORD i = 0; i < GFXCACHE_NUMBLOCKS; i++)
    ASSERT_NE(Alloc(1, 0, 1 + i), nullptr);
  EXPECT_TRUE(sgtReleased.empty());
  // All blocks are in use, so the oldest is released and its place used again. The count stays at
  // GFXCACHE_NUMBLOCKS.
  EXPECT_NE(Alloc(1, 0, 9999), nullptr);
  EXPECT_EQ(sgtReleased, std::vector<void *>{reinterpret_cast<void *>(1)});
  EXPECT_EQ(c.dwNumUsed, GFXCACHE_NUMBLOCKS);
}

// ---- requests and validation over files ------------------------------------------------

static std::atomic<int> sgnHardwareFreed;
// Null pointers are not counted, so the total is the number of real records freed. The counter is
// atomic, so it stays correct if frees happen on another thread.
static void sHardwareFree(void *p) {
  if (p) sgnHardwareFreed++;
}

// Adds to the base fixture a count of freed hardware records and helpers that write sprites, build
// contexts and find the expected cel. Tests start with compressed files off, and those that need
// .KCC call CompressedOn themselves.
class SpriteCacheTest : public SpriteFixture {
protected:
  void SetUp() override {
    SpriteFixture::SetUp();
    KoCMPSetNoCompress(0);
    GfxSetTickOffset(0);
    sgnHardwareFreed = 0;
    CelSetHardwareFreeCallback(sHardwareFree);
  }
  void TearDown() override {
    // The base teardown comes first, while the counting callback is still installed. The
    // compressed setting is process-wide, so it is turned on again at the end for other tests.
    SpriteFixture::TearDown();
    CelSetHardwareFreeCallback(nullptr);
    CompressedOn();
  }
  static void CompressedOn() { TestCompressedOn(); }
  // DATA\GLOBAL\<folder>\<code>\A1\<code>A1 as both .KC6 and .KCC, of the same cels.
  std::vector<TestCel> WriteBothForms(const char *pszFolder, const char *pszCode, DWORD nDirs, DWORD nCels) {
    auto t = TestMakeSprite(50, nDirs, nCels, true);
    // Both files are made from the same serialized bytes, so the expected cels are the same
    // whichever form is read.
    const std::vector<BYTE> tStored = TestSerialize(t, nDirs, nCels);
    const fs::path tDir = tRoot / "DATA/GLOBAL" / pszFolder / pszCode / "A1";
    TestWriteFile(tDir / (std::string(pszCode) + "A1.KC6"), tStored);
    TestWriteFile(tDir / (std::string(pszCode) + "A1.KCC"), TestCompress(tStored));
    return t;
  }
  static CELCONTEXT Ctx(int32_t nTOU, const char *a, const char *b, DWORD dwGameDir, DWORD dwCel, int32_t nMode = 1) {
    // Contexts get class 7 unless a test overwrites it.
    CELCONTEXT c = sUnit(nTOU, 7, nMode);
    TestCodes(&c, a, b);
    c.dwDirection = dwGameDir;
    c.dwCel = dwCel;
    return c;
  }
  // Validates an item, missile or overlay named pszName and compares its cel.
  static void ExpectNamedCel(int32_t nTOU, const char *pszName, DWORD dwDir, DWORD dwCel, const TestCel &tExpected,
                             int32_t nOverlay = 0) {
    // Items are given mode 4 because mode 2 halts the naming code. The codes stay empty, since
    // these units are named by pszFileName.
    CELCONTEXT c = Ctx(nTOU, "", "", dwDir, dwCel, nTOU == UNIT_ITEM ? 4 : 1);
    c.tUnitInfo.pszFileName = pszName;
    c.tUnitInfo.nOverlay = nOverlay;
    if (nTOU == NUM_UNITTYPE) c.tUnitInfo.bFlags = UNITINFOFLAG_OVERLAY;
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << pszName;
    EXPECT_TRUE(TestCelEquals(c.hCel, tExpected)) << pszName;
  }
  // The stored cel of a sprite at a game direction.
  static const TestCel &Expected(const std::vector<TestCel> &t, DWORD nDirs, DWORD nCels, DWORD g, DWORD cel) {
    // Cels are stored direction after direction. For game direction 28 of 16 directions with 3
    // cels each, cel 2 is at 11 * 3 + 2 = 35. The result refers into t, so t must outlive it.
    return t[CelGameDirToFileDir((int32_t)g, (int32_t)nDirs) * nCels + cel];
  }
};

TEST_F(SpriteCacheTest, MissingFileSequence) {
  Init();
  CELCONTEXT c = Ctx(UNIT_MONSTER, "ZZ", "YY", 0, 0);
  // The first request finds no file and returns 0 without marking the context. The mark comes with
  // the second request.
  EXPECT_EQ(KoCMPSpriteRequest(&c), 0);
  EXPECT_FALSE(c.dwFlags & CELCONTEXTFLAG_MISSING);
  // A result of 1 does not promise a cel: here it comes with the missing flag, and validation
  // still returns 0 with a null cel.
  EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  EXPECT_TRUE(c.dwFlags & CELCONTEXTFLAG_MISSING);
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 0);
  EXPECT_EQ(c.hCel, nullptr);
  // One 192-byte record stays in the cel data cache for the missing file.
  EXPECT_EQ(KoCMPCelDataCacheGetUsedMemory(), 192u);
}

TEST_F(SpriteCacheTest, OwnCelFileNeverTouchesCache) {
  Init();
  TestCel t = TestMakeCel(5);
  // A head of 32 bytes, the control data and 3 spare bytes, the same layout as a stored record.
  std::vector<BYTE> tCel(32 + t.tControl.size() + 3);
  CEL *p = reinterpret_cast<CEL *>(tCel.data());
  p->dwWidth = t.dwWidth;
  p->dwHeight = t.dwHeight;
  p->dwControlSize = (DWORD)t.tControl.size();
  memcpy(p->bControlData, t.tControl.data(), t.tControl.size());
  // The cel pointer sits directly behind the file head, where the lookup expects the table of
  // cels.
  struct { CELFILE h; CEL *slot; } tFile = {{6, 0, 0, 0, 1, 1}, p};
  // No file is written for these codes, so a lookup through the cache could not find a cel.
  // Getting p back shows that pCelFile was used.
  CELCONTEXT c = Ctx(UNIT_MONSTER, "QQ", "QQ", 0, 0);
  c.pCelFile = &tFile.h;
  EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  EXPECT_EQ(c.hCel, p);
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_EQ(c.hCel, p);
  EXPECT_EQ(KoCMPCelDataCacheGetUsedMemory(), 0u);
  EXPECT_EQ(KoCMPSpriteCacheGetUsedMemory(), 0u);
}

TEST_F(SpriteCacheTest, PlayerSixteenDirectionsMode1And0) {
  Init();
  auto t = WriteCodeSprite("CHARS", "PL", "A1", 16, 3, 1);
  // Mode 1, no preload flag: direction 28 (file direction 11, block 1)
  // falls back into block 0, which is loaded synchronously.
  CELCONTEXT c = Ctx(UNIT_PLAYER, "PL", "A1", 28, 2);
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  // Validation writes the direction it really served into the context. The caller must read it
  // back to know which cel it got.
  EXPECT_NE(c.dwDirection, 28u);
  EXPECT_LT(CelGameDirToFileDir((int32_t)c.dwDirection, 16), 8u);
  EXPECT_TRUE(TestCelEquals(c.hCel, Expected(t, 16, 3, c.dwDirection, 2)));
  EXPECT_EQ(c.dwCelsPerDir, 3u);
  DWORD dwBlock, dwSize;
  {
    std::lock_guard<std::mutex> l(sgtSpriteCache.tGfxCache.pcs->tMutex);
    // A fresh context is needed because c.dwDirection was changed by the fallback and no longer
    // names block 1.
    CELCONTEXT b1 = Ctx(UNIT_PLAYER, "PL", "A1", 28, 0);
    char szP[260] = {0}, szN[260] = {0};
    CELDATA *d = ValidateCelData(&b1, szP, szN);
    EXPECT_EQ(GfxHashFind(&sgtSpriteCache.tGfxHash, &b1, &dwBlock, &dwSize, d), nullptr);  // never preloaded
    // There is one offset more than there are directions. Entry 16 marks the end of direction 15,
    // which is the end of the file.
    EXPECT_EQ(d->dwOffsets[16], fs::file_size(tRoot / "DATA/GLOBAL/CHARS/PL/A1/PLA1.KC6"));
  }
  // With the preload flag the second block follows and serves direction 28.
  CELCONTEXT p = Ctx(UNIT_PLAYER, "PL", "A1", 0, 1);
  p.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
  EXPECT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
  EXPECT_EQ(p.dwDirection, 0u);  // handed back as asked
  EXPECT_TRUE(TestCelEquals(p.hCel, Expected(t, 16, 3, 0, 1)));
  CELCONTEXT q = Ctx(UNIT_PLAYER, "PL", "A1", 28, 1);
  EXPECT_EQ(KoCMPSpriteValidate(&q, 0, 0), 1);
  EXPECT_EQ(q.dwDirection, 28u);
  EXPECT_TRUE(TestCelEquals(q.hCel, Expected(t, 16, 3, 28, 1)));

  // Mode 0: every direction its own block; no preload.
  auto t0 = WriteCodeSprite("CHARS", "PL", "B0", 16, 2, 2);
  // 64 game directions over 16 file directions make steps of 4, so each file direction is asked
  // for once.
  for (DWORD g = 0; g < 64; g += 4) {
    CELCONTEXT m = Ctx(UNIT_PLAYER, "PL", "B0", g, 1, 0);
    m.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
    ASSERT_EQ(KoCMPSpriteValidate(&m, 0, 0), 1);
    // With one direction per block the asked direction is loaded itself, so no fallback may change
    // it.
    EXPECT_EQ(m.dwDirection, g);
    EXPECT_TRUE(TestCelEquals(m.hCel, Expected(t0, 16, 2, g, 1)));
  }
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
}

TEST_F(SpriteCacheTest, MonsterBlocksOfFourFallbackAndAsyncPreload) {
  Init();
  auto t = WriteCodeSprite("MONSTERS", "MO", "A1", 8, 4, 3);
  // Game direction 16 is file direction 5: block 1. Request it in the
  // background: the fallback asks for block 0.
  CELCONTEXT c = Ctx(UNIT_MONSTER, "MO", "A1", 16, 3);
  // Returns 1 although the data may still be loading. It means the request was accepted, not that
  // a cel is ready.
  EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  DWORD dwFallback = c.dwDirection;
  EXPECT_LT(CelGameDirToFileDir((int32_t)dwFallback, 8), 4u);
  // The background load may already have finished, so the expected count depends on whether a load
  // is still pending.
  EXPECT_EQ(KoCMPSpriteFindAsynchSiblings(0, 1, 7) + 0, KoCMPSpriteNumAsyncLoads() ? 1 : 0);
  EXPECT_EQ(KoCMPSpriteFindAsynchSiblings(1, 1, 7), 0);
  ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&c, 1, 0) != 0; }));
  // With the second argument 1, validation reports whether the data is there and leaves hCel null.
  // A second call with 0 is needed to get the cel.
  EXPECT_EQ(c.hCel, nullptr);
  EXPECT_EQ(KoCMPSpriteNumAsyncLoads(), 0u);
  // Validating block 1 with an asynchronous preload: the cel of the block-0
  // neighbour now, block 1 requested in the background.
  CELCONTEXT v = Ctx(UNIT_MONSTER, "MO", "A1", 16, 3);
  EXPECT_EQ(KoCMPSpriteValidate(&v, 0, 1), 1);
  EXPECT_EQ(v.dwDirection, dwFallback);
  EXPECT_TRUE(TestCelEquals(v.hCel, Expected(t, 8, 4, dwFallback, 3)));
  CELCONTEXT w = Ctx(UNIT_MONSTER, "MO", "A1", 16, 3);
  ASSERT_TRUE(TestWaitUntil([&] {
    // A poll that falls back overwrites the direction, so it is set to 16 again each time. The
    // wait ends when block 1 itself serves the request.
    w.dwDirection = 16;
    return KoCMPSpriteValidate(&w, 1, 1) && w.dwDirection == 16;
  }));
  EXPECT_EQ(KoCMPSpriteValidate(&w, 0, 1), 1);
  EXPECT_EQ(w.dwDirection, 16u);
  EXPECT_TRUE(TestCelEquals(w.hCel, Expected(t, 8, 4, 16, 3)));
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
}

TEST_F(SpriteCacheTest, LowMemoryStopsPlayerPreloadsOnly) {
  // Unlike the default setup, all three values are given here, and the last is what this test is
  // about.
  Init(64u << 20, 192 * 4096, 0x3000000);
  WriteCodeSprite("CHARS", "LP", "A1", 16, 2, 4);
  WriteCodeSprite("MONSTERS", "LM", "A1", 8, 2, 5);
  CELCONTEXT p = Ctx(UNIT_PLAYER, "LP", "A1", 0, 0);
  p.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
  ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
  CELCONTEXT m = Ctx(UNIT_MONSTER, "LM", "A1", 0, 0);
  ASSERT_EQ(KoCMPSpriteValidate(&m, 0, 0), 1);
  // The player's block 1 is left out although its preload flag is set. The monster's block 1 is
  // loaded without such a flag.
  EXPECT_EQ(TestNumGfxEntries(), 3u);  // player block 0; monster blocks 0 and 1
}

TEST_F(SpriteCacheTest, EveryUnitTypeSynchronousAndBackground) {
  Init();
  KoCMPSetNoCompress(0);
  auto tObj = WriteCodeSprite("OBJECTS", "OB", "A1", 1, 5, 6);
  auto tItem = TestMakeSprite(7, 4, 2);
  TestWriteFile(tRoot / "DATA/GLOBAL/items/invaxe.kc6", TestSerialize(tItem, 4, 2));
  auto tMis = TestMakeSprite(8, 8, 3);
  TestWriteFile(tRoot / "DATA/GLOBAL/MISSILES/bolt.kc6", TestSerialize(tMis, 8, 3));
  auto tOvl = TestMakeSprite(9, 1, 6);
  TestWriteFile(tRoot / "DATA/GLOBAL/OVERLAYS/aura.kc6", TestSerialize(tOvl, 1, 6));
  auto tMon1 = WriteCodeSprite("MONSTERS", "ON", "E1", 1, 4, 10);

  // With a single file direction any game direction leads to direction 0, so 40 gives plain cel 4.
  CELCONTEXT o = Ctx(UNIT_OBJECT, "OB", "A1", 40, 4);
  ASSERT_EQ(KoCMPSpriteValidate(&o, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(o.hCel, tObj[4]));
  // An item's direction is used directly as the file direction, with no conversion: 3 * 2 + 1 is
  // cel 7. The missile on the next line goes through the conversion.
  ExpectNamedCel(UNIT_ITEM, "invaxe", 3, 1, tItem[3 * 2 + 1]);
  ExpectNamedCel(UNIT_MISSILE, "bolt", 20, 2, Expected(tMis, 8, 3, 20, 2));
  ExpectNamedCel(NUM_UNITTYPE, "aura", 9, 5, tOvl[5]);

  // Background: a one-direction monster and a 16-direction player block.
  auto tPl = WriteCodeSprite("CHARS", "BG", "A1", 16, 2, 11);
  CELCONTEXT m = Ctx(UNIT_MONSTER, "ON", "E1", 0, 3);
  CELCONTEXT p = Ctx(UNIT_PLAYER, "BG", "A1", 8, 1);
  EXPECT_EQ(KoCMPSpriteRequest(&m), 1);
  EXPECT_EQ(KoCMPSpriteRequest(&p), 1);
  // A repeated request for data already on its way must succeed without starting another load.
  EXPECT_EQ(KoCMPSpriteRequest(&p), 1);  // one load only
  ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&m, 1, 0) && KoCMPSpriteValidate(&p, 1, 0); }));
  ASSERT_EQ(KoCMPSpriteValidate(&m, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(m.hCel, tMon1[3]));
  ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(p.hCel, Expected(tPl, 16, 2, 8, 1)));
  // The block counts its node and the bytes of file directions 0 to 7.
  DWORD dwExpected = 0;
  // Each cel takes 32 bytes of head, 3 spare bytes and its control data. These cels have no
  // hardware data to add.
  for (DWORD k = 0; k < 8 * 2; k++) dwExpected += 35 + (DWORD)tPl[k].tControl.size();
  // The tail holds the block used last. Validating p just before puts its block there, so no other
  // cache use may come in between.
  EXPECT_EQ(static_cast<SPRITEBLOCK *>(sgtSpriteCache.tGfxCache.ptNormalTail)->dwSize,
            GFXNODE_COUNTEDSIZE + dwExpected);
}

TEST_F(SpriteCacheTest, EvictionFreesEveryHardwareRecord) {
  auto ta = WriteCodeSprite("MONSTERS", "EV", "A1", 1, 8, 12);
  // Room for a's block and little more.
  DWORD dwBlock = GFXNODE_COUNTEDSIZE;
  for (auto &c : ta) dwBlock += 35 + (DWORD)c.tControl.size();
  // The limit is computed from the first sprite, so its file is written before Init. The 100 spare
  // bytes are too few for a second block beside it.
  Init(dwBlock + 100, 192 * 64);
  WriteCodeSprite("MONSTERS", "EV", "B1", 1, 8, 13);
  CELCONTEXT a = Ctx(UNIT_MONSTER, "EV", "A1", 0, 7);
  ASSERT_EQ(KoCMPSpriteRequest(&a), 1);
  ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&a, 1, 0) != 0; }));
  ASSERT_EQ(KoCMPSpriteValidate(&a, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(a.hCel, ta[7]));
  // A loaded cel must hold a handle that resolves, otherwise the count of freed records below
  // would prove nothing.
  EXPECT_NE(CelHardwareHandleResolve(CelHead(a.hCel).ptHardwareCelData), nullptr);
  EXPECT_EQ(sgnHardwareFreed, 0);
  CELCONTEXT b = Ctx(UNIT_MONSTER, "EV", "B1", 0, 0);
  ASSERT_EQ(KoCMPSpriteValidate(&b, 0, 0), 1);  // synchronous: purges a's block
  // One direction of 8 cels gives 8 hardware records, each freed once when the block goes.
  EXPECT_EQ(sgnHardwareFreed, 8);
}

TEST_F(SpriteCacheTest, DamagedDataIsRejectedAndLogged) {
  Init();
  auto t = TestMakeSprite(14, 1, 3);
  // The damage is in cel 1 while the loop below asks for cel 0. One bad cel therefore rejects its
  // whole block.
  t[1].dwFlags = 1;
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/DF/A1/DFA1.KC6", TestSerialize(t, 1, 3));
  auto u = TestMakeSprite(15, 1, 2);
  u[0].tControl.back() = 0x81;  // the last line never ends
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/DC/A1/DCA1.KC6", TestSerialize(u, 1, 2));
  auto w = TestMakeSprite(16, 1, 2);
  w[1].dwWidth = 1;  // lines wider than the cel
  TestWriteFile(tRoot / "DATA/GLOBAL/OBJECTS/DW/A1/DWA1.KC6", TestSerialize(w, 1, 2));
  // A sprite with 3 directions. Its cels are undamaged, so the rejection comes from the direction
  // count.
  auto h = TestMakeSprite(17, 3, 1);
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/D3/A1/D3A1.KC6", TestSerialize(h, 3, 1));
  const char *aCodes[] = {"DF", "DC", "DW"};
  for (const char *code : aCodes) {
    CELCONTEXT c = Ctx(UNIT_OBJECT, code, "A1", 0, 0);
    EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 0) << code;
    EXPECT_EQ(c.hCel, nullptr);
    // After damaged data the very next request answers 1 with the missing flag, so the caller
    // stops waiting for the sprite.
    EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
    EXPECT_TRUE(c.dwFlags & CELCONTEXTFLAG_MISSING) << code;
  }
  EXPECT_NE(TestLog().find("[sInitializeHardwareCelData] There offsets are screwed for the Cel File:\n\n"
                           "DATA\\GLOBAL\\OBJECTS\\DF\\A1\\DFA1.KC6"), std::string::npos);
  EXPECT_NE(TestLog().find("DCA1.KC6"), std::string::npos);
  EXPECT_NE(TestLog().find("DWA1.KC6"), std::string::npos);
  CELCONTEXT m = Ctx(UNIT_MONSTER, "D3", "A1", 0, 0);
  EXPECT_EQ(KoCMPSpriteValidate(&m, 0, 0), 0);
  EXPECT_NE(TestLog().find("D3A1.KC6' rejected"), std::string::npos);
}

TEST_F(SpriteCacheTest, StatisticsAndFreeAsyncLoads) {
  Init(1 << 20, 192 * 100);
  EXPECT_EQ(KoCMPSpriteCacheGetMaxMemory(), 1u << 20);
  EXPECT_EQ(KoCMPCelDataCacheGetMaxMemory(), 192u * 100);
  for (int i = 0; i < 3; i++) {
    std::string b = "S" + std::to_string(i);
    WriteCodeSprite("MONSTERS", "ST", b.c_str(), 1, 2, 20 + i);
    CELCONTEXT c = Ctx(UNIT_MONSTER, "ST", b.c_str(), 0, 0);
    EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  }
  // Anything from 0 to 3 loads may be pending here, depending on how far the loading thread has
  // come.
  EXPECT_LE(KoCMPSpriteNumAsyncLoads(), 3u);
  KoCMPSpriteFreeAsyncLoads();
  // No waiting is needed: the pending count must be 0 as soon as the call returns.
  EXPECT_EQ(KoCMPSpriteNumAsyncLoads(), 0u);
  // Nodes left without data are loaded anew when asked for.
  CELCONTEXT c = Ctx(UNIT_MONSTER, "ST", "S1", 0, 1);
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1);
  EXPECT_NE(c.hCel, nullptr);
  // Freeing the loads keeps the cel data records. Three files leave three records of 192 bytes.
  EXPECT_EQ(KoCMPCelDataCacheGetUsedMemory(), 3u * 192);
}

TEST_F(SpriteCacheTest, CompressedSpritesOfEveryKind) {
  Init();
  CompressedOn();
  auto tPl = WriteCodeSpriteKcc("CHARS", "KP", "A1", 16, 3, 30);
  auto tMo = WriteCodeSpriteKcc("MONSTERS", "KM", "A1", 8, 4, 31);
  auto tOb = WriteCodeSpriteKcc("OBJECTS", "KO", "A1", 1, 5, 32);
  auto tMi = TestMakeSprite(33, 8, 2, true);
  TestWriteFile(tRoot / "DATA/GLOBAL/MISSILES/kbolt.kcc", TestCompress(TestSerialize(tMi, 8, 2)));
  auto tOv = TestMakeSprite(34, 1, 4, true);
  TestWriteFile(tRoot / "DATA/GLOBAL/OVERLAYS/kaura.kcc", TestCompress(TestSerialize(tOv, 1, 4)));

  // Background: the player's first block and the monster's, decoded on the
  // loading thread.
  CELCONTEXT p = Ctx(UNIT_PLAYER, "KP", "A1", 8, 2);
  CELCONTEXT m = Ctx(UNIT_MONSTER, "KM", "A1", 0, 3);
  ASSERT_EQ(KoCMPSpriteRequest(&p), 1) << TestLog();
  ASSERT_EQ(KoCMPSpriteRequest(&m), 1) << TestLog();
  // The flag on the context shows that the .KCC name was chosen.
  EXPECT_TRUE(p.dwFlags & CELCONTEXTFLAG_COMPRESSED);
  ASSERT_TRUE(TestWaitUntil([&] { return KoCMPSpriteValidate(&p, 1, 0) && KoCMPSpriteValidate(&m, 1, 0); }));
  for (DWORD g = 0; g < 64; g += 8) {
    CELCONTEXT q = Ctx(UNIT_PLAYER, "KP", "A1", g, 2);
    q.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
    ASSERT_EQ(KoCMPSpriteValidate(&q, 0, 0), 1);  // synchronous preload of block 1
    // The comparison uses the direction handed back, because a fallback may have replaced g.
    EXPECT_TRUE(TestCelEquals(q.hCel, Expected(tPl, 16, 3, q.dwDirection, 2))) << g;
    CELCONTEXT r = Ctx(UNIT_MONSTER, "KM", "A1", g, 3);
    ASSERT_EQ(KoCMPSpriteValidate(&r, 0, 0), 1);
    EXPECT_TRUE(TestCelEquals(r.hCel, Expected(tMo, 8, 4, r.dwDirection, 3))) << g;
  }
  CELCONTEXT o = Ctx(UNIT_OBJECT, "KO", "A1", 0, 4);
  ASSERT_EQ(KoCMPSpriteValidate(&o, 0, 0), 1);
  EXPECT_TRUE(TestCelEquals(o.hCel, tOb[4]));
  ExpectNamedCel(UNIT_MISSILE, "kbolt", 24, 1, Expected(tMi, 8, 2, 24, 1));
  ExpectNamedCel(NUM_UNITTYPE, "kaura", 0, 3, tOv[3], 5);
  KoCMPVerifyGfxHashTable();
  EXPECT_NE(TestLog().find("[GFXHASH] No Errors"), std::string::npos);
}

TEST_F(SpriteCacheTest, UndecodableBlockIsMissing) {
  Init();
  CompressedOn();
  auto t = TestMakeSprite(40, 1, 2, true);
  auto k = TestCompress(TestSerialize(t, 1, 2));
  // The first 23 bytes stay as written, so the file still opens and the failure comes from
  // decoding, as the log message checked below shows.
  for (size_t i = 19 + 4; i < k.size(); i++) k[i] = 0xFF;  // wreck the direction data
  TestWriteFile(tRoot / "DATA/GLOBAL/MONSTERS/KX/A1/KXA1.KCC", k);
  CELCONTEXT c = Ctx(UNIT_MONSTER, "KX", "A1", 0, 0);
  EXPECT_EQ(KoCMPSpriteValidate(&c, 0, 0), 0);
  // A block that cannot be decoded is treated like a missing one: the request returns 1 and the
  // flag tells the caller that no cel will come.
  EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  EXPECT_TRUE(c.dwFlags & CELCONTEXTFLAG_MISSING);
  EXPECT_NE(TestLog().find("Unable to decompress sprite 'KXA1'"), std::string::npos) << TestLog();
}

// One base name, both files, one record: the record keeps the form of the file
// first read, and every block of the sprite comes from that file, whichever
// one a later context names (a monster class that never reads .kcc, or the
// compressed-data setting changed). A 16-direction monster loads one direction
// per block, so each direction below is a load of its own.
TEST_F(SpriteCacheTest, BlocksComeFromTheFileTheirRecordWasReadFrom) {
  // The first two rows change the wanted file through the class, the last two through the setting,
  // and each pair covers both directions of the change.
  const struct {
    const char *pszCode;
    bool bFirstOn, bLaterOn;  // the compressed-data setting for the first load, then the others
    int32_t nFirstClass, nLaterClass;
  } atCases[] = {
      {"C1", true, true, 100, 242},   // record from .KCC, later names .KC6 by class
      {"C2", true, true, 242, 100},   // record from .KC6, later names .KCC by class
      {"C3", true, false, 100, 100},  // record from .KCC, then compressed files off
      {"C4", false, true, 100, 100},  // record from .KC6, then compressed files on
  };
  Init();
  for (const auto &k : atCases) {
    SCOPED_TRACE(k.pszCode);
    auto t = WriteBothForms("MONSTERS", k.pszCode, 16, 2);
    // Steps of 4 over 64 make 16 loads per sprite. The first creates the record, and the other 15
    // run under the later class and setting.
    for (DWORD g = 0; g < 64; g += 4) {
      const bool bFirst = g == 0;
      (bFirst ? k.bFirstOn : k.bLaterOn) ? CompressedOn() : KoCMPSetNoCompress(0);
      CELCONTEXT c = Ctx(UNIT_MONSTER, k.pszCode, "A1", g, 1);
      c.tUnitInfo.nClass = bFirst ? k.nFirstClass : k.nLaterClass;
      ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << g << "\n" << TestLog();
      EXPECT_EQ(c.dwDirection, g);
      EXPECT_TRUE(TestCelEquals(c.hCel, Expected(t, 16, 2, g, 1))) << g;
    }
  }
  // Eight files were written, but each base name has one record, so four remain.
  EXPECT_EQ(TestNumCelDataRecords(), 4u);
}

// The same for a block loaded in the background: a player's second block,
// preloaded after compressed files were turned off.
TEST_F(SpriteCacheTest, BackgroundBlocksComeFromTheFileTheirRecordWasReadFrom) {
  Init();
  auto t = WriteBothForms("CHARS", "C5", 16, 2);
  CompressedOn();
  CELCONTEXT c = Ctx(UNIT_PLAYER, "C5", "A1", 0, 1);
  // Without the preload flag block 1 is not loaded, which leaves it to be fetched after the
  // setting has changed.
  ASSERT_EQ(KoCMPSpriteValidate(&c, 0, 0), 1) << TestLog();  // block 0, from .KCC
  KoCMPSetNoCompress(0);
  CELCONTEXT p = Ctx(UNIT_PLAYER, "C5", "A1", 0, 1);
  p.tUnitInfo.bFlags = UNITINFOFLAG_PRELOAD;
  // The last argument 1 makes the preload run in the background, so this call returns with the cel
  // of block 0.
  ASSERT_EQ(KoCMPSpriteValidate(&p, 0, 1), 1);  // block 1 requested in the background
  ASSERT_TRUE(TestWaitUntil([] { return KoCMPSpriteNumAsyncLoads() == 0; }));
  CELCONTEXT q = Ctx(UNIT_PLAYER, "C5", "A1", 28, 1);  // file direction 11: block 1
  ASSERT_EQ(KoCMPSpriteValidate(&q, 0, 0), 1) << TestLog();
  // If block 1 had failed to load, validation would have fallen back to block 0 and changed the
  // direction. An unchanged 28 proves the background load worked.
  EXPECT_EQ(q.dwDirection, 28u);
  EXPECT_TRUE(TestCelEquals(q.hCel, Expected(t, 16, 2, 28, 1)));
}

// Trace lines of the two hash-table dumps, captured apart from the log.
static std::vector<std::string> sgtTraceLines;
// Output on other channels is dropped while this sink is installed, so the collected lines hold
// nothing but the dump.
static void sTraceSink(int32_t nChannel, const char *psz) {
  if (nChannel == VEL_CHANNEL_TRACE) sgtTraceLines.emplace_back(psz);
}
static std::vector<std::string> sDumpLines(void (*pfnDump)(void)) {
  sgtTraceLines.clear();
  // The sink is swapped just for the dump and TestSink is put back at once, so that later output
  // reaches the test log again.
  VelSetOutputSink(sTraceSink);
  pfnDump();
  VelSetOutputSink(TestSink);
  return sgtTraceLines;
}

TEST_F(SpriteCacheTest, HashTableDumpsCountEveryBucket) {
  Init();
  for (int i = 0; i < 3; i++) {
    std::string b = "H" + std::to_string(i);
    WriteCodeSprite("MONSTERS", "HT", b.c_str(), 1, 2, 40 + i);
    CELCONTEXT c = Ctx(UNIT_MONSTER, "HT", b.c_str(), 0, 0);
    EXPECT_EQ(KoCMPSpriteRequest(&c), 1);
  }
  // One line a bucket ("Key <bucket> = <count>"), then the largest and the
  // total: 3 files, so 3 cel data records and 3 direction blocks.
  struct { void (*pfnDump)(void); size_t nBuckets; } tCases[] = {
      {KoCMPCelDataCacheDumpHashTableStats, 512}, {KoCMPSpriteCacheDumpHashTableStats, 8192}};
  for (const auto &t : tCases) {
    std::vector<std::string> tLines = sDumpLines(t.pfnDump);
    // The two extra lines are the largest count and the total.
    ASSERT_EQ(tLines.size(), t.nBuckets + 2);
    int nSum = 0, nLargest = 0;
    for (size_t i = 0; i < t.nBuckets; i++) {
      int nBucket = -1, nCount = -1;
      ASSERT_EQ(sscanf(tLines[i].c_str(), "Key %d = %d", &nBucket, &nCount), 2) << tLines[i];
      // Buckets must appear in rising order with none left out, empty ones included.
      EXPECT_EQ(nBucket, (int)i);
      nSum += nCount;
      nLargest = std::max(nLargest, nCount);
    }
    EXPECT_EQ(nSum, 3);
    // rfind with position 0 matches only at the start of the line, so text after the number does
    // not matter.
    EXPECT_EQ(tLines[t.nBuckets].rfind("Largest = " + std::to_string(nLargest), 0), 0u) << tLines[t.nBuckets];
    EXPECT_EQ(tLines[t.nBuckets + 1].rfind("Total = 3", 0), 0u) << tLines[t.nBuckets + 1];
  }
}
