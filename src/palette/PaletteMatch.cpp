// Closest-colour search: the plain search and the cell-list search.
#include "palette/PaletteMatch.h"

#include <algorithm>

BYTE PaletteClosestNaive(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen, int32_t nBlue) {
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

// Least and greatest squared distance along one axis from value v to the
// slab [nLo, nLo + 15].
static inline void sAxisRange(int32_t v, int32_t nLo, uint32_t *pdwMin, uint32_t *pdwMax) {
  const int32_t nHi = nLo + (1 << PALETTEMATCH::CELLSHIFT) - 1;
  const int32_t nNear = v < nLo ? nLo - v : (v > nHi ? v - nHi : 0);
  const int32_t nFar = std::max(v - nLo, nHi - v);
  *pdwMin = (uint32_t)(nNear * nNear);
  *pdwMax = (uint32_t)(nFar * nFar);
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
  const BYTE *apbAxis[3] = {ptMatch->abRed, ptMatch->abGreen, ptMatch->abBlue};
  for (int nAxis = 0; nAxis < 3; ++nAxis)
    for (int nSlab = 0; nSlab < PALETTEMATCH::CELLSPERAXIS; ++nSlab)
      for (int32_t i = 0; i < nEntries; ++i)
        sAxisRange(apbAxis[nAxis][i], nSlab << PALETTEMATCH::CELLSHIFT, &ptMatch->adwAxisMin[nAxis][nSlab][i],
                   &ptMatch->adwAxisMax[nAxis][nSlab][i]);
  std::fill(std::begin(ptMatch->adwCellStart), std::end(ptMatch->adwCellStart), PALETTEMATCH::CELL_UNBUILT);
  std::fill(std::begin(ptMatch->awCellGroups), std::end(ptMatch->awCellGroups), (uint16_t)0);
  ptMatch->tPool.clear();
  ptMatch->tPool.reserve(4 * PALETTEMATCH::NUMCELLS);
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

void PaletteMatchBuildCell(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const uint32_t nR = dwCell / (PALETTEMATCH::CELLSPERAXIS * PALETTEMATCH::CELLSPERAXIS);
  const uint32_t nG = dwCell / PALETTEMATCH::CELLSPERAXIS % PALETTEMATCH::CELLSPERAXIS;
  const uint32_t nB = dwCell % PALETTEMATCH::CELLSPERAXIS;
  const uint32_t *pdwMinR = ptMatch->adwAxisMin[0][nR], *pdwMaxR = ptMatch->adwAxisMax[0][nR];
  const uint32_t *pdwMinG = ptMatch->adwAxisMin[1][nG], *pdwMaxG = ptMatch->adwAxisMax[1][nG];
  const uint32_t *pdwMinB = ptMatch->adwAxisMin[2][nB], *pdwMaxB = ptMatch->adwAxisMax[2][nB];
  const int32_t nEntries = ptMatch->nEntries;

  // No point of the cell is further than dwThreshold from its nearest entry, so
  // an entry whose least distance to the cell is above it is never nearest.
  uint32_t adwMin[256];
  uint32_t dwThreshold = 0xFFFFFFFFu;
  for (int32_t i = 0; i < nEntries; ++i) {
    adwMin[i] = pdwMinR[i] + pdwMinG[i] + pdwMinB[i];
    dwThreshold = std::min(dwThreshold, pdwMaxR[i] + pdwMaxG[i] + pdwMaxB[i]);
  }

  // Candidates by a branch-free pass, then visited eight flags at a time.
  alignas(8) BYTE abKeep[256];
  for (int32_t i = 0; i < nEntries; ++i) abKeep[i] = adwMin[i] <= dwThreshold;
  for (int32_t i = nEntries; i < 256; ++i) abKeep[i] = 0;

  const size_t nStart = ptMatch->tPool.size();
  PALETTEMATCH::GROUP tGroup = {};
  int nLane = 0;
  int32_t nFirst = -1;  // fills the last group
  for (int32_t nWord = 0; nWord < 32; ++nWord) {
    uint64_t qwFlags;
    std::memcpy(&qwFlags, abKeep + 8 * nWord, 8);
    for (; qwFlags; qwFlags &= qwFlags - 1) {
      const int32_t i = 8 * nWord + __builtin_ctzll(qwFlags) / 8;
      if (nFirst < 0) nFirst = i;
      tGroup.anRedGreen[2 * nLane] = ptMatch->abRed[i];
      tGroup.anRedGreen[2 * nLane + 1] = ptMatch->abGreen[i];
      tGroup.anBlue[2 * nLane] = ptMatch->abBlue[i];
      tGroup.anIndex[nLane] = ptMatch->abIndex[i];
      if (++nLane == 4) {
        ptMatch->tPool.push_back(tGroup);
        nLane = 0;
      }
    }
  }
  if (nLane != 0) {
    for (; nLane < 4; ++nLane) {
      tGroup.anRedGreen[2 * nLane] = ptMatch->abRed[nFirst];
      tGroup.anRedGreen[2 * nLane + 1] = ptMatch->abGreen[nFirst];
      tGroup.anBlue[2 * nLane] = ptMatch->abBlue[nFirst];
      tGroup.anIndex[nLane] = ptMatch->abIndex[nFirst];
    }
    ptMatch->tPool.push_back(tGroup);
  }
  ptMatch->adwCellStart[dwCell] = (uint32_t)nStart;
  ptMatch->awCellGroups[dwCell] = (uint16_t)(ptMatch->tPool.size() - nStart);
}
