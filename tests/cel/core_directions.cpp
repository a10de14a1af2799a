// Cel accessors and direction mappings against tables written out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "kocmp.h"

namespace {

// Checks the cel field accessors and the mappings between the 64 game directions, the normal
// directions and the file directions, for each power of two from 1 to 64. The expected tables
// share one row index: kLevels[row] is the direction count, kGameToNormal[row] turns a game
// direction into a normal one, and that result indexes kFileOrder[row] and kShadowOfNormal[row]. A
// wrong entry in kGameToNormal can therefore fail all three comparisons. Substitute directions and
// the stops on bad arguments have tests of their own, the stops in child processes.
const DWORD kLevels[7] = {1, 2, 4, 8, 16, 32, 64};

// [level][game direction]: the nearest normal direction. Normal direction k
// covers the game directions from half a step below k * 64 / n to half a step
// above; the exact middle goes up, the top of the circle back to 0.
const DWORD kGameToNormal[7][64] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // n = 1
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // n = 2
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // n = 4
     1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3,
     3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  // n = 8
     2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4,
     4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
     6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4,  // n = 16
     4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8,
     8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12,
     12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 0, 0},
    {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8,  // n = 32
     8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16,
     16, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 23, 24,
     24, 25, 25, 26, 26, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  // n = 64
     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
     32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
     48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63},
};

// [level][normal direction]: its file direction. 2 directions take one file
// direction each; 32 and 64 hold the half-size set first, then the in-between
// directions in circular order.
const std::vector<DWORD> kFileOrder[7] = {
    {0},  // n = 1
    {0, 1},  // n = 2
    {0, 1, 2, 3},  // n = 4
    {4, 0, 5, 1, 6, 2, 7, 3},  // n = 8
    {4, 8, 0, 9, 5, 10, 1, 11, 6, 12, 2, 13, 7, 14, 3, 15},  // n = 16
    {4, 16, 8, 17, 0, 18, 9, 19, 5, 20, 10, 21, 1, 22, 11, 23,  // n = 32
     6, 24, 12, 25, 2, 26, 13, 27, 7, 28, 14, 29, 3, 30, 15, 31},
    {4, 32, 16, 33, 8, 34, 17, 35, 0, 36, 18, 37, 9, 38, 19, 39,  // n = 64
     5, 40, 20, 41, 10, 42, 21, 43, 1, 44, 22, 45, 11, 46, 23, 47,
     6, 48, 24, 49, 12, 50, 25, 51, 2, 52, 26, 53, 13, 54, 27, 55,
     7, 56, 28, 57, 14, 58, 29, 59, 3, 60, 30, 61, 15, 62, 31, 63},
};

// [level][normal direction]: the shadow's game direction. Up to 8 directions
// the direction's own; 16 and 32 the next one's; 64 always 0.
const std::vector<DWORD> kShadowOfNormal[7] = {
    {0},  // n = 1
    {0, 32},  // n = 2
    {0, 16, 32, 48},  // n = 4
    {0, 8, 16, 24, 32, 40, 48, 56},  // n = 8
    {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 0},  // n = 16
    {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32,  // n = 32
     34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // n = 64
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

TEST(CelAccessors, ReadTheirFields) {
  alignas(4) BYTE buf[64] = {};
  CEL *pCel = reinterpret_cast<CEL *>(buf);
  pCel->dwWidth = 17;
  pCel->dwHeight = 9;
  // Negative values show that offsets come back signed, and -300 does not fit in a byte, so
  // narrowing would show too.
  pCel->nOffsetX = -5;
  pCel->nOffsetY = -300;
  EXPECT_EQ(CelGetWidth(pCel), 17u);
  EXPECT_EQ(CelGetHeight(pCel), 9u);
  EXPECT_EQ(CelGetOffsetX(pCel), -5);
  EXPECT_EQ(CelGetOffsetY(pCel), -300);
  // The control data starts right behind a head of 32 bytes.
  EXPECT_EQ(CelGetControlData(pCel), buf + 32);

  // A stored file and a normalized one answer alike.
  alignas(4) DWORD file[6 + 24] = {CELFILE_VERSION, CELFILE_SERIALIZED, 0, 0, 8, 3};
  // The six leading words are the head: version, flags, two zeros, 8 directions, 3 cels per
  // direction. The 24 zero words behind it leave one slot for each of the 8 x 3 cels.
  const CELFILE *pFile = reinterpret_cast<const CELFILE *>(file);
  EXPECT_EQ(CelFileGetNumDirections(pFile), 8u);
  EXPECT_EQ(CelFileGetCelsPerDirection(pFile), 3u);
  file[1] = CELFILE_SERIALIZED | CELFILE_NORMALIZED;
  EXPECT_EQ(CelFileGetNumDirections(pFile), 8u);
  EXPECT_EQ(CelFileGetCelsPerDirection(pFile), 3u);
}

// Example: game direction 20 of 8 directions is in row 3, where k is 3, the file direction 1 and
// the shadow direction 24.
TEST(CelDirections, GameDirectionTablesInFull) {
  for (int row = 0; row < 7; ++row) {
    const DWORD n = kLevels[row];
    // k stays below n and indexes both vectors, so a row of the wrong length has to end the test
    // before a lookup reads past its end.
    ASSERT_EQ(kFileOrder[row].size(), n);
    ASSERT_EQ(kShadowOfNormal[row].size(), n);
    for (DWORD g = 0; g < 64; ++g) {
      const DWORD k = kGameToNormal[row][g];
      EXPECT_EQ(CelGameDirToNormalDir(g, n), k) << g << " " << n;
      EXPECT_EQ(CelGameDirToFileDir(g, n), kFileOrder[row][k]) << g << " " << n;
      EXPECT_EQ(CelGameDirToShadowGameDir(g, n), kShadowOfNormal[row][k]) << g << " " << n;
    }
  }
}

TEST(CelDirections, FileOrderRule) {
  // Each file order is a permutation, and 64 directions follow the rule too.
  for (DWORD n = 1; n <= 64; n *= 2) {
    std::vector<bool> seen(n);
    for (DWORD k = 0; k < n; ++k) {
      // k * 64 / n is the centre of normal direction k, so each normal direction is asked for
      // once: k = 3 of 16 gives game direction 12 and file direction 9.
      const DWORD f = CelGameDirToFileDir(k * 64 / n, n);
      // This has to be an ASSERT because f indexes seen on the next line. With n results below n
      // and none seen twice, the order is a permutation.
      ASSERT_LT(f, n);
      EXPECT_FALSE(seen[f]);
      seen[f] = true;
    }
  }
  const DWORD fo32First[8] = {4, 16, 8, 17, 0, 18, 9, 19};
  // With 32 directions one step is two game directions, so 2 * k is the centre of normal direction
  // k, and 56 + 2 * k below that of 28 + k.
  for (DWORD k = 0; k < 8; ++k) EXPECT_EQ(CelGameDirToFileDir(2 * k, 32), fo32First[k]);
  const DWORD fo32Last[4] = {3, 30, 15, 31};  // normal directions 28 to 31
  for (DWORD k = 0; k < 4; ++k) EXPECT_EQ(CelGameDirToFileDir(56 + 2 * k, 32), fo32Last[k]);
  const DWORD fo64First[5] = {4, 32, 16, 33, 8};
  // With 64 directions game and normal directions are the same, so g goes in unscaled.
  for (DWORD g = 0; g < 5; ++g) EXPECT_EQ(CelGameDirToFileDir(g, 64), fo64First[g]);
}

TEST(CelDirections, SpotValues) {
  // The pairs sit on the rounding edges. With 8 directions half a step is 4, so 3 still rounds
  // down to 0, 4 goes up to 1, and 60 reaches step 8, which wraps to 0.
  struct { DWORD g, n, normal; } normal[] = {{4, 8, 1}, {3, 8, 0}, {60, 8, 0}, {63, 32, 0}, {1, 32, 1}, {2, 32, 1}};
  for (auto c : normal) EXPECT_EQ(CelGameDirToNormalDir(c.g, c.n), c.normal);
  struct { DWORD g, n, file; } file[] = {{0, 8, 4}, {8, 8, 0}, {16, 8, 5}, {56, 8, 3}, {0, 4, 0}, {24, 4, 2},
                                         {0, 2, 0}, {32, 2, 1}};
  for (auto c : file) EXPECT_EQ(CelGameDirToFileDir(c.g, c.n), c.file);
  // Game direction 0 of 16 is normal direction 0, and the next one starts at game direction 4. In
  // the same way 63 of 32 wraps to normal direction 0 and gives 2.
  EXPECT_EQ(CelGameDirToShadowGameDir(0, 16), 4u);
  EXPECT_EQ(CelGameDirToShadowGameDir(63, 32), 2u);
  EXPECT_EQ(CelGameDirToShadowGameDir(20, 8), 24u);
}

// This mapping differs from kFileOrder: normal direction 1 of 8 gives 5 here and 0 there, so the
// two functions cannot replace each other.
TEST(CelDirections, NormalToFileInFull) {
  const DWORD first8[8] = {4, 5, 6, 7, 0, 2, 1, 3};
  for (DWORD n = 1; n <= 64; n *= 2)
    for (DWORD k = 0; k < n; ++k) {
      // Only 8, 16 and 32 directions are mapped: the first eight through first8, the rest to
      // themselves. Other counts give 0.
      const DWORD want = (n >= 8 && n <= 32) ? (k < 8 ? first8[k] : k) : 0;
      EXPECT_EQ(CelNormalDirToFileDir(k, n), want) << k << " " << n;
    }
  // One fixed value for each branch of the rule above: the table, the identity and the 0 for other
  // counts.
  EXPECT_EQ(CelNormalDirToFileDir(4, 8), 0u);
  EXPECT_EQ(CelNormalDirToFileDir(9, 16), 9u);
  EXPECT_EQ(CelNormalDirToFileDir(3, 4), 0u);
}

TEST(CelDirections, ConvertDirAndBlock) {
  // The row is picked by the last argument of CelConvertDir. The second row is the first moved on
  // by two directions around the circle, so 6 of 8 becomes 7 or, wrapped, 1.
  const DWORD a8[2][8] = {{1, 1, 3, 3, 5, 5, 7, 7}, {3, 3, 5, 5, 7, 7, 1, 1}};
  const DWORD a16[2][16] = {{0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14},
                            {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 0, 0}};
  for (int alt = 0; alt < 2; ++alt) {
    // Passing 7 here and 1 in the next loop shows that any of these nonzero values selects the
    // second row.
    for (int d = 0; d < 8; ++d) EXPECT_EQ(CelConvertDir(d, 8, 4, alt ? 7 : 0), a8[alt][d]);
    for (int d = 0; d < 16; ++d) EXPECT_EQ(CelConvertDir(d, 16, 8, alt), a16[alt][d]);
  }
  // Every substitute lies in the first block of file directions.
  for (int d = 0; d < 8; ++d) EXPECT_LT(CelGameDirToFileDir(CelConvertDir(d, 8, 4, 0) * 8, 8), 4u);
  // The factor 4 turns a normal direction of 16 into its game direction: 5 is replaced by 6, which
  // is game direction 24 and file direction 1.
  for (int d = 0; d < 16; ++d) EXPECT_LT(CelGameDirToFileDir(CelConvertDir(d, 16, 8, 1) * 4, 16), 8u);
  EXPECT_EQ(CelConvertBlock(4, 8), 0u);
  EXPECT_EQ(CelConvertBlock(8, 16), 1u);
  // A converted block must land in the second half of the file directions: normal direction 0 of 8
  // is file direction 4, and 1 of 16 is file direction 8.
  EXPECT_GE(CelGameDirToFileDir(CelConvertBlock(4, 8) * 8, 8), 4u);
  EXPECT_GE(CelGameDirToFileDir(CelConvertBlock(8, 16) * 4, 16), 8u);
}

class CelDirectionsDeath : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for each expected stop instead of continuing
  // in a forked copy.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CelDirectionsDeath, Preconditions) {
  const auto exits = ::testing::ExitedWithCode(255);
  // The head is filled in like that of a stored file except for its version, so the version check
  // is what has to stop the call.
  CELFILE old = {5, CELFILE_SERIALIZED, 0, 0, 8, 1};
  EXPECT_EXIT(CelGetWidth(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetHeight(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetOffsetX(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetOffsetY(nullptr), exits, "pCel");
  EXPECT_EXIT(CelGetControlData(nullptr), exits, "ptCel");
  EXPECT_EXIT(CelFileGetNumDirections(&old), exits, "pFile->dwVersion == CELFILE_VERSION");
  EXPECT_EXIT(CelFileGetCelsPerDirection(&old), exits, "pFile->dwVersion == CELFILE_VERSION");

  using GAMEFN = DWORD (*)(int32_t, int32_t);
  // The three functions share a signature and the texts of their checks. The patterns are regular
  // expressions, hence the escaped parentheses.
  for (GAMEFN fn : {CelGameDirToNormalDir, CelGameDirToFileDir, CelGameDirToShadowGameDir}) {
    EXPECT_EXIT(fn(64, 8), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
    // The expected text names only an upper bound, and -1 has to fail it as well, as it does when
    // compared unsigned.
    EXPECT_EXIT(fn(-1, 8), exits, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
    // 128 has a single bit set and passes the bit count, so the size check must catch it. 3 has
    // two bits and 0 has none, and both fail the bit count.
    EXPECT_EXIT(fn(0, 128), exits, "GetFirstBit\\( nLevelOfRotation \\) < 8");
    EXPECT_EXIT(fn(0, 3), exits, "BITCOUNT\\( nLevelOfRotation \\) == 1");
    EXPECT_EXIT(fn(0, 0), exits, "BITCOUNT\\( nLevelOfRotation \\) == 1");
  }
  EXPECT_EXIT(CelNormalDirToFileDir(8, 8), exits, "nNormalDirection < nNumberOfDirections");
  EXPECT_EXIT(CelNormalDirToFileDir(-1, 8), exits, "nNormalDirection < nNumberOfDirections");
  EXPECT_EXIT(CelNormalDirToFileDir(0, 128), exits, "GetFirstBit\\( nNumberOfDirections \\) < 8");
  EXPECT_EXIT(CelNormalDirToFileDir(0, 3), exits, "BITCOUNT\\( nNumberOfDirections \\) == 1");
  EXPECT_EXIT(CelConvertDir(8, 8, 4, 0), exits, "nDirection < nStartDirs");
  // The directions convert from 8 to 4 and from 16 to 8 in the test above; equal counts and 32 to
  // 16 have no conversion and stop.
  EXPECT_EXIT(CelConvertDir(0, 8, 8, 0), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertDir(0, 32, 16, 0), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertBlock(8, 8), exits, "Could not convert direction!");
  EXPECT_EXIT(CelConvertBlock(16, 32), exits, "Could not convert direction!");
}

}  // namespace
