// Closest-colour search: the plain search and the cell-list search with its
// portable kernels; the AVX2 and AVX-512 ones are in sources of their own. A
// search takes the kernels of the processor level when it is set up.
#include "palette/PaletteMatch.h"

#include <algorithm>
#include <cstring>

#include "frame/Cpu.h"
#include "palette/PaletteMatchKernels.h"

static inline PALETTEMATCH::CANDIDATE sCandidate(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bIndex) {
  return {bRed << 4 | bGreen << 20, bBlue << 4, (int32_t)((uint32_t)(bIndex - 1) << 16)};
}

// A cell's candidate list from its set, for the queued queries.
static void sAddCandidates(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const uint64_t *pqwKeep = ptMatch->aqwKeep[dwCell];
  uint32_t n = 0;
  for (int nWord = 0; nWord < 4; ++nWord) n += (uint32_t)__builtin_popcountll(pqwKeep[nWord]);
  if (ptMatch->tPool.capacity() == 0) ptMatch->tPool.reserve(32 * PALETTEMATCH::NUMCELLS);
  const size_t nStart = ptMatch->tPool.size();
  ptMatch->tPool.resize(nStart + n);
  PALETTEMATCH::CANDIDATE *pt = ptMatch->tPool.data() + nStart;
  for (int nWord = 0; nWord < 4; ++nWord)
    for (uint64_t qw = pqwKeep[nWord]; qw; qw &= qw - 1) *pt++ = ptMatch->atEntry[64 * nWord + __builtin_ctzll(qw)];
  ptMatch->adwCellStart[dwCell] = (uint32_t)nStart;
  ptMatch->awCellCount[dwCell] = (uint16_t)n;
  ptMatch->adwListStamp[dwCell] = ptMatch->dwGeneration;
}

static inline void sEnsureList(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  if (ptMatch->adwListStamp[dwCell] != ptMatch->dwGeneration) {
    sEnsureSet(ptMatch, dwCell);
    sAddCandidates(ptMatch, dwCell);
  }
}

// ---- scalar kernels ----------------------------------------------------------

// No point of the cell is further than the threshold from its nearest entry, so
// an entry whose least distance to the cell is above it is never nearest.
static void sBuildCellScalar(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const int16_t *apnMin[3], *apnMax[3];
  sCellAxes(ptMatch, dwCell, apnMin, apnMax);
  int32_t nThreshold = 3 * AXIS_NEVERMAX;
  for (int i = 0; i < 256; ++i) nThreshold = std::min(nThreshold, apnMax[0][i] + apnMax[1][i] + apnMax[2][i]);
  uint64_t *pqwKeep = ptMatch->aqwKeep[dwCell];
  std::fill(pqwKeep, pqwKeep + 4, 0);
  for (int i = 0; i < 256; ++i)
    pqwKeep[i / 64] |= (uint64_t)(apnMin[0][i] + apnMin[1][i] + apnMin[2][i] <= nThreshold) << (i % 64);
  ptMatch->adwKeepStamp[dwCell] = ptMatch->dwGeneration;
}

// Components times 16 make the key's distance term 256 x the squared distance;
// the index term is 1 x (index - 1 + 1).
static inline uint32_t sKey(const PALETTEMATCH::CANDIDATE &t, uint32_t dwColor) {
  const int32_t nR = (int32_t)(dwColor & 0xFF) * 16 - (t.nRedGreen & 0xFFFF);
  const int32_t nG = (int32_t)(dwColor >> 8 & 0xFF) * 16 - (t.nRedGreen >> 16);
  const int32_t nB = (int32_t)(dwColor >> 16 & 0xFF) * 16 - t.nBlue;
  return (uint32_t)(nR * nR + nG * nG + nB * nB + (t.nIndex >> 16) + 1);
}

static void sMatchScalar(const PALETTEMATCH::CANDIDATE *ptCand, uint32_t nCand, const uint32_t *pdwColors,
                         uint32_t nColors, uint32_t *pdwKeys) {
  for (uint32_t q = 0; q < nColors; ++q) {
    uint32_t dwBest = 0xFFFFFFFFu;
    for (uint32_t c = 0; c < nCand; ++c) dwBest = std::min(dwBest, sKey(ptCand[c], pdwColors[q]));
    pdwKeys[q] = dwBest;
  }
}

// The least key over the entries of a cell's set; at least one entry is eligible.
static BYTE sFindScalar(PALETTEMATCH *ptMatch, uint32_t dwColor) {
  const uint32_t dwCell = PaletteMatchCell(dwColor);
  sEnsureSet(ptMatch, dwCell);
  const uint64_t *pqwKeep = ptMatch->aqwKeep[dwCell];
  uint32_t dwBest = 0xFFFFFFFFu;
  for (int nWord = 0; nWord < 4; ++nWord)
    for (uint64_t qw = pqwKeep[nWord]; qw; qw &= qw - 1)
      dwBest = std::min(dwBest, sKey(ptMatch->atEntry[64 * nWord + __builtin_ctzll(qw)], dwColor));
  return (BYTE)dwBest;
}

static void sConvertScalar(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, BYTE *pbDst8, uint32_t nPixels,
                           const PALETTEPIXELRULES &tRules) {
  for (uint32_t i = 0; i < nPixels; ++i) {
    const uint32_t dwColor = sPixelColor(pbSrc24 + 3 * i, tRules);
    pbDst8[i] = dwColor == tRules.dwTransparent ? 0 : sFindScalar(ptMatch, dwColor);
  }
}

// ---- dispatch ----------------------------------------------------------------

static const PALETTEKERNELS sgtKernelsScalar = {sMatchScalar, sBuildCellScalar, sConvertScalar};

// [KoCpuLevel()]
static const PALETTEKERNELS *const sgaptKernels[KOCPU_NUMLEVELS] = {
    &sgtKernelsScalar, &gtPaletteKernelsAvx2, &gtPaletteKernelsAvx2, &gtPaletteKernelsAvx512};

// ---- the search ------------------------------------------------------------

// Least and greatest squared distance along one axis from each of 256 values
// to each slab [nLo, nLo + 15], in eighths rounded down and up. Squares of
// 0 to 255 (and 7 more) fit 16 unsigned bits.
static void sAxisTables(const BYTE *pbValues, int16_t (*pnMin)[256], int16_t (*pnMax)[256]) {
  for (int nSlab = 0; nSlab < PALETTEMATCH::CELLSPERAXIS; ++nSlab) {
    const int16_t nLo = (int16_t)(nSlab << PALETTEMATCH::CELLSHIFT);
    const int16_t nHi = (int16_t)(nLo + (1 << PALETTEMATCH::CELLSHIFT) - 1);
    for (int i = 0; i < 256; ++i) {
      const int16_t v = pbValues[i];
      const uint16_t wNear = (uint16_t)std::max(std::max((int16_t)(nLo - v), (int16_t)(v - nHi)), (int16_t)0);
      const uint16_t wFar = (uint16_t)std::max((int16_t)(v - nLo), (int16_t)(nHi - v));
      pnMin[nSlab][i] = (int16_t)((uint16_t)(wNear * wNear) >> 3);
      pnMax[nSlab][i] = (int16_t)((uint16_t)((uint16_t)(wFar * wFar) + 7) >> 3);
    }
  }
}

void PaletteMatchInit(PALETTEMATCH *ptMatch, const BYTE *pbRed, const BYTE *pbGreen, const BYTE *pbBlue,
                      const BYTE *pbIndex, int32_t nEntries) {
  KOASSERT(nEntries >= 0 && nEntries <= 256);
  const PALETTEKERNELS &t = *sgaptKernels[KoCpuLevel()];
  ptMatch->pfnMatch = t.pfnMatch;
  ptMatch->pfnBuild = t.pfnBuild;
  ptMatch->pfnConvert = t.pfnConvert;
  ptMatch->nEntries = nEntries;
  BYTE abAxis[3][256] = {};
  for (int32_t i = 0; i < nEntries; ++i) {
    abAxis[0][i] = pbRed[i];
    abAxis[1][i] = pbGreen[i];
    abAxis[2][i] = pbBlue[i];
    ptMatch->atEntry[i] = sCandidate(pbRed[i], pbGreen[i], pbBlue[i], pbIndex[i]);
  }
  for (int nAxis = 0; nAxis < 3; ++nAxis) {
    sAxisTables(abAxis[nAxis], ptMatch->anAxisMin[nAxis], ptMatch->anAxisMax[nAxis]);
    for (int nSlab = 0; nSlab < PALETTEMATCH::CELLSPERAXIS; ++nSlab) {
      std::fill(ptMatch->anAxisMin[nAxis][nSlab] + nEntries, ptMatch->anAxisMin[nAxis][nSlab] + 256, AXIS_NEVERMIN);
      std::fill(ptMatch->anAxisMax[nAxis][nSlab] + nEntries, ptMatch->anAxisMax[nAxis][nSlab] + 256, AXIS_NEVERMAX);
    }
  }
  // A new generation makes every set and list stale without touching them.
  if (++ptMatch->dwGeneration == 0) {
    std::fill(std::begin(ptMatch->adwKeepStamp), std::end(ptMatch->adwKeepStamp), 0u);
    std::fill(std::begin(ptMatch->adwListStamp), std::end(ptMatch->adwListStamp), 0u);
    ptMatch->dwGeneration = 1;
  }
  std::fill(std::begin(ptMatch->awWaiting), std::end(ptMatch->awWaiting), (uint16_t)0);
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

void PaletteMatchRun(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const uint32_t n = ptMatch->awWaiting[dwCell];
  const PALETTEMATCH::WAITING &t = ptMatch->atWait[dwCell];
  sEnsureList(ptMatch, dwCell);
  uint32_t adwKeys[PALETTEMATCH::BATCH];
  const uint32_t nCand = ptMatch->awCellCount[dwCell];
  if (nCand == 0)
    std::fill(adwKeys, adwKeys + n, 0u);  // nothing eligible: index 0
  else
    ptMatch->pfnMatch(ptMatch->tPool.data() + ptMatch->adwCellStart[dwCell], nCand, t.adwColor, n, adwKeys);
  BYTE *pbOut = ptMatch->pbOut;
  for (uint32_t i = 0; i < n; ++i) pbOut[t.adwPos[i]] = (BYTE)adwKeys[i];
  ptMatch->awWaiting[dwCell] = 0;
}

void PaletteMatchConvert(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, BYTE *pbDst8, uint32_t nPixels,
                         const PALETTEPIXELRULES &tRules) {
  if (ptMatch->nEntries == 0)
    std::fill(pbDst8, pbDst8 + nPixels, (BYTE)0);  // nothing eligible (or transparent): index 0
  else
    ptMatch->pfnConvert(ptMatch, pbSrc24, pbDst8, nPixels, tRules);
}

void PaletteMatchFlush(PALETTEMATCH *ptMatch) {
  for (uint32_t dwCell = 0; dwCell < PALETTEMATCH::NUMCELLS; ++dwCell)
    if (ptMatch->awWaiting[dwCell]) PaletteMatchRun(ptMatch, dwCell);
}

BYTE PaletteMatchFind(PALETTEMATCH *ptMatch, uint32_t dwColor) {
  return ptMatch->nEntries == 0 ? 0 : sFindScalar(ptMatch, dwColor);
}
