// 8-bit surfaces the library draws into, and their conversion to PNG.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kocmp.h"

// Largest surface the tool draws (pixels).
static constexpr uint64_t SURFACE_MAX_PIXELS = 1ull << 28;

struct Surface {
  Surface(int nWidth, int nHeight, BYTE bFill = 0);  // fails when too large
  int nWidth, nHeight;
  std::vector<BYTE> abPixels;  // rows top first, nWidth bytes apart
  BYTE *Row(int y) { return abPixels.data() + (size_t)y * (size_t)nWidth; }
};

// Index 0 becomes alpha 0 unless bOpaqueZero; abRgba holds 256 entries of r, g, b, a.
void SurfaceWritePng(const std::string &sPath, const Surface &tSurface, const std::vector<BYTE> &abRgba, bool bIndexed,
                     bool bHasOffset = false, int32_t nOffsetX = 0, int32_t nOffsetY = 0);
// Copies tSource into tDest at (nX, nY), scaled down by nDivide (nearest pixel).
void SurfaceBlit(Surface &tDest, const Surface &tSource, int nX, int nY, int nDivide);
// Draws every sub-tile of hTile that holds pixels, each with its top-left at
// the point fnPlace gives for its record; a tile that does not validate draws
// nothing.
void SurfaceDrawTile(Surface &tSurface, void *hTile, const std::function<std::pair<int, int>(const TILECOMP &)> &fnPlace);
