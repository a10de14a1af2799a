// Tile list building (24-bit tiles from caller images) and whole-project
// operations: conversion to 8 bits, serialization, normalization, pixel visits
// and destruction.
//
// File layout written and read here: header (276 bytes, ptTileArray = 276),
// nNumTiles tile records of 96 bytes, then for each tile its sub-tile block:
// nCompCount records of 20 bytes followed by each record's data (wLength bytes,
// no padding). A tile's nCompOffset is the block's file offset, nCompSize its
// size, and each record's ptData the offset of its data from the block start.
//
// In memory every project form keeps the header and tile array in one block
// (tile array right after the header); a built project's sub-tile records and
// data are separate blocks reached through the tile's side entry.
#include <algorithm>

#include "tiles/TileInternal.h"

namespace {

constexpr DWORD TILEBUILD_ERR_NOTILES = 0x85200004;
constexpr int FLOOR_IMAGE_PITCH = 480;   // 160 pixels of 3 bytes
// The floor is a 5 by 5 grid of diamonds.
constexpr int FLOOR_DIAMONDS = 25;
// 32 rows of 32 pixels at 3 bytes each.
constexpr int WALL_BYTES = 3072;
// 16 rows of 32 pixels at 3 bytes each, the box that encloses one diamond.
constexpr int SQUARE_BYTES = 1536;

// Owns ptData until TileListCreateProject moves the buffer into a project and leaves null here.
// The grid position is filled in for floor diamonds; wall blocks keep it at 0.
struct TILEADDCOMP {
  WORD wOffsetX;
  WORD wOffsetY;
  BYTE bGridX;
  BYTE bGridY;
  WORD wFlags;
  WORD wLength;
  BYTE *ptData;
  TILEADDCOMP *ptNext;
};

}  // namespace

// The box starts as all zeros and wall blocks widen it, so it includes the origin. Heights run
// downwards from nTop to nBottom, which makes nBottom the smaller number.
struct TILEADD {
  int32_t nLeft, nTop, nRight, nBottom;
  DWORD dwTileLight;
  WORD wRoofHeight;
  WORD wTileFlags;
  int32_t nType, nStyle, nSequence, nRarity;
  BYTE bCollisionInfo[25];
  DWORD dwTransparentColor;
  int32_t nCompCount;
  TILEADDCOMP *ptFirstComp;
  TILEADD *ptNext;
};

// Owns its tiles, and through them their sub-tile records. Both chains run from the newest entry
// to the oldest.
struct TILELIST {
  DWORD b24Bit;
  DWORD dwTransparentColor;
  int32_t nTileCount;
  TILEADD *ptFirstTile;
};

// ---- helpers -------------------------------------------------------------------

static BOOL sIsTransparent(const BYTE *pPixel, DWORD dwColor) {
  // The colour is packed with the first byte lowest: 0x00FF8040 matches the bytes 40 80 FF. The
  // top byte is ignored.
  return pPixel[0] == (BYTE)dwColor && pPixel[1] == (BYTE)(dwColor >> 8) && pPixel[2] == (BYTE)(dwColor >> 16);
}

// A zeroed record pushed at the head of a singly linked, counted list (the
// list keeps no tail or back links, so the frame list helpers do not fit).
template <class T>
static T *sPushNew(T *&ptHead, int32_t &nCount) {
  T *ptItem = (T *)KOALLOC(sizeof(T));
  KOASSERT(ptItem);
  // Callers rely on the zeroing: the tile box grows from 0, the sub-tile chain starts empty, and
  // collision bytes that are not supplied stay 0.
  std::memset(ptItem, 0, sizeof *ptItem);
  ptItem->ptNext = ptHead;
  ptHead = ptItem;
  nCount += 1;
  return ptItem;
}

// Header and tile array in one zeroed block.
static TILEPROJECT *sAllocProject(int32_t nNumTiles) {
  // The size is worked out in 64 bits so that a large count cannot wrap to a small block. Three
  // tiles need 276 + 3 * 96 = 564 bytes.
  uint64_t qwBytes = TILEPROJECT_HEADERSIZE + (uint64_t)nNumTiles * TILE_RECORDSIZE;
  KOASSERTMSG(qwBytes <= 0xFFFFFFFFull, "ptProject");
  TILEPROJECT *ptProject = (TILEPROJECT *)KOALLOC(qwBytes);
  KOASSERT(ptProject);
  std::memset(ptProject, 0, qwBytes);
  ptProject->nNumTiles = nNumTiles;
  // The slot holds the array's offset from the header, not an address.
  ptProject->ptTileArray = TILEPROJECT_HEADERSIZE;
  return ptProject;
}

// Gives a built tile its sub-tile records and data table.
static void sAllocBuiltComps(TILE *ptTile, TILEREF *ptRef) {
  // A tile without sub-tiles gets no arrays, and its ptCompArray keeps the value it had, so
  // callers clear it beforehand.
  if (ptTile->nCompCount <= 0)
    return;
  size_t nCount = (size_t)ptTile->nCompCount;
  ptRef->ptComps = (TILECOMP *)KOALLOC(nCount * sizeof(TILECOMP));
  KOASSERT(ptRef->ptComps);
  std::memset(ptRef->ptComps, 0, nCount * sizeof(TILECOMP));
  // The record's ptData is a 4-byte offset slot and cannot hold a native address, so buffer j is
  // kept in this parallel array, at the same index as record j.
  ptRef->ppbData = (BYTE **)KOALLOC(nCount * sizeof(BYTE *));
  std::memset(ptRef->ppbData, 0, nCount * sizeof(BYTE *));
  ptTile->ptCompArray = TILE_COMPS_PRESENT;
}

// ---- tile list ---------------------------------------------------------------------

KOCMP_API HTILELIST TileListCreate(DWORD b24Bit, DWORD dwTransparentColor) {
  TILELIST *ptList = (TILELIST *)KOALLOC(sizeof(TILELIST));
  KOASSERT(ptList);
  std::memset(ptList, 0, sizeof *ptList);
  ptList->b24Bit = b24Bit;
  ptList->dwTransparentColor = dwTransparentColor;
  return ptList;
}

// Also ends the life of the HTILEADD handles that TileListAddTile returned, since they point
// straight at the list's nodes.
KOCMP_API void TileListDestroy(HTILELIST ptList) {
  KOASSERT(ptList);
  while (ptList->ptFirstTile != nullptr) {
    TILEADD *ptTile = ptList->ptFirstTile;
    ptList->ptFirstTile = ptTile->ptNext;
    while (ptTile->ptFirstComp != nullptr) {
      TILEADDCOMP *ptComp = ptTile->ptFirstComp;
      ptTile->ptFirstComp = ptComp->ptNext;
      // Buffers handed over to a project have been replaced by null here, so the project keeps its
      // pixels when the list goes.
      KOFREE(ptComp->ptData);
      KOFREE(ptComp);
    }
    KOFREE(ptTile);
  }
  KOFREE(ptList);
}

KOCMP_API HTILEADD TileListAddTile(HTILELIST ptList, DWORD wTileFlags, DWORD wRoofHeight, int32_t nType,
                                   int32_t nStyle, int32_t nSequence, int32_t nRarity, DWORD dwTileLight,
                                   const BYTE *pbCollisionInfo) {
  KOASSERT(ptList);
  TILEADD *hTileAdd = sPushNew(ptList->ptFirstTile, ptList->nTileCount);
  hTileAdd->wTileFlags = (WORD)wTileFlags;
  hTileAdd->wRoofHeight = (WORD)wRoofHeight;
  hTileAdd->nType = nType;
  hTileAdd->nStyle = nStyle;
  hTileAdd->nSequence = nSequence;
  hTileAdd->nRarity = nRarity;
  hTileAdd->dwTileLight = dwTileLight;
  // The colour is copied per tile because the sub-tile functions receive the tile handle and not
  // the list.
  hTileAdd->dwTransparentColor = ptList->dwTransparentColor;
  if (pbCollisionInfo != nullptr)
    std::memcpy(hTileAdd->bCollisionInfo, pbCollisionInfo, sizeof hTileAdd->bCollisionInfo);
  return hTileAdd;
}

KOCMP_API void TileAddAddSubTile(HTILEADD hTileAdd, const BYTE *ptImage, int32_t nPitch, int32_t nOffsetX,
                                 int32_t nOffsetY) {
  KOASSERT(hTileAdd);
  KOASSERT(ptImage);
  BOOL bEmpty = TRUE;
  // Scanning stops at the first pixel that is not transparent. A fully transparent block adds no
  // sub-tile and leaves the tile's box as it was.
  for (int r = 0; r < 32 && bEmpty; ++r) {
    // The pitch counts bytes, not pixels. The 64-bit product also lets a negative pitch walk an
    // image that is stored bottom up.
    const BYTE *pRow = ptImage + (int64_t)r * nPitch;
    for (int c = 0; c < 32 && bEmpty; ++c)
      bEmpty = sIsTransparent(pRow + 3 * c, hTileAdd->dwTransparentColor);
  }
  if (bEmpty)
    return;

  TILEADDCOMP *hTileAddComp = sPushNew(hTileAdd->ptFirstComp, hTileAdd->nCompCount);
  KOASSERT(nOffsetX < 0x00010000 && nOffsetY < 0x00010000);
  hTileAddComp->wOffsetX = (WORD)nOffsetX;
  hTileAddComp->wOffsetY = (WORD)nOffsetY;
  BYTE *ptData = (BYTE *)KOALLOC(WALL_BYTES);
  KOASSERT(ptData);
  hTileAddComp->ptData = ptData;
  hTileAddComp->wLength = WALL_BYTES;
  hTileAddComp->wFlags = TILECOMP_WALLBLOCK | TILECOMP_DATA;
  // Rows are packed to 96 bytes whatever the source pitch is, so a sub-tile's data has no gaps and
  // is exactly WALL_BYTES long.
  for (int r = 0; r < 32; ++r)
    std::memcpy(ptData + r * 96, ptImage + (int64_t)r * nPitch, 96);

  // A block covers 32 units to the right of and below its offset. A single block at (32, 0) gives
  // left 0, right 64, top 0 and bottom -32, hence a width of 64 and a total height of -32.
  hTileAdd->nLeft = std::min(hTileAdd->nLeft, nOffsetX);
  hTileAdd->nRight = std::max(hTileAdd->nRight, nOffsetX + 32);
  hTileAdd->nTop = std::max(hTileAdd->nTop, nOffsetY);
  hTileAdd->nBottom = std::min(hTileAdd->nBottom, nOffsetY - 32);
}

// Cuts the image into diamonds, stored as 32-pixel-wide squares. The image has a fixed pitch of
// 480 bytes and must reach down DIAMOND_ROWS rows from y = 64, where the lowest diamond starts.
KOCMP_API void TileAddAddFloorTile(HTILEADD ptTileAdd, const BYTE *ptImage) {
  KOASSERT(ptTileAdd);
  KOASSERT(ptImage);
  const DWORD dwColor = ptTileAdd->dwTransparentColor;
  for (int i = 0; i < FLOOR_DIAMONDS; ++i) {
    const int c = i % 5, r = i / 5;
    // A step in c moves right and down, a step in r left and down. For i = 7, c is 2 and r is 1,
    // giving x = 80 and y = 24. The extremes are x = 0 at i = 20 and x = 128 at i = 4, so a
    // 32-pixel square stays within the 160 pixels.
    const int x = 64 + 16 * (c - r), y = 8 * (c + r);
    BYTE *ptSquare = (BYTE *)KOALLOC(SQUARE_BYTES);
    KOASSERT(ptSquare);
    // The corners outside the diamond must hold the transparent colour, both for drawing and for
    // the test below, which scans the whole square and would otherwise find uninitialized bytes.
    for (int p = 0; p < SQUARE_BYTES / 3; ++p) {
      ptSquare[3 * p] = (BYTE)dwColor;
      ptSquare[3 * p + 1] = (BYTE)(dwColor >> 8);
      ptSquare[3 * p + 2] = (BYTE)(dwColor >> 16);
    }
    for (int k = 0; k < DIAMOND_ROWS; ++k) {
      const int s = DiamondStart(k);
      // Just the span of row k that lies in the diamond is copied, because the rest of that image
      // row belongs to neighbouring diamonds.
      std::memcpy(ptSquare + k * 96 + 3 * s, ptImage + (y + k) * FLOOR_IMAGE_PITCH + 3 * (x + s),
                  3 * DiamondWidth(k));
    }
    BOOL bEmpty = TRUE;
    for (int p = 0; p < SQUARE_BYTES / 3 && bEmpty; ++p)
      bEmpty = sIsTransparent(ptSquare + 3 * p, dwColor);
    // An empty diamond is dropped, and the grid position stored with the others keeps them
    // identifiable when some are missing.
    if (bEmpty) {
      KOFREE(ptSquare);
      continue;
    }
    TILEADDCOMP *ptComp = sPushNew(ptTileAdd->ptFirstComp, ptTileAdd->nCompCount);
    ptComp->wFlags = TILECOMP_GAMESQUARE | TILECOMP_DATA;
    ptComp->wLength = SQUARE_BYTES;
    ptComp->ptData = ptSquare;
    ptComp->bGridX = (BYTE)c;
    ptComp->bGridY = (BYTE)r;
    ptComp->wOffsetX = (WORD)x;
    ptComp->wOffsetY = (WORD)y;
  }
  // The floor box is assigned, not merged, and does not depend on which diamonds were kept. It
  // yields a width of 160 and a total height of -128.
  ptTileAdd->nLeft = 0;
  ptTileAdd->nTop = 0;
  ptTileAdd->nRight = 160;
  ptTileAdd->nBottom = -128;
}

// Moves the pixel buffers out of the list instead of copying them. The list must still be
// destroyed afterwards, but must not be used for a second project, whose sub-tiles would have no
// data.
KOCMP_API DWORD TileListCreateProject(HTILELIST ptTileList, TILEPROJECT **pptProject) {
  KOASSERT(ptTileList);
  KOASSERT(pptProject);
  // Turning an empty list away here also guarantees that TileSideCreate returns a side, which the
  // loop below uses without a check.
  if (ptTileList->nTileCount == 0) {
    *pptProject = nullptr;
    return TILEBUILD_ERR_NOTILES;
  }
  TILEPROJECT *ptProject = sAllocProject(ptTileList->nTileCount);
  ptProject->dwVersion = TILEPROJECT_VERSION;
  ptProject->dwFlags = ptTileList->b24Bit ? TILEPROJECT_FLAG_24BIT : 0;
  TILE *ptTiles = TileArray(ptProject);
  TILESIDE *ptSide = TileSideCreate(ptProject);

  int32_t nTile = 0;
  // The chain is newest first, so tiles added as A, B, C become records 0 = C, 1 = B, 2 = A.
  // Sub-tiles are reversed in the same way.
  for (TILEADD *ptAdd = ptTileList->ptFirstTile; ptAdd; ptAdd = ptAdd->ptNext, ++nTile) {
    KOASSERT(nTile < ptProject->nNumTiles);
    TILE *ptTile = &ptTiles[nTile];
    ptTile->dwTileLight = ptAdd->dwTileLight;
    ptTile->wRoofHeight = ptAdd->wRoofHeight;
    ptTile->wTileFlags = ptAdd->wTileFlags;
    ptTile->nType = ptAdd->nType;
    ptTile->nStyle = ptAdd->nStyle;
    ptTile->nSequence = ptAdd->nSequence;
    ptTile->nRarity = ptAdd->nRarity;
    ptTile->dwTransparentColor = ptAdd->dwTransparentColor;
    std::memcpy(ptTile->bCollisionInfo, ptAdd->bCollisionInfo, sizeof ptTile->bCollisionInfo);
    ptTile->nWidth = ptAdd->nRight - ptAdd->nLeft;
    // Bottom minus top is zero or negative: a floor tile gets -128 - 0 = -128.
    ptTile->nTotalHeight = ptAdd->nBottom - ptAdd->nTop;
    ptTile->nCompCount = ptAdd->nCompCount;
    TILEREF *ptRef = &ptSide->ptRefs[nTile];
    // nCompCount has to be set before this call, which sizes both arrays from it.
    sAllocBuiltComps(ptTile, ptRef);

    int32_t nTileComp = 0;
    for (TILEADDCOMP *ptComp = ptAdd->ptFirstComp; ptComp; ptComp = ptComp->ptNext, ++nTileComp) {
      KOASSERT(nTileComp < ptTile->nCompCount);
      TILECOMP *ptOut = &ptRef->ptComps[nTileComp];
      ptOut->wOffsetX = ptComp->wOffsetX;
      ptOut->wOffsetY = ptComp->wOffsetY;
      ptOut->bGridX = ptComp->bGridX;
      ptOut->bGridY = ptComp->bGridY;
      ptOut->wFlags = ptComp->wFlags;
      ptOut->wLength = ptComp->wLength;
      ptRef->ppbData[nTileComp] = ptComp->ptData;
      ptComp->ptData = nullptr;  // the project owns it now
    }
    KOASSERT(nTileComp == ptTile->nCompCount);
  }
  KOASSERT(nTile == ptProject->nNumTiles);
  *pptProject = ptProject;
  return 0;
}

// ---- project operations ---------------------------------------------------------------

KOCMP_API void TileProjectConvert24To8(TILEPROJECT *ptProject24, TILEPROJECT **pptProject8,
                                       PALETTEQUANTIZEFUNC pfnQuantize) {
  KOASSERT(ptProject24);
  KOASSERT(pptProject8);
  KOASSERT(ptProject24->dwFlags & TILEPROJECT_FLAG_24BIT);
  KOASSERT(ptProject24->nNumTiles >= 0);
  TILEPROJECT *ptProject8 = sAllocProject(ptProject24->nNumTiles);
  // This overwrites the fields that sAllocProject set, so the array offset is written again below.
  // The tile count is the same in both headers.
  std::memcpy(ptProject8, ptProject24, TILEPROJECT_HEADERSIZE);
  // A built project, whatever form the source was in.
  ptProject8->dwFlags &= ~(TILEPROJECT_FLAG_24BIT | TILEPROJECT_FLAG_OFFSETS | TILEPROJECT_FLAG_ONEBLOCK);
  ptProject8->ptTileArray = TILEPROJECT_HEADERSIZE;

  TILE *ptTiles24 = TileArray(ptProject24);
  TILE *ptTiles8 = TileArray(ptProject8);
  for (int32_t i = 0; i < ptProject8->nNumTiles; ++i) {
    // The copy brings along the source's side link and reference slots. The slots are cleared
    // here, and TileSideCreate has to run after this loop so that it replaces the link.
    ptTiles8[i] = ptTiles24[i];
    ptTiles8[i].ptCompArray = 0;
    ptTiles8[i].ptLRUCache = 0;
  }
  TILESIDE *ptSide8 = TileSideCreate(ptProject8);
  for (int32_t i = 0; i < ptProject8->nNumTiles; ++i) {
    TILE *ptTile8 = &ptTiles8[i];
    if (ptTile8->nCompCount <= 0) {
      ptTile8->nCompCount = 0;
      continue;
    }
    TILEREF *ptRef24 = TileRefOf(&ptTiles24[i]);
    // The source sub-tiles must be in memory already; a tile that has sub-tiles but no resolved
    // block stops the conversion.
    KOASSERTMSG(ptRef24 && ptRef24->ptComps, "ptTile->ptCompArray");
    TILEREF *ptRef8 = &ptSide8->ptRefs[i];
    sAllocBuiltComps(ptTile8, ptRef8);
    KOASSERT(ptTile8->ptCompArray);
    for (int32_t j = 0; j < ptTile8->nCompCount; ++j) {
      TILECOMP tComp24 = TileReadComp(ptRef24, j);
      // The converted pixels go to a buffer in ppbData that the new project owns and
      // TileProjectDestroy later frees, so the source project can be destroyed independently.
      SubTileConvert(&ptRef8->ptComps[j], &ptRef8->ppbData[j], &tComp24, TileCompData(ptRef24, j, tComp24),
                     ptTile8->dwTransparentColor, pfnQuantize);
    }
  }
  *pptProject8 = ptProject8;
}

// Works in two passes, one to add up the size and one to write, and both must count the same
// records and lengths. The project itself is not changed. The caller owns the returned block.
KOCMP_API void TileProjectSerialize(TILEPROJECT *ptProject, void **ptptData, int32_t *ptnSize) {
  KOASSERT(ptProject);
  KOASSERT(ptptData);
  KOASSERT(ptnSize);
  // A project without tiles has no side entry to read from, so it cannot be serialized.
  KOASSERT(ptProject->nNumTiles);
  TILE *ptTiles = TileArray(ptProject);
  TILESIDE *ptSide = TileSideOfProject(ptProject);
  KOASSERT(ptSide);

  // For one tile with a single 1536-byte sub-tile the sum is 276 + 96 + 20 + 1536 = 1928.
  uint64_t qwSize = TILEPROJECT_HEADERSIZE + (uint64_t)ptProject->nNumTiles * TILE_RECORDSIZE;
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    const TILEREF *ptRef = &ptSide->ptRefs[i];
    if (ptTiles[i].nCompCount <= 0)
      continue;
    KOASSERTMSG(ptRef->ptComps, "ptTile->ptCompArray");
    qwSize += (uint64_t)ptTiles[i].nCompCount * TILECOMP_RECORDSIZE;
    for (int32_t j = 0; j < ptTiles[i].nCompCount; ++j)
      qwSize += TileReadComp(ptRef, j).wLength;
  }
  // The limit keeps the size, and with it the block offsets stored in the tiles, within a signed
  // 32-bit integer.
  KOASSERTMSG(qwSize != 0 && qwSize <= 0x7FFFFFFF, "nSize");
  int32_t nSize = (int32_t)qwSize;

  BYTE *pbData = (BYTE *)KOALLOC(nSize);
  KOASSERT(pbData);
  std::memset(pbData, 0, nSize);
  *ptptData = pbData;
  *ptnSize = nSize;

  TILEPROJECT *ptOut = (TILEPROJECT *)pbData;
  std::memcpy(ptOut, ptProject, TILEPROJECT_HEADERSIZE);
  ptOut->ptTileArray = TILEPROJECT_HEADERSIZE;
  TILE *ptOutTiles = TileArray(ptOut);
  std::memcpy(ptOutTiles, ptTiles, (size_t)ptProject->nNumTiles * TILE_RECORDSIZE);

  size_t nPos = TILEPROJECT_HEADERSIZE + (size_t)ptProject->nNumTiles * TILE_RECORDSIZE;
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    TILE *ptTile = &ptOutTiles[i];
    const TILEREF *ptRef = &ptSide->ptRefs[i];
    int32_t nCount = ptTile->nCompCount > 0 ? ptTile->nCompCount : 0;
    // The reference slots hold this library's in-memory values: a file holds 0.
    ptTile->ptCompArray = 0;
    ptTile->pszFileName = 0;
    ptTile->ptLRUCache = 0;
    const size_t nBlock = nPos;
    // Data starts behind the tile's records. With two sub-tiles of 3072 bytes the records take 40
    // bytes, so their ptData values are 40 and 3112.
    size_t nDataPos = nBlock + (size_t)nCount * TILECOMP_RECORDSIZE;
    for (int32_t j = 0; j < nCount; ++j) {
      // A local copy is changed, so the source record keeps its own ptData.
      TILECOMP tComp = TileReadComp(ptRef, j);
      const BYTE *pbSrc = TileCompData(ptRef, j, tComp);
      tComp.ptData = (DWORD)(nDataPos - nBlock);
      if (tComp.wLength != 0 && pbSrc != nullptr)
        std::memcpy(pbData + nDataPos, pbSrc, tComp.wLength);
      // Data is unpadded, so a later block can begin at an odd address. The record is therefore
      // copied as bytes and not written through a TILECOMP pointer.
      std::memcpy(pbData + nBlock + (size_t)j * TILECOMP_RECORDSIZE, &tComp, sizeof tComp);
      nDataPos += tComp.wLength;
    }
    // A tile without sub-tiles gets size 0 and the offset at which the next block will start.
    ptTile->nCompOffset = (int32_t)nBlock;
    ptTile->nCompSize = (int32_t)(nDataPos - nBlock);
    nPos = nDataPos;
  }
  // The offsets flag makes TileProjectNormalize process the block after loading.
  ptOut->dwFlags |= TILEPROJECT_FLAG_ONEBLOCK | TILEPROJECT_FLAG_OFFSETS;
}

// Turns a serialized block into a usable project in place. The block becomes the project, so it
// must come from KOALLOC, because TileProjectDestroy frees it. There is no size parameter: the
// caller vouches that the blocks lie inside the buffer, or uses TileProjectNormalizeEx.
KOCMP_API void TileProjectNormalize(void *pvProject, TILEPROJECT **pptProject, const char *pszName) {
  TILEPROJECT *ptProject = (TILEPROJECT *)pvProject;
  KOASSERT(ptProject);
  KOASSERT(ptProject->dwVersion == TILEPROJECT_VERSION);
  // A project without the offsets flag needs no work, and *pptProject is then left as the caller
  // set it.
  if (!(ptProject->dwFlags & TILEPROJECT_FLAG_OFFSETS))
    return;
  KOASSERT(pptProject);
  KOASSERT(ptProject->ptTileArray == TILEPROJECT_HEADERSIZE);
  KOASSERT(ptProject->nNumTiles >= 0);
  if (pszName != nullptr) {
    std::memset(ptProject->szFileName, 0, sizeof ptProject->szFileName);
    // Clearing the field first and copying one byte less than its size keeps the name terminated;
    // a longer name is cut.
    std::strncpy(ptProject->szFileName, pszName, sizeof ptProject->szFileName - 1);
  }
  TILE *ptTiles = TileArray(ptProject);
  // Slot values from the file mean nothing in memory. Zero marks a tile as unresolved, which the
  // accessors test for, and it stays so if the block is refused below.
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    ptTiles[i].ptCompArray = 0;
    ptTiles[i].ptLRUCache = 0;
  }
  TILESIDE *ptSide = TileSideCreate(ptProject);
  if (ptSide != nullptr)
    ptSide->bNamed = TRUE;
  // The lowest offset a block may have: with 3 tiles, 276 + 288 = 564.
  const int64_t nFirstBlock = TILEPROJECT_HEADERSIZE + (int64_t)ptProject->nNumTiles * TILE_RECORDSIZE;
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    TILE *ptTile = &ptTiles[i];
    // Blocks are taken where the tile says they are; one that cannot lie after
    // the tile array, or whose records and lengths do not add up, stays unresolved.
    if (ptTile->nCompOffset < nFirstBlock || ptTile->nCompSize < 0) {
      LogMessage("Tile project \"%s\": tile %d has its sub-tile block at %d", ptProject->szFileName, i,
                 ptTile->nCompOffset);
      continue;
    }
    const BYTE *pbBlock = (const BYTE *)ptProject + ptTile->nCompOffset;
    char szWhy[256];
    if (TileCheckBlock(i, ptTile, pbBlock, (uint64_t)ptTile->nCompSize,
                       (ptProject->dwFlags & TILEPROJECT_FLAG_24BIT) != 0, szWhy, sizeof szWhy))
      TileResolveBlock(ptTile, &ptSide->ptRefs[i], pbBlock);
    else
      LogMessage("Tile project \"%s\": %s", ptProject->szFileName, szWhy);
  }
  // Dropping the flag makes a second call return early, so the project does not get a second side
  // entry.
  ptProject->dwFlags &= ~TILEPROJECT_FLAG_OFFSETS;
  ptProject->dwFlags |= TILEPROJECT_FLAG_ONEBLOCK;
  *pptProject = ptProject;
}

KOCMP_API BOOL TileProjectNormalizeEx(void *pvProject, size_t nBytes, TILEPROJECT **pptProject, const char *pszName) {
  KOASSERT(pvProject);
  char szWhy[256];
  // The check runs before anything in the buffer is changed. On failure *pptProject is not
  // written.
  if (!KoCMPCheckTileProject(pvProject, nBytes, szWhy, sizeof szWhy)) {
    LogMessage("Tile project \"%s\" rejected: %s", pszName ? pszName : "", szWhy);
    return FALSE;
  }
  TileProjectNormalize(pvProject, pptProject, pszName);
  return TRUE;
}

KOCMP_API void TileProjectIteratePixels(TILEPROJECT *ptProject, PIXELVISITFUNC pfnCallback) {
  KOASSERT(ptProject);
  KOASSERT(ptProject->dwFlags & TILEPROJECT_FLAG_24BIT);
  KOASSERT(pfnCallback);
  TILESIDE *ptSide = TileSideOfProject(ptProject);
  if (ptSide == nullptr)
    return;
  TILE *ptTiles = TileArray(ptProject);
  for (int32_t i = 0; i < ptProject->nNumTiles; ++i) {
    const TILEREF *ptRef = &ptSide->ptRefs[i];
    // Tiles whose block was refused or is not loaded have no records, although their nCompCount
    // may be above 0.
    if (ptRef->ptComps == nullptr)
      continue;
    for (int32_t j = 0; j < ptTiles[i].nCompCount; ++j) {
      TILECOMP tComp = TileReadComp(ptRef, j);
      const BYTE *pb = TileCompData(ptRef, j, tComp);
      if (pb == nullptr)
        continue;
      // Whole pixels are visited, first byte lowest as in sIsTransparent. 3072 bytes give 1024
      // calls, the last at offset 3069; one or two leftover bytes would be skipped. Transparent
      // pixels are reported too.
      for (DWORD dwOff = 0; dwOff + 3 <= tComp.wLength; dwOff += 3)
        pfnCallback((DWORD)pb[dwOff] | (DWORD)pb[dwOff + 1] << 8 | (DWORD)pb[dwOff + 2] << 16);
    }
  }
}

KOCMP_API void TileProjectDestroy(TILEPROJECT *ptProject, BOOL bKeep) {
  if (bKeep)
    return;
  KOASSERT(ptProject);
  // The cache lets go of the project while its tile array and side still exist.
  TileCacheReleaseProject(ptProject);
  // The side is found through the first tile's link, so this has to come before the project's
  // memory is freed.
  TILESIDE *ptSide = TileSideOfProject(ptProject);
  // In this form the references own no separate buffers, so the side and the one block are all
  // there is to free here.
  if (ptProject->dwFlags & TILEPROJECT_FLAG_ONEBLOCK) {
    TileSideDestroy(ptSide);
    KOFREE(ptProject);
    return;
  }
  KOASSERT(!(ptProject->dwFlags & TILEPROJECT_FEWBLOCKS));
  TILE *ptTiles = TileArray(ptProject);
  // A built project owns its buffers through the side. Pixel buffers go first, then the two arrays
  // that lead to them. A project without tiles has no side and skips the loop.
  for (int32_t i = 0; ptSide != nullptr && i < ptProject->nNumTiles; ++i) {
    TILEREF *ptRef = &ptSide->ptRefs[i];
    for (int32_t j = 0; ptRef->ppbData != nullptr && j < ptTiles[i].nCompCount; ++j) {
      KOFREE(ptRef->ppbData[j]);
      ptRef->ppbData[j] = nullptr;
      ptRef->ptComps[j].wLength = 0;
      ptRef->ptComps[j].ptData = 0;
    }
    KOFREE(ptRef->ppbData);
    KOFREE(ptRef->ptComps);
    ptRef->ppbData = nullptr;
    ptRef->ptComps = nullptr;
    ptTiles[i].ptCompArray = 0;
    // The count is reset last because the inner loop needs it to find the buffers.
    ptTiles[i].nCompCount = 0;
  }
  // Must follow the loop, since it frees the reference table the loop reads. A null side is
  // accepted.
  TileSideDestroy(ptSide);
  ptProject->nNumTiles = 0;
  KOFREE(ptProject);
}
