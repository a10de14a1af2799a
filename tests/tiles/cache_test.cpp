// Tile cache: loads and uses, eviction with the hardware free callback, reset,
// freeing, and the calls that do nothing.
#include "TileTestUtil.h"

using namespace tiletest;

namespace {

std::vector<void *> sgvFreed;
void sOnFree(void *hTile) { sgvFreed.push_back(hTile); }

struct Hits {
  DWORD dwMax, dwLoads, dwUses, dwPercent;
};
Hits sHits() {
  Hits h;
  KoCMPGetTileCacheHits(&h.dwMax, &h.dwLoads, &h.dwUses, &h.dwPercent);
  return h;
}

// hList made into a project, turned to 8 bits, written as pszName and loaded
// back; hList is destroyed.
TILEPROJECT *sSaveAndLoad(const TempRoot &root, HTILELIST hList, const char *pszName) {
  TILEPROJECT *p24 = nullptr, *p8 = nullptr;
  EXPECT_EQ(TileListCreateProject(hList, &p24), 0u);
  TileListDestroy(hList);
  TileProjectConvert24To8(p24, &p8, Quantize);
  void *pv;
  int32_t n;
  TileProjectSerialize(p8, &pv, &n);
  root.Write(pszName, pv, n);
  KoFree(pv, "test", 0, 0);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
  HFINDTILE hFind;
  TILEPROJECT *p = KoCMPLoadProjectRecord(&hFind, pszName);
  EXPECT_NE(p, nullptr);
  return p;
}

// A loaded 8-bit project of three tiles: 0 and 1 with one single-colour wall
// each (1152 coded bytes, block 1172), 2 without sub-tiles.
TILEPROJECT *sLoad(const TempRoot &root) {
  HTILELIST hList = TileListCreate(1, 0);
  TileListAddTile(hList, 0, 0, 3, 0, 0, 0, 0, nullptr);
  for (DWORD c : {0x000044u, 0x000055u}) {
    HTILEADD h = TileListAddTile(hList, 0, 0, (int32_t)c, 0, 0, 0, 0, nullptr);
    Image24 wall(32, 32, c);
    TileAddAddSubTile(h, wall.Data(), wall.Pitch(), 0, 0);
  }
  TILEPROJECT *p = sSaveAndLoad(root, hList, "cache.tp");
  EXPECT_EQ(Tiles(p)[0].nCompSize, 1172);
  return p;
}

// The figures of a process in which nothing set the cache up: a child that
// runs this test alone, whatever ran before it here.
TEST(TileCache, FiguresBeforeInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Hits h = sHits();
        KOCMPTILESTATS t;
        std::memset(&t, 0xAB, sizeof t);
        t.dwSize = sizeof t;
        const BOOL bStats = KoCMPTileCacheGetStats(&t);
        const DWORD dwSum = t.dwRequests + t.dwHits + t.dwMisses + t.dwLoads + t.dwGivenBack + t.dwRefused +
                            t.dwPeakUsed + t.dwPeakOverLimit;
        std::fprintf(stderr, "max %u percent %x stats %d sum %u\n", h.dwMax, h.dwPercent, bStats, dwSum);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "max 0 percent ffffffff stats 1 sum 0\n");
}

// Validating before any set-up is a caller error: a line says what is missing
// before the block cache's own assertion text.
TEST(TileCacheDeath, ValidateBeforeInitSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child runs this test alone: no set-up before it
  TempRoot root;
  TILEPROJECT *p = sLoad(root);
  EXPECT_EXIT(KoCMPTileValidate(&Tiles(p)[0], 0, 0), ::testing::ExitedWithCode(255),
              "The tile cache is used before KoCMPTileCacheInit\n.*dwSize < ptCache->dwMaxAllocated");
  KoCMPDestroyTileHeaders();
}

TEST(TileCacheDeath, SecondBeginFrameWithoutEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KoCMPTileCacheInit(nullptr, 10000);
  KoCMPTileCacheBeginFrame();
  EXPECT_EXIT(KoCMPTileCacheBeginFrame(), ::testing::ExitedWithCode(255),
              "KoCMPTileCacheEndFrame before the next KoCMPTileCacheBeginFrame");
  KoCMPTileCacheEndFrame();
  KoCMPTileCacheBeginFrame();  // after an end, a frame begins again
  KoCMPTileCacheEndFrame();
  KoCMPTileCacheDestroy(1);
}

class TileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sgvFreed.clear();
    TileSetHardwareFreeCallback(sOnFree);
  }
  void TearDown() override {
    KoCMPTileCacheDestroy(1);
    TileSetHardwareFreeCallback(nullptr);
  }
  TempRoot root;
};

TEST_F(TileCacheTest, LoadsUsesAndPercent) {
  KoCMPTileCacheInit(nullptr, 10000);
  TILEPROJECT *p = sLoad(root);
  void *a = &Tiles(p)[0];
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  EXPECT_EQ(KoCMPTileValidate(a, 5, 6), 1);
  Hits h = sHits();
  EXPECT_EQ(h.dwMax, 10000u);
  EXPECT_EQ(h.dwLoads, 1u);
  EXPECT_EQ(h.dwUses, 2u);
  EXPECT_EQ(h.dwPercent, 1172u * 100 / 10000);
  EXPECT_EQ(KoCMPTileValidate(&Tiles(p)[2], 0, 0), 0);  // no sub-tiles: nothing allocated
  EXPECT_EQ(sHits().dwLoads, 1u);
  // The four calls that do nothing load nothing.
  KoCMPTileCacheMarkTileForPreLoad(&Tiles(p)[1], 0);
  KoCMPTileCachePreLoadMarkedTiles();
  KoCMPTileCacheGroupTileLoads();
  KoCMPTileCacheIndividualTileLoads();
  EXPECT_EQ(sHits().dwLoads, 1u);
  EXPECT_EQ(TileGetSubTiles(&Tiles(p)[1]), nullptr);
  // Reset keeps the block: the next validation is a use, not a load.
  KoCMPResetTileCacheHits();
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  h = sHits();
  EXPECT_EQ(h.dwLoads, 0u);
  EXPECT_EQ(h.dwUses, 1u);
  EXPECT_TRUE(sgvFreed.empty());
}

TEST_F(TileCacheTest, LimitOfOneTileEvictsAForB) {
  KoCMPTileCacheInit(nullptr, 1200);
  TILEPROJECT *p = sLoad(root);
  void *a = &Tiles(p)[0], *b = &Tiles(p)[1];
  ASSERT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  const BYTE *pbA = TileGetSubTileData(a, 0);
  ASSERT_NE(pbA, nullptr);
  EXPECT_EQ(pbA[2], 0x55);
  ASSERT_EQ(KoCMPTileValidate(b, 0, 0), 1);
  ASSERT_EQ(sgvFreed.size(), 1u);
  EXPECT_EQ(sgvFreed[0], a);
  EXPECT_EQ(Tiles(p)[0].ptCompArray, 0u);
  EXPECT_EQ(Tiles(p)[0].ptLRUCache, 0u);
  EXPECT_EQ(TileGetSubTiles(a), nullptr);
  EXPECT_EQ(TileGetSubTileData(b, 0)[2], 0x44);
  ASSERT_EQ(KoCMPTileValidate(a, 0, 0), 1);  // read anew
  EXPECT_EQ(sgvFreed.back(), b);
  EXPECT_EQ(TileGetSubTileData(a, 0)[2], 0x55);
  EXPECT_EQ(sHits().dwLoads, 3u);
}

TEST_F(TileCacheTest, BlockAtOrAboveTheLimitIsRefused) {
  // Each wall tile's block is 1172 bytes: the cache's blocks must be smaller than its limit.
  const struct {
    DWORD dwLimit;
    BOOL bLoaded;
  } atCases[] = {{1171, FALSE}, {1172, FALSE}, {1173, TRUE}};
  for (const auto &c : atCases) {
    KoCMPTileCacheInit(nullptr, c.dwLimit);
    TILEPROJECT *p = sLoad(root);
    VelSetOutputSink(CaptureSink);
    sgLog.clear();
    EXPECT_EQ(KoCMPTileValidate(&Tiles(p)[0], 0, 0), c.bLoaded) << c.dwLimit;
    EXPECT_EQ(sgLog.find("is not below the tile cache's limit") != std::string::npos, !c.bLoaded) << sgLog;
    EXPECT_EQ(TileGetSubTiles(&Tiles(p)[0]) != nullptr, c.bLoaded) << c.dwLimit;
    EXPECT_EQ(sHits().dwLoads, c.bLoaded ? 1u : 0u) << c.dwLimit;
    VelSetOutputSink(nullptr);
    KoCMPTileCacheDestroy(1);
  }
}

TEST_F(TileCacheTest, FreeAsyncLoadsLeavesTheCacheUsable) {
  KoCMPTileCacheInit(nullptr, 10000);
  TILEPROJECT *p = sLoad(root);
  void *a = &Tiles(p)[0], *b = &Tiles(p)[1];
  ASSERT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  ASSERT_EQ(KoCMPTileValidate(b, 0, 0), 1);
  KoCMPTileFreeAsyncLoads();
  EXPECT_EQ(sgvFreed.size(), 2u);
  EXPECT_EQ(TileGetSubTiles(a), nullptr);
  EXPECT_EQ(sHits().dwPercent, 0u);
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  EXPECT_EQ(sHits().dwLoads, 3u);
  // Destroying with blocks given back calls back for each cached tile.
  sgvFreed.clear();
  KoCMPTileCacheDestroy(1);
  EXPECT_EQ(sgvFreed, std::vector<void *>{a});
  EXPECT_EQ(sHits().dwMax, 0u);
  EXPECT_EQ(KoCMPGetFindTile("cache.tp"), nullptr);
}

TEST_F(TileCacheTest, DestroyWithoutFreeingSkipsTheCallback) {
  HKOPOOL hPool = KoPoolCreate("tile cache test");
  KoCMPTileCacheInit(hPool, 10000);
  TILEPROJECT *p = sLoad(root);
  ASSERT_EQ(KoCMPTileValidate(&Tiles(p)[0], 0, 0), 1);
  KoCMPTileCacheDestroy(0);
  EXPECT_TRUE(sgvFreed.empty());
  EXPECT_EQ(KoCMPIterateAllTiles([](void *, void *) {}, nullptr), 0);
  KoPoolDestroy(hPool);  // the blocks stayed in the caller's pool
}

// A loaded 8-bit project of nWalls tiles, each one wall of colour 0x40 + its
// type (1152 coded bytes, block 1172).
TILEPROJECT *sLoadWalls(const TempRoot &root, const char *pszName, int nWalls) {
  HTILELIST hList = TileListCreate(1, 0);
  for (int i = 0; i < nWalls; ++i) {
    HTILEADD h = TileListAddTile(hList, 0, 0, i, 0, 0, 0, 0, nullptr);
    Image24 wall(32, 32, 0x40u + (DWORD)i);
    TileAddAddSubTile(h, wall.Data(), wall.Pitch(), 0, 0);
  }
  TILEPROJECT *p = sSaveAndLoad(root, hList, pszName);
  for (int i = 0; i < nWalls; ++i)
    EXPECT_EQ(Tiles(p)[i].nCompSize, 1172);
  return p;
}

KOCMPTILESTATS sStats() {
  KOCMPTILESTATS t = {};
  t.dwSize = sizeof t;
  EXPECT_TRUE(KoCMPTileCacheGetStats(&t));
  return t;
}

// Every row of a wall is 0, 32, then 32 times its colour, 0x40 + its type.
bool sHoldsWall(void *hTile) {
  const BYTE *pb = TileGetSubTileData(hTile, 0);
  if (pb == nullptr)
    return false;
  const BYTE bColour = (BYTE)(0x40 + TileGetType(hTile));
  for (int r = 0; r < 32; ++r)
    if (pb[36 * r] != 0 || pb[36 * r + 1] != 32 || pb[36 * r + 2] != bColour || pb[36 * r + 33] != bColour)
      return false;
  return true;
}

// The counters along a script worked out by hand. A limit of 2500 holds two
// 1172-byte blocks (2344), not three (3516).
TEST_F(TileCacheTest, CountersFollowAScript) {
  KoCMPTileCacheInit(nullptr, 2500);
  TILEPROJECT *p = sLoadWalls(root, "stats.tp", 3);
  void *a = &Tiles(p)[0], *b = &Tiles(p)[1], *c = &Tiles(p)[2];
  struct Want {
    DWORD dwRequests, dwHits, dwMisses, dwLoads, dwGivenBack, dwRefused, dwPeakUsed, dwPeakOverLimit;
  };
  auto expect = [](const Want &w, const char *pszStep) {
    const KOCMPTILESTATS t = sStats();
    EXPECT_EQ(t.dwSize, sizeof t) << pszStep;
    EXPECT_EQ(t.dwRequests, w.dwRequests) << pszStep;
    EXPECT_EQ(t.dwHits, w.dwHits) << pszStep;
    EXPECT_EQ(t.dwMisses, w.dwMisses) << pszStep;
    EXPECT_EQ(t.dwLoads, w.dwLoads) << pszStep;
    EXPECT_EQ(t.dwGivenBack, w.dwGivenBack) << pszStep;
    EXPECT_EQ(t.dwRefused, w.dwRefused) << pszStep;
    EXPECT_EQ(t.dwPeakUsed, w.dwPeakUsed) << pszStep;
    EXPECT_EQ(t.dwPeakOverLimit, w.dwPeakOverLimit) << pszStep;
  };
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);  // load A
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);  // hit
  EXPECT_EQ(KoCMPTileValidate(b, 0, 0), 1);  // load B: 2344
  expect({3, 1, 2, 2, 0, 0, 2344, 0}, "A, A, B");
  EXPECT_EQ(KoCMPTileValidate(c, 0, 0), 1);  // A, the least recently used, goes for C
  EXPECT_EQ(sgvFreed, std::vector<void *>{a});
  expect({4, 1, 3, 3, 1, 0, 2344, 0}, "C");

  // In a frame B and C are held: A comes back above the limit, by 1016 bytes.
  KoCMPTileCacheBeginFrame();
  EXPECT_EQ(KoCMPTileValidate(b, 0, 0), 1);
  EXPECT_EQ(KoCMPTileValidate(c, 0, 0), 1);
  EXPECT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  EXPECT_EQ(sgvFreed.size(), 1u);
  EXPECT_TRUE(sHoldsWall(a) && sHoldsWall(b) && sHoldsWall(c));
  expect({7, 3, 4, 4, 1, 0, 3516, 1016}, "frame B, C, A");
  KoCMPTileCacheEndFrame();  // trims: B, now the least recently used, goes
  EXPECT_EQ(sgvFreed, (std::vector<void *>{a, b}));
  expect({7, 3, 4, 4, 2, 0, 3516, 1016}, "end of frame");

  // The file goes: B's block is made room for (C given back), then refused;
  // the second refusal of the same file counts but is not logged again.
  root.Remove("stats.tp");
  VelSetOutputSink(CaptureSink);
  sgLog.clear();
  EXPECT_EQ(KoCMPTileValidate(b, 0, 0), 0);
  const std::string sFirst = sgLog;
  EXPECT_NE(sFirst.find("stats.tp"), std::string::npos) << sFirst;
  EXPECT_EQ(KoCMPTileValidate(b, 0, 0), 0);
  EXPECT_EQ(sgLog, sFirst);
  VelSetOutputSink(nullptr);
  EXPECT_EQ(sgvFreed, (std::vector<void *>{a, b, c}));
  expect({9, 3, 6, 4, 3, 2, 3516, 1016}, "refusals");

  // A record of another size is not filled.
  KOCMPTILESTATS t = {};
  t.dwSize = sizeof t - 4;
  EXPECT_FALSE(KoCMPTileCacheGetStats(&t));
  EXPECT_EQ(t.dwRequests, 0u);
  EXPECT_FALSE(KoCMPTileCacheGetStats(nullptr));

  KoCMPTileCacheDestroy(1);  // gives A back; the counters stay readable
  EXPECT_EQ(sgvFreed, (std::vector<void *>{a, b, c, a}));
  expect({9, 3, 6, 4, 4, 2, 3516, 1016}, "after destroy");
  KoCMPTileCacheInit(nullptr, 2500);
  expect({0, 0, 0, 0, 0, 0, 0, 0}, "new set-up");
}

// A frame that holds more than the limit keeps every block it used until its
// end: their data stays readable (ASan would see a block given back), and
// KoCMPTileFreeAsyncLoads gives back only the blocks the frame did not use.
TEST_F(TileCacheTest, FrameAboveTheLimitKeepsItsBlocksUntilItEnds) {
  KoCMPTileCacheInit(nullptr, 2500);
  TILEPROJECT *p = sLoadWalls(root, "frame.tp", 6);
  void *t[6];
  for (int i = 0; i < 6; ++i)
    t[i] = &Tiles(p)[i];
  ASSERT_EQ(KoCMPTileValidate(t[0], 0, 0), 1);  // before the frame
  KoCMPTileCacheBeginFrame();
  ASSERT_EQ(KoCMPTileValidate(t[1], 0, 0), 1);
  KoCMPTileFreeAsyncLoads();
  EXPECT_EQ(sgvFreed, std::vector<void *>{t[0]});
  std::vector<const BYTE *> vpbData;
  for (int i = 2; i < 6; ++i) {
    ASSERT_EQ(KoCMPTileValidate(t[i], 0, 0), 1) << i;
    for (int j = 1; j <= i; ++j)
      ASSERT_TRUE(sHoldsWall(t[j])) << i << " " << j;
  }
  for (int i = 1; i < 6; ++i)
    vpbData.push_back(TileGetSubTileData(t[i], 0));
  EXPECT_EQ(sgvFreed.size(), 1u);
  Hits h = sHits();
  EXPECT_EQ(h.dwPercent, 5u * 1172 * 100 / 2500);
  EXPECT_EQ(sStats().dwPeakOverLimit, 5u * 1172 - 2500);
  // Still held: read every byte of every block.
  unsigned nSum = 0;
  for (const BYTE *pb : vpbData)
    for (int k = 0; k < 1152; ++k)
      nSum += pb[k];
  EXPECT_GT(nSum, 0u);
  KoCMPTileCacheEndFrame();  // 5860 bytes down to 2344: tiles 1, 2 and 3 go
  EXPECT_EQ(sgvFreed, (std::vector<void *>{t[0], t[1], t[2], t[3]}));
  EXPECT_TRUE(sHoldsWall(t[4]) && sHoldsWall(t[5]));
  EXPECT_EQ(sHits().dwPercent, 2u * 1172 * 100 / 2500);
  // Outside a frame the limit holds again: the next load gives tile 4 back.
  ASSERT_EQ(KoCMPTileValidate(t[0], 0, 0), 1);
  EXPECT_EQ(sgvFreed.back(), t[4]);
}

TEST_F(TileCacheTest, DestroyingAProjectGivesItsBlocksBack) {
  KoCMPTileCacheInit(nullptr, 10000);
  TILEPROJECT *p = sLoad(root);
  void *a = &Tiles(p)[0];
  ASSERT_EQ(KoCMPTileValidate(a, 0, 0), 1);
  KoCMPDestroyTileHeaders();
  EXPECT_EQ(sgvFreed, std::vector<void *>{a});
  EXPECT_EQ(sHits().dwPercent, 0u);
}

}  // namespace
