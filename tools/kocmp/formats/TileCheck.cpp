// Tile project file checks: the library's checker decides, this file only
// summarizes a sound file and names its sub-tile kinds for listings.
//
// Tile record fields read here (little-endian): 0 light, 4 roof height (16),
// 6 tile flags (16), 8 total height, 12 width, 16 height to bottom, 20 type,
// 24 style, 28 sequence, 32 rarity, 36 transparent colour, 72 sub-tile block
// offset, 76 its size, 80 sub-tile count. Sub-tile record: 0 x, 2 y, 6 grid x,
// 7 grid y, 8 flags, 10 length, 16 data offset in the block.
#include "TileCheck.h"

#include <cstring>

#include "Tool.h"

namespace {

constexpr size_t HEADER_BYTES = 276, TILE_BYTES = 96, SUBTILE_BYTES = 20;

DWORD sRead32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
WORD sRead16(const BYTE *p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}

// Names of the sub-tile forms by flag word and depth.
struct SUBTILEKIND {
  WORD wFlags;
  bool b24Bit;
  const char *pszKind;
};
constexpr SUBTILEKIND sgatKinds[] = {
    {TILECOMP_WALLBLOCK | TILECOMP_DATA, true, "wall 24-bit"},
    {TILECOMP_GAMESQUARE | TILECOMP_DATA, true, "floor 24-bit"},
    {TILECOMP_WALLBLOCK | TILECOMP_DATA, false, "wall run-length"},
    {TILECOMP_GAMESQUARE | TILECOMP_RLE | TILECOMP_DATA, false, "floor run-length"},
    {TILECOMP_DATA, false, "floor packed"},
    {TILECOMP_WALLBLOCK, true, "wall empty"},
    {TILECOMP_GAMESQUARE, true, "floor empty"},
    {TILECOMP_WALLBLOCK, false, "wall empty"},
    {TILECOMP_GAMESQUARE, false, "floor empty"},
};

}  // namespace

const char *TileSubTileKind(WORD wFlags, bool b24Bit) {
  for (const SUBTILEKIND &t : sgatKinds)
    if (t.wFlags == wFlags && t.b24Bit == b24Bit) return t.pszKind;
  return "unknown";
}

std::string TileCheckProject(const BYTE *pbData, size_t nBytes, TileProjectSummary *ptSummary) {
  char szWhy[256];
  if (!KoCMPCheckTileProject(pbData, nBytes, szWhy, sizeof szWhy)) return szWhy;
  if (!ptSummary) return "";
  ptSummary->dwVersion = sRead32(pbData);
  ptSummary->dwFlags = sRead32(pbData + 4);
  ptSummary->atTiles.clear();
  const int32_t nTiles = (int32_t)sRead32(pbData + 268);
  for (int32_t i = 0; i < nTiles; i++) {
    const BYTE *p = pbData + HEADER_BYTES + TILE_BYTES * (size_t)i;
    TileSummary t{};
    t.dwTileLight = sRead32(p);
    t.wRoofHeight = sRead16(p + 4);
    t.wTileFlags = sRead16(p + 6);
    t.nTotalHeight = (int32_t)sRead32(p + 8);
    t.nWidth = (int32_t)sRead32(p + 12);
    t.nHeightToBottom = (int32_t)sRead32(p + 16);
    t.nType = (int32_t)sRead32(p + 20);
    t.nStyle = (int32_t)sRead32(p + 24);
    t.nSequence = (int32_t)sRead32(p + 28);
    t.nRarity = (int32_t)sRead32(p + 32);
    t.dwTransparentColor = sRead32(p + 36);
    t.nCompOffset = (int32_t)sRead32(p + 72);
    t.nCompSize = (int32_t)sRead32(p + 76);
    t.nCompCount = (int32_t)sRead32(p + 80);
    for (int32_t k = 0; k < t.nCompCount; k++) {
      const BYTE *q = pbData + (size_t)t.nCompOffset + SUBTILE_BYTES * (size_t)k;
      SubTileSummary s{};
      s.wOffsetX = sRead16(q);
      s.wOffsetY = sRead16(q + 2);
      s.bGridX = q[6];
      s.bGridY = q[7];
      s.wFlags = sRead16(q + 8);
      s.wLength = sRead16(q + 10);
      s.qwData = (uint64_t)t.nCompOffset + sRead32(q + 16);
      t.atSubTiles.push_back(s);
    }
    ptSummary->atTiles.push_back(std::move(t));
  }
  return "";
}

TileProjectSummary TileCheckDrawable(const std::string &sPath, const std::vector<BYTE> &abData) {
  TileProjectSummary tSummary;
  std::string sError = TileCheckProject(abData.data(), abData.size(), &tSummary);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  if (tSummary.dwFlags & TILEPROJECT_FLAG_24BIT) Fail("%s: 24-bit tile projects cannot be drawn", sPath.c_str());
  if (tSummary.atTiles.empty()) Fail("%s: the project has no tiles", sPath.c_str());
  return tSummary;
}
