// Checks of tile project files before the library loads them, and a summary
// of what they hold.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct SubTileSummary {
  WORD wOffsetX, wOffsetY;
  BYTE bGridX, bGridY;
  WORD wFlags, wLength;
  uint64_t qwData;  // file offset of the data
};

struct TileSummary {
  DWORD dwTileLight;
  WORD wRoofHeight, wTileFlags;
  int32_t nTotalHeight, nWidth, nHeightToBottom, nType, nStyle, nSequence, nRarity;
  DWORD dwTransparentColor;
  int32_t nCompOffset, nCompSize, nCompCount;
  std::vector<SubTileSummary> atSubTiles;
};

struct TileProjectSummary {
  DWORD dwVersion, dwFlags;
  std::vector<TileSummary> atTiles;
};

// Most tiles and sub-tiles per tile accepted from a file.
static constexpr int32_t TILECHECK_MAX_TILES = 1 << 20;
static constexpr int32_t TILECHECK_MAX_SUBTILES = 1 << 16;

// "" when the file is a sound tile project, else what is wrong.
std::string TileCheckProject(const BYTE *pbData, size_t nBytes, TileProjectSummary *ptSummary);
// The coded rows of an 8-bit run-length sub-tile: nRows rows of 32 pixels,
// each runs of (skip, count, count indices) ended by 0, 0, filling nBytes.
std::string TileCheckRunLength(const BYTE *pbData, size_t nBytes, int nRows);
// What kind of sub-tile a flag word names, for messages and listings.
const char *TileSubTileKind(WORD wFlags, bool b24Bit);
