// Closest-colour search: the plain search and the cell-list search with its
// kernels, one set per vector width behind a table chosen once.
#include "palette/PaletteMatch.h"

#include <algorithm>
#include <cstring>

#ifdef __x86_64__
// GCC takes the undefined value that its AVX-512 intrinsics start vectors
// from for an uninitialised read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#include "frame/Cpu.h"

// Axis distances for the slots past the entries: no sum of three real ones
// (at most 3 x 65025 / 8, rounded up) reaches them, and such a slot is never
// kept, even when no entry is eligible.
static constexpr int16_t AXIS_NEVERMAX = 10000;
static constexpr int16_t AXIS_NEVERMIN = AXIS_NEVERMAX + 1;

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

static inline void sCellAxes(const PALETTEMATCH *ptMatch, uint32_t dwCell, const int16_t *apnMin[3],
                             const int16_t *apnMax[3]) {
  const uint32_t anSlab[3] = {dwCell & 0xF, dwCell >> 4 & 0xF, dwCell >> 8};
  for (int nAxis = 0; nAxis < 3; ++nAxis) {
    apnMin[nAxis] = ptMatch->anAxisMin[nAxis][anSlab[nAxis]];
    apnMax[nAxis] = ptMatch->anAxisMax[nAxis][anSlab[nAxis]];
  }
}

static inline void sEnsureSet(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  if (ptMatch->adwKeepStamp[dwCell] != ptMatch->dwGeneration) ptMatch->pfnBuild(ptMatch, dwCell);
}

static inline void sEnsureList(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  if (ptMatch->adwListStamp[dwCell] != ptMatch->dwGeneration) {
    sEnsureSet(ptMatch, dwCell);
    sAddCandidates(ptMatch, dwCell);
  }
}

static inline uint32_t sPixelColor(const BYTE *pb, const PALETTEPIXELRULES &tRules) {
  if (tRules.bFixBlack && pb[0] <= tRules.bNearBlack && pb[1] <= tRules.bNearBlack && pb[2] <= tRules.bNearBlack)
    return tRules.dwFixColor;
  return PaletteMatchColor(pb[2], pb[1], pb[0]);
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
  uint64_t *pqwKeep = ptMatch->aqwKeep[dwCell];
  for (int i = 0; i < 256; i += 64) {
    uint64_t qw = 0;
    for (int j = 0; j < 64; j += 32) {
      // Packing interleaves the halves of the two; the permute puts them back in order.
      const __m256i vAbove = _mm256_permute4x64_epi64(
          _mm256_packs_epi16(_mm256_cmpgt_epi16(sAxisSum(apnMin, i + j), vThreshold),
                             _mm256_cmpgt_epi16(sAxisSum(apnMin, i + j + 16), vThreshold)),
          0xD8);
      qw |= (uint64_t)~(uint32_t)_mm256_movemask_epi8(vAbove) << j;
    }
    pqwKeep[i / 64] = qw;
  }
  ptMatch->adwKeepStamp[dwCell] = ptMatch->dwGeneration;
}

// Eight queries side by side. Per lane, with components times 16:
//   d(red, green) = (16 dr, 16 dg), d(blue) = (16 db, 1), and
//   d(blue) + (0, index - 1) = (16 db, index);
// two multiply-adds give 256 (dr^2 + dg^2) and 256 db^2 + index.
__attribute__((target("avx2"), always_inline)) static inline __m256i sStepAVX2(
    __m256i vBest, __m256i vRG, __m256i vB, const PALETTEMATCH::CANDIDATE &t) {
  const __m256i dRG = _mm256_sub_epi16(vRG, _mm256_set1_epi32(t.nRedGreen));
  const __m256i dB = _mm256_sub_epi16(vB, _mm256_set1_epi32(t.nBlue));
  const __m256i dBI = _mm256_add_epi16(dB, _mm256_set1_epi32(t.nIndex));
  return _mm256_min_epi32(vBest, _mm256_add_epi32(_mm256_madd_epi16(dRG, dRG), _mm256_madd_epi16(dB, dBI)));
}

// Packed colours of eight lanes as the kernels' (16 red, 16 green) and (16 blue, 1).
__attribute__((target("avx2"), always_inline)) static inline void sQueryAVX2(__m256i vColors, __m256i *pvRG,
                                                                            __m256i *pvB) {
  const __m256i vSpreadRG = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,  //
                                             0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i vSpreadB = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,  //
                                            2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  *pvRG = _mm256_slli_epi32(_mm256_shuffle_epi8(vColors, vSpreadRG), 4);
  *pvB = _mm256_or_si256(_mm256_slli_epi32(_mm256_shuffle_epi8(vColors, vSpreadB), 4), _mm256_set1_epi32(1 << 16));
}

__attribute__((target("avx2"))) static void sMatchAVX2(const PALETTEMATCH::CANDIDATE *ptCand, uint32_t nCand,
                                                       const uint32_t *pdwColors, uint32_t nColors,
                                                       uint32_t *pdwKeys) {
  __m256i vRG, vB;
  sQueryAVX2(_mm256_loadu_si256((const __m256i *)pdwColors), &vRG, &vB);
  __m256i vBest = _mm256_set1_epi32(0x7FFFFFFF);
  for (uint32_t c = 0; c < nCand; ++c) vBest = sStepAVX2(vBest, vRG, vB, ptCand[c]);
  alignas(32) uint32_t adwKeys[PALETTEMATCH::BATCH];
  _mm256_store_si256((__m256i *)adwKeys, vBest);
  std::memcpy(pdwKeys, adwKeys, 4 * nColors);
}

// Cells of packed colours, eight lanes.
__attribute__((target("avx2"), always_inline)) static inline __m256i sCellsAVX2(__m256i vColor) {
  const __m256i vF = _mm256_set1_epi32(0xF);
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(vColor, 4), vF),
                                         _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(vColor, 12), vF), 4)),
                         _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(vColor, 20), vF), 8));
}

// The union of the sets of the first nLanes cells, built where needed. Every
// lane is looked at, even where its cell is its neighbour's: a loop of fixed
// length costs less than the branches that would skip it.
__attribute__((target("avx2"), always_inline)) static inline __m256i sUnionAVX2(PALETTEMATCH *ptMatch,
                                                                               const uint32_t *pdwCells,
                                                                               uint32_t nLanes) {
  __m256i vSet = _mm256_setzero_si256();
  for (uint32_t j = 0; j < nLanes; ++j) {
    const uint32_t dwCell = pdwCells[j];
    sEnsureSet(ptMatch, dwCell);
    vSet = _mm256_or_si256(vSet, _mm256_load_si256((const __m256i *)ptMatch->aqwKeep[dwCell]));
  }
  return vSet;
}

// Colours of eight pixels (32 bytes readable at pb) after the fix-black rule.
__attribute__((target("avx2"), always_inline)) static inline __m256i sColorsAVX2(const BYTE *pb,
                                                                                const PALETTEPIXELRULES &tRules) {
  // Bytes 0 to 15 in the low lane, 12 to 27 in the high: pixels 0 to 3 and 4 to 7.
  const __m256i vLanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  // Per pixel j of a lane: red (byte 3j + 2), green (3j + 1), blue (3j).
  const __m256i vGather = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1,  //
                                           2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i vColor = _mm256_shuffle_epi8(
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256((const __m256i *)pb), vLanes), vGather);
  const __m256i vDark = _mm256_and_si256(
      _mm256_set1_epi32(tRules.bFixBlack ? -1 : 0),
      _mm256_cmpeq_epi32(_mm256_subs_epu8(vColor, _mm256_set1_epi8((char)tRules.bNearBlack)), _mm256_setzero_si256()));
  return _mm256_blendv_epi8(vColor, _mm256_set1_epi32((int32_t)tRules.dwFixColor), vDark);
}

// 8 x HALVES neighbouring pixels (24 HALVES + 8 bytes readable at pb) over the
// union of their cells' sets; the answers of the first nLanes go to pbOut.
// The halves share one walk over the union, and its branches.
template <int HALVES>
__attribute__((target("avx2"), always_inline)) static inline void sGroupAVX2(PALETTEMATCH *ptMatch, const BYTE *pb,
                                                                            uint32_t nLanes,
                                                                            const PALETTEPIXELRULES &tRules,
                                                                            BYTE *pbOut) {
  const __m256i vLowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  __m256i avColor[HALVES], avRG[HALVES], avB[HALVES], avBest[HALVES];
  alignas(32) uint32_t adwCells[8 * HALVES];
  for (int h = 0; h < HALVES; ++h) {
    avColor[h] = sColorsAVX2(pb + 24 * h, tRules);
    _mm256_store_si256((__m256i *)(adwCells + 8 * h), sCellsAVX2(avColor[h]));
    sQueryAVX2(avColor[h], &avRG[h], &avB[h]);
    avBest[h] = _mm256_set1_epi32(0x7FFFFFFF);
  }
  alignas(32) uint64_t aqwSet[4];
  _mm256_store_si256((__m256i *)aqwSet, sUnionAVX2(ptMatch, adwCells, nLanes));
  for (int nWord = 0; nWord < 4; ++nWord)  // every entry of the union
    for (uint64_t qw = aqwSet[nWord]; qw; qw &= qw - 1) {
      const PALETTEMATCH::CANDIDATE &t = ptMatch->atEntry[64 * nWord + __builtin_ctzll(qw)];
      for (int h = 0; h < HALVES; ++h) avBest[h] = sStepAVX2(avBest[h], avRG[h], avB[h], t);
    }
  alignas(8) BYTE abOut[8 * HALVES];
  for (int h = 0; h < HALVES; ++h) {
    const __m256i vBest = _mm256_andnot_si256(
        _mm256_cmpeq_epi32(avColor[h], _mm256_set1_epi32((int32_t)tRules.dwTransparent)), avBest[h]);
    const __m256i vBytes = _mm256_shuffle_epi8(vBest, vLowBytes);
    const uint64_t qw = (uint64_t)(uint32_t)_mm256_cvtsi256_si32(vBytes) |
                        (uint64_t)(uint32_t)_mm256_extract_epi32(vBytes, 4) << 32;
    std::memcpy(abOut + 8 * h, &qw, 8);
  }
  std::memcpy(pbOut, abOut, nLanes == 8 * HALVES ? 8 * HALVES : nLanes);
}

__attribute__((target("avx2"))) static void sConvertAVX2(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, BYTE *pbDst8,
                                                         uint32_t nPixels, const PALETTEPIXELRULES &tRules) {
  constexpr uint32_t HALVES = 4, LANES = 8 * HALVES;
  uint32_t i = 0;
  // 8 bytes more are read than the pixels': the last pixels go through a copy.
  for (; i + LANES + 3 <= nPixels; i += LANES) sGroupAVX2<HALVES>(ptMatch, pbSrc24 + 3 * i, LANES, tRules, pbDst8 + i);
  while (i < nPixels) {
    const uint32_t n = std::min(nPixels - i, LANES);
    BYTE ab[3 * LANES + 8] = {};
    std::memcpy(ab, pbSrc24 + 3 * i, 3 * n);
    sGroupAVX2<HALVES>(ptMatch, ab, n, tRules, pbDst8 + i);
    i += n;
  }
}

// ---- AVX-512 kernels ---------------------------------------------------------

#define PALETTEMATCH_TARGET512 target("avx512f,avx512bw,avx512vbmi2,avx2,popcnt,bmi")

__attribute__((PALETTEMATCH_TARGET512, always_inline)) static inline __m512i sStep512(
    __m512i vBest, __m512i vRG, __m512i vB, const PALETTEMATCH::CANDIDATE &t) {
  const __m512i dRG = _mm512_sub_epi16(vRG, _mm512_set1_epi32(t.nRedGreen));
  const __m512i dB = _mm512_sub_epi16(vB, _mm512_set1_epi32(t.nBlue));
  const __m512i dBI = _mm512_add_epi16(dB, _mm512_set1_epi32(t.nIndex));
  return _mm512_min_epi32(vBest, _mm512_add_epi32(_mm512_madd_epi16(dRG, dRG), _mm512_madd_epi16(dB, dBI)));
}

// Colours of the first nLanes of sixteen pixels at pb, after the fix-black
// rule; nothing is read past their bytes.
__attribute__((PALETTEMATCH_TARGET512, always_inline)) static inline __m512i sColors512(
    const BYTE *pb, uint32_t nLanes, const PALETTEPIXELRULES &tRules) {
  // 128-bit lane k holds bytes 12 k to 12 k + 15: pixels 4 k to 4 k + 3.
  const __m512i vLanes = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
  const __m512i vGather = _mm512_broadcast_i32x4(_mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1));
  const __mmask64 kBytes = nLanes >= 16 ? ~(__mmask64)0 >> 16 : ((__mmask64)1 << (3 * nLanes)) - 1;
  const __m512i vColor =
      _mm512_shuffle_epi8(_mm512_permutexvar_epi32(vLanes, _mm512_maskz_loadu_epi8(kBytes, pb)), vGather);
  const __mmask16 kDark =
      tRules.bFixBlack ? _mm512_cmpeq_epi32_mask(_mm512_subs_epu8(vColor, _mm512_set1_epi8((char)tRules.bNearBlack)),
                                                 _mm512_setzero_si512())
                       : 0;
  return _mm512_mask_mov_epi32(vColor, kDark, _mm512_set1_epi32((int32_t)tRules.dwFixColor));
}

// 16 x HALVES neighbouring pixels (3 nLanes bytes at pb, nothing read past
// them) over the union of their cells' sets, as sGroupAVX2; the answers of the
// first nLanes go to pbOut.
template <int HALVES>
__attribute__((PALETTEMATCH_TARGET512, always_inline)) static inline void sGroup512(PALETTEMATCH *ptMatch,
                                                                                   const BYTE *pb, uint32_t nLanes,
                                                                                   const PALETTEPIXELRULES &tRules,
                                                                                   BYTE *pbOut) {
  const __m512i vSpreadRG = _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1));
  const __m512i vSpreadB = _mm512_broadcast_i32x4(_mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1));
  const __m512i vF = _mm512_set1_epi32(0xF);
  __m512i avColor[HALVES], avRG[HALVES], avB[HALVES], avBest[HALVES];
  alignas(64) uint32_t adwCells[16 * HALVES];
  for (int h = 0; h < HALVES; ++h) {
    const uint32_t nHalf = nLanes > 16u * h ? std::min(nLanes - 16 * h, 16u) : 0;
    const __m512i vColor = avColor[h] = sColors512(pb + 48 * h, nHalf, tRules);
    _mm512_store_si512(adwCells + 16 * h,
                       _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(vColor, 4), vF),
                                                       _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(vColor, 12), vF), 4)),
                                       _mm512_slli_epi32(_mm512_and_si512(_mm512_srli_epi32(vColor, 20), vF), 8)));
    avRG[h] = _mm512_slli_epi32(_mm512_shuffle_epi8(vColor, vSpreadRG), 4);
    avB[h] = _mm512_or_si512(_mm512_slli_epi32(_mm512_shuffle_epi8(vColor, vSpreadB), 4), _mm512_set1_epi32(1 << 16));
    avBest[h] = _mm512_set1_epi32(0x7FFFFFFF);
  }
  alignas(64) uint64_t aqwSet[4];
  _mm256_store_si256((__m256i *)aqwSet, sUnionAVX2(ptMatch, adwCells, nLanes));
  // The union's slots as a list, so that one loop measures them.
  alignas(64) BYTE abList[256 + 64];
  uint32_t nList = 0;
  __m512i vSlots = _mm512_setr_epi64(0x0706050403020100, 0x0F0E0D0C0B0A0908, 0x1716151413121110, 0x1F1E1D1C1B1A1918,
                                     0x2726252423222120, 0x2F2E2D2C2B2A2928, 0x3736353433323130, 0x3F3E3D3C3B3A3938);
  for (int nWord = 0; nWord < 4; ++nWord) {
    _mm512_storeu_si512(abList + nList, _mm512_maskz_compress_epi8(aqwSet[nWord], vSlots));
    nList += (uint32_t)_mm_popcnt_u64(aqwSet[nWord]);
    vSlots = _mm512_add_epi8(vSlots, _mm512_set1_epi8(64));
  }
  for (uint32_t k = 0; k < nList; ++k) {
    const PALETTEMATCH::CANDIDATE &t = ptMatch->atEntry[abList[k]];
    for (int h = 0; h < HALVES; ++h) avBest[h] = sStep512(avBest[h], avRG[h], avB[h], t);
  }
  for (int h = 0; h < HALVES; ++h) {
    const uint32_t nHalf = nLanes > 16u * h ? std::min(nLanes - 16 * h, 16u) : 0;
    const __mmask16 kTransparent =
        _mm512_cmpeq_epi32_mask(avColor[h], _mm512_set1_epi32((int32_t)tRules.dwTransparent));
    const __m128i vBytes = _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32((__mmask16)~kTransparent, avBest[h]));
    if (nHalf == 16)
      _mm_storeu_si128((__m128i *)(pbOut + 16 * h), vBytes);
    else
      _mm512_mask_storeu_epi8(pbOut + 16 * h, ((__mmask64)1 << nHalf) - 1, _mm512_castsi128_si512(vBytes));
  }
}

__attribute__((PALETTEMATCH_TARGET512)) static void sConvert512(PALETTEMATCH *ptMatch, const BYTE *pbSrc24,
                                                                BYTE *pbDst8, uint32_t nPixels,
                                                                const PALETTEPIXELRULES &tRules) {
  constexpr uint32_t HALVES = 2, LANES = 16 * HALVES;
  uint32_t i = 0;
  for (; i + LANES <= nPixels; i += LANES) sGroup512<HALVES>(ptMatch, pbSrc24 + 3 * i, LANES, tRules, pbDst8 + i);
  if (i < nPixels) sGroup512<HALVES>(ptMatch, pbSrc24 + 3 * i, nPixels - i, tRules, pbDst8 + i);
}
#endif

// ---- dispatch ----------------------------------------------------------------


struct PALETTEKERNELS {
  PALETTEMATCH::MATCHFUNC pfnMatch;
  PALETTEMATCH::BUILDFUNC pfnBuild;
  PALETTEMATCH::CONVERTFUNC pfnConvert;
};

// The queued queries come eight at a time, AVX2's width, at the widest level too.
static const PALETTEKERNELS sgatKernels[PALETTEMATCH_NUMLEVELS] = {
    /* PALETTEMATCH_SCALAR */ {sMatchScalar, sBuildCellScalar, sConvertScalar},
#ifdef __x86_64__
    /* PALETTEMATCH_AVX2 */ {sMatchAVX2, sBuildCellAVX2, sConvertAVX2},
    /* PALETTEMATCH_AVX512 */ {sMatchAVX2, sBuildCellAVX2, sConvert512},
#else
    /* PALETTEMATCH_AVX2 */ {sMatchScalar, sBuildCellScalar, sConvertScalar},
    /* PALETTEMATCH_AVX512 */ {sMatchScalar, sBuildCellScalar, sConvertScalar},
#endif
};

static int32_t sgnForcedLevel = PALETTEMATCH_NUMLEVELS;  // none forced

int32_t PaletteMatchLevel() {
  static const int32_t snWidest =
      KoCpuHasAvx512Vbmi2() ? PALETTEMATCH_AVX512 : KoCpuHasAvx2() ? PALETTEMATCH_AVX2 : PALETTEMATCH_SCALAR;
  return std::min(snWidest, sgnForcedLevel);
}

void PaletteMatchForceLevel(int32_t nLevel) {
  KOASSERT(nLevel >= 0 && nLevel <= PALETTEMATCH_NUMLEVELS);
  sgnForcedLevel = nLevel;
}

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
  const PALETTEKERNELS &t = sgatKernels[PaletteMatchLevel()];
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
