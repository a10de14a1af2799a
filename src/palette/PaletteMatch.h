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

// Fast exact search over a set of eligible entries, for queries whose three
// components lie in 0 to 255, packed as red | green << 8 | blue << 16.
//
// Colour space is cut into cells of 16 x 16 x 16; each cell keeps, built on
// first use, the set of entries that can be nearest to some point of the cell
// (an entry further from the whole cell than some other entry's furthest point
// of it never is). A query measures entries of such a set, or of a union of
// such sets, and keeps the least key
//   256 x squared distance + palette index,
// which is the least distance with ties to the lowest index: the plain
// search's answer, whatever order or superset of its cell's entries is
// measured.
//
// Images (PaletteMatchConvert) go a run of neighbours at a time: a run of 32
// pixels is measured side by side over the union of its cells' sets, which
// neighbours in a picture mostly share. Scattered queries (the record
// tables) are queued on their cell instead, and a cell with eight waiting is
// answered at once over its list of entries (PaletteMatchQueue);
// PaletteMatchFlush answers the rest. The vector width is chosen once, at run
// time.
struct PALETTEPIXELRULES;
struct PALETTEMATCH {
  static constexpr int CELLSHIFT = 4;
  static constexpr int CELLSPERAXIS = 256 >> CELLSHIFT;
  static constexpr int NUMCELLS = CELLSPERAXIS * CELLSPERAXIS * CELLSPERAXIS;
  static constexpr int BATCH = 8;  // queued queries answered together

  // A candidate laid out for 16-bit multiply-adds, every component times 16:
  // red and green as a pair, blue beside a zero, and the palette index less
  // one in the upper half (see the kernels).
  struct CANDIDATE {
    int32_t nRedGreen;  // 16 red | 16 green << 16
    int32_t nBlue;      // 16 blue
    int32_t nIndex;     // (palette index - 1) << 16
  };
  using MATCHFUNC = void (*)(const CANDIDATE *ptCand, uint32_t nCand, const uint32_t *pdwColors, uint32_t nColors,
                             uint32_t *pdwKeys);
  using BUILDFUNC = void (*)(PALETTEMATCH *ptMatch, uint32_t dwCell);
  using CONVERTFUNC = void (*)(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, BYTE *pbDst8, uint32_t nPixels,
                               const PALETTEPIXELRULES &tRules);

  // The kernels of the vector width chosen when the search was set up.
  MATCHFUNC pfnMatch;
  BUILDFUNC pfnBuild;
  CONVERTFUNC pfnConvert;

  int32_t nEntries = 0;
  CANDIDATE atEntry[256] = {};  // entry slot i as a candidate
  // Least and greatest squared distance along each axis (red, green, blue) from
  // each entry to each slab of cells, in eighths, the least rounded down and the
  // greatest up, so that sums of three fit 16 bits and a cell keeps at least
  // the candidates it needs; past nEntries a value no sum reaches.
  alignas(64) int16_t anAxisMin[3][CELLSPERAXIS][256];
  alignas(64) int16_t anAxisMax[3][CELLSPERAXIS][256];
  // A cell's set, one bit an entry slot, is valid when its stamp is the
  // search's generation; so is its candidate list in tPool (start, count).
  uint32_t dwGeneration = 0;
  alignas(32) uint64_t aqwKeep[NUMCELLS][4];
  uint32_t adwKeepStamp[NUMCELLS] = {};
  uint32_t adwListStamp[NUMCELLS] = {};
  uint32_t adwCellStart[NUMCELLS];
  uint16_t awCellCount[NUMCELLS];
  std::vector<CANDIDATE> tPool;

  // Queued queries of each cell, colour and place in pbOut, one cache line a
  // cell. Lanes past the count hold colours too (0 at first), so a kernel may
  // measure all eight.
  struct alignas(64) WAITING {
    uint32_t adwColor[BATCH];
    uint32_t adwPos[BATCH];
  };
  BYTE *pbOut = nullptr;
  uint16_t awWaiting[NUMCELLS] = {};
  WAITING atWait[NUMCELLS] = {};
};

// Entries eligible for the search, ascending palette index.
void PaletteMatchInit(PALETTEMATCH *ptMatch, const BYTE *pbRed, const BYTE *pbGreen, const BYTE *pbBlue,
                      const BYTE *pbIndex, int32_t nEntries);
// All 256 entries of a colour entry table.
void PaletteMatchInitEntries(PALETTEMATCH *ptMatch, const KOPALENTRY *ptEntries);

static inline uint32_t PaletteMatchColor(uint32_t dwRed, uint32_t dwGreen, uint32_t dwBlue) {
  return dwRed | dwGreen << 8 | dwBlue << 16;
}

static inline uint32_t PaletteMatchCell(uint32_t dwColor) {
  return (dwColor >> 4 & 0xF) | (dwColor >> 8 & 0xF0) | (dwColor >> 12 & 0xF00);
}

// Answers the queued queries of one cell (slow path of PaletteMatchQueue).
void PaletteMatchRun(PALETTEMATCH *ptMatch, uint32_t dwCell);

// Answers go to pbOut + position from here to the next PaletteMatchFlush.
static inline void PaletteMatchBegin(PALETTEMATCH *ptMatch, BYTE *pbOut) {
  ptMatch->pbOut = pbOut;
}

// Queues a query whose answer goes to pbOut[dwPos]; the answer is written by
// this call or a later one, at the latest by PaletteMatchFlush.
static inline void PaletteMatchQueue(PALETTEMATCH *ptMatch, uint32_t dwColor, uint32_t dwPos) {
  const uint32_t dwCell = PaletteMatchCell(dwColor);
  const uint32_t n = ptMatch->awWaiting[dwCell];
  PALETTEMATCH::WAITING &t = ptMatch->atWait[dwCell];
  t.adwColor[n] = dwColor;
  t.adwPos[n] = dwPos;
  ptMatch->awWaiting[dwCell] = (uint16_t)(n + 1);
  if (n + 1 == PALETTEMATCH::BATCH) PaletteMatchRun(ptMatch, dwCell);
}

// How 24-bit pixels (blue, green, red in memory) become queries.
struct PALETTEPIXELRULES {
  uint32_t dwTransparent;  // a colour answered 0 at once, or PALETTEMATCH_NOCOLOR
  bool bFixBlack;          // when set, a pixel whose three bytes are at most
  BYTE bNearBlack;         // bNearBlack is asked as dwFixColor (and then
  uint32_t dwFixColor;     // compared with dwTransparent)
};
static constexpr uint32_t PALETTEMATCH_NOCOLOR = 0xFFFFFFFFu;

// Answers the pixels of a 24-bit image, pixel i in pbDst8[i]; nothing is queued.
void PaletteMatchConvert(PALETTEMATCH *ptMatch, const BYTE *pbSrc24, BYTE *pbDst8, uint32_t nPixels,
                         const PALETTEPIXELRULES &tRules);

// Answers every query still queued.
void PaletteMatchFlush(PALETTEMATCH *ptMatch);

// One query answered at once.
BYTE PaletteMatchFind(PALETTEMATCH *ptMatch, uint32_t dwColor);

// Whole-record builds for the benchmarks and tests: the same tables as
// CreateKoPalette, made with PaletteClosestNaive (pPalette's entries are set).
void PaletteBuildTablesNaive(KoPalette *pPalette);

// The conversion quantizer answered by the plain per-entry search of its rules,
// with the module state as it stands (reference of Palette24BitTo8BitPixel).
BYTE PaletteQuantizeNaive(BYTE bBlue, BYTE bGreen, BYTE bRed);
