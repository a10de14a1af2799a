// Cel accessors and direction mappings against tables written out by hand or
// computed here from the file-order rule.
#include <gtest/gtest.h>

#include <vector>

#include "kocmp.h"

namespace {

// File order: n = 1, 2, 4, 8, 16 written out; 32 and 64 from the rule.
std::vector<DWORD> FileOrder(DWORD n) {
  // Sizes from 1 to 16 return at once and so end the recursion below; 32 goes through 16, and 64
  // through 32 and then 16.
  switch (n) {
    case 1: return {0};
    case 2: return {0, 1};
    case 4: return {0, 1, 2, 3};
    case 8: return {4, 0, 5, 1, 6, 2, 7, 3};
    case 16: return {4, 8, 0, 9, 5, 10, 1, 11, 6, 12, 2, 13, 7, 14, 3, 15};
  }
  const std::vector<DWORD> half = FileOrder(n / 2);
  std::vector<DWORD> fo(n);
  // Even places repeat the order of half as many directions, and odd places take the new numbers n
  // / 2, n / 2 + 1 and so on. For n = 32, k = 0 to 3 give half[0] = 4, then 16, then half[1] = 8,
  // then 17.
  for (DWORD k = 0; k < n; ++k) fo[k] = (k % 2 == 0) ? half[k / 2] : n / 2 + (k - 1) / 2;
  return fo;
}

// Rounds one of 64 game directions to the nearest of n, ties going up. For n = 8, g = 3 gives 56 /
// 64 = 0 and g = 4 gives 64 / 64 = 1. The last modulo closes the circle: g = 60 gives 512 / 64 =
// 8, which becomes 0.
DWORD Nearest(DWORD g, DWORD n) { return ((g * n + 32) / 64) % n; }

TEST(CelAccessors, ReadTheirFields) {
  alignas(4) BYTE buf[64] = {};
  CEL *pCel = reinterpret_cast<CEL *>(buf);
  pCel->dwWidth = 17;
  pCel->dwHeight = 9;
  pCel->nOffsetX = -5;
  // -300 does not fit in a signed byte, so an accessor that narrowed the field or dropped its sign
  // would show here.
  pCel->nOffsetY = -300;
  EXPECT_EQ(CelGetWidth(pCel), 17u);
  EXPECT_EQ(CelGetHeight(pCel), 9u);
  EXPECT_EQ(CelGetOffsetX(pCel), -5);
  EXPECT_EQ(CelGetOffsetY(pCel), -300);
  // The control data starts right behind a 32-byte cel header.
  EXPECT_EQ(CelGetControlData(pCel), buf + 32);

  // A stored file and a normalized one answer alike.
  alignas(4) DWORD file[6 + 24] = {CELFILE_VERSION, CELFILE_SERIALIZED, 0, 0, 8, 3};
  const CELFILE *pFile = reinterpret_cast<const CELFILE *>(file);
  EXPECT_EQ(CelFileGetNumDirections(pFile), 8u);
  EXPECT_EQ(CelFileGetCelsPerDirection(pFile), 3u);
  // Only the flags change between the two rounds, so the counts must not depend on whether the
  // file is normalized.
  file[1] = CELFILE_SERIALIZED | CELFILE_NORMALIZED;
  EXPECT_EQ(CelFileGetNumDirections(pFile), 8u);
  EXPECT_EQ(CelFileGetCelsPerDirection(pFile), 3u);
}

TEST(CelDirections, GameDirectionTablesInFull) {
  for (DWORD n = 1; n <= 64; n *= 2) {
    const std::vector<DWORD> fo = FileOrder(n);
    for (DWORD g = 0; g < 64; ++g) {
      // k is the expected normal direction, and s is the number of game directions that one normal
      // direction spans.
      const DWORD k = Nearest(g, n), s = 64 / n;
      EXPECT_EQ(CelGameDirToNormalDir(g, n), k) << g << " " << n;
      EXPECT_EQ(CelGameDirToFileDir(g, n), fo[k]) << g << " " << n;
      // Up to 8 directions the shadow keeps the rounded direction, 16 and 32 use the next one
      // round the circle, and 64 gives 0. For g = 63 and n = 32, k is 0, so the result is (0 + 1)
      // * 2 = 2.
      const DWORD shadow = n <= 8 ? k * s : n <= 32 ? ((k + 1) % n) * s : 0;
      EXPECT_EQ(CelGameDirToShadowGameDir(g, n), shadow) << g << " " << n;
    }
  }
}

TEST(CelDirections, FileOrderRule) {
  // Each file order is a permutation, and 64 directions follow the rule too.
  for (DWORD n = 1; n <= 64; n *= 2) {
    std::vector<bool> seen(n);
    for (DWORD k = 0; k < n; ++k) {
      // k * 64 / n is the game direction exactly on normal direction k, so each k is visited once
      // without rounding.
      const DWORD f = CelGameDirToFileDir(k * 64 / n, n);
      // This has to stop the test on failure because f indexes seen next. In range and without
      // repeats, n values must form a permutation.
      ASSERT_LT(f, n);
      EXPECT_FALSE(seen[f]);
      seen[f] = true;
    }
  }
  // With 32 directions two game directions make one normal direction, hence the argument 2 * k.
  const DWORD fo32First[8] = {4, 16, 8, 17, 0, 18, 9, 19};
  for (DWORD k = 0; k < 8; ++k) EXPECT_EQ(CelGameDirToFileDir(2 * k, 32), fo32First[k]);
  const DWORD fo32Last[4] = {3, 30, 15, 31};  // normal directions 28 to 31
  for (DWORD k = 0; k < 4; ++k) EXPECT_EQ(CelGameDirToFileDir(56 + 2 * k, 32), fo32Last[k]);
  const DWORD fo64First[5] = {4, 32, 16, 33, 8};
  for (DWORD g = 0; g < 5; ++g) EXPECT_EQ(CelGameDirToFileDir(g, 64), fo64First[g]);
}

TEST(CelDirections, SpotValues) {
  // These cases sit on the edges of the rounding: 3 and 4 on both sides of a tie, 60 and 63 where
  // the result wraps to 0.
  struct { DWORD g, n, normal; } normal[] = {{4, 8, 1}, {3, 8, 0}, {60, 8, 0}, {63, 32, 0}, {1, 32, 1}, {2, 32, 1}};
  for (auto c : normal) EXPECT_EQ(CelGameDirToNormalDir(c.g, c.n), c.normal);
  struct { DWORD g, n, file; } file[] = {{0, 8, 4}, {8, 8, 0}, {16, 8, 5}, {56, 8, 3}, {0, 4, 0}, {24, 4, 2},
                                         {0, 2, 0}, {32, 2, 1}};
  for (auto c : file) EXPECT_EQ(CelGameDirToFileDir(c.g, c.n), c.file);
  EXPECT_EQ(CelGameDirToShadowGameDir(0, 16), 4u);
  EXPECT_EQ(CelGameDirToShadowGameDir(63, 32), 2u);
  EXPECT_EQ(CelGameDirToShadowGameDir(20, 8), 24u);
}

TEST(CelDirections, NormalToFileInFull) {
  // This mapping is not the one behind CelGameDirToFileDir: for 8 directions, normal direction 1
  // gives 5 here but 0 there. The two can't be swapped for each other.
  const DWORD first8[8] = {4, 5, 6, 7, 0, 2, 1, 3};
  for (DWORD n = 1; n <= 64; n *= 2)
    for (DWORD k = 0; k < n; ++k) {
      // The table covers the first eight directions of 8, 16 and 32; higher ones map to
      // themselves, and other direction counts give 0.
      const DWORD want = (n >= 8 && n <= 32) ? (k < 8 ? first8[k] : k) : 0;
      EXPECT_EQ(CelNormalDirToFileDir(k, n), want) << k << " " << n;
    }
  EXPECT_EQ(CelNormalDirToFileDir(4, 8), 0u);
  EXPECT_EQ(CelNormalDirToFileDir(9, 16), 9u);
  EXPECT_EQ(CelNormalDirToFileDir(3, 4), 0u);
}

TEST(CelDirections, ConvertDirAndBlock) {
  // Row 0 is the substitute without the alternative and row 1 lies two directions further round.
  // With 8 directions the substitutes are odd, since odd normal directions hold file directions 0
  // to 3; with 16 they are even, since those hold 0 to 7.
  const DWORD a8[2][8] = {{1, 1, 3, 3, 5, 5, 7, 7}, {3, 3, 5, 5, 7, 7, 1, 1}};
  const DWORD a16[2][16] = {{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14},
                            {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 0, 0}};
  for (int alt = 0; alt < 2; ++alt) {
    // Passing 7 here and 1 below shows that different non-zero values select the alternative.
    for (int d = 0; d < 8; ++d) EXPECT_EQ(CelConvertDir(d, 8, 4, alt ? 7 : 0), a8[alt][d]);
    for (int d = 0; d < 16; ++d) EXPECT_EQ(CelConvertDir(d, 16, 8, alt), a16[alt][d]);
  }
  // Every substitute lies in the first block of file directions.
  for (int d = 0; d < 8; ++d) EXPECT_LT(CelGameDirToFileDir(CelConvertDir(d, 8, 4, 0) * 8, 8), 4u);
  for (int d = 0; d < 16; ++d) EXPECT_LT(CelGameDirToFileDir(CelConvertDir(d, 16, 8, 1) * 4, 16), 8u);
  // The result is a direction whose file direction starts the second block: 0 of 8 is file
  // direction 4, and 1 of 16 is file direction 8.
  EXPECT_EQ(CelConvertBlock(4, 8), 0u);
  EXPECT_EQ(CelConvertBlock(8, 16), 1u);
  EXPECT_GE(CelGameDirToFileDir(CelConvertBlock(4, 8) * 8, 8), 4u);
  EXPECT_GE(CelGameDirToFileDir(CelConvertBlock(8, 16) * 4, 16), 8u);
}

class CelDirectionsDeath : public ::testing::Test {
 protected:
  // The threadsafe style runs the test again in a fresh child process for each death check, so no
  // state carries over from earlier ones.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CelDirectionsDeath, Preconditions) {
  const auto exits = ::testing::ExitedWithCode(255);
  CELFILE old = {5, CELFILE_SERIALIZED, 0, 0, 8, 1};
  EXPECT_EXIT(CelGetWidth(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetHeight(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetOffsetX(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetOffsetY(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetControlData(nullptr), exits, "ptCel");
  EXPECT_EXIT(CelFileGetNumDirections(&old), exits, "pFile->dwVersion == CELFILE_VERSION");
  EXPECT_EXIT(CelFileGetCelsPerDirection(&old), exits, "pFile->dwVersion == CELFILE_VERSION");

  using GAMEFN = DWORD (*)(int32_t, int32_t);
  for (GAMEFN fn : {CelGameDirToNormalDir, CelGameDirToFileDir, CelGameDirToShadowGameDir}) {
    EXPECT_EXIT(fn(64, 8), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
    // -1 must stop on the same upper bound as 64.
    EXPECT_EXIT(fn(-1, 8), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
    // 128 is a power of two, so it has to be caught by the range check and not by the bit count,
    // which catches 3 and 0.
    EXPECT_EXIT(fn(0, 128), exits, "GetFirstBit\\( nLevelOfRotation \\) < 8");
    EXPECT_EXIT(fn(0, 3), exits, "BITCOUNT\\( nLevelOfRotation \\) == 1");
    EXPECT_EXIT(fn(0, 0), exits, "BITCOUNT\\( nLevelOfRotation \\) == 1");
  }
  EXPECT_EXIT(CelNormalDirToFileDir(8, 8), exits, "nNormalDirection < nNumberOfDirections");
  EXPECT_EXIT(CelNormalDirToFileDir(-1, 8), exits, "nNormalDirection < nNumberOfDirections");
  EXPECT_EXIT(CelNormalDirToFileDir(0, 128), exits, "GetFirstBit\\( nNumberOfDirections \\) < 8");
  EXPECT_EXIT(CelNormalDirToFileDir(0, 3), exits, "BITCOUNT\\( nNumberOfDirections \\) == 1");
  EXPECT_EXIT(CelConvertDir(8, 8, 4, 0), exits, "nDirection < nStartDirs");
  // Only halving 8 to 4 and 16 to 8 is exercised with success above; equal counts and 32 to 16
  // must stop.
  EXPECT_EXIT(CelConvertDir(0, 8, 8, 0), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertDir(0, 32, 16, 0), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertBlock(8, 8), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertBlock(16, 32), exits, "Could not convert direction!");
}

}  // namespace
