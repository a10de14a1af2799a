// 8-bit surfaces and their PNG form.
#include "Surface.h"

#include "PngFile.h"
#include "Tool.h"

// Holds 8-bit index pictures, fills them from other surfaces or from tiles, and turns them into
// PNG files. The constructor refuses sizes out of range, so the other functions can compute with
// the dimensions freely. Pixels stay palette indices until SurfaceWritePng, where they are written
// with the palette or expanded to RGBA.
Surface::Surface(int nWidth_, int nHeight_, BYTE bFill) : nWidth(nWidth_), nHeight(nHeight_) {
  // The signs are tested first, so the casts that follow see positive numbers and the product is
  // formed in 64 bits.
  if (nWidth <= 0 || nHeight <= 0 || (uint64_t)nWidth * (uint64_t)nHeight > SURFACE_MAX_PIXELS ||
      nWidth > PNG_MAX_SIDE || nHeight > PNG_MAX_SIDE)
    Fail("a surface of %dx%d pixels is too large (at most %d a side)", nWidth, nHeight, PNG_MAX_SIDE);
  abPixels.assign((size_t)nWidth * (size_t)nHeight, bFill);
}

void SurfaceWritePng(const std::string &sPath, const Surface &tSurface, const std::vector<BYTE> &abRgba, bool bIndexed,
                     bool bHasOffset, int32_t nOffsetX, int32_t nOffsetY) {
  PngImage tImage;
  tImage.nWidth = tSurface.nWidth;
  tImage.nHeight = tSurface.nHeight;
  tImage.bIndexed = bIndexed;
  tImage.bHasOffset = bHasOffset;
  tImage.nOffsetX = nOffsetX;
  tImage.nOffsetY = nOffsetY;
  if (bIndexed) {
    tImage.abPixels = tSurface.abPixels;
    tImage.abPalette = abRgba;
  } else {
    tImage.abPixels.resize(tSurface.abPixels.size() * 4);
    // Each index picks four bytes of the palette: index 5 copies bytes 20 to 23. The palette must
    // hold all 1024 bytes, as the index is not checked.
    for (size_t i = 0; i < tSurface.abPixels.size(); i++)
      for (int k = 0; k < 4; k++) tImage.abPixels[4 * i + k] = abRgba[4 * tSurface.abPixels[i] + k];
  }
  std::string sError = PngWrite(sPath, tImage);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
}

void SurfaceBlit(Surface &tDest, const Surface &tSource, int nX, int nY, int nDivide) {
  // nDivide must be at least 1, as 0 would never end the loop. A side of 5 divided by 2 reads 0, 2
  // and 4, so partial steps still give a pixel. Index 0 is copied like any other and overwrites
  // the destination.
  for (int y = 0; y * nDivide < tSource.nHeight; y++) {
    int yd = nY + y;
    if (yd < 0 || yd >= tDest.nHeight) continue;
    for (int x = 0; x * nDivide < tSource.nWidth; x++) {
      int xd = nX + x;
      if (xd < 0 || xd >= tDest.nWidth) continue;
      tDest.Row(yd)[xd] = tSource.abPixels[(size_t)(y * nDivide) * (size_t)tSource.nWidth + (size_t)(x * nDivide)];
    }
  }
}

void SurfaceDrawTile(Surface &tSurface, void *hTile, const std::function<std::pair<int, int>(const TILECOMP &)> &fnPlace) {
  // Validated before the tile's fields and sub-tile records are read, because the loop trusts
  // nCompCount.
  if (!KoCMPTileValidate(hTile, 0, 0)) return;
  const TILECOMP *ptComps = static_cast<const TILECOMP *>(TileGetSubTiles(hTile));
  if (!ptComps) return;
  const TILE *ptTile = static_cast<const TILE *>(hTile);
  for (int32_t k = 0; k < ptTile->nCompCount; k++) {
    const BYTE *pbData = TileGetSubTileData(hTile, k);
    if (!pbData) continue;  // empty sub-tile
    const auto [x, y] = fnPlace(ptComps[k]);
    TileDrawSubTile(&ptComps[k], pbData, tSurface.abPixels.data(), tSurface.nWidth, tSurface.nHeight,
                    (DWORD)tSurface.nWidth, x, y);
  }
}
