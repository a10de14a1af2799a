// kocmp.hpp: every handle gives back what it holds (the default pool and the
// caches' pools return to where they were), errors come back as results, and
// the arguments the library would stop on are refused before it sees them.
#include "kocmp.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/TempDir.h"

namespace {

// The default pool's blocks and bytes, compared at the end of each test.
struct PoolBalance : ::testing::Test {
  uint64_t qwBlocks = KoPoolGetBlockCount(nullptr), qwBytes = KoPoolGetAllocated(nullptr);
  void Rebase() { qwBlocks = KoPoolGetBlockCount(nullptr), qwBytes = KoPoolGetAllocated(nullptr); }
  void ExpectBalanced() {
    EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks);
    EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBytes);
  }
};

BYTE sQuantizeTo1(BYTE, BYTE, BYTE) { return 1; }

// 2 directions of 2 frames of 3 x 2 pixels, the first row 0, the second 5.
kocmp::BuiltCelFile sBuild() {
  auto tBuilder = kocmp::CelBuilder::Create(2);
  const BYTE abImage[6] = {0, 0, 0, 5, 5, 5};
  for (int i = 0; i < 4; i++) tBuilder->AddImage(abImage, 3, 3, 2, i, -i);
  return tBuilder->Build().Take();
}

TEST_F(PoolBalance, CelFilesInEachFormReleaseEverything) {
  {
    // The hardware leak records are made on the first normalization and kept
    // for the process (8192 of them): not counted.
    kocmp::BuiltCelFile tWarm = sBuild();
    kocmp::NormalizedCelFile::From(kocmp::StoredCelFile::Serialize(tWarm.Get()).Take());
  }
  Rebase();
  {
    kocmp::BuiltCelFile tBuilt = sBuild();
    ASSERT_TRUE(tBuilt);
    auto tStored = kocmp::StoredCelFile::Serialize(tBuilt.Get());
    ASSERT_TRUE(tStored) << tStored.Why();
    auto tCopy = kocmp::StoredCelFile::FromBytes(tStored->Get(), tStored->size());
    ASSERT_TRUE(tCopy) << tCopy.Why();
    auto tNormal = kocmp::NormalizedCelFile::From(tCopy.Take(), "test");
    ASSERT_TRUE(tNormal) << tNormal.Why();
    auto tKcc = kocmp::Compress(tBuilt.Get());
    ASSERT_TRUE(tKcc) << tKcc.Why();
    auto tDecoded = kocmp::DecodedCelFile::Decompress(tKcc->Get(), tKcc->size());
    ASSERT_TRUE(tDecoded) << tDecoded.Why();
    EXPECT_EQ(tDecoded->size(), tStored->size());
    // Game direction 32 of 2 is the second normal direction: image 2, offsets 2, -2.
    CEL *pCel = tNormal->Cel(32, 0);
    ASSERT_NE(pCel, nullptr);
    EXPECT_EQ(CelGetOffsetX(pCel), 2);
    EXPECT_EQ(CelGetOffsetY(pCel), -2);
    EXPECT_EQ(kocmp::ControlData(pCel).size(), pCel->dwControlSize);
  }
  CelCheckHardwareMemory();  // halts if the normalized file's records were left
  ExpectBalanced();
}

TEST_F(PoolBalance, MovesKeepOneOwner) {
  {
    kocmp::BuiltCelFile a = sBuild(), b = sBuild();
    CELFILE *pA = a.Get();
    b = std::move(a);  // b's old file is released here
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), pA);
    kocmp::BuiltCelFile c(std::move(b));
    EXPECT_FALSE(b);
    EXPECT_EQ(c.Get(), pA);
    CELFILE *pLoose = c.Release();
    EXPECT_FALSE(c);
    CelFileFreeBuilt(pLoose);
  }
  ExpectBalanced();
}

TEST_F(PoolBalance, PalettesTileProjectsAndBuffersReleaseEverything) {
  {
    KOPALENTRY atEntries[256] = {};
    for (int i = 0; i < 256; i++) atEntries[i] = {(BYTE)i, (BYTE)(255 - i), (BYTE)(i / 2), 0};
    auto tPalette = kocmp::Palette::Create(atEntries);
    ASSERT_TRUE(tPalette);
    EXPECT_EQ(tPalette->Get()->tEntries[7].bRed, 7);

    kocmp::TileList tList = kocmp::TileList::Create(true, 0);
    const BYTE abCollision[25] = {};
    HTILEADD hTile = tList.AddTile(0, 0, 1, 2, 3, 4, 0, abCollision);
    ASSERT_NE(hTile, nullptr);
    std::vector<BYTE> abWall(32 * 32 * 3, 200);
    TileAddAddSubTile(hTile, abWall.data(), 32 * 3, 0, 0);
    auto t24 = tList.CreateProject();
    ASSERT_TRUE(t24) << t24.Why();
    auto t8 = t24->ConvertTo8(sQuantizeTo1);
    ASSERT_TRUE(t8);
    kocmp::Buffer tImage = t8->Serialize();
    ASSERT_GT(tImage.size(), (size_t)TILEPROJECT_HEADERSIZE);
    auto tLoaded = kocmp::TileProject::FromBytes(tImage.Get(), tImage.size(), "test.kt");
    ASSERT_TRUE(tLoaded) << tLoaded.Why();
    ASSERT_EQ(tLoaded->NumTiles(), 1);
    EXPECT_EQ(TileGetSequence(tLoaded->Tile(0)), 3);
    EXPECT_EQ(tLoaded->Tile(1), nullptr);
  }
  ExpectBalanced();
}

TEST_F(PoolBalance, RawPixelsOfA24BitCelAreItsImage) {
  {
    auto tBuilder = kocmp::CelBuilder::Create(1, true, 0xFF00FF);
    ASSERT_TRUE(tBuilder);
    const BYTE abImage[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};  // stride 8, 2 pixels a row
    ASSERT_TRUE(tBuilder->AddImage(abImage, 8, 2, 2, 0, 0));
    EXPECT_FALSE(tBuilder->AddImage(abImage, 5, 2, 2, 0, 0));  // stride below 2 x 3 bytes
    auto tBuilt = tBuilder->Build();
    ASSERT_TRUE(tBuilt);
    kocmp::Span<const BYTE> tPixels = kocmp::RawPixels(tBuilt->Get(), tBuilt->Cel(0, 0));
    EXPECT_EQ(std::vector<BYTE>(tPixels.begin(), tPixels.end()),
              (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  }
  ExpectBalanced();
}

// What the library returns as a result comes back as one, what it would
// assert on is refused first; nothing leaks either way.
TEST_F(PoolBalance, FailuresAreResults) {
  {
    EXPECT_EQ(kocmp::CelBuilder::Create(3).Error(), KOCMPHPP_E_ARGS);
    EXPECT_EQ(kocmp::CelBuilder::Create(64).Error(), KOCMPHPP_E_ARGS);
    EXPECT_EQ(kocmp::CelBuilder::Create(0).Error(), KOCMPHPP_E_ARGS);
    EXPECT_EQ(kocmp::CelBuilder::Create(1, false, 0, 1).Error(), KOCMPHPP_E_ARGS);

    auto tBuilder = kocmp::CelBuilder::Create(2);
    EXPECT_EQ(tBuilder->Build().Error(), CELCMP_ERROR_NOIMAGES);
    const BYTE abPixel[1] = {3};
    EXPECT_FALSE(tBuilder->AddImage(abPixel, 1, 0, 1, 0, 0));
    EXPECT_TRUE(tBuilder->AddImage(abPixel, 1, 1, 1, 0, 0));
    EXPECT_EQ(tBuilder->Build().Error(), CELCMP_ERROR_DIRECTIONS);

    const BYTE abJunk[40] = {6, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1};  // 3 directions
    auto tBad = kocmp::StoredCelFile::FromBytes(abJunk, sizeof abJunk);
    EXPECT_EQ(tBad.Error(), KOCMPHPP_E_DAMAGED);
    EXPECT_FALSE(tBad.Why().empty());
    EXPECT_EQ(kocmp::StoredCelFile::Decompress(abJunk, sizeof abJunk).Error(), KOCMP_KCC_E_CORRUPT);
    EXPECT_EQ(kocmp::TileProject::FromBytes(abJunk, sizeof abJunk).Error(), KOCMPHPP_E_DAMAGED);

    // 16 colours in one 4 x 4 block: the lossless writer's result.
    auto tColours = kocmp::CelBuilder::Create(1);
    BYTE abMany[16];
    for (int i = 0; i < 16; i++) abMany[i] = (BYTE)(i + 1);
    tColours->AddImage(abMany, 4, 4, 4, 0, 0);
    auto tBuilt = tColours->Build();
    EXPECT_EQ(kocmp::Compress(tBuilt->Get()).Error(), KOCMP_KCC_E_COLORS);
    BYTE abGrey[768];
    for (int i = 0; i < 768; i++) abGrey[i] = (BYTE)(i / 3);
    EXPECT_TRUE(kocmp::Compress(tBuilt->Get(), abGrey));

    // Outside the file, and stored-only files, give no cel.
    EXPECT_EQ(tBuilt->Cel(64, 0), nullptr);
    EXPECT_EQ(tBuilt->Cel(0, 1), nullptr);
    auto tStored = kocmp::StoredCelFile::Serialize(tBuilt->Get());
    EXPECT_EQ(kocmp::GetCel(tStored->Get(), 0, 0), nullptr);
    EXPECT_EQ(kocmp::StoredCelFile::Serialize(tStored->Get()).Error(), KOCMPHPP_E_ARGS);
    EXPECT_EQ(kocmp::BuiltCelFile::Convert24To8(tBuilt->Get(), sQuantizeTo1, 0).Error(), KOCMPHPP_E_ARGS);
  }
  ExpectBalanced();
}

// The caches set up and torn down by their guards: a tile project loaded by
// a library, validated into the tile cache, read through a span, and the
// cache's pool back to empty once the guards end.
TEST_F(PoolBalance, CacheScopesReturnTheirPoolsToZero) {
  std::string sRoot = TestMakeTempDir("cpp-scopes-");
  ASSERT_FALSE(sRoot.empty());
  {
    kocmp::TileList tList = kocmp::TileList::Create(true, 0);
    const BYTE abCollision[25] = {};
    std::vector<BYTE> abWall(32 * 32 * 3, 90);
    TileAddAddSubTile(tList.AddTile(0, 0, 5, 6, 7, 1, 0, abCollision), abWall.data(), 32 * 3, 0, 0);
    kocmp::Buffer tImage = tList.CreateProject()->ConvertTo8(sQuantizeTo1)->Serialize();
    FILE *f = fopen((sRoot + "/room.kt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(tImage.Get(), 1, tImage.size(), f), tImage.size());
    fclose(f);
  }
  VelSetDataRoot(sRoot.c_str());
  kocmp::Pool tPool = kocmp::Pool::Create("cpp-scopes");
  {
    EXPECT_EQ(kocmp::SpriteCacheScope::Open(tPool.Get(), 216, 4096, 0).Error(), KOCMPHPP_E_ARGS);
    EXPECT_EQ(kocmp::SpriteCacheScope::Open(tPool.Get(), 1 << 20, 192, 0).Error(), KOCMPHPP_E_ARGS);
    auto tSprites = kocmp::SpriteCacheScope::Open(tPool.Get(), 1 << 20, 1 << 20, 0);
    ASSERT_TRUE(tSprites);
    EXPECT_EQ(KoCMPSpriteCacheGetMaxMemory(), 1u << 20);
    for (int i = 0; i < 2; i++) {
      kocmp::SpriteFrameScope tFrame;  // a second Begin inside an open frame would be a caller error
    }

    kocmp::TileCacheScope tTiles = kocmp::TileCacheScope::Open(tPool.Get(), 1 << 20);
    kocmp::TileLibrary tLibrary;
    ASSERT_NE(tLibrary.AddProject("room.kt"), nullptr);
    EXPECT_EQ(tLibrary.AddProject("room.kt"), nullptr);  // the library would assert on a second add
    std::vector<void *> ahTiles = tLibrary.GetTiles(5, 6, 7);
    ASSERT_EQ(ahTiles.size(), 1u);
    ASSERT_TRUE(KoCMPTileValidate(ahTiles[0], 0, 0));
    EXPECT_GT(tPool.Allocated(), 0u);
    kocmp::Span<const BYTE> tData = kocmp::SubTileData(ahTiles[0], 0);
    EXPECT_FALSE(tData.empty());
    EXPECT_TRUE(kocmp::SubTileData(ahTiles[0], 1).empty());
  }
  EXPECT_EQ(tPool.Allocated(), 0u);
  EXPECT_EQ(tPool.Blocks(), 0u);
  tPool.Reset();
  ExpectBalanced();
}

}  // namespace
