// Checks of tile project files before the library loads them, through the
// library's own checker, and a summary of what a sound file holds.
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

// "" when the file is a sound tile project (KoCMPCheckTileProject), else what is wrong.
std::string TileCheckProject(const BYTE *pbData, size_t nBytes, TileProjectSummary *ptSummary);
// What kind of sub-tile a flag word names, for messages and listings.
// The summary of a project the tool can draw: checked, 8-bit, with tiles; fails
// (naming sPath) otherwise.
TileProjectSummary TileCheckDrawable(const std::string &sPath, const std::vector<BYTE> &abData);
const char *TileSubTileKind(WORD wFlags, bool b24Bit);
