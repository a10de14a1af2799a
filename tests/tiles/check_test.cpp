// The tile project checker, TileProjectNormalizeEx and the loader's handling of
// large and lying tile counts: damaged images give FALSE with a reason naming
// the field and its value, and the process goes on.
#include <functional>

#include "TileTestUtil.h"
#include "common/CheckerCases.h"
#include "common/LittleEndian.h"
#include "tiles/TileInternal.h"

using namespace tiletest;

namespace {

using BYTES = std::vector<BYTE>;


// An 8-bit project of two tiles, by hand:
//   0   header: version 7, flags 0x6 (offsets, one block), 2 tiles, tile array 276
//   276 tile 0: type 1, block at 468 of 276 bytes, 1 sub-tile
//   372 tile 1: type 2, block at 744 of 108 bytes, 2 sub-tiles
//   468 tile 0's block: a packed diamond (wFlags 0x0001, wLength 256, ptData 20), then its 256 bytes
//   744 tile 1's block: a run-length wall (0x1001, wLength 68, ptData 40) and an empty wall
//       (0x1000, wLength 0), then the code: row 0 {0, 2, 5, 6, 0, 0}, rows 1 to 31 {0, 0}
//   852 end
constexpr size_t TILE0 = 276, TILE1 = 372, BLOCK0 = 468, BLOCK1 = 744, FILEBYTES = 852;
// Two 20-byte sub-tile records come before the code, so it starts at 744 + 40 = 784, and its 68
// bytes end at 852, the end of the file.
constexpr size_t CODE1 = BLOCK1 + 40;
// The sizes have to add up, since the checker compares them: tile 0's block is one record of 20
// plus 256 bytes, 276 in all, and tile 1's is two records of 20 plus 68 bytes of code, 108 in all.
// The blocks touch without a gap (468 + 276 = 744), so a new length also needs a new nCompSize and
// new offsets behind it.
BYTES sSound() {
  BYTES v(FILEBYTES, 0);
  Put32(v, 0, 7), Put32(v, 4, 6), Put32(v, 268, 2), Put32(v, 272, 276);
  Put32(v, TILE0 + 20, 1), Put32(v, TILE0 + 72, BLOCK0), Put32(v, TILE0 + 76, 276), Put32(v, TILE0 + 80, 1);
  Put32(v, TILE1 + 20, 2), Put32(v, TILE1 + 72, BLOCK1), Put32(v, TILE1 + 76, 108), Put32(v, TILE1 + 80, 2);
  Put16(v, BLOCK0 + 8, 0x0001), Put16(v, BLOCK0 + 10, 256), Put32(v, BLOCK0 + 16, 20);
  for (int i = 0; i < 256; ++i) v[BLOCK0 + 20 + i] = (BYTE)(1 + i % 200);
  Put16(v, BLOCK1 + 8, 0x1001), Put16(v, BLOCK1 + 10, 68), Put32(v, BLOCK1 + 16, 40);
  Put16(v, BLOCK1 + 20 + 8, 0x1000);
  // Bytes left at 0 are code as well: byte 0 is a skip of 0, the 2 is the run length, 5 and 6 are
  // its pixels, and the pair {0, 0} ends the row. Row 0 takes 6 bytes and the 31 empty rows 2
  // each, 6 + 62 = 68.
  v[CODE1 + 1] = 2, v[CODE1 + 2] = 5, v[CODE1 + 3] = 6;
  return v;
}

std::string sWhy(const BYTES &v) { return CheckerWhy(KoCMPCheckTileProject, v); }

TEST(TileCheck, SoundImagesPass) {
  EXPECT_EQ(sWhy(sSound()), "TRUE:");
  BYTES v(276, 0);  // no tiles at all
  // Flags 2 hold the offsets bit without the one-block bit, so an image lacking the latter passes
  // too. The tile array offset stays 276 although no record lies there.
  Put32(v, 0, 7), Put32(v, 4, 2), Put32(v, 272, 276);
  EXPECT_EQ(sWhy(v), "TRUE:");
  EXPECT_TRUE(KoCMPCheckTileProject(sSound().data(), FILEBYTES, nullptr, 0));
}

TEST(TileCheck, DamagedImagesNameTheFieldAndValue) {
  // Where one change would trip a different check first, a second field moves with it. "a row end
  // short" cuts wLength to 66 and nCompSize to 106 together, so the sum still fits and the missing
  // row end is what gets reported; "sizes not adding up" grows the file by 2 so that the 110-byte
  // block still lies inside it. The huge tile count needs more than 32 bits: 276 + 96 * 2147483647
  // = 206158430388, which 32-bit arithmetic would wrap to 180.
  const DAMAGECASE atCases[] = {
      {"empty", [](BYTES &v) { v.clear(); }, "0 bytes: shorter than the 276-byte header"},
      {"short header", [](BYTES &v) { v.resize(275); }, "275 bytes: shorter than the 276-byte header"},
      {"version", [](BYTES &v) { Put32(v, 0, 6); }, "ptProject->dwVersion == TILEPROJECT_VERSION: dwVersion 6"},
      {"no offsets flag", [](BYTES &v) { Put32(v, 4, 4); }, "dwFlags 0x4 lack TILEPROJECT_FLAG_OFFSETS"},
      {"few-blocks flag", [](BYTES &v) { Put32(v, 4, 0xE); }, "dwFlags 0xe hold TILEPROJECT_FEWBLOCKS"},
      {"tile array offset", [](BYTES &v) { Put32(v, 272, 280); }, "ptTileArray 280, expected 276"},
      {"negative tile count", [](BYTES &v) { Put32(v, 268, (DWORD)-1); }, "nNumTiles -1 is negative"},
      {"more tiles than the file holds", [](BYTES &v) { Put32(v, 268, 9); },
       "nNumTiles 9: 1140 bytes of tile records, the file holds 852"},
      {"huge tile count", [](BYTES &v) { Put32(v, 268, 0x7FFFFFFF); },
       "nNumTiles 2147483647: 206158430388 bytes of tile records, the file holds 852"},
      {"comp array set", [](BYTES &v) { Put32(v, TILE1 + 84, 4); }, "tile 1: ptTile->ptCompArray == NULL: ptCompArray 4"},
      {"cache slot set", [](BYTES &v) { Put32(v, TILE0 + 92, 1); }, "tile 0: ptTile->ptLRUCache == NULL: ptLRUCache 1"},
      {"negative count", [](BYTES &v) { Put32(v, TILE0 + 80, (DWORD)-2); }, "tile 0: nCompCount -2 is negative"},
      {"negative size", [](BYTES &v) { Put32(v, TILE0 + 76, (DWORD)-2); }, "tile 0: nCompSize -2 is negative"},
      {"negative offset", [](BYTES &v) { Put32(v, TILE0 + 72, (DWORD)-100); }, "tile 0: nCompOffset -100 is negative"},
      {"records beyond the block", [](BYTES &v) { Put32(v, TILE1 + 80, 6); },
       "tile 1: nCompCount 6 records do not fit nCompSize 108"},
      {"block in the headers", [](BYTES &v) { Put32(v, TILE0 + 72, 100); },
       "tile 0: nCompOffset 100 lies inside the 468 bytes of header and tiles"},
      {"block past the image", [](BYTES &v) { Put32(v, TILE1 + 72, 800); },
       "tile 1: nCompOffset 800 + nCompSize 108 runs past the 852 bytes"},
      {"huge block", [](BYTES &v) { Put32(v, TILE1 + 76, 0x7FFFFF00); },
       "tile 1: nCompOffset 744 + nCompSize 2147483392 runs past the 852 bytes"},
      {"blocks sharing bytes", [](BYTES &v) { Put32(v, TILE1 + 72, BLOCK0 + 4); },
       "tile 1: nCompOffset 472 lies before the end of the block before it at 744"},
      {"unknown flags", [](BYTES &v) { Put16(v, BLOCK0 + 8, 0x0003); },
       "tile 0 sub-tile 0: wFlags 0x0003 name no 8-bit sub-tile"},
      {"8-bit form in a 24-bit project", [](BYTES &v) { Put32(v, 4, 7); },
       "tile 0 sub-tile 0: wFlags 0x0001 name no 24-bit sub-tile"},
      {"packed length", [](BYTES &v) { Put16(v, BLOCK0 + 10, 255); },
       "tile 0 sub-tile 0: wLength 255 does not fit wFlags 0x0001"},
      {"data of an empty sub-tile", [](BYTES &v) { Put16(v, BLOCK1 + 20 + 10, 1); },
       "tile 1 sub-tile 1: wLength 1 does not fit wFlags 0x1000"},
      {"coded sub-tile without data", [](BYTES &v) { Put16(v, BLOCK1 + 10, 0); },
       "tile 1 sub-tile 0: wLength 0 does not fit wFlags 0x1001"},
      {"data past the block", [](BYTES &v) { Put32(v, BLOCK1 + 16, 41); },
       "tile 1 sub-tile 0: ptData 41 + wLength 68 lies outside the 108-byte block"},
      {"data over the records", [](BYTES &v) { Put32(v, BLOCK1 + 16, 4); },
       "tile 1 sub-tile 0: ptData 4 + wLength 68 lies outside the 108-byte block"},
      {"row wider than 32", [](BYTES &v) { v[CODE1] = 31; }, "tile 1 sub-tile 0: row 0 is wider than 32 pixels"},
      {"empty run", [](BYTES &v) { v[CODE1] = 1, v[CODE1 + 1] = 0; }, "tile 1 sub-tile 0: empty run in row 0"},
      {"a row end short", [](BYTES &v) { Put16(v, BLOCK1 + 10, 66), Put32(v, TILE1 + 76, 106); },
       "tile 1 sub-tile 0: code ends inside row 31 of 32"},
      {"sizes not adding up", [](BYTES &v) { v.resize(FILEBYTES + 2), Put32(v, TILE1 + 76, 110); },
       "tile 1: records and wLength add up to 108 bytes, nCompSize is 110"},
  };
  ExpectDamageRefused(KoCMPCheckTileProject, sSound(), atCases);
  char sz[80];
  EXPECT_FALSE(KoCMPCheckTileProject(nullptr, 1000, sz, sizeof sz));
  EXPECT_STREQ(sz, "no data");
  // A size past what a serialized project can count is refused before anything past the header is read.
  EXPECT_FALSE(KoCMPCheckTileProject(sSound().data(), (size_t)1 << 31, sz, sizeof sz));
  // The size passed above is one more than an int32_t can hold, the type in which
  // TileProjectSerialize reports its size. The cast there makes the shift happen in size_t,
  // because 1 << 31 does not fit an int.
  EXPECT_STREQ(sz, "2147483648 bytes: longer than a serialized project's 31-bit size");
}

// ---- TileProjectNormalizeEx ----------------------------------------------------

void *sInHostMemory(const BYTES &v) {
  // KoAlloc because the block can change hands: after a successful normalize TileProjectDestroy
  // releases it, and after a refusal the test gives it back with KoFree.
  void *p = KoAlloc((DWORD)v.size(), __FILE__, __LINE__, 0);
  std::memcpy(p, v.data(), v.size());
  return p;
}

class TileNormalizeEx : public ::testing::Test {
 protected:
  void SetUp() override {
    sgLog.clear();
    VelSetOutputSink(CaptureSink);
  }
  void TearDown() override { VelSetOutputSink(nullptr); }
};

TEST_F(TileNormalizeEx, DamagedImagesAreRefusedUntouched) {
  struct CASE {
    const char *pszName;
    std::function<void(BYTES &)> fnDamage;
    const char *pszLog;
  };
  // The second case looks like a project that was normalized before, with the offsets flag gone.
  // The last one takes a single byte off the file, so the block that ended exactly at 852 now runs
  // past 851.
  const CASE atCases[] = {
      // The trusting call would read the sub-tile records from past the image.
      {"block past the image", [](BYTES &v) { Put32(v, TILE1 + 72, 800); },
       "Tile project \"t.tp\" rejected: tile 1: nCompOffset 800 + nCompSize 108 runs past the 852 bytes\n"},
      {"already normalized", [](BYTES &v) { Put32(v, 4, 4); },
       "Tile project \"t.tp\" rejected: dwFlags 0x4 lack TILEPROJECT_FLAG_OFFSETS\n"},
      {"cut short", [](BYTES &v) { v.resize(FILEBYTES - 1); },
       "Tile project \"t.tp\" rejected: tile 1: nCompOffset 744 + nCompSize 108 runs past the 851 bytes\n"},
  };
  for (const CASE &c : atCases) {
    sgLog.clear();
    BYTES v = sSound();
    c.fnDamage(v);
    void *p = sInHostMemory(v);
    // A marker address that is not null: a refusal that wrote either null or the image pointer to
    // pOut would show in the comparison below.
    TILEPROJECT *pOut = (TILEPROJECT *)&sgLog;
    EXPECT_FALSE(TileProjectNormalizeEx(p, v.size(), &pOut, "t.tp")) << c.pszName;
    EXPECT_EQ(pOut, (TILEPROJECT *)&sgLog) << c.pszName;
    // The image must keep its bytes, so the check has to be complete before the first offset is
    // turned into a pointer.
    EXPECT_EQ(0, std::memcmp(p, v.data(), v.size())) << c.pszName;
    EXPECT_EQ(sgLog, c.pszLog) << c.pszName;
    KoFree(p, __FILE__, __LINE__, 0);
  }
}

TEST_F(TileNormalizeEx, SoundImageIsUsableInPlace) {
  const BYTES v = sSound();
  void *p = sInHostMemory(v);
  TILEPROJECT *pOut = nullptr;
  ASSERT_TRUE(TileProjectNormalizeEx(p, v.size(), &pOut, "t.tp"));
  ASSERT_EQ(pOut, p);
  // The image came in with 0x6; normalizing takes the offsets flag away and leaves the one-block
  // flag.
  EXPECT_EQ(pOut->dwFlags, TILEPROJECT_FLAG_ONEBLOCK);
  TILE *ptTiles = Tiles(pOut);
  EXPECT_STREQ(TileGetFilename(&ptTiles[1]), "t.tp");
  // The data pointers lie inside the image itself, at 468 + 20 = 488 for the diamond and at 784
  // for the wall's code; nothing is copied out.
  EXPECT_EQ(TileGetSubTileData(&ptTiles[0], 0), (const BYTE *)p + BLOCK0 + 20);
  EXPECT_EQ(TileGetSubTileData(&ptTiles[1], 0), (const BYTE *)p + CODE1);
  EXPECT_EQ(TileGetSubTileData(&ptTiles[1], 1), nullptr);  // the empty wall has no data
  EXPECT_EQ(Comp(&ptTiles[1], 0).wLength, 68);
  EXPECT_EQ(sgLog, "");
  // This releases the block from sInHostMemory as well, since pOut is that block; a KoFree of p
  // after it would free it twice.
  TileProjectDestroy(pOut, 0);
}

// ---- many tiles of one key ------------------------------------------------------

// A file of nTiles tiles of type 5, style 0, sequence 0, each without sub-tiles;
// nClaimed goes in the header.
BYTES sManyTiles(int32_t nTiles, int32_t nClaimed) {
  const size_t nEnd = 276 + 96 * (size_t)nTiles;
  BYTES v(nEnd, 0);
  Put32(v, 0, 7), Put32(v, 4, 6), Put32(v, 268, (DWORD)nClaimed), Put32(v, 272, 276);
  for (int32_t i = 0; i < nTiles; ++i) {
    Put32(v, 276 + 96 * (size_t)i + 20, 5);
    // Each tile's empty block is placed at the end of the file, because an offset inside the
    // headers would be refused. nCompSize stays 0, so offset plus size equals the file size and
    // still fits.
    Put32(v, 276 + 96 * (size_t)i + 72, (DWORD)nEnd);
  }
  return v;
}

// With one key all tiles land in one bucket list. Searching that list on each add would cost about
// 100000 * 100000 / 2 = 5 billion steps, so a quadratic add shows up as a very slow test.
TEST_F(TileNormalizeEx, HundredThousandTilesOfOneKeyLoadInOrder) {
  constexpr int32_t N = 100000;
  TempRoot root;
  root.Write("many.tp", sManyTiles(N, N));
  HFINDTILE hFind = nullptr;
  TILEPROJECT *p = KoCMPLoadProjectRecord(&hFind, "many.tp");
  ASSERT_NE(p, nullptr) << sgLog;
  // One place more than there are tiles, so a tile listed twice would raise the count above N
  // instead of being cut off by the array size.
  std::vector<void *> vFound(N + 1, nullptr);
  ASSERT_EQ(FindTileFind(hFind, vFound.data(), N + 1, 5, 0, 0), N);
  // Newest first: the last tile of the project leads.
  TILE *ptTiles = Tiles(p);
  for (int32_t i = 0; i < N; ++i)
    if (vFound[i] != &ptTiles[N - 1 - i]) {
      ADD_FAILURE() << "position " << i;
      break;
    }
  // Loaded records outlive the call that made them, so they are dropped here for the tests that
  // follow.
  KoCMPDestroyTileHeaders();
}

TEST_F(TileNormalizeEx, MoreTilesClaimedThanTheFileHoldsAreRefusedFirst) {
  TempRoot root;
  // The header claims one tile too many: 276 + 96 * 100001 = 9600372 bytes would be needed, 96
  // more than are written.
  root.Write("lying.tp", sManyTiles(100000, 100001));
  HFINDTILE hFind = nullptr;
  EXPECT_EQ(KoCMPLoadProjectRecord(&hFind, "lying.tp"), nullptr);
  EXPECT_EQ(sgLog,
            "Tile project \"lying.tp\" rejected: nNumTiles 100001: 9600372 bytes of tile records, the file holds "
            "9600276\n");
  EXPECT_EQ(KoCMPGetFindTile("lying.tp"), nullptr);
}

}  // namespace
