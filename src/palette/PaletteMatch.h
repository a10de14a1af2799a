// Closest-colour search of the palette subsystem: the plain search every table
// is defined by, and a fast search that gives the same index for every query.
#pragma once

#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "frame/KoInternal.h"

// The reference: the first of the nEntries entries with the smallest squared
// distance, distances compared as unsigned 32-bit values; 0 when nEntries is 0.
BYTE PaletteClosestNaive(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                         int32_t nBlue);

// Fast exact search over a set of eligible entries, for queries whose three
// components lie in 0 to 255. Colour space is cut into cells of 16 x 16 x 16;
// each cell keeps, built on first use, the entries that can be nearest to some
// point of the cell (an entry further from the whole cell than some other
// entry's furthest point of it never is). A query measures only those, four at
// a time, and keeps the least of (distance << 8 | palette index), which is the
// least distance with ties to the lowest index: the plain search's answer.
struct PALETTEMATCH {
  static constexpr int CELLSHIFT = 4;
  static constexpr int CELLSPERAXIS = 256 >> CELLSHIFT;
  static constexpr int NUMCELLS = CELLSPERAXIS * CELLSPERAXIS * CELLSPERAXIS;
  static constexpr uint32_t CELL_UNBUILT = 0xFFFFFFFFu;

  // Four candidates of a cell, laid out for 16-bit multiply-adds: red and green
  // interleaved, blue beside a zero. A cell's last group is filled up with
  // copies of one of its candidates, which changes no least key.
  struct GROUP {
    int16_t anRedGreen[8];
    int16_t anBlue[8];
    int32_t anIndex[4];
  };

  int32_t nEntries = 0;
  BYTE abRed[256] = {}, abGreen[256] = {}, abBlue[256] = {}, abIndex[256] = {};
  // Least and greatest squared distance along each axis (red, green, blue) from
  // each entry to each slab of cells.
  uint32_t adwAxisMin[3][CELLSPERAXIS][256];
  uint32_t adwAxisMax[3][CELLSPERAXIS][256];
  uint32_t adwCellStart[NUMCELLS];  // first group in tPool, or CELL_UNBUILT
  uint16_t awCellGroups[NUMCELLS];  // 0 when no entry is eligible
  std::vector<GROUP> tPool;
};

// Entries eligible for the search, ascending palette index.
void PaletteMatchInit(PALETTEMATCH *ptMatch, const BYTE *pbRed, const BYTE *pbGreen, const BYTE *pbBlue,
                      const BYTE *pbIndex, int32_t nEntries);
// All 256 entries of a colour entry table.
void PaletteMatchInitEntries(PALETTEMATCH *ptMatch, const KOPALENTRY *ptEntries);

// Builds the candidates of a cell (slow path of PaletteMatchFind).
void PaletteMatchBuildCell(PALETTEMATCH *ptMatch, uint32_t dwCell);

// The index the plain search gives over the eligible entries (0 when there are
// none); every component must lie in 0 to 255.
static inline BYTE PaletteMatchFind(PALETTEMATCH *ptMatch, uint32_t dwRed, uint32_t dwGreen, uint32_t dwBlue) {
  const uint32_t dwCell = ((dwRed >> PALETTEMATCH::CELLSHIFT) * PALETTEMATCH::CELLSPERAXIS +
                           (dwGreen >> PALETTEMATCH::CELLSHIFT)) * PALETTEMATCH::CELLSPERAXIS +
                          (dwBlue >> PALETTEMATCH::CELLSHIFT);
  if (ptMatch->adwCellStart[dwCell] == PALETTEMATCH::CELL_UNBUILT) PaletteMatchBuildCell(ptMatch, dwCell);
  const PALETTEMATCH::GROUP *pt = ptMatch->tPool.data() + ptMatch->adwCellStart[dwCell];
  const PALETTEMATCH::GROUP *ptEnd = pt + ptMatch->awCellGroups[dwCell];
  if (pt == ptEnd) return 0;
#ifdef __SSE2__
  // Keys stay below 2^26, so signed comparisons order them.
  const __m128i qRedGreen = _mm_set1_epi32((int32_t)((dwGreen << 16) | dwRed));
  const __m128i qBlue = _mm_set1_epi32((int32_t)dwBlue);
  __m128i vBest = _mm_set1_epi32(0x7FFFFFFF);
  for (; pt < ptEnd; ++pt) {
    const __m128i vRG = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)pt->anRedGreen), qRedGreen);
    const __m128i vB = _mm_sub_epi16(_mm_loadu_si128((const __m128i *)pt->anBlue), qBlue);
    const __m128i vDist = _mm_add_epi32(_mm_madd_epi16(vRG, vRG), _mm_madd_epi16(vB, vB));
    const __m128i vKey = _mm_or_si128(_mm_slli_epi32(vDist, 8), _mm_loadu_si128((const __m128i *)pt->anIndex));
    const __m128i vLess = _mm_cmplt_epi32(vKey, vBest);
    vBest = _mm_or_si128(_mm_and_si128(vLess, vKey), _mm_andnot_si128(vLess, vBest));
  }
  for (int nShuffle = 0; nShuffle < 2; ++nShuffle) {
    const __m128i vOther = nShuffle == 0 ? _mm_shuffle_epi32(vBest, 0x4E) : _mm_shuffle_epi32(vBest, 0xB1);
    const __m128i vLess = _mm_cmplt_epi32(vOther, vBest);
    vBest = _mm_or_si128(_mm_and_si128(vLess, vOther), _mm_andnot_si128(vLess, vBest));
  }
  return (BYTE)_mm_cvtsi128_si32(vBest);
#else
  uint32_t dwBestKey = 0xFFFFFFFFu;
  for (; pt < ptEnd; ++pt) {
    for (int i = 0; i < 4; ++i) {
      const int32_t nR = pt->anRedGreen[2 * i] - (int32_t)dwRed;
      const int32_t nG = pt->anRedGreen[2 * i + 1] - (int32_t)dwGreen;
      const int32_t nB = pt->anBlue[2 * i] - (int32_t)dwBlue;
      const uint32_t dwKey = ((uint32_t)(nR * nR + nG * nG + nB * nB) << 8) | (uint32_t)pt->anIndex[i];
      dwBestKey = dwKey < dwBestKey ? dwKey : dwBestKey;
    }
  }
  return (BYTE)dwBestKey;
#endif
}

// Whole-record builds for the benchmarks and tests: the same tables as
// CreateKoPalette, made with PaletteClosestNaive (pPalette's entries are set).
void PaletteBuildTablesNaive(KoPalette *pPalette);

// The conversion quantizer answered by the plain per-entry search of its rules,
// with the module state as it stands (reference of Palette24BitTo8BitPixel).
BYTE PaletteQuantizeNaive(BYTE bBlue, BYTE bGreen, BYTE bRed);
