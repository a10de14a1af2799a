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
  TILEPROJECT *p24 = nullptr, *p8 = nullptr;
  EXPECT_EQ(TileListCreateProject(hList, &p24), 0u);
  TileListDestroy(hList);
  TileProjectConvert24To8(p24, &p8, Quantize);
  void *pv;
  int32_t n;
  TileProjectSerialize(p8, &pv, &n);
  root.Write("cache.tp", pv, n);
  KoFree(pv, "test", 0, 0);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
  HFINDTILE hFind;
  TILEPROJECT *p = KoCMPLoadProjectRecord(&hFind, "cache.tp");
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(Tiles(p)[0].nCompSize, 1172);
  return p;
}

TEST(TileCache, FiguresBeforeInit) {
  // Must run before any set-up in this process.
  Hits h = sHits();
  EXPECT_EQ(h.dwMax, 0u);
  EXPECT_EQ(h.dwPercent, 0xFFFFFFFFu);
  // A tile validated without a cache is refused with a log line; the process goes on.
  TempRoot root;
  TILEPROJECT *p = sLoad(root);
  VelSetOutputSink(CaptureSink);
  sgLog.clear();
  EXPECT_EQ(KoCMPTileValidate(&Tiles(p)[0], 0, 0), 0);
  EXPECT_NE(sgLog.find("cache.tp\": tile 0: nCompSize 1172 is not below the tile cache's limit of 0 bytes"),
            std::string::npos)
      << sgLog;
  EXPECT_EQ(TileGetSubTiles(&Tiles(p)[0]), nullptr);
  VelSetOutputSink(nullptr);
  KoCMPTileCacheDestroy(0);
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
