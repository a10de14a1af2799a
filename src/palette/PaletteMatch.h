// Closest-colour search of the palette subsystem: the plain search every table
// is defined by, and a fast search that gives the same index for every query.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/KoInternal.h"

// The reference: the first of the nEntries entries with the smallest squared
// distance, distances compared as unsigned 32-bit values; 0 when nEntries is 0.
BYTE PaletteClosestNaive(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                         int32_t nBlue);

// Fast exact search over a set of candidate entries, for queries whose three
// components lie in 0 to 255. Colour space is cut into cells of 16 x 16 x 16;
// each cell keeps, built on first use, the entries that can be nearest to some
// point of the cell, sorted by their least distance to the cell, so a query
// stops once that least distance exceeds the best found. Ties are settled by
// palette index, so the answer is always the one of the plain search.
struct PALETTEMATCH {
  static constexpr int CELLSHIFT = 4;
  static constexpr int CELLSPERAXIS = 256 >> CELLSHIFT;
  static constexpr int NUMCELLS = CELLSPERAXIS * CELLSPERAXIS * CELLSPERAXIS;
  static constexpr uint32_t CELL_UNBUILT = 0xFFFFFFFFu;

  struct CANDIDATE {
    uint32_t dwMinDist;  // least squared distance from the entry to the cell
    BYTE bRed, bGreen, bBlue;
    BYTE bIndex;         // palette index answered
  };

  int32_t nEntries = 0;
  BYTE abRed[256] = {}, abGreen[256] = {}, abBlue[256] = {}, abIndex[256] = {};
  uint32_t adwCellStart[NUMCELLS];  // first candidate in tPool, or CELL_UNBUILT
  uint16_t awCellCount[NUMCELLS];
  std::vector<CANDIDATE> tPool;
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
  const PALETTEMATCH::CANDIDATE *pt = ptMatch->tPool.data() + ptMatch->adwCellStart[dwCell];
  const PALETTEMATCH::CANDIDATE *ptEnd = pt + ptMatch->awCellCount[dwCell];
  uint32_t dwBest = 0xFFFFFFFFu;
  uint32_t dwBestIndex = 0;
  for (; pt < ptEnd && pt->dwMinDist <= dwBest; ++pt) {
    const int32_t nR = (int32_t)pt->bRed - (int32_t)dwRed;
    const int32_t nG = (int32_t)pt->bGreen - (int32_t)dwGreen;
    const int32_t nB = (int32_t)pt->bBlue - (int32_t)dwBlue;
    const uint32_t dwDist = (uint32_t)(nR * nR + nG * nG + nB * nB);
    if (dwDist < dwBest || (dwDist == dwBest && pt->bIndex < dwBestIndex)) {
      dwBest = dwDist;
      dwBestIndex = pt->bIndex;
    }
  }
  return (BYTE)dwBestIndex;
}

// Whole-record builds for the benchmarks and tests: the same tables as
// CreateKoPalette, made with PaletteClosestNaive (pPalette's entries are set).
void PaletteBuildTablesNaive(KoPalette *pPalette);

// The conversion quantizer answered by the plain per-entry search of its rules,
// with the module state as it stands (reference of Palette24BitTo8BitPixel).
BYTE PaletteQuantizeNaive(BYTE bBlue, BYTE bGreen, BYTE bRed);
