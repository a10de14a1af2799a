// Sub-tile coding to 8 bits and the sub-tile draw call.
#include "TileTestUtil.h"

#include <memory>
#include <random>

using namespace tiletest;

namespace {

constexpr DWORD kClear = 0x000000;  // transparent colour of these tests

// A one-tile 24-bit project from a floor image, or from a wall block placed
// at (0, nWallY), built with the transparent colour dwClear.
TILEPROJECT *sProject24(const Image24 &img, bool bFloor, DWORD dwClear = kClear, int nWallY = 32) {
  // The project stands on its own once created, so the list can be destroyed before the return. A
  // failed creation is recorded without stopping, and the result may then be null; tests that
  // write through it assert first.
  HTILELIST hList = TileListCreate(1, dwClear);
  HTILEADD hTile = TileListAddTile(hList, 0, 0, 1, 0, 0, 0, 0, nullptr);
  if (bFloor)
    TileAddAddFloorTile(hTile, img.Data());
  else
    TileAddAddSubTile(hTile, img.Data(), img.Pitch(), 0, nWallY);
  TILEPROJECT *p24 = nullptr;
  EXPECT_EQ(TileListCreateProject(hList, &p24), 0u);
  TileListDestroy(hList);
  return p24;
}

// Builds a one-tile 24-bit project from a wall block or floor image and
// converts it; returns the 8-bit project (the 24-bit one is destroyed).
TILEPROJECT *sConvert(const Image24 &img, bool bFloor) {
  TILEPROJECT *p24 = sProject24(img, bFloor), *p8 = nullptr;
  TileProjectConvert24To8(p24, &p8, Quantize);
  TileProjectDestroy(p24, 0);
  return p8;
}
TILEPROJECT *sConvertWall(const Image24 &img) { return sConvert(img, false); }
TILEPROJECT *sConvertFloor(const Image24 &img) { return sConvert(img, true); }

std::vector<BYTE> sData(TILEPROJECT *p, int i) {
  TILECOMP t = Comp(&Tiles(p)[0], i);
  const BYTE *pb = TileGetSubTileData(&Tiles(p)[0], i);
  return pb ? std::vector<BYTE>(pb, pb + t.wLength) : std::vector<BYTE>();
}

// Floor image with diamond 12 (square at 64, 32) painted by fn(row, col).
template <typename FN>
Image24 sFloorDiamond12(FN fn) {
  Image24 img(160, 79, kClear);
  for (int r = 0; r < 15; ++r)
    for (int c = DiamondStart(r); c < DiamondStart(r) + DiamondWidth(r); ++c)
      img.Set(64 + c, 32 + r, fn(r, c));
  return img;
}

TEST(SubTileCoding, RowOfTwoRunsAndEmptyRows) {
  Image24 wall(32, 32, kClear);
  wall.Set(3, 0, 5), wall.Set(4, 0, 5), wall.Set(10, 0, 9);
  TILEPROJECT *p = sConvertWall(wall);
  TILECOMP t = Comp(&Tiles(p)[0], 0);
  EXPECT_EQ(t.wFlags, 0x1001);
  // After the first run the position is 3 + 2 = 5, so the skip before the pixel at 10 is 5: skips
  // count from the end of the last run, not from the left edge. The row ends with {0, 0}, and an
  // empty row is that pair alone.
  std::vector<BYTE> expect = {3, 2, 5, 5, 5, 1, 9, 0, 0};
  for (int r = 1; r < 32; ++r)
    expect.push_back(0), expect.push_back(0);
  EXPECT_EQ(sData(p, 0), expect);
  EXPECT_EQ(t.wLength, expect.size());
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, SingleColourWallIs1152Bytes) {
  TILEPROJECT *p = sConvertWall(Image24(32, 32, 0x000077));
  // A row that reaches the right edge still carries its end pair, which makes 2 + 32 + 2 = 36
  // bytes a row and 32 * 36 = 1152 in all.
  std::vector<BYTE> row = {0, 32};
  row.insert(row.end(), 32, 0x77);
  row.push_back(0), row.push_back(0);
  std::vector<BYTE> expect;
  for (int r = 0; r < 32; ++r)
    expect.insert(expect.end(), row.begin(), row.end());
  EXPECT_EQ(expect.size(), 1152u);
  EXPECT_EQ(sData(p, 0), expect);
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, TopHalfTransparentWallStartsWith16EmptyRows) {
  Image24 wall(32, 32, kClear);
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      wall.Set(x, y, 0x000042);
  TILEPROJECT *p = sConvertWall(wall);
  std::vector<BYTE> d = sData(p, 0);
  // Two bytes for each of the 16 empty rows and 36 for each full one: 32 + 576 = 608. The first
  // opaque row therefore starts at byte 32.
  ASSERT_EQ(d.size(), 16 * 2 + 16 * 36u);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(d[32], 0);
  EXPECT_EQ(d[33], 32);
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, OnlyAnExactMatchIsTransparent) {
  Image24 wall(32, 32, kClear);
  wall.Set(0, 0, 0x010000);  // bytes 0, 0, 1: not the transparent colour
  wall.Set(1, 0, 0x000100);
  TILEPROJECT *p = sConvertWall(wall);
  std::vector<BYTE> d = sData(p, 0);
  ASSERT_GE(d.size(), 6u);
  // Both pixels join in one run of 2, with the quantizer's answer 200 for each. Had either been
  // taken for transparent, the run would be 1 long.
  EXPECT_EQ(std::vector<BYTE>(d.begin(), d.begin() + 6), (std::vector<BYTE>{0, 2, 200, 200, 0, 0}));
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, FullDiamondPacksTo256BytesWithFlagsExactly1) {
  // The colours are 1 to 250, so no pixel in the diamond equals kClear; a single 0 would be a hole
  // and force run-length coding.
  TILEPROJECT *p = sConvertFloor(sFloorDiamond12([](int r, int c) { return (DWORD)(1 + (r * 32 + c) % 250); }));
  ASSERT_EQ(Tiles(p)[0].nCompCount, 1);
  TILECOMP t = Comp(&Tiles(p)[0], 0);
  EXPECT_EQ(t.wFlags, 0x0001);
  EXPECT_EQ(t.wLength, 256);
  EXPECT_EQ(t.wOffsetX, 64);
  EXPECT_EQ(t.wOffsetY, 32);
  EXPECT_EQ(t.bGridX, 2);
  EXPECT_EQ(t.bGridY, 2);
  std::vector<BYTE> expect;
  for (int r = 0; r < 15; ++r)
    for (int c = DiamondStart(r); c < DiamondStart(r) + DiamondWidth(r); ++c)
      expect.push_back((BYTE)(1 + (r * 32 + c) % 250));
  EXPECT_EQ(sData(p, 0), expect);
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, DiamondWithOneHoleIsRunLengthCoded) {
  TILEPROJECT *p = sConvertFloor(sFloorDiamond12([](int r, int c) { return r == 7 && c == 5 ? kClear : 0x33; }));
  TILECOMP t = Comp(&Tiles(p)[0], 0);
  EXPECT_EQ(t.wFlags, 0x2005);
  std::vector<BYTE> d = sData(p, 0), pixels;
  // The decoder writes rows 32 wide with 0 for skipped pixels, so the hole and the area outside
  // the diamond are compared alike.
  EXPECT_EQ(DecodeRuns(d.data(), d.size(), 15, pixels), 15);
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 32; ++c) {
      bool bIn = c >= DiamondStart(r) && c < DiamondStart(r) + DiamondWidth(r) && !(r == 7 && c == 5);
      EXPECT_EQ(pixels[r * 32 + c], bIn ? 0x33 : 0) << r << "," << c;
    }
  TileProjectDestroy(p, 0);
}

TEST(SubTileCoding, WhollyTransparentSubTileKeptWithLengthZero) {
  // The builder drops empty sub-tiles, so a colour only the quantizer sees as
  // opaque is needed: build with one transparent colour, convert with another.
  TILEPROJECT *p24 = sProject24(Image24(32, 32, 0x000010), false, 0x0000FF, 0), *p8 = nullptr;
  ASSERT_NE(p24, nullptr);
  Tiles(p24)[0].dwTransparentColor = 0x000010;
  TileProjectConvert24To8(p24, &p8, Quantize);
  ASSERT_EQ(Tiles(p8)[0].nCompCount, 1);
  TILECOMP t = Comp(&Tiles(p8)[0], 0);
  EXPECT_EQ(t.wFlags, 0x1000);
  EXPECT_EQ(t.wLength, 0);
  EXPECT_EQ(TileGetSubTileData(&Tiles(p8)[0], 0), nullptr);
  TileProjectDestroy(p8, 0);
  TileProjectDestroy(p24, 0);
}

TEST(SubTileCoding, QuantizerAnsweringZeroForOpaqueIsACallerError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TILEPROJECT *p24 = sProject24(Image24(32, 32, 0x000005), false, kClear, 0), *p8 = nullptr;
  ASSERT_NE(p24, nullptr);
  EXPECT_EXIT(TileProjectConvert24To8(p24, &p8, [](BYTE, BYTE, BYTE) -> BYTE { return 0; }),
              ::testing::ExitedWithCode(255), "bColor");
  // The conversion ran in the death test's child process, so in this one p24 is untouched and
  // still has to be destroyed.
  TileProjectDestroy(p24, 0);
}

// ---- drawing -----------------------------------------------------------------

struct Surface {
  int w, h;
  std::vector<BYTE> bits;
  Surface(int nW, int nH) : w(nW), h(nH), bits((size_t)nW * nH, 0xEE) {}
  BYTE At(int x, int y) const { return bits[(size_t)y * w + x]; }
};

// Draws sub-tile 0 of a project's tile 0 at (x, y); pixels never touched stay 0xEE.
void sDraw(TILEPROJECT *p, Surface &s, int x, int y, int nLength = -1) {
  TILECOMP t = Comp(&Tiles(p)[0], 0);
  if (nLength >= 0)
    t.wLength = (WORD)nLength;
  TileDrawSubTile(&t, TileGetSubTileData(&Tiles(p)[0], 0), s.bits.data(), s.w, s.h, s.w, x, y);
}

TEST(SubTileDraw, EachFormDrawsItsPixelsAndLeavesTransparentOnesAlone) {
  // Values stay within 1 to 200: not 0, which would be transparent, and not 0xEE, which marks
  // untouched pixels.
  auto colour = [](int r, int c) { return (DWORD)(1 + (r * 7 + c) % 200); };
  Image24 wall(32, 32, kClear);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if ((x + y) % 3)
        wall.Set(x, y, colour(y, x));
  struct Case {
    const char *name;
    TILEPROJECT *p;
    int rows;
    // Says which pixels of the sub-tile's box must be drawn. The project in p belongs to its case
    // and is destroyed at the end of that case's turn.
    std::function<bool(int, int)> opaque;
  } cases[] = {
      {"wall", sConvertWall(wall), 32, [](int r, int c) { return (r + c) % 3 != 0; }},
      {"packed", sConvertFloor(sFloorDiamond12(colour)), 15,
       [](int r, int c) { return c >= DiamondStart(r) && c < DiamondStart(r) + DiamondWidth(r); }},
      {"floor runs", sConvertFloor(sFloorDiamond12([&](int r, int c) { return c == 14 ? kClear : colour(r, c); })),
       15, [](int r, int c) { return c != 14 && c >= DiamondStart(r) && c < DiamondStart(r) + DiamondWidth(r); }},
  };
  for (auto &k : cases) {
    Surface s(50, 40);
    // At (5, 3) a box of 32 by 32 ends at column 37 and row 35, inside the 50 by 40 surface, so
    // clipping plays no part here.
    sDraw(k.p, s, 5, 3);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        int r = y - 3, c = x - 5;
        bool bIn = r >= 0 && r < k.rows && c >= 0 && c < 32 && k.opaque(r, c);
        EXPECT_EQ(s.At(x, y), bIn ? colour(r, c) : 0xEE) << k.name << " " << x << "," << y;
      }
    TileProjectDestroy(k.p, 0);
  }
}

// Stored files may hold index 0 inside a packed diamond or inside a run (the
// coder never writes it there, the checker lets it through): such a pixel is
// not drawn either. Hand-made data with 0 bytes at span starts, ends and
// middles, runs of every length from 1 to 31, drawn whole and cut by each edge.
TEST(SubTileDraw, IndexZeroInsidePackedOrRunLeavesTheSurface) {
  auto value = [](int i) { return (BYTE)(i % 5 == 0 ? 0 : 10 + i % 200); };
  std::vector<BYTE> packed(256);
  for (int i = 0; i < 256; ++i)
    packed[i] = value(i);
  // Row r: r % 3 transparent, then a run of min(32 - r % 3, 1 + r) indices.
  auto runs = [&](int nRows) {
    std::vector<BYTE> v;
    for (int r = 0; r < nRows; ++r) {
      const int nSkip = r % 3, nRun = std::min(32 - nSkip, 1 + r);
      v.push_back((BYTE)nSkip);
      v.push_back((BYTE)nRun);
      for (int j = 0; j < nRun; ++j)
        v.push_back(value(r + j));
      v.push_back(0);
      v.push_back(0);
    }
    return v;
  };
  // The picture of each: rows of 32, 0 where nothing is drawn.
  std::vector<BYTE> packedPicture(15 * 32, 0);
  for (int r = 0, i = 0; r < 15; ++r)
    for (int k = 0; k < DiamondWidth(r); ++k)
      packedPicture[r * 32 + DiamondStart(r) + k] = packed[i++];
  const std::vector<BYTE> wall = runs(32), floor = runs(15);
  std::vector<BYTE> wallPicture, floorPicture;
  ASSERT_EQ(DecodeRuns(wall.data(), wall.size(), 32, wallPicture), 32);
  ASSERT_EQ(DecodeRuns(floor.data(), floor.size(), 15, floorPicture), 15);
  const struct {
    const char *name;
    WORD wFlags;
    const std::vector<BYTE> &data, &picture;
    int rows;
  } cases[] = {{"packed", 0x0001, packed, packedPicture, 15},
               {"wall runs", 0x1001, wall, wallPicture, 32},
               {"floor runs", 0x2005, floor, floorPicture, 15}};
  auto background = [](int x, int y) { return (BYTE)(1 + (x * 7 + y * 3) % 250); };
  for (const auto &k : cases) {
    TILECOMP t = {};
    t.wFlags = k.wFlags;
    t.wLength = (WORD)k.data.size();
    for (auto [x, y] : {std::pair{5, 3}, {-3, -2}, {-30, 4}, {30, 20}, {45, -1}}) {
      Surface s(50, 40);
      for (int sy = 0; sy < 40; ++sy)
        for (int sx = 0; sx < 50; ++sx)
          s.bits[(size_t)sy * 50 + sx] = background(sx, sy);
      TileDrawSubTile(&t, k.data.data(), s.bits.data(), 50, 40, 50, x, y);
      for (int sy = 0; sy < 40; ++sy)
        for (int sx = 0; sx < 50; ++sx) {
          const int r = sy - y, c = sx - x;
          const BYTE bDrawn = r >= 0 && r < k.rows && c >= 0 && c < 32 ? k.picture[r * 32 + c] : 0;
          ASSERT_EQ(s.At(sx, sy), bDrawn ? bDrawn : background(sx, sy))
              << k.name << " at " << x << "," << y << ": " << sx << "," << sy;
        }
    }
  }
}

TEST(SubTileDraw, ClipsToEverySurfaceEdge) {
  TILEPROJECT *p = sConvertWall(Image24(32, 32, 0x000009));
  // The places cross the left and top edges, the right and bottom edges, and left together with
  // bottom. At x -40 the block ends at -8, and at y 40 it starts below the last row, 34, so in
  // these two nothing may be drawn.
  for (auto [x, y] : {std::pair{-10, -7}, {20, 25}, {-40, 0}, {0, 40}, {-5, 30}}) {
    Surface s(40, 35);
    sDraw(p, s, x, y);
    for (int sy = 0; sy < 35; ++sy)
      for (int sx = 0; sx < 40; ++sx) {
        bool bIn = sx >= x && sx < x + 32 && sy >= y && sy < y + 32;
        ASSERT_EQ(s.At(sx, sy), bIn ? 9 : 0xEE) << x << "," << y << " at " << sx << "," << sy;
      }
  }
  TileProjectDestroy(p, 0);
}

TEST(SubTileDraw, ReadsNoMoreThanTheLengthSays) {
  // A code cut short draws what it holds and stops; the copy here lies at the
  // end of its own block, so a read past wLength would be caught.
  TILEPROJECT *p = sConvertWall(Image24(32, 32, 0x000009));
  std::vector<BYTE> full = sData(p, 0);
  // The cuts fall inside the first skip and run pair (1), right behind it (2), after one pixel
  // (3), in the second row (36 + 5 = 41) and inside the last row's end pair (1151).
  for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(36 + 5), full.size() - 1}) {
    std::vector<BYTE> cut(full.begin(), full.begin() + n);
    TILECOMP t = Comp(&Tiles(p)[0], 0);
    t.wLength = (WORD)n;
    Surface s(32, 32);
    TileDrawSubTile(&t, cut.data(), s.bits.data(), 32, 32, 32, 0, 0);
    int nDrawn = 0;
    for (BYTE b : s.bits)
      nDrawn += b == 9;
    size_t nRowsWhole = n / 36;
    // The first two bytes of a begun row are its skip and run length. For 41 bytes that gives one
    // whole row of 32 and 5 - 2 = 3 pixels, 35 in all. For 1151 it gives 31 rows and 35 - 2 = 33,
    // of which one is an end byte, hence the limit of 32 below.
    size_t nPartial = n % 36 > 2 ? n % 36 - 2 : 0;
    EXPECT_EQ(nDrawn, (int)(nRowsWhole * 32 + std::min<size_t>(nPartial, 32))) << n;
  }
  // Runs that claim more than a row are kept inside the sub-tile's box.
  BYTE bad[] = {30, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0};
  TILECOMP t = {};
  t.wFlags = 0x1001;
  t.wLength = sizeof bad;
  // The surface is 64 wide on purpose: 10 pixels from column 30 would fit it, so it is the
  // sub-tile's own width of 32 that must stop the run after columns 30 and 31.
  Surface s(64, 2);
  TileDrawSubTile(&t, bad, s.bits.data(), 64, 2, 64, 0, 0);
  EXPECT_EQ(s.At(30, 0), 1);
  EXPECT_EQ(s.At(31, 0), 2);
  EXPECT_EQ(s.At(32, 0), 0xEE);
  TileProjectDestroy(p, 0);
}

// The draw of one sub-tile, pixel by pixel, as its forms are described: a
// packed diamond (wFlags exactly 0x0001) is row r of DiamondWidth(r) bytes
// from column DiamondStart(r), rows 0 to 14 one after another; a wall (bit
// 0x1000) is 32 rows of runs, a floor with 0x2000 and 0x0004 15 rows; a run is
// S, N and N bytes, a row ends at 0, 0. Nothing past wLength is read, nothing
// outside the box's 32 columns or the surface is drawn, a 0 byte is not drawn.
void sReferenceDraw(const TILECOMP &t, const BYTE *pb, BYTE *pbSurface, int w, int h, size_t stride, int x, int y) {
  if (!pb || !(t.wFlags & 0x0001) || t.wLength == 0)
    return;
  auto put = [&](int r, int c, BYTE v) {
    const int64_t sx = (int64_t)x + c, sy = (int64_t)y + r;
    if (v != 0 && c < 32 && sx >= 0 && sx < w && sy >= 0 && sy < h)
      pbSurface[(size_t)sy * stride + (size_t)sx] = v;
  };
  const size_t n = t.wLength;
  size_t i = 0;
  if (t.wFlags == 0x0001) {
    for (int r = 0; r < 15; ++r)
      for (int k = 0; k < DiamondWidth(r); ++k, ++i) {
        if (i >= n)
          return;
        put(r, DiamondStart(r) + k, pb[i]);
      }
    return;
  }
  int nRows;
  if (t.wFlags & 0x1000)
    nRows = 32;
  else if ((t.wFlags & 0x2004) == 0x2004)
    nRows = 15;
  else
    return;
  for (int r = 0; r < nRows; ++r) {
    int c = 0;
    for (;;) {
      if (i + 2 > n)
        return;
      const int nSkip = pb[i], nRun = pb[i + 1];
      i += 2;
      if (nSkip == 0 && nRun == 0)
        break;
      c += nSkip;
      for (int k = 0; k < nRun; ++k, ++i, ++c) {
        if (i >= n)
          return;
        put(r, c, pb[i]);
      }
    }
  }
}

// A seeded sweep of sub-tiles drawn all over surfaces of many sizes, against
// the reference above: coded walls and floors, packed diamonds, each with
// 0 bytes sometimes, data cut short, runs that overrun the box, random
// bytes; positions inside, across every edge and corner, and outside. Each
// data copy sits alone in its own block and the surface between guard bytes,
// so a read or write past either shows.
TEST(SubTileDraw, SeededSweepMatchesAPlainReference) {
  std::mt19937 rng(7321);
  const WORD aFlags[] = {0x0001, 0x0001, 0x1001, 0x1001, 0x2005, 0x2005, 0x3001, 0x1005, 0x2001, 0x0005, 0x1000};
  constexpr size_t kGuard = 64;
  int nDrawn = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    const WORD wFlags = aFlags[rng() % (sizeof aFlags / sizeof aFlags[0])];
    const int nRows = (wFlags & 0x1000) ? 32 : 15;
    // Data: coded rows (sometimes with 0s inside runs and overlong runs), or
    // random bytes.
    std::vector<BYTE> data;
    const int nKind = rng() % 6;
    auto pixel = [&]() { return (BYTE)(rng() % 16 == 0 ? 0 : 1 + rng() % 255); };
    if (wFlags == 0x0001 && nKind != 0) {
      for (int k = 0; k < 256; ++k)
        data.push_back(nKind == 1 ? pixel() : (BYTE)(1 + rng() % 255));
    } else if (nKind != 0) {
      for (int r = 0; r < nRows; ++r) {
        int c = 0;
        while (c < 32 && rng() % 4) {
          const int nSkip = (c == 0 && rng() % 2) ? 0 : (int)(rng() % (nKind == 2 ? 40 : 8));
          const int nRun = 1 + (int)(rng() % (nKind == 2 ? 40 : 32));
          data.push_back((BYTE)nSkip);
          data.push_back((BYTE)nRun);
          for (int k = 0; k < nRun; ++k)
            data.push_back(nKind == 3 ? pixel() : (BYTE)(1 + rng() % 255));
          c += nSkip + nRun;
        }
        data.push_back(0);
        data.push_back(0);
      }
    } else {
      data.resize(1 + rng() % 300);
      for (BYTE &b : data)
        b = rng() % 3 ? (BYTE)(rng() % 40) : (BYTE)rng();
    }
    size_t n = data.size();
    if (rng() % 4 == 0)
      n = rng() % (n + 1);  // cut short
    const std::unique_ptr<BYTE[]> pbData(new BYTE[n ? n : 1]);
    std::memcpy(pbData.get(), data.data(), n);
    TILECOMP t = {};
    t.wFlags = wFlags;
    t.wLength = (WORD)n;

    const int w = 1 + (int)(rng() % 90), h = 1 + (int)(rng() % 50);
    const size_t stride = (size_t)w + rng() % 9;
    // Mostly where some of the box meets the surface, sometimes anywhere.
    const bool bFar = rng() % 8 == 0;
    const int x = bFar ? (int)(rng() % (w + 80)) - 40 : (int)(rng() % (w + 33)) - 33;
    const int y = bFar ? (int)(rng() % (h + 80)) - 40 : (int)(rng() % (h + nRows + 1)) - nRows - 1;
    std::vector<BYTE> before(2 * kGuard + stride * h);
    for (BYTE &b : before)
      b = (BYTE)rng();
    std::vector<BYTE> got = before, want = before;
    TileDrawSubTile(&t, pbData.get(), got.data() + kGuard, w, h, (DWORD)stride, x, y);
    sReferenceDraw(t, pbData.get(), want.data() + kGuard, w, h, stride, x, y);
    ASSERT_EQ(got, want) << "iter " << iter << " flags " << wFlags << " length " << n << " surface " << w << "x"
                         << h << " stride " << stride << " at " << x << "," << y;
    nDrawn += got != before;
  }
  EXPECT_GT(nDrawn, 8000);  // the sweep really draws
}

}  // namespace
