// Cel file accessors and the direction mappings.
//
// Directions: a game direction g is one of 64 steps around the circle; a sprite
// with n directions (a power of two, 1..64) has normal directions k = 0..n-1 in
// circular order and keeps them in its file in file order FO(n). Every mapping
// is one lookup in a constant table indexed by the row index GetFirstBit(n)
// (0 for 0, else 1 + the lowest set bit: 1 for n = 1 .. 7 for n = 64) and the
// direction.
#include <array>
#include <bit>

#include "cel/CelFile.h"

namespace {

constexpr int DIR_ROWS = 8;                            // row index 0..7
constexpr int DIR_COLUMNS = CELFILE_NUMGAMEDIRECTIONS;  // directions 0..63

using DIRTABLE = std::array<std::array<BYTE, DIR_COLUMNS>, DIR_ROWS>;

constexpr DWORD sGetFirstBit(DWORD n) {
  if (n == 0) return 0;
  DWORD dwBit = 1;
  while (!(n & 1)) {
    n >>= 1;
    ++dwBit;
  }
  return dwBit;
}

// File order. 2 directions: each normal direction has a file direction of its
// own (0, 1), so that a 2-direction file built from images fills both.
constexpr DWORD sFileOrder(DWORD n, DWORD k) {
  constexpr BYTE FO8[8] = {4, 0, 5, 1, 6, 2, 7, 3};
  if (n <= 4) return n == 1 ? 0 : k;
  if (n == 8) return FO8[k];
  return (k & 1) ? n / 2 + (k - 1) / 2 : sFileOrder(n / 2, k / 2);
}
constexpr DWORD sNormalDir(DWORD g, DWORD n) { return ((g * n + 32) / 64) % n; }

template <typename FN>
constexpr DIRTABLE sMakeGameTable(FN fnEntry) {
  DIRTABLE t{};
  for (DWORD dwRow = 1; dwRow < DIR_ROWS; ++dwRow)
    for (DWORD g = 0; g < DIR_COLUMNS; ++g) t[dwRow][g] = (BYTE)fnEntry(g, 1u << (dwRow - 1));
  return t;
}

// [row index of n][game direction]: the nearest normal direction.
constexpr DIRTABLE sgbGameToNormal = sMakeGameTable([](DWORD g, DWORD n) { return sNormalDir(g, n); });
// [row index of n][game direction]: its file direction.
constexpr DIRTABLE sgbGameToFile =
    sMakeGameTable([](DWORD g, DWORD n) { return sFileOrder(n, sNormalDir(g, n)); });
// [row index of n][game direction]: the game direction of the unit's shadow.
constexpr DIRTABLE sgbGameToShadow = sMakeGameTable([](DWORD g, DWORD n) -> DWORD {
  const DWORD k = sNormalDir(g, n), s = 64 / n;
  if (n <= 8) return k * s;
  if (n <= 32) return ((k + 1) % n) * s;
  return 0;
});
// [row index of n][normal direction]: file direction. 64 columns, so that every
// normal direction below n = 64 has its entry.
constexpr DIRTABLE sgbNormalToFile = sMakeGameTable([](DWORD k, DWORD n) -> DWORD {
  constexpr BYTE FIRST8[8] = {4, 5, 6, 7, 0, 2, 1, 3};
  if (n < 8 || n == 64 || k >= n) return 0;
  return k < 8 ? FIRST8[k] : k;
});

// CelConvertDir results, [bAlternate != 0][direction].
constexpr BYTE sgbConvert8To4[2][8] = {
    {1, 1, 3, 3, 5, 5, 7, 7},  // plain
    {3, 3, 5, 5, 7, 7, 1, 1},  // alternate
};
constexpr BYTE sgbConvert16To8[2][16] = {
    {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14},  // plain
    {2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 0, 0},  // alternate
};

// The checks shared by the game-direction mappings; returns the row index.
// Directions are compared unsigned, so a negative one fails the first check.
inline DWORD sCheckGameDir(int32_t nGameDirection, int32_t nLevelOfRotation) {
  KOASSERTMSG((DWORD)nGameDirection < CELFILE_NUMGAMEDIRECTIONS, "nGameDirection < CELFILE_NUMGAMEDIRECTIONS");
  const DWORD dwRow = sGetFirstBit((DWORD)nLevelOfRotation);
  KOASSERTMSG(dwRow < 8, "GetFirstBit( nLevelOfRotation ) < 8");
  KOASSERTMSG(std::popcount((DWORD)nLevelOfRotation) == 1, "BITCOUNT( nLevelOfRotation ) == 1");
  return dwRow;
}

}  // namespace

extern "C" {

KOCMP_API DWORD CelGetWidth(const CEL *pCel) {
  KOASSERT(pCel);
  return pCel->dwWidth;
}
KOCMP_API DWORD CelGetHeight(const CEL *pCel) {
  KOASSERT(pCel);
  return pCel->dwHeight;
}
KOCMP_API int32_t CelGetOffsetX(const CEL *pCel) {
  KOASSERT(pCel);
  return pCel->nOffsetX;
}
KOCMP_API int32_t CelGetOffsetY(const CEL *pCel) {
  KOASSERT(pCel);
  return pCel->nOffsetY;
}
KOCMP_API BYTE *CelGetControlData(const CEL *ptCel) {
  KOASSERT(ptCel);
  return const_cast<BYTE *>(ptCel->bControlData);
}
KOCMP_API DWORD CelFileGetNumDirections(const CELFILE *pFile) {
  KOASSERT(pFile->dwVersion == CELFILE_VERSION);
  return pFile->dwNumDirections;
}
KOCMP_API DWORD CelFileGetCelsPerDirection(const CELFILE *pFile) {
  KOASSERT(pFile->dwVersion == CELFILE_VERSION);
  return pFile->dwCelsPerDirection;
}

KOCMP_API DWORD CelGameDirToNormalDir(int32_t nGameDirection, int32_t nLevelOfRotation) {
  return sgbGameToNormal[sCheckGameDir(nGameDirection, nLevelOfRotation)][nGameDirection];
}
KOCMP_API DWORD CelGameDirToFileDir(int32_t nGameDirection, int32_t nLevelOfRotation) {
  return sgbGameToFile[sCheckGameDir(nGameDirection, nLevelOfRotation)][nGameDirection];
}
KOCMP_API DWORD CelGameDirToShadowGameDir(int32_t nGameDirection, int32_t nLevelOfRotation) {
  return sgbGameToShadow[sCheckGameDir(nGameDirection, nLevelOfRotation)][nGameDirection];
}
KOCMP_API DWORD CelNormalDirToFileDir(int32_t nNormalDirection, int32_t nNumberOfDirections) {
  KOASSERTMSG((DWORD)nNormalDirection < (DWORD)nNumberOfDirections, "nNormalDirection < nNumberOfDirections");
  const DWORD dwRow = sGetFirstBit((DWORD)nNumberOfDirections);
  KOASSERTMSG(dwRow < 8, "GetFirstBit( nNumberOfDirections ) < 8");
  KOASSERTMSG(std::popcount((DWORD)nNumberOfDirections) == 1, "BITCOUNT( nNumberOfDirections ) == 1");
  return sgbNormalToFile[dwRow][nNormalDirection];
}
KOCMP_API DWORD CelConvertDir(int32_t nDirection, int32_t nStartDirs, int32_t nBlockDirs, BOOL bAlternate) {
  KOASSERTMSG((DWORD)nDirection < (DWORD)nStartDirs, "nDirection < nStartDirs");
  const int nAlt = bAlternate ? 1 : 0;
  if (nStartDirs == 8 && nBlockDirs == 4) return sgbConvert8To4[nAlt][nDirection];
  if (nStartDirs == 16 && nBlockDirs == 8) return sgbConvert16To8[nAlt][nDirection];
  DisplayHalt("Could not convert direction!", __FILE_NAME__, __LINE__);
}
KOCMP_API DWORD CelConvertBlock(int32_t nBlockDirs, int32_t nStartDirs) {
  if (nBlockDirs == 4 && nStartDirs == 8) return 0;
  if (nBlockDirs == 8 && nStartDirs == 16) return 1;
  DisplayHalt("Could not convert direction!", __FILE_NAME__, __LINE__);
}

}  // extern "C"

CEL *NewCelRecord(DWORD dwFlags, DWORD dwWidth, DWORD dwHeight, int32_t nOffsetX, int32_t nOffsetY,
                  const BYTE *pbControl, size_t dwControlSize) {
  KOASSERT(dwControlSize <= 0xFFFFFFFFu - CEL_HEADSIZE - CEL_SPARE);
  CEL *pCel = static_cast<CEL *>(KOALLOC(CEL_HEADSIZE + dwControlSize + CEL_SPARE));
  std::memset(pCel, 0, CEL_HEADSIZE);
  pCel->dwFlags = dwFlags;
  pCel->dwWidth = dwWidth;
  pCel->dwHeight = dwHeight;
  pCel->nOffsetX = nOffsetX;
  pCel->nOffsetY = nOffsetY;
  pCel->dwControlSize = (DWORD)dwControlSize;
  if (dwControlSize) std::memcpy(pCel->bControlData, pbControl, dwControlSize);
  std::memset(pCel->bControlData + dwControlSize, 0, CEL_SPARE);
  return pCel;
}
