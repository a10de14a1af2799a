// The closest-colour search's AVX-512 conversion (over the AVX2 kernels): this
// source alone is built with the AVX-512 F, BW and VBMI2 flags.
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

#include <algorithm>
#include <cstring>

#include "palette/PaletteMatchKernels.h"

#include "palette/PaletteMatchAvx2.inc"

[[gnu::always_inline]] static inline __m512i sStep512(
    __m512i vBest, __m512i vRG, __m512i vB, const PALETTEMATCH::CANDIDATE &t) {
  const __m512i dRG = _mm512_sub_epi16(vRG, _mm512_set1_epi32(t.nRedGreen));
  const __m512i dB = _mm512_sub_epi16(vB, _mm512_set1_epi32(t.nBlue));
  const __m512i dBI = _mm512_add_epi16(dB, _mm512_set1_epi32(t.nIndex));
  return _mm512_min_epi32(vBest, _mm512_add_epi32(_mm512_madd_epi16(dRG, dRG), _mm512_madd_epi16(dB, dBI)));
}

// Colours of the first nLanes of sixteen pixels at pb, after the fix-black
// rule; nothing is read past their bytes.
[[gnu::always_inline]] static inline __m512i sColors512(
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
[[gnu::always_inline]] static inline void sGroup512(PALETTEMATCH *ptMatch,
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

static void sConvert512(PALETTEMATCH *ptMatch, const BYTE *pbSrc24,
                                                                BYTE *pbDst8, uint32_t nPixels,
                                                                const PALETTEPIXELRULES &tRules) {
  constexpr uint32_t HALVES = 2, LANES = 16 * HALVES;
  uint32_t i = 0;
  for (; i + LANES <= nPixels; i += LANES) sGroup512<HALVES>(ptMatch, pbSrc24 + 3 * i, LANES, tRules, pbDst8 + i);
  if (i < nPixels) sGroup512<HALVES>(ptMatch, pbSrc24 + 3 * i, nPixels - i, tRules, pbDst8 + i);
}

const PALETTEKERNELS gtPaletteKernelsAvx512 = {sMatchAVX2, sBuildCellAVX2, sConvert512};
