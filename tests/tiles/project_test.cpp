// Project operations, files, project records, the find-tile hash and the tile
// library, and damaged project files.
#include "TileTestUtil.h"
#include "tiles/TileInternal.h"

using namespace tiletest;

namespace {

constexpr DWORD kClear = 0x000000;

// 24-bit project: tiles added in order keys[n-1] .. keys[0] so that record i has
// key keys[i]; tile i gets i + 1 walls (with distinct pixels) and, when odd, a floor.
struct Key {
  int32_t nType, nStyle, nSequence;
};
TILEPROJECT *sMake24(const std::vector<Key> &keys, WORD wFlags = 0x1234) {
  HTILELIST hList = TileListCreate(1, kClear);
  BYTE abColl[25];
  for (int n = (int)keys.size() - 1; n >= 0; --n) {
    for (int i = 0; i < 25; ++i)
      abColl[i] = (BYTE)(n + i);
    // The buffer is filled anew for the next tile, so the list has to copy the 25 bytes here. The
    // values grow with the record index so that the accessors can be checked: record 2 gets roof
    // height 9, rarity 102, light 1002 and 2 + 24 = 26 in collision byte 24.
    HTILEADD h = TileListAddTile(hList, wFlags, 7 + n, keys[n].nType, keys[n].nStyle, keys[n].nSequence, 100 + n,
                                 1000 + n, abColl);
    // The number of walls is n % 3 + 1, so it goes 1, 2, 3 and starts again: record 3 has one
    // wall. The walls stand side by side at x = 0, 32 and 64.
    for (int k = 0; k <= n % 3; ++k) {
      Image24 img(32, 32, kClear);
      // Each fifth pixel stays clear so that rows hold several runs; the others have the bits
      // 0x030200 set and so cannot equal the transparent colour 0.
      for (int p = 0; p < 1024; ++p)
        if ((p + k + n) % 5)
          img.Set(p % 32, p / 32, (DWORD)(1 + (p * 7 + n + k) % 251) | 0x030200);
      TileAddAddSubTile(h, img.Data(), img.Pitch(), 32 * k, 32);
    }
    if (n % 2) {
      Image24 floor(160, 79, 0x000011);
      TileAddAddFloorTile(h, floor.Data());
    }
  }
  TILEPROJECT *p = nullptr;
  EXPECT_EQ(TileListCreateProject(hList, &p), 0u);
  TileListDestroy(hList);
  return p;
}

std::vector<BYTE> sSerialize(TILEPROJECT *p) {
  void *pv = nullptr;
  int32_t n = 0;
  TileProjectSerialize(p, &pv, &n);
  std::vector<BYTE> v((BYTE *)pv, (BYTE *)pv + n);
  KoFree(pv, "test", 0, 0);
  return v;
}

// Every tile field (cache slots and block placement aside), every sub-tile
// record (ptData aside) and every data byte equal.
void sExpectSameTiles(TILEPROJECT *a, TILEPROJECT *b) {
  // The tiles of b must have their sub-tiles in memory, which for a loaded project means that each
  // was validated before. An ASSERT here leaves just this function, so the calling test goes on.
  ASSERT_EQ(a->nNumTiles, b->nNumTiles);
  for (int i = 0; i < a->nNumTiles; ++i) {
    // These are copies, so clearing the fields that differ between two images of equal content
    // (pointers, cache slot, block placement) leaves both projects usable.
    TILE ta = Tiles(a)[i], tb = Tiles(b)[i];
    ASSERT_NE(TileGetSubTiles(&Tiles(b)[i]), nullptr) << i;
    for (TILE *t : {&ta, &tb})
      t->ptCompArray = t->pszFileName = t->ptLRUCache = 0, t->nCompOffset = t->nCompSize = 0;
    EXPECT_EQ(std::memcmp(&ta, &tb, sizeof ta), 0) << "tile " << i;
    for (int j = 0; j < ta.nCompCount; ++j) {
      TILECOMP ca = Comp(&Tiles(a)[i], j), cb = Comp(&Tiles(b)[i], j);
      // ptData depends on where each project keeps its data, so the bytes themselves are compared
      // through TileGetSubTileData instead.
      ca.ptData = cb.ptData = 0;
      EXPECT_EQ(std::memcmp(&ca, &cb, sizeof ca), 0) << i << "/" << j;
      const BYTE *pa = TileGetSubTileData(&Tiles(a)[i], j), *pb = TileGetSubTileData(&Tiles(b)[i], j);
      ASSERT_EQ(pa == nullptr, pb == nullptr);
      if (pa) {
        EXPECT_EQ(std::memcmp(pa, pb, ca.wLength), 0) << i << "/" << j;
      }
    }
  }
}

class TileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sgLog.clear();
    VelSetOutputSink(CaptureSink);
    // Loading a project brings in no sub-tile blocks; KoCMPTileValidate reads them into this
    // cache, which gets 1 MiB.
    KoCMPTileCacheInit(nullptr, 1 << 20);
  }
  void TearDown() override {
    // The cache goes while the sink still captures and the directory still exists: root is a
    // member and is destroyed after TearDown.
    KoCMPTileCacheDestroy(1);
    VelSetOutputSink(nullptr);
  }
  TempRoot root;
};

// ---- serialize, normalize, sizes --------------------------------------------------

TEST(TileProjectOps, SerializedSizesAndOffsets) {
  HTILELIST hList = TileListCreate(1, kClear);
  TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  TILEPROJECT *p = nullptr;
  ASSERT_EQ(TileListCreateProject(hList, &p), 0u);
  std::vector<BYTE> v = sSerialize(p);
  // The header of 276 plus one record of 96 makes 372, with no block behind it. nCompOffset still
  // points there, to the end of the file, although nCompSize is 0.
  ASSERT_EQ(v.size(), 276u + 96);
  TILEPROJECT *pf = (TILEPROJECT *)v.data();
  EXPECT_EQ(pf->ptTileArray, 276u);
  EXPECT_EQ(pf->dwFlags, TILEPROJECT_FLAG_24BIT | TILEPROJECT_FLAG_OFFSETS | TILEPROJECT_FLAG_ONEBLOCK);
  EXPECT_EQ(Tiles(pf)[0].nCompOffset, 372);
  EXPECT_EQ(Tiles(pf)[0].nCompSize, 0);
  TileProjectDestroy(p, 0);
  TileListDestroy(hList);

  // A wall (3072) then a floor square (1536) in the file: 40 + 4608, data at 40 and 3112.
  hList = TileListCreate(1, kClear);
  HTILEADD h = TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  Image24 floor(160, 79, kClear);
  floor.Set(64, 7, 0x22);
  // The floor is added first, yet the wall comes before it in the file. The pixel at (64, 7) is
  // the one that keeps its square from being dropped as empty.
  TileAddAddFloorTile(h, floor.Data());
  Image24 wall(32, 32, 0x21);
  TileAddAddSubTile(h, wall.Data(), wall.Pitch(), 0, 0);
  ASSERT_EQ(TileListCreateProject(hList, &p), 0u);
  v = sSerialize(p);
  pf = (TILEPROJECT *)v.data();
  TILE *t = &Tiles(pf)[0];
  EXPECT_EQ(t->nCompOffset, 372);
  // Two records of 20 make 40; the wall is 32 * 32 * 3 = 3072 bytes and the floor square 512
  // pixels of 3 bytes, 1536. Data offsets count from the start of the block, so the second is 40 +
  // 3072 = 3112.
  EXPECT_EQ(t->nCompSize, 40 + 3072 + 1536);
  ASSERT_EQ(v.size(), 372u + 40 + 3072 + 1536);
  TILECOMP c0, c1;
  std::memcpy(&c0, &v[372], 20);
  std::memcpy(&c1, &v[392], 20);
  EXPECT_EQ(c0.ptData, 40u);
  EXPECT_EQ(c0.wLength, 3072);
  EXPECT_EQ(c1.ptData, 3112u);

  // Converted: the single-colour wall codes to 1152 bytes and the full-colour
  // diamond would pack to 256; here the diamond has one pixel, so it is coded.
  TILEPROJECT *p8 = nullptr;
  TileProjectConvert24To8(p, &p8, Quantize);
  EXPECT_EQ(p8->dwFlags, 0u);
  std::vector<BYTE> v8 = sSerialize(p8);
  TILE *t8 = &Tiles((TILEPROJECT *)v8.data())[0];
  TILECOMP d0, d1;
  std::memcpy(&d0, &v8[372], 20);
  std::memcpy(&d1, &v8[392], 20);
  EXPECT_EQ(d0.wLength, 1152);
  EXPECT_EQ(d1.ptData, 40u + 1152);
  EXPECT_EQ(t8->nCompSize, 40 + 1152 + d1.wLength);
  EXPECT_EQ(v8.size(), 372u + t8->nCompSize);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p, 0);
  TileListDestroy(hList);
}

TEST(TileProjectOps, SerializeThenNormalizeKeepsEveryField) {
  TILEPROJECT *p24 = sMake24({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 2, 3}});
  TILEPROJECT *p8 = nullptr;
  TileProjectConvert24To8(p24, &p8, Quantize);
  for (TILEPROJECT *src : {p24, p8}) {
    void *pv = nullptr;
    int32_t n = 0;
    TileProjectSerialize(src, &pv, &n);
    TILEPROJECT *pn = nullptr;
    TileProjectNormalize(pv, &pn, "named.tp");
    ASSERT_EQ(pn, pv);
    // Normalizing takes back the offsets flag that the serializer set; the one-block flag stays,
    // and the depth bit is that of the source.
    EXPECT_EQ(pn->dwFlags, (src->dwFlags | TILEPROJECT_FLAG_ONEBLOCK));
    EXPECT_STREQ(pn->szFileName, "named.tp");
    EXPECT_STREQ(TileGetFilename(&Tiles(pn)[2]), "named.tp");
    sExpectSameTiles(src, pn);
    // A second normalize finds no offsets flag and changes nothing.
    std::vector<BYTE> before((BYTE *)pv, (BYTE *)pv + n);
    TILEPROJECT *pAgain = nullptr;
    TileProjectNormalize(pv, &pAgain, "other");
    EXPECT_EQ(pAgain, nullptr);
    EXPECT_EQ(std::memcmp(before.data(), pv, n), 0);
    // A normalized image serializes to the same bytes as its source.
    std::vector<BYTE> again = sSerialize(pn), first = sSerialize(src);
    ((TILEPROJECT *)again.data())->szFileName[0] = 0;
    // Normalizing stored the name in the image, and serializing carries it along. The whole
    // 260-byte field is cleared, not just its first byte, because the comparison below covers
    // every byte.
    std::memset(((TILEPROJECT *)again.data())->szFileName, 0, 260);
    EXPECT_EQ(again, first);
    // With 1 the call leaves the image alone, with 0 it frees it; the read in between would touch
    // freed memory if the two were swapped.
    TileProjectDestroy(pn, 1);  // kept: still usable
    EXPECT_EQ(TileGetType(&Tiles(pn)[1]), 4);
    TileProjectDestroy(pn, 0);
  }
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
}

TEST(TileProjectOps, IteratePixelsVisitsEvery24BitPixel) {
  // Static because the callback gets no user pointer: it has to be a lambda without captures,
  // which cannot use ordinary local variables. The clear below matters when the test is repeated
  // in one process.
  static std::vector<DWORD> sgv;
  sgv.clear();
  HTILELIST hList = TileListCreate(1, kClear);
  HTILEADD h = TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  Image24 floor(160, 79, kClear);
  floor.Set(64, 7, 0x123456);
  TileAddAddFloorTile(h, floor.Data());
  TileListAddTile(hList, 0, 0, 2, 0, 0, 0, 0, nullptr);
  TILEPROJECT *p = nullptr;
  ASSERT_EQ(TileListCreateProject(hList, &p), 0u);
  TileProjectIteratePixels(p, [](DWORD dw) { sgv.push_back(dw); });
  // One floor square is 1536 / 3 = 512 pixels. Transparent ones are passed on too, which accounts
  // for the 511, and the tile without sub-tiles adds nothing.
  ASSERT_EQ(sgv.size(), 512u);
  EXPECT_EQ(std::count(sgv.begin(), sgv.end(), 0x123456u), 1);
  EXPECT_EQ(std::count(sgv.begin(), sgv.end(), kClear), 511);
  TileProjectDestroy(p, 0);
  TileListDestroy(hList);
}

TEST(TileProjectOps, ConvertingTilesWithoutSubTilesGivesNoArrays) {
  TILEPROJECT *p24 = nullptr, *p8 = nullptr;
  HTILELIST hList = TileListCreate(1, kClear);
  TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  ASSERT_EQ(TileListCreateProject(hList, &p24), 0u);
  TileProjectConvert24To8(p24, &p8, Quantize);
  EXPECT_EQ(Tiles(p8)[0].ptCompArray, 0u);
  EXPECT_EQ(TileGetSubTiles(&Tiles(p8)[0]), nullptr);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
  TileListDestroy(hList);
}

// ---- files and records ------------------------------------------------------------

TEST_F(TileFiles, WriteLoadValidateEqualsTheSource) {
  TILEPROJECT *p24 = sMake24({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {1, 2, 3}});
  TILEPROJECT *p8 = nullptr;
  TileProjectConvert24To8(p24, &p8, Quantize);
  root.Write("Tiles.tp", sSerialize(p8));
  HFINDTILE hFind = nullptr;
  TILEPROJECT *pl = KoCMPLoadProjectRecord(&hFind, "Tiles.tp");
  ASSERT_NE(pl, nullptr);
  EXPECT_NE(hFind, nullptr);
  EXPECT_EQ(pl->dwFlags, TILEPROJECT_FLAG_ONEBLOCK);
  for (int i = 0; i < pl->nNumTiles; ++i) {
    // Loading takes in the tile records without their blocks, so the accessor has nothing to give
    // until KoCMPTileValidate brings a block in. This loop must therefore run before
    // sExpectSameTiles, which needs the sub-tiles of each tile present.
    EXPECT_EQ(TileGetSubTiles(&Tiles(pl)[i]), nullptr);
    EXPECT_EQ(KoCMPTileValidate(&Tiles(pl)[i], 0, 0), Tiles(pl)[i].nCompCount > 0 ? 1 : 0);
    EXPECT_STREQ(TileGetFilename(&Tiles(pl)[i]), "Tiles.tp");
    EXPECT_EQ(KoCMPFindTileProject(&Tiles(pl)[i]), pl);
  }
  sExpectSameTiles(p8, pl);
  EXPECT_EQ(KoCMPFindTileProject((BYTE *)&Tiles(pl)[1] + 4), nullptr);
  EXPECT_EQ(KoCMPFindTileProject(&Tiles(p8)[0]), nullptr);  // not a loaded project
  EXPECT_EQ(KoCMPGetFindTile("Tiles.tp"), hFind);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
}

TEST_F(TileFiles, EachNameIsReadOnceAndCaseCounts) {
  TILEPROJECT *p = sMake24({{1, 0, 0}});
  root.Write("a.tp", sSerialize(p));
  HFINDTILE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  TILEPROJECT *p1 = KoCMPLoadProjectRecord(&h1, "a.tp");
  ASSERT_NE(p1, nullptr);
  root.Remove("a.tp");  // a second load must not need the file
  EXPECT_EQ(KoCMPLoadProjectRecord(&h2, "a.tp"), p1);
  EXPECT_EQ(h2, h1);
  // The file comes back under its first spelling and must be found under the other: file lookup
  // ignores case, while records are kept by the exact name, so a second record arises.
  root.Write("a.tp", sSerialize(p));
  TILEPROJECT *p3 = KoCMPLoadProjectRecord(&h3, "A.TP");
  ASSERT_NE(p3, nullptr);
  EXPECT_NE(p3, p1);
  EXPECT_NE(h3, h1);
  EXPECT_STREQ(TileGetFilename(&Tiles(p3)[0]), "A.TP");
  KoCMPDestroyTileHeaders();
  EXPECT_EQ(KoCMPGetFindTile("a.tp"), nullptr);
  EXPECT_EQ(KoCMPIterateAllTiles([](void *, void *) {}, nullptr), 0);
  TileProjectDestroy(p, 0);
}

TEST_F(TileFiles, IterationFindOrderAndLibrary) {
  std::vector<Key> keys;
  // Records 3, 7 and 9 share the key {5, 0, 0} to show the order of a lookup; the others have
  // types from 100 up and stay out of it.
  for (int i = 0; i < 10; ++i)
    keys.push_back(i == 3 || i == 7 || i == 9 ? Key{5, 0, 0} : Key{100 + i, 0, 0});
  TILEPROJECT *pa = sMake24({{1, 1, 1}, {2, 2, 2}});
  TILEPROJECT *pb = sMake24(keys, 0x8000);
  root.Write("A.tp", sSerialize(pa));
  root.Write("B.tp", sSerialize(pb));

  TILELIBRARY lib = {};
  TILEPROJECT *la = TileLibraryAddProject(&lib, "A.tp");
  TILEPROJECT *lb = TileLibraryAddProject(&lib, "B.tp");
  ASSERT_TRUE(la && lb);
  static std::vector<void *> sgv;
  sgv.clear();
  static void *sgpUser;
  // There are 10 + 2 = 12 calls, with the project loaded last coming first and its tiles in record
  // order. A lookup by key runs the other way within a project: the highest record leads.
  EXPECT_EQ(KoCMPIterateAllTiles([](void *h, void *u) { sgv.push_back(h), sgpUser = u; }, &sgv), 12);
  EXPECT_EQ(sgpUser, &sgv);
  ASSERT_EQ(sgv.size(), 12u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(sgv[i], &Tiles(lb)[i]);
  EXPECT_EQ(sgv[10], &Tiles(la)[0]);
  EXPECT_EQ(sgv[11], &Tiles(la)[1]);
  EXPECT_EQ(KoCMPIterateAllTiles(nullptr, nullptr), 0);

  void *ah[8] = {};
  EXPECT_EQ(TileLibraryGetTiles(&lib, 5, 0, 0, ah, 8), 3);
  EXPECT_EQ(ah[0], &Tiles(lb)[9]);
  EXPECT_EQ(ah[1], &Tiles(lb)[7]);
  EXPECT_EQ(ah[2], &Tiles(lb)[3]);
  // The count returned is limited by the array size, so 2 of the 3 matches come back here, and a
  // size of 0 gives none.
  EXPECT_EQ(TileLibraryGetTiles(&lib, 5, 0, 0, ah, 2), 2);
  EXPECT_EQ(TileLibraryGetTiles(&lib, 5, 0, 0, ah, 0), 0);
  // The flags were given as a 16-bit value; 0x8000 checks that its top bit is not extended over
  // the upper half of the result.
  EXPECT_EQ(TileGetFlags(ah[0]), 0x00008000u);
  EXPECT_EQ(TileGetType(ah[0]), 5);
  EXPECT_EQ(TileGetRarity(&Tiles(lb)[2]), 102);
  EXPECT_EQ(TileGetTileLight(&Tiles(lb)[2]), 1002u);
  EXPECT_EQ(TileGetRoofHeight(&Tiles(lb)[2]), 9);
  EXPECT_EQ(TileGetCollisionInfo(&Tiles(lb)[2])[24], 2 + 24);
  EXPECT_EQ(TileGetWidth(&Tiles(lb)[2]), 96);
  EXPECT_EQ(TileGetTotalHeight(&Tiles(lb)[2]), -32);
  EXPECT_EQ(TileGetHeightToBottom(&Tiles(lb)[2]), 0);
  EXPECT_EQ(TileGetStyle(&Tiles(la)[1]), 2);
  EXPECT_EQ(TileGetSequence(&Tiles(la)[1]), 2);

  // Release A (slot 0): the walk ends at the empty slot until A comes back.
  TileLibraryReleaseProject(&lib, la);
  EXPECT_EQ(lib.hFindTile[0], nullptr);
  EXPECT_EQ(TileLibraryGetTiles(&lib, 5, 0, 0, ah, 8), 0);
  root.Remove("A.tp");
  EXPECT_EQ(TileLibraryAddProject(&lib, "A.tp"), la);  // reused, not read again
  EXPECT_EQ(lib.hFindTile[0], KoCMPGetFindTile("A.tp"));
  EXPECT_EQ(TileLibraryGetTiles(&lib, 5, 0, 0, ah, 8), 3);
  EXPECT_EQ(TileLibraryGetTiles(&lib, 1, 1, 1, ah, 8), 1);
  EXPECT_EQ(ah[0], &Tiles(la)[0]);
  TileLibraryReleaseProject(&lib, nullptr);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VelSetOutputSink(nullptr);  // reports to standard error for the death tests
  // A project may take one slot of a library and no more: B is there already, so adding it again
  // ends the process.
  EXPECT_EXIT(TileLibraryAddProject(&lib, "B.tp"), ::testing::ExitedWithCode(255),
              "ptTileLibrary->hFindTile\\[ii\\] != ptTileLibrary->hFindTile\\[jj\\] \\|\\| ii == jj");
  // Filled with a marker address that is not null, the slots leave no free place, so the add must
  // end the process instead of writing past the array.
  TILELIBRARY full;
  for (auto &h : full.hFindTile)
    h = (HFINDTILE)&full;
  EXPECT_EXIT(TileLibraryAddProject(&full, "B.tp"), ::testing::ExitedWithCode(255), "ii < MAX_TILEPROJECT");

  // A null handle is a warning; the accessor answers 0.
  VelSetOutputSink(CaptureSink);
  sgLog.clear();
  EXPECT_EQ(TileGetType(nullptr), 0);
  EXPECT_EQ(TileGetFilename(nullptr), nullptr);
  EXPECT_NE(sgLog.find("hTile"), std::string::npos);
  TileProjectDestroy(pa, 0);
  TileProjectDestroy(pb, 0);
}

TEST(FindTileHash, BucketsNodesAndOrder) {
  // The bucket is (2 * sequence + style - type) & 127: -5 gives 123, and {2, 0, 1} gives 2 - 2 =
  // 0, the same as {0, 0, 0}. Lookups therefore have to compare the full key; asking for {2, 0, 1}
  // below must not bring up the two all-zero tiles that share its bucket.
  EXPECT_EQ(FindTileBucket(5, 0, 0), 123u);
  EXPECT_EQ(FindTileBucket(2, 0, 1), 0u);
  EXPECT_EQ(FindTileBucket(0, 0, 0), 0u);
  EXPECT_EQ(FindTileBucket(-1, -3, -2), (DWORD)((2 * -2 + -3 - -1) & 127));
  TILE at[4] = {};
  at[0].nType = 2, at[0].nSequence = 1;
  at[2].nType = -7, at[2].nStyle = -1, at[2].nSequence = -300;
  HFINDTILE h = FindTileCreate();
  for (TILE &t : at)
    FindTileAdd(h, &t);
  FindTileAdd(h, &at[1]);  // twice: one reference
  void *ah[4] = {};
  EXPECT_EQ(FindTileFind(h, ah, 4, 2, 0, 1), 1);
  EXPECT_EQ(ah[0], &at[0]);
  EXPECT_EQ(FindTileFind(h, ah, 4, 0, 0, 0), 2);
  EXPECT_EQ(ah[0], &at[3]);
  EXPECT_EQ(ah[1], &at[1]);
  EXPECT_EQ(FindTileFind(h, ah, 4, -7, -1, -300), 1);
  EXPECT_EQ(FindTileFind(h, ah, 4, -7, -1, -301), 0);
  FindTileDestroy(h);
  FindTileDestroy(nullptr);
}

TEST(FindTileHash, TilesAddedOutOfIndexOrderAreListedOnce) {
  // One key; each add puts a tile not yet listed at the head of the list.
  TILE at[4] = {};
  HFINDTILE h = FindTileCreate();
  // Tiles are first listed in the order 2, 0, 3, 1. The other four adds are repeats, none of them
  // of the tile at the head at that moment, and must leave the order alone, so the list reads 1,
  // 3, 0, 2.
  for (int i : {2, 0, 2, 3, 0, 1, 3, 2})
    FindTileAdd(h, &at[i]);
  void *ah[8] = {};
  ASSERT_EQ(FindTileFind(h, ah, 8, 0, 0, 0), 4);
  EXPECT_EQ(ah[0], &at[1]);
  EXPECT_EQ(ah[1], &at[3]);
  EXPECT_EQ(ah[2], &at[0]);
  EXPECT_EQ(ah[3], &at[2]);
  FindTileDestroy(h);
}

// ---- damaged files -------------------------------------------------------------------

TEST_F(TileFiles, DamagedHeadersAreRejectedByName) {
  TILEPROJECT *p24 = sMake24({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TILEPROJECT *p8 = nullptr;
  TileProjectConvert24To8(p24, &p8, Quantize);
  const std::vector<BYTE> good = sSerialize(p8);
  auto tile = [](std::vector<BYTE> &v, int i) { return (TILE *)&v[276 + 96 * i]; };
  auto hdr = [](std::vector<BYTE> &v) { return (TILEPROJECT *)v.data(); };
  struct Case {
    const char *name;
    // The damage concerns the file size, the header and the tile records, which the load itself
    // checks. Where a limit depends on the content it is computed: nCompSize / 20 + 1 is one
    // record more than the block can hold.
    std::function<void(std::vector<BYTE> &)> damage;
  } cases[] = {
      {"empty", [](auto &v) { v.clear(); }},
      {"short header", [](auto &v) { v.resize(275); }},
      {"short tile array", [](auto &v) { v.resize(276 + 96 * 3 - 1); }},
      {"version", [&](auto &v) { hdr(v)->dwVersion = 6; }},
      {"no offsets flag", [&](auto &v) { hdr(v)->dwFlags &= ~TILEPROJECT_FLAG_OFFSETS; }},
      {"tile array offset", [&](auto &v) { hdr(v)->ptTileArray = 280; }},
      {"negative tile count", [&](auto &v) { hdr(v)->nNumTiles = -1; }},
      {"huge tile count", [&](auto &v) { hdr(v)->nNumTiles = 0x7FFFFFFF; }},
      {"comp array set", [&](auto &v) { tile(v, 1)->ptCompArray = 4; }},
      {"cache slot set", [&](auto &v) { tile(v, 2)->ptLRUCache = 1; }},
      {"negative count", [&](auto &v) { tile(v, 0)->nCompCount = -2; }},
      {"negative size", [&](auto &v) { tile(v, 0)->nCompSize = -2; }},
      {"negative offset", [&](auto &v) { tile(v, 0)->nCompOffset = -100; }},
      {"block past the end", [&](auto &v) { tile(v, 2)->nCompOffset += 64; }},
      {"huge block", [&](auto &v) { tile(v, 2)->nCompSize = 0x7FFFFF00; }},
      {"records beyond block", [&](auto &v) { tile(v, 1)->nCompCount = tile(v, 1)->nCompSize / 20 + 1; }},
      {"block in headers", [&](auto &v) { tile(v, 0)->nCompOffset = 100; }},
  };
  int n = 0;
  for (auto &c : cases) {
    std::vector<BYTE> v = good;
    c.damage(v);
    // Each case gets a name of its own, because a name once loaded is answered from its record and
    // the file is not read again.
    std::string name = "bad" + std::to_string(n++) + ".tp";
    root.Write(name, v);
    sgLog.clear();
    // The address of n serves as a marker that is neither null nor a real handle; a rejected load
    // must leave h as it was.
    HFINDTILE h = (HFINDTILE)&n;
    EXPECT_EQ(KoCMPLoadProjectRecord(&h, name.c_str()), nullptr) << c.name;
    EXPECT_EQ(h, (HFINDTILE)&n) << c.name;
    EXPECT_NE(sgLog.find(name), std::string::npos) << c.name << ": " << sgLog;
    EXPECT_EQ(KoCMPGetFindTile(name.c_str()), nullptr);
  }
  sgLog.clear();
  HFINDTILE h = nullptr;
  EXPECT_EQ(KoCMPLoadProjectRecord(&h, "missing.tp"), nullptr);
  EXPECT_NE(sgLog.find("missing.tp"), std::string::npos);
  EXPECT_EQ(KoCMPIterateAllTiles([](void *, void *) {}, nullptr), 0);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
}

TEST_F(TileFiles, DamagedSubTileBlocksFailValidation) {
  TILEPROJECT *p24 = sMake24({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TILEPROJECT *p8 = nullptr;
  TileProjectConvert24To8(p24, &p8, Quantize);
  const std::vector<BYTE> good = sSerialize(p8);
  // Sub-tile records lie at any alignment in a file image: edit copies.
  auto edit = [](std::vector<BYTE> &v, int nTile, int j, auto fn) {
    TILE *t = (TILE *)&v[276 + 96 * nTile];
    TILECOMP c;
    std::memcpy(&c, &v[t->nCompOffset + 20 * j], sizeof c);
    fn(c);
    std::memcpy(&v[t->nCompOffset + 20 * j], &c, sizeof c);
  };
  struct Case {
    const char *name;
    std::function<void(std::vector<BYTE> &)> damage;
  } cases[] = {
      {"length too long", [&](auto &v) { edit(v, 2, 0, [](TILECOMP &c) { c.wLength += 1; }); }},
      {"length too short", [&](auto &v) { edit(v, 2, 1, [](TILECOMP &c) { c.wLength -= 1; }); }},
      {"data after block", [&](auto &v) { edit(v, 2, 2, [](TILECOMP &c) { c.ptData += 7; }); }},
      {"data over records", [&](auto &v) { edit(v, 2, 0, [](TILECOMP &c) { c.ptData = 4; }); }},
      {"file cut after load", [](auto &) {}},
  };
  int n = 0;
  for (auto &c : cases) {
    std::vector<BYTE> v = good;
    c.damage(v);
    std::string name = "sub" + std::to_string(n++) + ".tp";
    root.Write(name, v);
    HFINDTILE h = nullptr;
    // Damage inside a block goes unseen by the load, which does not look at the blocks, so this
    // call must succeed and the later KoCMPTileValidate must fail.
    TILEPROJECT *pl = KoCMPLoadProjectRecord(&h, name.c_str());
    ASSERT_NE(pl, nullptr) << c.name;
    if (std::string(c.name) == "file cut after load") {
      // Tile 2 is the last in the file, so cutting 10 bytes shortens its block and no other. This
      // is done after the load, whose own check would otherwise reject the file.
      v.resize(v.size() - 10);
      root.Write(name, v);
    }
    sgLog.clear();
    DWORD dwLoads0, dwLoads1, dwMax, dwUses, dwPct;
    KoCMPGetTileCacheHits(&dwMax, &dwLoads0, &dwUses, &dwPct);
    EXPECT_EQ(KoCMPTileValidate(&Tiles(pl)[2], 0, 0), 0) << c.name;
    EXPECT_EQ(TileGetSubTiles(&Tiles(pl)[2]), nullptr) << c.name;
    EXPECT_EQ(Tiles(pl)[2].ptLRUCache, 0u);
    EXPECT_NE(sgLog.find(name), std::string::npos) << c.name << ": " << sgLog;
    KoCMPGetTileCacheHits(&dwMax, &dwLoads1, &dwUses, &dwPct);
    EXPECT_EQ(dwPct, 0u) << c.name;  // the block was given back
    EXPECT_EQ(KoCMPTileValidate(&Tiles(pl)[0], 0, 0), 1) << c.name;  // the others still load
  }
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
}

}  // namespace
