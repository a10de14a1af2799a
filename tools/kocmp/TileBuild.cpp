// Tile projects: tile list, 24-bit project, 8-bit conversion with the
// library's quantizer, serialization.
#include "TileBuild.h"

#include "TileCheck.h"
#include "Tool.h"

// Builds the serialized 8-bit project from loaded 24-bit images. All sources are checked before
// the library is called, then the tiles go through a tile list, a 24-bit project and an 8-bit
// project to bytes. The conversion looks colours up in the library's conversion palette, so
// QuantizerInit has to run first. The bytes are returned only after TileCheckProject accepts them.
std::vector<BYTE> TileBuildProject(const std::vector<TileSource> &atTiles, const TileBuildOptions &tOptions) {
  for (const TileSource &t : atTiles) {
    if (t.bFloor && (t.nWidth != TILEBUILD_FLOOR_WIDTH || t.nHeight < TILEBUILD_FLOOR_ROWS))
      Fail("%s: a floor image is %d pixels wide with at least %d rows, not %dx%d", t.sName.c_str(),
           TILEBUILD_FLOOR_WIDTH, TILEBUILD_FLOOR_ROWS, t.nWidth, t.nHeight);
    if (!t.bFloor && (t.nWidth % TILEBUILD_BLOCK || t.nHeight % TILEBUILD_BLOCK || t.nHeight > 65535 - TILEBUILD_BLOCK))
      Fail("%s: a wall image's sides are multiples of %d, not %dx%d", t.sName.c_str(), TILEBUILD_BLOCK, t.nWidth, t.nHeight);
    // The block pointers below are computed from width and height alone, so the buffer must match
    // them exactly.
    if (t.abBgr.size() != (size_t)t.nWidth * (size_t)t.nHeight * 3) Fail("%s: pixel buffer size", t.sName.c_str());
  }
  if (atTiles.empty()) Fail("no tiles");
  HTILELIST hList = TileListCreate(1, tOptions.dwTransparent);
  const BYTE abCollision[25] = {};
  // The builder lists tiles newest first: add them in reverse to keep the order given.
  for (size_t i = atTiles.size(); i-- > 0;) {
    const TileSource &t = atTiles[i];
    HTILEADD hTile = TileListAddTile(hList, tOptions.dwFlags, tOptions.dwRoof, t.nType, t.nStyle, t.nSequence,
                                     t.nRarity, tOptions.dwLight, abCollision);
    if (t.bFloor) {
      TileAddAddFloorTile(hTile, t.abBgr.data());
    } else {
      int nPitch = t.nWidth * 3;
      // In a 64 x 64 image the pitch is 192, so the block at bx 32, by 32 starts at byte 32 * 192
      // + 96 = 6240 and gets y 64 - 32 = 32; the top row gets y 64.
      for (int by = 0; by < t.nHeight; by += TILEBUILD_BLOCK)
        for (int bx = 0; bx < t.nWidth; bx += TILEBUILD_BLOCK)
          TileAddAddSubTile(hTile, t.abBgr.data() + (size_t)by * (size_t)nPitch + (size_t)bx * 3, nPitch, bx,
                            t.nHeight - by);
    }
  }
  TILEPROJECT *ptProject24 = nullptr, *ptProject8 = nullptr;
  DWORD dwResult = TileListCreateProject(hList, &ptProject24);
  // The list is released before the result is tested, so a refusal does not leave it behind.
  TileListDestroy(hList);
  if (dwResult != 0 || !ptProject24) Fail("the tile builder refused the tiles (error 0x%08x)", dwResult);
  TileProjectConvert24To8(ptProject24, &ptProject8, Palette24BitTo8BitPixel);
  void *pData = nullptr;
  int32_t nSize = 0;
  TileProjectSerialize(ptProject8, &pData, &nSize);
  // Copies the bytes out before the library's buffer is freed.
  std::vector<BYTE> abFile(static_cast<BYTE *>(pData), static_cast<BYTE *>(pData) + nSize);
  KoFree(pData, "kocmp", __LINE__, 0);
  TileProjectDestroy(ptProject8, FALSE);
  TileProjectDestroy(ptProject24, FALSE);
  std::string sError = TileCheckProject(abFile.data(), abFile.size(), nullptr);
  if (!sError.empty()) Fail("the serialized tile project is not sound: %s", sError.c_str());
  return abFile;
}
