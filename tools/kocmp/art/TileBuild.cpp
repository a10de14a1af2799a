// Tile projects: tile list, 24-bit project, 8-bit conversion with the
// library's quantizer, serialization.
#include "TileBuild.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "TileCheck.h"
#include "Tool.h"

namespace {

// The image scaled to nScaledW x nScaledH (nearest pixel) with its top-left at
// (nX, nY) of a transparent picture of nW x nH.
PngImage sPlace(const PngImage &t, int nW, int nH, int nX, int nY, int nScaledW, int nScaledH) {
  // Copying the whole image carries over its palette, index mode and other fields; only the size
  // and pixels are replaced.
  PngImage o = t;
  o.nWidth = nW, o.nHeight = nH;
  const size_t nBytes = t.bIndexed ? 1 : 4;
  o.abPixels.assign((size_t)nW * (size_t)nH * nBytes, 0);
  for (int y = 0; y < nScaledH; y++)
    for (int x = 0; x < nScaledW; x++) {
      // Multiplied in 64 bits, then rounded down, so the source position stays below the source
      // size. Scaling 4 columns to 8, x = 7 reads column 7 * 4 / 8 = 3.
      int sx = (int)((int64_t)x * t.nWidth / nScaledW), sy = (int)((int64_t)y * t.nHeight / nScaledH);
      int dx = nX + x, dy = nY + y;
      if (dx < 0 || dy < 0 || dx >= nW || dy >= nH) continue;
      memcpy(&o.abPixels[((size_t)dy * (size_t)nW + (size_t)dx) * nBytes],
             &t.abPixels[((size_t)sy * (size_t)t.nWidth + (size_t)sx) * nBytes], nBytes);
    }
  return o;
}

// Nearest multiple of the block, never less than one block. With a block of 32, 47 gives 32, 48
// gives 64 and 10 gives 32.
int sRoundTo32(int64_t n) { return (int)std::max<int64_t>(TILEBUILD_BLOCK, (n + TILEBUILD_BLOCK / 2) / TILEBUILD_BLOCK * TILEBUILD_BLOCK); }

}  // namespace

// Returns false, leaving *pnW and *pnH untouched, when the image already fits. TileFitImage relies
// on this to leave such an image alone.
bool TileFitSize(int w, int h, bool bFloor, TILEFIT eFit, const std::string &sName, int *pnW, int *pnH) {
  int nW = 0, nH = 0;
  if (bFloor) {
    if (w == TILEBUILD_FLOOR_WIDTH && h >= TILEBUILD_FLOOR_ROWS) return false;
    if (eFit == TILEFIT_NONE)
      Fail("%s: a floor image is %d pixels wide with at least %d rows, not %dx%d (--fit pad or --fit scale makes it so)",
           sName.c_str(), TILEBUILD_FLOOR_WIDTH, TILEBUILD_FLOOR_ROWS, w, h);
    nW = TILEBUILD_FLOOR_WIDTH, nH = TILEBUILD_FLOOR_ROWS + 1;
  } else {
    if (w % TILEBUILD_BLOCK == 0 && h % TILEBUILD_BLOCK == 0) return false;
    if (eFit == TILEFIT_NONE)
      Fail("%s: a wall image's sides are multiples of %d, not %dx%d (--fit pad or --fit scale makes them so)",
           sName.c_str(), TILEBUILD_BLOCK, w, h);
    // Padding rounds both sides up; scaling rounds the width to the nearest block and derives the
    // height from that new width to stay near the proportions. With a block of 32, 100x50 pads to
    // 128x64, but scales to width 96, then height 50 * 96 / 100 = 48, rounded to 64.
    if (eFit == TILEFIT_PAD)
      nW = (w + TILEBUILD_BLOCK - 1) / TILEBUILD_BLOCK * TILEBUILD_BLOCK,
      nH = (h + TILEBUILD_BLOCK - 1) / TILEBUILD_BLOCK * TILEBUILD_BLOCK;
    else
      nW = sRoundTo32(w), nH = sRoundTo32((int64_t)h * nW / w);
  }
  if (eFit == TILEFIT_PAD) {
    if (bFloor && w > nW)
      Fail("%s: %dx%d is wider than a floor of %d and cannot be padded (--fit scale)", sName.c_str(), w, h, nW);
    // Padding must not cut rows: a floor image taller than the usual height keeps its own. Walls
    // were already rounded up, so nothing changes for them.
    nH = std::max(nH, h);
  }
  *pnW = nW, *pnH = nH;
  return true;
}

std::string TileFitImage(PngImage *ptImage, bool bFloor, TILEFIT eFit, const std::string &sName) {
  const int w = ptImage->nWidth, h = ptImage->nHeight;
  int nW = 0, nH = 0;
  if (!TileFitSize(w, h, bFloor, eFit, sName, &nW, &nH)) return "";
  if (eFit == TILEFIT_PAD) {
    // Floors centred; walls centred across, standing on the bottom row.
    *ptImage = sPlace(*ptImage, nW, nH, (nW - w) / 2, bFloor ? (nH - h) / 2 : nH - h, w, h);
    return Format("padded from %dx%d to %dx%d", w, h, nW, nH);
  }
  *ptImage = sPlace(*ptImage, nW, nH, 0, 0, nW, nH);
  return Format("scaled from %dx%d to %dx%d", w, h, nW, nH);
}

uint64_t TileFloorPixelsOutside(const std::vector<BYTE> &abBgr, int nWidth, int nHeight, DWORD dwTransparent) {
  std::vector<bool> abInside((size_t)nWidth * (size_t)nHeight, false);
  // Marks a 5 x 5 grid of diamonds, each 32 wide and 15 rows high. One step in c moves 16 right
  // and 8 down, one in r 16 left and 8 down. Row k is narrowed by s on both sides: k = 0 gives s =
  // 14 and 4 pixels, k = 7 gives s = 0 and all 32. Together they span columns 0 to 159 and rows 0
  // to 78.
  for (int i = 0; i < 25; i++) {
    int c = i % 5, r = i / 5, x0 = 64 + 16 * (c - r), y0 = 8 * (c + r);
    for (int k = 0; k < 15; k++) {
      int s = std::abs(2 * k - 14);
      for (int x = x0 + s; x < x0 + 32 - s; x++)
        if (y0 + k < nHeight && x >= 0 && x < nWidth) abInside[(size_t)(y0 + k) * (size_t)nWidth + (size_t)x] = true;
    }
  }
  uint64_t n = 0;
  for (size_t p = 0; p < abInside.size(); p++) {
    // Packs the first byte lowest, the order dwTransparent is compared in; TileKeepBlocks unpacks
    // it the same way.
    DWORD dw = abBgr[3 * p] | (DWORD)abBgr[3 * p + 1] << 8 | (DWORD)abBgr[3 * p + 2] << 16;
    if (!abInside[p] && dw != dwTransparent) n++;
  }
  return n;
}

// For walls only: the picture is dropped at the end, while TileBuildProject still reads abBgr for
// a floor.
void TileKeepBlocks(TileSource *ptTile, DWORD dwTransparent) {
  const BYTE abClear[3] = {(BYTE)dwTransparent, (BYTE)(dwTransparent >> 8), (BYTE)(dwTransparent >> 16)};
  const size_t nPitch = (size_t)ptTile->nWidth * 3, nRow = TILEBUILD_BLOCK * 3;
  std::vector<TileBlock> at;
  // In the order TileBuildProject adds a wall's blocks.
  for (int by = 0; by + TILEBUILD_BLOCK <= ptTile->nHeight; by += TILEBUILD_BLOCK)
    for (int bx = 0; bx + TILEBUILD_BLOCK <= ptTile->nWidth; bx += TILEBUILD_BLOCK) {
      const BYTE *pbTop = ptTile->abBgr.data() + (size_t)by * nPitch + (size_t)bx * 3;
      bool bClear = true;
      // Both loops stop at the first pixel of another colour, so only fully transparent blocks are
      // read to the end.
      for (int y = 0; y < TILEBUILD_BLOCK && bClear; y++)
        for (size_t x = 0; x < nRow && bClear; x += 3) bClear = memcmp(pbTop + (size_t)y * nPitch + x, abClear, 3) == 0;
      if (bClear) continue;
      TileBlock t;
      // Heights count up from the bottom edge to the block's top: in an image 96 high, the block
      // at row 0 gets 96 and the one at row 64 gets 32. TileBuildProject passes the same value for
      // walls without blocks.
      t.nX = bx, t.nY = ptTile->nHeight - by;
      for (int y = 0; y < TILEBUILD_BLOCK; y++)
        t.abBgr.insert(t.abBgr.end(), pbTop + (size_t)y * nPitch, pbTop + (size_t)y * nPitch + nRow);
      at.push_back(std::move(t));
    }
  ptTile->atBlocks = std::move(at);
  // Tells TileBuildProject to use atBlocks and to skip its check of the pixel buffer's size, which
  // would fail once abBgr is empty.
  ptTile->bBlocks = true;
  ptTile->abBgr.clear();
  ptTile->abBgr.shrink_to_fit();
}

std::vector<BYTE> TileBuildProject(const std::vector<TileSource> &atTiles, const TileBuildOptions &tOptions) {
  // All tiles are checked before the list is created, so a refusal here leaves no library handle
  // open.
  for (const TileSource &t : atTiles) {
    if (t.bFloor && (t.nWidth != TILEBUILD_FLOOR_WIDTH || t.nHeight < TILEBUILD_FLOOR_ROWS))
      Fail("%s: a floor image is %d pixels wide with at least %d rows, not %dx%d", t.sName.c_str(),
           TILEBUILD_FLOOR_WIDTH, TILEBUILD_FLOOR_ROWS, t.nWidth, t.nHeight);
    if (!t.bFloor && (t.nWidth % TILEBUILD_BLOCK || t.nHeight % TILEBUILD_BLOCK || t.nHeight > 65535 - TILEBUILD_BLOCK))
      Fail("%s: a wall image's sides are multiples of %d, not %dx%d", t.sName.c_str(), TILEBUILD_BLOCK, t.nWidth, t.nHeight);
    if (!t.bBlocks && t.abBgr.size() != (size_t)t.nWidth * (size_t)t.nHeight * 3) Fail("%s: pixel buffer size", t.sName.c_str());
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
    } else if (t.bBlocks) {
      for (const TileBlock &b : t.atBlocks)
        TileAddAddSubTile(hTile, b.abBgr.data(), TILEBUILD_BLOCK * 3, b.nX, b.nY);
    } else {
      int nPitch = t.nWidth * 3;
      for (int by = 0; by < t.nHeight; by += TILEBUILD_BLOCK)
        for (int bx = 0; bx < t.nWidth; bx += TILEBUILD_BLOCK)
          TileAddAddSubTile(hTile, t.abBgr.data() + (size_t)by * (size_t)nPitch + (size_t)bx * 3, nPitch, bx,
                            t.nHeight - by);
    }
  }
  TILEPROJECT *ptProject24 = nullptr, *ptProject8 = nullptr;
  DWORD dwResult = TileListCreateProject(hList, &ptProject24);
  // Destroyed before the result is looked at, so the failing path releases the list too.
  TileListDestroy(hList);
  if (dwResult != 0 || !ptProject24) Fail("the tile builder refused the tiles (error 0x%08x)", dwResult);
  TileProjectConvert24To8(ptProject24, &ptProject8, Palette24BitTo8BitPixel);
  void *pData = nullptr;
  int32_t nSize = 0;
  TileProjectSerialize(ptProject8, &pData, &nSize);
  // Copied into a vector so the library's buffer and both projects can be released before the
  // final check, which may fail.
  std::vector<BYTE> abFile(static_cast<BYTE *>(pData), static_cast<BYTE *>(pData) + nSize);
  KoFree(pData, "kocmp", __LINE__, 0);
  TileProjectDestroy(ptProject8, FALSE);
  TileProjectDestroy(ptProject24, FALSE);
  std::string sError = TileCheckProject(abFile.data(), abFile.size(), nullptr);
  if (!sError.empty()) Fail("the serialized tile project is not sound: %s", sError.c_str());
  return abFile;
}
