// Closest-colour search: the plain search and the cell-list search.
#include "palette/PaletteMatch.h"

#include <algorithm>

BYTE PaletteClosestNaive(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                         int32_t nBlue) {
  // Unsigned arithmetic: components far outside 0 to 255 wrap as 32-bit values
  // instead of overflowing.
  uint32_t dwBest = 0xFFFFFFFFu;
  BYTE bBest = 0;
  for (int32_t i = 0; i < nEntries; ++i) {
    const uint32_t dwR = (uint32_t)pPalette[i].bRed - (uint32_t)nRed;
    const uint32_t dwG = (uint32_t)pPalette[i].bGreen - (uint32_t)nGreen;
    const uint32_t dwB = (uint32_t)pPalette[i].bBlue - (uint32_t)nBlue;
    const uint32_t dwDist = dwR * dwR + dwG * dwG + dwB * dwB;
    if (dwDist < dwBest) {
      dwBest = dwDist;
      bBest = (BYTE)i;
    }
  }
  return bBest;
}

void PaletteMatchInit(PALETTEMATCH *ptMatch, const BYTE *pbRed, const BYTE *pbGreen, const BYTE *pbBlue,
                      const BYTE *pbIndex, int32_t nEntries) {
  KOASSERT(nEntries >= 0 && nEntries <= 256);
  ptMatch->nEntries = nEntries;
  for (int32_t i = 0; i < nEntries; ++i) {
    ptMatch->abRed[i] = pbRed[i];
    ptMatch->abGreen[i] = pbGreen[i];
    ptMatch->abBlue[i] = pbBlue[i];
    ptMatch->abIndex[i] = pbIndex[i];
  }
  std::fill(std::begin(ptMatch->adwCellStart), std::end(ptMatch->adwCellStart), PALETTEMATCH::CELL_UNBUILT);
  std::fill(std::begin(ptMatch->awCellCount), std::end(ptMatch->awCellCount), (uint16_t)0);
  ptMatch->tPool.clear();
}

void PaletteMatchInitEntries(PALETTEMATCH *ptMatch, const KOPALENTRY *ptEntries) {
  BYTE abRed[256], abGreen[256], abBlue[256], abIndex[256];
  for (int i = 0; i < 256; ++i) {
    abRed[i] = ptEntries[i].bRed;
    abGreen[i] = ptEntries[i].bGreen;
    abBlue[i] = ptEntries[i].bBlue;
    abIndex[i] = (BYTE)i;
  }
  PaletteMatchInit(ptMatch, abRed, abGreen, abBlue, abIndex, 256);
}

// Least and greatest squared distance along one axis from value v to the
// cell's interval [nLo, nLo + 15].
static inline void sAxisRange(int32_t v, int32_t nLo, uint32_t *pdwMin, uint32_t *pdwMax) {
  const int32_t nHi = nLo + (1 << PALETTEMATCH::CELLSHIFT) - 1;
  const int32_t nNear = v < nLo ? nLo - v : (v > nHi ? v - nHi : 0);
  const int32_t nFar = std::max(v - nLo, nHi - v);
  *pdwMin = (uint32_t)(nNear * nNear);
  *pdwMax = (uint32_t)(nFar * nFar);
}

void PaletteMatchBuildCell(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const int32_t nLoR = (int32_t)(dwCell / (PALETTEMATCH::CELLSPERAXIS * PALETTEMATCH::CELLSPERAXIS))
                       << PALETTEMATCH::CELLSHIFT;
  const int32_t nLoG = (int32_t)(dwCell / PALETTEMATCH::CELLSPERAXIS % PALETTEMATCH::CELLSPERAXIS)
                       << PALETTEMATCH::CELLSHIFT;
  const int32_t nLoB = (int32_t)(dwCell % PALETTEMATCH::CELLSPERAXIS) << PALETTEMATCH::CELLSHIFT;

  uint32_t adwMin[256];
  uint32_t dwThreshold = 0xFFFFFFFFu;  // no point of the cell is further than this from its nearest entry
  for (int32_t i = 0; i < ptMatch->nEntries; ++i) {
    uint32_t dwMinR, dwMaxR, dwMinG, dwMaxG, dwMinB, dwMaxB;
    sAxisRange(ptMatch->abRed[i], nLoR, &dwMinR, &dwMaxR);
    sAxisRange(ptMatch->abGreen[i], nLoG, &dwMinG, &dwMaxG);
    sAxisRange(ptMatch->abBlue[i], nLoB, &dwMinB, &dwMaxB);
    adwMin[i] = dwMinR + dwMinG + dwMinB;
    dwThreshold = std::min(dwThreshold, dwMaxR + dwMaxG + dwMaxB);
  }

  const size_t nStart = ptMatch->tPool.size();
  for (int32_t i = 0; i < ptMatch->nEntries; ++i) {
    if (adwMin[i] <= dwThreshold) {
      ptMatch->tPool.push_back({adwMin[i], ptMatch->abRed[i], ptMatch->abGreen[i], ptMatch->abBlue[i],
                                ptMatch->abIndex[i]});
    }
  }
  std::stable_sort(ptMatch->tPool.begin() + (ptrdiff_t)nStart, ptMatch->tPool.end(),
                   [](const PALETTEMATCH::CANDIDATE &a, const PALETTEMATCH::CANDIDATE &b) {
                     return a.dwMinDist < b.dwMinDist;
                   });
  ptMatch->adwCellStart[dwCell] = (uint32_t)nStart;
  ptMatch->awCellCount[dwCell] = (uint16_t)(ptMatch->tPool.size() - nStart);
}
