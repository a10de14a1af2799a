// Tile list building: bounds, diamond positions, dropped sub-tiles, reversal.
#include "TileTestUtil.h"

using namespace tiletest;

namespace {

// Transparent colour of these tests. Its low and high bytes are both 0xFF, so the image bytes are
// the same in either colour byte order.
constexpr DWORD kClear = 0xFF00FF;

// Owns one tile list and the project made from it. Make is meant to be called once per object,
// because p is the only pointer to the project that the destructor destroys.
struct Built {
  HTILELIST hList = TileListCreate(1, kClear);
  TILEPROJECT *p = nullptr;
  ~Built() {
    if (p)
      TileProjectDestroy(p, 0);
    TileListDestroy(hList);
  }
  TILEPROJECT *Make() {
    EXPECT_EQ(TileListCreateProject(hList, &p), 0u);
    return p;
  }
};

TEST(TileListBuilding, WallBoundsAndDroppedTransparentBlock) {
  Built b;
  HTILEADD hTile = TileListAddTile(b.hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  Image24 clear(32, 32, kClear), solid(32, 32, 0x102030);
  // Were this block counted, its right edge of 500 + 32 would make the tile 532 wide instead of
  // the 32 expected below.
  TileAddAddSubTile(hTile, clear.Data(), clear.Pitch(), 500, 900);  // dropped, bounds unchanged
  TileAddAddSubTile(hTile, solid.Data(), solid.Pitch(), 0, 32);
  HTILEADD hTile2 = TileListAddTile(b.hList, 0, 0, 2, 0, 0, 0, 0, nullptr);
  TileAddAddSubTile(hTile2, solid.Data(), solid.Pitch(), 0, 32);
  TileAddAddSubTile(hTile2, solid.Data(), solid.Pitch(), 32, 64);
  TILEPROJECT *p = b.Make();
  ASSERT_EQ(p->nNumTiles, 2);
  // The project lists the newest tile first, so t[0] is hTile2 and t[1] is hTile.
  TILE *t = Tiles(p);
  EXPECT_EQ(t[1].nType, 1);
  EXPECT_EQ(t[1].nCompCount, 1);
  EXPECT_EQ(t[1].nWidth, 32);
  // Heights are stored negative: one block at y 32 gives -32, and a further one at y 64 gives -64.
  EXPECT_EQ(t[1].nTotalHeight, -32);
  EXPECT_EQ(t[0].nWidth, 64);
  EXPECT_EQ(t[0].nTotalHeight, -64);
  // A tile whose only block was transparent has no sub-tiles and no array.
  Built e;
  HTILEADD hEmpty = TileListAddTile(e.hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  TileAddAddSubTile(hEmpty, clear.Data(), clear.Pitch(), 64, 64);
  TILEPROJECT *pe = e.Make();
  EXPECT_EQ(Tiles(pe)[0].nCompCount, 0);
  EXPECT_EQ(Tiles(pe)[0].nWidth, 0);
  EXPECT_EQ(Tiles(pe)[0].nTotalHeight, 0);
  EXPECT_EQ(TileGetSubTiles(&Tiles(pe)[0]), nullptr);
}

TEST(TileListBuilding, TilesAndSubTilesComeOutReversedWithTheirProperties) {
  Built b;
  BYTE abCollision[25];
  // The values run from 1 to 73 without repeats, so a shifted or shortened copy would fail the
  // memcmp.
  for (int i = 0; i < 25; ++i)
    abCollision[i] = (BYTE)(i * 3 + 1);
  for (int n = 0; n < 3; ++n) {  // A, B, C
    // The flags and roof height have a bit above the low 16, which the 16-bit fields drop: for n =
    // 1, 0x18001 is read back as 0x8001 and 0x10006 as 6.
    HTILEADD h = TileListAddTile(b.hList, 0x18000 + n, 0x10005 + n, 10 + n, 20 + n, 30 + n, 40 + n, 50 + n, abCollision);
    for (int k = 0; k < 3; ++k) {
      Image24 img(32, 32, (DWORD)(0x10 * (k + 1)));
      TileAddAddSubTile(h, img.Data(), img.Pitch(), 32 * k, 0);
    }
  }
  TILEPROJECT *p = b.Make();
  EXPECT_EQ(p->dwVersion, 7u);
  EXPECT_EQ(p->dwFlags, TILEPROJECT_FLAG_24BIT);
  for (int i = 0; i < 3; ++i) {
    TILE *t = &Tiles(p)[i];
    // Undoes the reversal: index 0 holds tile C, added with n = 2. The sub-tiles are mapped back
    // the same way through k.
    int n = 2 - i;
    EXPECT_EQ(t->nType, 10 + n);
    EXPECT_EQ(t->nStyle, 20 + n);
    EXPECT_EQ(t->nSequence, 30 + n);
    EXPECT_EQ(t->nRarity, 40 + n);
    EXPECT_EQ(t->dwTileLight, 50u + n);
    EXPECT_EQ(t->wTileFlags, 0x8000 + n);
    EXPECT_EQ(t->wRoofHeight, 5 + n);
    EXPECT_EQ(t->dwTransparentColor, kClear);
    EXPECT_EQ(std::memcmp(t->bCollisionInfo, abCollision, 25), 0);
    EXPECT_EQ(t->nHeightToBottom, 0);
    EXPECT_EQ(t->bTypeFlag, 0);
    ASSERT_EQ(t->nCompCount, 3);
    for (int j = 0; j < 3; ++j) {
      TILECOMP c = Comp(t, j);
      int k = 2 - j;
      EXPECT_EQ(c.wOffsetX, 32 * k);
      EXPECT_EQ(c.wFlags, 0x1001);
      EXPECT_EQ(c.wLength, 3072);
      const BYTE *pb = TileGetSubTileData(t, j);
      ASSERT_NE(pb, nullptr);
      EXPECT_EQ(pb[0], 0x10 * (k + 1));  // the data survives TileListDestroy below
    }
  }
  // Destroying the list early shows that the project keeps its own pixel data. The new list gives
  // the destructor of Built a valid handle to destroy.
  TileListDestroy(b.hList);
  b.hList = TileListCreate(0, 0);
  // Sub-tile 2 is the first one added, of colour 0x10. Its last pixel takes bytes 3069 to 3071,
  // low byte first, so 3069 holds 0x10 and 3071 holds 0.
  EXPECT_EQ(TileGetSubTileData(&Tiles(p)[0], 2)[3071], 0);
  EXPECT_EQ(TileGetSubTileData(&Tiles(p)[0], 2)[3069], 0x10);
}

TEST(TileListBuilding, FloorDiamondPositions) {
  // Every diamond painted with its own colour: the table of positions, grid
  // cells, and only diamond pixels copied.
  Image24 img(160, 79, kClear);
  // A step along a grid row moves 16 right and 8 down, a step to the next row 16 left and 8 down.
  // Diamond 7 (column 2, row 1) thus starts at x 80, y 24. Neighbours interlock without sharing
  // pixels, so no colour overwrites another.
  auto x0 = [](int i) { return 64 + 16 * (i % 5 - i / 5); };
  auto y0 = [](int i) { return 8 * (i % 5 + i / 5); };
  for (int i = 0; i < 25; ++i)
    for (int r = 0; r < 15; ++r)
      for (int c = DiamondStart(r); c < DiamondStart(r) + DiamondWidth(r); ++c)
        img.Set(x0(i) + c, y0(i) + r, (DWORD)(i + 1));
  Built b;
  HTILEADD h = TileListAddTile(b.hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  TileAddAddFloorTile(h, img.Data());
  TILEPROJECT *p = b.Make();
  TILE *t = &Tiles(p)[0];
  EXPECT_EQ(t->nWidth, 160);
  EXPECT_EQ(t->nTotalHeight, -128);
  ASSERT_EQ(t->nCompCount, 25);
  // Samples the first grid row, the first grid column and the last diamond, with positions written
  // out rather than taken from the formulas above.
  const int ai[] = {0, 1, 2, 3, 4, 5, 10, 15, 20, 24};
  const int ax[] = {64, 80, 96, 112, 128, 48, 32, 16, 0, 64};
  const int ay[] = {0, 8, 16, 24, 32, 8, 16, 24, 32, 64};
  for (int n = 0; n < 10; ++n) {
    TILECOMP c = Comp(t, 24 - ai[n]);  // newest first
    EXPECT_EQ(c.wOffsetX, ax[n]) << ai[n];
    EXPECT_EQ(c.wOffsetY, ay[n]) << ai[n];
  }
  for (int i = 0; i < 25; ++i) {
    TILECOMP c = Comp(t, 24 - i);
    EXPECT_EQ(c.bGridX, i % 5);
    EXPECT_EQ(c.bGridY, i / 5);
    EXPECT_EQ(c.wFlags, 0x2001);
    // 32 by 16 pixels of 3 bytes. The diamond has only 15 rows, so the sixteenth must be all
    // transparent.
    ASSERT_EQ(c.wLength, 1536);
    const BYTE *pb = TileGetSubTileData(t, 24 - i);
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < 32; ++k) {
        bool bIn = r < 15 && k >= DiamondStart(r) && k < DiamondStart(r) + DiamondWidth(r);
        const BYTE *px = pb + (r * 32 + k) * 3;
        DWORD dw = px[0] | px[1] << 8 | px[2] << 16;
        ASSERT_EQ(dw, bIn ? (DWORD)(i + 1) : kClear) << i << " " << r << "," << k;
      }
  }
}

TEST(TileListBuilding, LoneDiamond12AndEmptyFloor) {
  Image24 img(160, 79, kClear);
  // Position 64, 32 belongs to diamond 12: column 12 % 5 = 2 and row 12 / 5 = 2.
  for (int r = 0; r < 15; ++r)
    for (int c = DiamondStart(r); c < DiamondStart(r) + DiamondWidth(r); ++c)
      img.Set(64 + c, 32 + r, 0x55);
  Built b;
  HTILEADD h = TileListAddTile(b.hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  TileAddAddFloorTile(h, img.Data());
  HTILEADD hEmpty = TileListAddTile(b.hList, 0, 0, 2, 0, 0, 0, 0, nullptr);
  Image24 none(160, 79, kClear);
  TileAddAddFloorTile(hEmpty, none.Data());
  TILEPROJECT *p = b.Make();
  // The empty floor was added last and so comes first. It keeps the full floor width although no
  // diamond was stored, unlike a wall tile left without blocks.
  EXPECT_EQ(Tiles(p)[0].nCompCount, 0);
  EXPECT_EQ(Tiles(p)[0].nWidth, 160);
  TILE *t = &Tiles(p)[1];
  ASSERT_EQ(t->nCompCount, 1);
  TILECOMP c = Comp(t, 0);
  EXPECT_EQ(c.wOffsetX, 64);
  EXPECT_EQ(c.wOffsetY, 32);
  EXPECT_EQ(c.bGridX, 2);
  EXPECT_EQ(c.bGridY, 2);
  // One diamond gives the same bounds as all 25, so floor bounds don't depend on which diamonds
  // are kept.
  EXPECT_EQ(t->nWidth, 160);
  EXPECT_EQ(t->nTotalHeight, -128);
}

TEST(TileListBuilding, EmptyListAndCallerErrors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HTILELIST hList = TileListCreate(0, 0);
  // Starts as a non-null value that is never dereferenced, so the check below proves that the
  // failed call writes null.
  TILEPROJECT *p = (TILEPROJECT *)&hList;
  EXPECT_EQ(TileListCreateProject(hList, &p), 0x85200004u);
  EXPECT_EQ(p, nullptr);
  HTILEADD h = TileListAddTile(hList, 0, 0, 0, 0, 0, 0, 0, nullptr);
  Image24 img(32, 32, 0x10);
  // 0x10000 is the first offset that doesn't fit in 16 bits. Each of these calls exits in a child
  // process, so the list here stays intact for TileListDestroy.
  EXPECT_EXIT(TileAddAddSubTile(h, img.Data(), img.Pitch(), 0x10000, 0), ::testing::ExitedWithCode(255),
              "nOffsetX < 0x00010000 && nOffsetY < 0x00010000");
  EXPECT_EXIT(TileAddAddSubTile(h, nullptr, 96, 0, 0), ::testing::ExitedWithCode(255), "ptImage");
  EXPECT_EXIT(TileListAddTile(nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr), ::testing::ExitedWithCode(255), "ptList");
  TileListDestroy(hList);
}

}  // namespace
