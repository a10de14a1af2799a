// Closest-colour search: the plain search and the cell-list search with its
// kernels, one set per vector width behind a table chosen once.
#include "palette/PaletteMatch.h"

#include <algorithm>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#endif

// Axis distances for the slots past the entries: no sum of three real ones
// (at most 3 x 65025 / 8, rounded up) reaches them, and such a slot is never
// kept, even when no entry is eligible.
static constexpr int16_t AXIS_NEVERMAX = 10000;
static constexpr int16_t AXIS_NEVERMIN = AXIS_NEVERMAX + 1;

// Least and greatest squared distance along one axis from value v to the
// slab [nLo, nLo + 15], in eighths rounded down and up.
static inline void sAxisRange(int32_t v, int32_t nLo, int16_t *pnMin, int16_t *pnMax) {
  const int32_t nHi = nLo + (1 << PALETTEMATCH::CELLSHIFT) - 1;
  const int32_t nNear = v < nLo ? nLo - v : (v > nHi ? v - nHi : 0);
  const int32_t nFar = std::max(v - nLo, nHi - v);
  *pnMin = (int16_t)(nNear * nNear / 8);
  *pnMax = (int16_t)((nFar * nFar + 7) / 8);
}

static inline PALETTEMATCH::CANDIDATE sCandidate(const PALETTEMATCH *ptMatch, int32_t i) {
  return {ptMatch->abRed[i] << 4 | ptMatch->abGreen[i] << 20, ptMatch->abBlue[i] << 4,
          (int32_t)((uint32_t)(ptMatch->abIndex[i] - 1) << 16)};
}

// The candidates of a cell from its keep flags, one bit an entry.
static void sAddCandidates(PALETTEMATCH *ptMatch, uint32_t dwCell, const uint64_t *pqwKeep) {
  uint32_t n = 0;
  for (int nWord = 0; nWord < 4; ++nWord) n += (uint32_t)__builtin_popcountll(pqwKeep[nWord]);
  const size_t nStart = ptMatch->tPool.size();
  ptMatch->tPool.resize(nStart + n);
  PALETTEMATCH::CANDIDATE *pt = ptMatch->tPool.data() + nStart;
  for (int nWord = 0; nWord < 4; ++nWord)
    for (uint64_t qw = pqwKeep[nWord]; qw; qw &= qw - 1) *pt++ = sCandidate(ptMatch, 64 * nWord + __builtin_ctzll(qw));
  ptMatch->adwCellStart[dwCell] = (uint32_t)nStart;
  ptMatch->awCellCount[dwCell] = (uint16_t)n;
}

static inline void sCellAxes(const PALETTEMATCH *ptMatch, uint32_t dwCell, const int16_t *apnMin[3],
                             const int16_t *apnMax[3]) {
  const uint32_t anSlab[3] = {dwCell & 0xF, dwCell >> 4 & 0xF, dwCell >> 8};
  for (int nAxis = 0; nAxis < 3; ++nAxis) {
    apnMin[nAxis] = ptMatch->anAxisMin[nAxis][anSlab[nAxis]];
    apnMax[nAxis] = ptMatch->anAxisMax[nAxis][anSlab[nAxis]];
  }
}

static inline void sEnsureCell(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  if (ptMatch->adwCellStart[dwCell] == PALETTEMATCH::CELL_UNBUILT) ptMatch->pfnBuild(ptMatch, dwCell);
}

static inline uint32_t sPixelColor(const BYTE *pb, const PALETTEPIXELRULES &tRules) {
  if (tRules.bFixBlack && pb[0] <= tRules.bNearBlack && pb[1] <= tRules.bNearBlack && pb[2] <= tRules.bNearBlack)
    return tRules.dwFixColor;
  return PaletteMatchColor(pb[2], pb[1], pb[0]);
}

static inline void sQueuePixel(PALETTEMATCH *ptMatch, const BYTE *pb, uint32_t i, const PALETTEPIXELRULES &tRules) {
  const uint32_t dwColor = sPixelColor(pb, tRules);
  if (dwColor == tRules.dwTransparent)
    ptMatch->pbOut[i] = 0;
  else
    PaletteMatchQueue(ptMatch, dwColor, i);
}

// ---- scalar kernels ----------------------------------------------------------

// No point of the cell is further than the threshold from its nearest entry, so
// an entry whose least distance to the cell is above it is never nearest.
static void sBuildCellScalar(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const int16_t *apnMin[3], *apnMax[3];
  sCellAxes(ptMatch, dwCell, apnMin, apnMax);
  int32_t nThreshold = 3 * AXIS_NEVERMAX;
  for (int i = 0; i < 256; ++i) nThreshold = std::min(nThreshold, apnMax[0][i] + apnMax[1][i] + apnMax[2][i]);
  uint64_t aqwKeep[4] = {};
  for (int i = 0; i < 256; ++i)
    aqwKeep[i / 64] |= (uint64_t)(apnMin[0][i] + apnMin[1][i] + apnMin[2][i] <= nThreshold) << (i % 64);
  sAddCandidates(ptMatch, dwCell, aqwKeep);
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

static void sQueuePixelsScalar(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, uint32_t nPixels,
                               const PALETTEPIXELRULES &tRules) {
  for (uint32_t i = 0; i < nPixels; ++i) sQueuePixel(ptMatch, pbSrc24 + 3 * i, i, tRules);
}

// ---- AVX2 kernels ------------------------------------------------------------

#ifdef __x86_64__
// Sixteen sums of three axis distances.
__attribute__((target("avx2"), always_inline)) static inline __m256i sAxisSum(const int16_t *const *apn, int i) {
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_loadu_si256((const __m256i *)(apn[0] + i)),
                                           _mm256_loadu_si256((const __m256i *)(apn[1] + i))),
                          _mm256_loadu_si256((const __m256i *)(apn[2] + i)));
}

__attribute__((target("avx2"))) static void sBuildCellAVX2(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  const int16_t *apnMin[3], *apnMax[3];
  sCellAxes(ptMatch, dwCell, apnMin, apnMax);
  __m256i vThreshold = sAxisSum(apnMax, 0);
  for (int i = 16; i < 256; i += 16) vThreshold = _mm256_min_epi16(vThreshold, sAxisSum(apnMax, i));
  // Sums are positive: the unsigned least of eight halves is theirs.
  const __m128i v8 = _mm_min_epi16(_mm256_castsi256_si128(vThreshold), _mm256_extracti128_si256(vThreshold, 1));
  vThreshold = _mm256_set1_epi16((int16_t)_mm_cvtsi128_si32(_mm_minpos_epu16(v8)));
  uint64_t aqwKeep[4] = {};
  for (int i = 0; i < 256; i += 32) {
    // Packing interleaves the halves of the two; the permute puts them back in order.
    const __m256i vAbove = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpgt_epi16(sAxisSum(apnMin, i), vThreshold),
                           _mm256_cmpgt_epi16(sAxisSum(apnMin, i + 16), vThreshold)),
        0xD8);
    aqwKeep[i / 64] |= (uint64_t)~(uint32_t)_mm256_movemask_epi8(vAbove) << (i % 64);
  }
  sAddCandidates(ptMatch, dwCell, aqwKeep);
}

// Eight queries side by side. Per lane, with components times 16:
//   d(red, green) = (16 dr, 16 dg), d(blue) = (16 db, 1), and
//   d(blue) + (0, index - 1) = (16 db, index);
// two multiply-adds give 256 (dr^2 + dg^2) and 256 db^2 + index.
__attribute__((target("avx2"))) static void sMatchAVX2(const PALETTEMATCH::CANDIDATE *ptCand, uint32_t nCand,
                                                       const uint32_t *pdwColors, uint32_t nColors,
                                                       uint32_t *pdwKeys) {
  const __m256i vColors = _mm256_loadu_si256((const __m256i *)pdwColors);
  const __m256i vSpreadRG = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                             0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i vSpreadB = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                            2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  const __m256i vRG = _mm256_slli_epi32(_mm256_shuffle_epi8(vColors, vSpreadRG), 4);
  const __m256i vB = _mm256_or_si256(_mm256_slli_epi32(_mm256_shuffle_epi8(vColors, vSpreadB), 4),
                                     _mm256_set1_epi32(1 << 16));
  __m256i vBest = _mm256_set1_epi32(0x7FFFFFFF);
  for (uint32_t c = 0; c < nCand; ++c) {
    const __m256i dRG = _mm256_sub_epi16(vRG, _mm256_set1_epi32(ptCand[c].nRedGreen));
    const __m256i dB = _mm256_sub_epi16(vB, _mm256_set1_epi32(ptCand[c].nBlue));
    const __m256i dBI = _mm256_add_epi16(dB, _mm256_set1_epi32(ptCand[c].nIndex));
    vBest = _mm256_min_epi32(vBest, _mm256_add_epi32(_mm256_madd_epi16(dRG, dRG), _mm256_madd_epi16(dB, dBI)));
  }
  alignas(32) uint32_t adwKeys[PALETTEMATCH::BATCH];
  _mm256_store_si256((__m256i *)adwKeys, vBest);
  std::memcpy(pdwKeys, adwKeys, 4 * nColors);
}

// Eight pixels at a time: their colours and cells side by side; eight of one
// cell, none transparent, are answered at once, the others queued.
__attribute__((target("avx2"))) static void sQueuePixelsAVX2(PALETTEMATCH *ptMatch, const BYTE *pbSrc24,
                                                             uint32_t nPixels, const PALETTEPIXELRULES &tRules) {
  constexpr uint32_t BATCH = PALETTEMATCH::BATCH;
  // Bytes 0 to 15 in the low lane, 12 to 27 in the high: pixels 0 to 3 and 4 to 7.
  const __m256i vLanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  // Per pixel j of a lane: red (byte 3j + 2), green (3j + 1), blue (3j).
  const __m256i vGather = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i vNearBlack = _mm256_set1_epi8((char)tRules.bNearBlack);
  const __m256i vFixColor = _mm256_set1_epi32((int32_t)tRules.dwFixColor);
  const __m256i vFixOn = _mm256_set1_epi32(tRules.bFixBlack ? -1 : 0);
  const __m256i vTransparent = _mm256_set1_epi32((int32_t)tRules.dwTransparent);
  const __m256i vLowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i vF = _mm256_set1_epi32(0xF);
  alignas(32) uint32_t adwColors[BATCH];
  uint32_t i = 0;
  // 32 bytes are read for 24: the last ones go the plain way.
  for (; i + 11 <= nPixels; i += BATCH) {
    __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)(pbSrc24 + 3 * i)), vLanes);
    __m256i vColor = _mm256_shuffle_epi8(v, vGather);
    const __m256i vDark = _mm256_and_si256(
        vFixOn, _mm256_cmpeq_epi32(_mm256_subs_epu8(vColor, vNearBlack), _mm256_setzero_si256()));
    vColor = _mm256_blendv_epi8(vColor, vFixColor, vDark);
    const __m256i vCell = _mm256_or_si256(
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(vColor, 4), vF),
                        _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(vColor, 12), vF), 4)),
        _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(vColor, 20), vF), 8));
    const uint32_t dwCell = (uint32_t)_mm256_cvtsi256_si32(vCell);
    const __m256i vOther = _mm256_or_si256(
        _mm256_cmpeq_epi32(vColor, vTransparent),
        _mm256_xor_si256(_mm256_cmpeq_epi32(vCell, _mm256_set1_epi32((int32_t)dwCell)), _mm256_set1_epi32(-1)));
    _mm256_store_si256((__m256i *)adwColors, vColor);
    if (!_mm256_testz_si256(vOther, vOther)) {
      alignas(32) uint32_t adwCells[BATCH];
      _mm256_store_si256((__m256i *)adwCells, vCell);
      for (uint32_t j = 0; j < BATCH; ++j) {
        if (adwColors[j] == tRules.dwTransparent)
          ptMatch->pbOut[i + j] = 0;
        else
          PaletteMatchQueueInCell(ptMatch, adwCells[j], adwColors[j], i + j);
      }
    } else {
      sEnsureCell(ptMatch, dwCell);
      const uint32_t nCand = ptMatch->awCellCount[dwCell];
      alignas(32) uint32_t adwKeys[BATCH] = {};
      if (nCand) sMatchAVX2(ptMatch->tPool.data() + ptMatch->adwCellStart[dwCell], nCand, adwColors, BATCH, adwKeys);
      const __m256i vBytes = _mm256_shuffle_epi8(_mm256_load_si256((const __m256i *)adwKeys), vLowBytes);
      const uint64_t qw = (uint64_t)(uint32_t)_mm256_cvtsi256_si32(vBytes) |
                          (uint64_t)(uint32_t)_mm256_extract_epi32(vBytes, 4) << 32;
      std::memcpy(ptMatch->pbOut + i, &qw, 8);
    }
  }
  for (; i < nPixels; ++i) sQueuePixel(ptMatch, pbSrc24 + 3 * i, i, tRules);
}

static bool sHaveAVX2() {
  return __builtin_cpu_supports("avx2");
}
#else
static bool sHaveAVX2() {
  return false;
}
#endif

// ---- dispatch ----------------------------------------------------------------

struct PALETTEKERNELS {
  PALETTEMATCH::MATCHFUNC pfnMatch;
  PALETTEMATCH::BUILDFUNC pfnBuild;
  PALETTEMATCH::PIXELSFUNC pfnPixels;
};

static const PALETTEKERNELS sgatKernels[PALETTEMATCH_NUMLEVELS] = {
    /* PALETTEMATCH_SCALAR */ {sMatchScalar, sBuildCellScalar, sQueuePixelsScalar},
#ifdef __x86_64__
    /* PALETTEMATCH_AVX2 */ {sMatchAVX2, sBuildCellAVX2, sQueuePixelsAVX2},
#else
    /* PALETTEMATCH_AVX2 */ {sMatchScalar, sBuildCellScalar, sQueuePixelsScalar},
#endif
};

static int32_t sgnForcedLevel = PALETTEMATCH_NUMLEVELS;  // none forced

int32_t PaletteMatchLevel() {
  static const int32_t snWidest = sHaveAVX2() ? PALETTEMATCH_AVX2 : PALETTEMATCH_SCALAR;
  return std::min(snWidest, sgnForcedLevel);
}

void PaletteMatchForceLevel(int32_t nLevel) {
  KOASSERT(nLevel >= 0 && nLevel <= PALETTEMATCH_NUMLEVELS);
  sgnForcedLevel = nLevel;
}

// ---- the search ------------------------------------------------------------

void PaletteMatchInit(PALETTEMATCH *ptMatch, const BYTE *pbRed, const BYTE *pbGreen, const BYTE *pbBlue,
                      const BYTE *pbIndex, int32_t nEntries) {
  KOASSERT(nEntries >= 0 && nEntries <= 256);
  const PALETTEKERNELS &t = sgatKernels[PaletteMatchLevel()];
  ptMatch->pfnMatch = t.pfnMatch;
  ptMatch->pfnBuild = t.pfnBuild;
  ptMatch->pfnPixels = t.pfnPixels;
  for (int32_t i = 0; i < nEntries; ++i) {
    ptMatch->abRed[i] = pbRed[i];
    ptMatch->abGreen[i] = pbGreen[i];
    ptMatch->abBlue[i] = pbBlue[i];
    ptMatch->abIndex[i] = pbIndex[i];
  }
  const BYTE *apbAxis[3] = {ptMatch->abRed, ptMatch->abGreen, ptMatch->abBlue};
  for (int nAxis = 0; nAxis < 3; ++nAxis)
    for (int nSlab = 0; nSlab < PALETTEMATCH::CELLSPERAXIS; ++nSlab) {
      int16_t *pnMin = ptMatch->anAxisMin[nAxis][nSlab], *pnMax = ptMatch->anAxisMax[nAxis][nSlab];
      for (int32_t i = 0; i < nEntries; ++i)
        sAxisRange(apbAxis[nAxis][i], nSlab << PALETTEMATCH::CELLSHIFT, pnMin + i, pnMax + i);
      std::fill(pnMin + nEntries, pnMin + 256, AXIS_NEVERMIN);
      std::fill(pnMax + nEntries, pnMax + 256, AXIS_NEVERMAX);
    }
  std::fill(std::begin(ptMatch->adwCellStart), std::end(ptMatch->adwCellStart), PALETTEMATCH::CELL_UNBUILT);
  std::fill(std::begin(ptMatch->awWaiting), std::end(ptMatch->awWaiting), (uint16_t)0);
  ptMatch->tPool.clear();
  ptMatch->tPool.reserve(32 * PALETTEMATCH::NUMCELLS);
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
  sEnsureCell(ptMatch, dwCell);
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

void PaletteMatchQueuePixels(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, uint32_t nPixels,
                             const PALETTEPIXELRULES &tRules) {
  ptMatch->pfnPixels(ptMatch, pbSrc24, nPixels, tRules);
}

void PaletteMatchFlush(PALETTEMATCH *ptMatch) {
  for (uint32_t dwCell = 0; dwCell < PALETTEMATCH::NUMCELLS; ++dwCell)
    if (ptMatch->awWaiting[dwCell]) PaletteMatchRun(ptMatch, dwCell);
}

BYTE PaletteMatchFind(PALETTEMATCH *ptMatch, uint32_t dwColor) {
  const uint32_t dwCell = PaletteMatchCell(dwColor);
  sEnsureCell(ptMatch, dwCell);
  const uint32_t nCand = ptMatch->awCellCount[dwCell];
  if (nCand == 0) return 0;
  uint32_t dwKey;
  sMatchScalar(ptMatch->tPool.data() + ptMatch->adwCellStart[dwCell], nCand, &dwColor, 1, &dwKey);
  return (BYTE)dwKey;
}
