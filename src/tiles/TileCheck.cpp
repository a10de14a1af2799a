// Checks of tile project data: the one place where the rules of the stored
// layout live (header, tile records, sub-tile blocks and their data forms).
// The project loader checks header and tile records against the file's size,
// the tile cache checks each block it reads, and KoCMPCheckTileProject checks
// a whole image with the same calls.
//
// Layout: header 276 bytes (version 7, flags, name, nNumTiles, ptTileArray =
// 276), nNumTiles tile records of 96 bytes, then the sub-tile blocks: a tile's
// block lies at nCompOffset, nCompSize bytes: nCompCount records of 20 bytes,
// then the data of each (wLength bytes at ptData from the block's start); in a
// whole image the blocks rise in tile order without sharing bytes.
// Sub-tile run-length code: per row runs [S][N >= 1][N indices], S + N within
// the 32-pixel row, the row ended by 0, 0.
#include <cstdio>

#include "tiles/TileInternal.h"
#include "frame/Check.h"

namespace {

constexpr int WALL_ROWS = 32;
// A serialized project's size is a signed 32-bit count (TileProjectSerialize).
constexpr uint64_t TILEPROJECT_MAXBYTES = 0x7FFFFFFF;
constexpr int ROW_PIXELS = 32;
constexpr WORD WALL24_BYTES = 3072, FLOOR24_BYTES = 1536, PACKED_BYTES = 256;

// The data forms a sub-tile may take: flag word, project depth, rows of
// run-length code (0: the fixed length below), fixed length.
struct SUBTILEFORM {
  WORD wFlags;
  bool b24Bit;
  int nRows;
  WORD wLength;
};
constexpr SUBTILEFORM sgatForms[] = {
    {TILECOMP_WALLBLOCK | TILECOMP_DATA, true, 0, WALL24_BYTES},                   // raw wall block
    {TILECOMP_GAMESQUARE | TILECOMP_DATA, true, 0, FLOOR24_BYTES},                 // raw floor square
    {TILECOMP_WALLBLOCK | TILECOMP_DATA, false, WALL_ROWS, 0},                     // coded wall block
    {TILECOMP_GAMESQUARE | TILECOMP_RLE | TILECOMP_DATA, false, DIAMOND_ROWS, 0},  // coded diamond
    {TILECOMP_DATA, false, 0, PACKED_BYTES},                                       // packed diamond
    {TILECOMP_WALLBLOCK, true, 0, 0},
    {TILECOMP_GAMESQUARE, true, 0, 0},  // empty, 24-bit
    {TILECOMP_WALLBLOCK, false, 0, 0},
    {TILECOMP_GAMESQUARE, false, 0, 0},  // empty, 8-bit
};

const SUBTILEFORM *sFindForm(WORD wFlags, bool b24Bit) {
  for (const SUBTILEFORM &t : sgatForms)
    if (t.wFlags == wFlags && t.b24Bit == b24Bit) return &t;
  return nullptr;
}

BOOL sCheckRunLength(const BYTE *pbData, size_t nBytes, int nRows, char *pszWhy, size_t nWhy) {
  size_t nPos = 0;
  for (int nRow = 0; nRow < nRows; ++nRow) {
    int nColumn = 0;
    for (;;) {
      if (nPos + 2 > nBytes) return KoCheckFail(pszWhy, nWhy, "code ends inside row %d of %d", nRow, nRows);
      const BYTE bSkip = pbData[nPos], bCount = pbData[nPos + 1];
      nPos += 2;
      if (bSkip == 0 && bCount == 0) break;
      if (bCount == 0) return KoCheckFail(pszWhy, nWhy, "empty run in row %d", nRow);
      nColumn += bSkip + bCount;
      if (nColumn > ROW_PIXELS) return KoCheckFail(pszWhy, nWhy, "row %d is wider than %d pixels", nRow, ROW_PIXELS);
      if (nPos + bCount > nBytes) return KoCheckFail(pszWhy, nWhy, "run in row %d runs past wLength", nRow);
      nPos += bCount;
    }
  }
  if (nPos != nBytes) return KoCheckFail(pszWhy, nWhy, "%zu bytes after the last of %d rows", nBytes - nPos, nRows);
  return TRUE;
}

}  // namespace

BOOL TileCheckHeader(const TILEPROJECT *ptHeader, uint64_t qwFileSize, char *pszWhy, size_t nWhy) {
  if (ptHeader->dwVersion != TILEPROJECT_VERSION)
    return KoCheckFail(pszWhy, nWhy, "ptProject->dwVersion == TILEPROJECT_VERSION: dwVersion %u", ptHeader->dwVersion);
  if (!(ptHeader->dwFlags & TILEPROJECT_FLAG_OFFSETS))
    return KoCheckFail(pszWhy, nWhy, "dwFlags 0x%x lack TILEPROJECT_FLAG_OFFSETS", ptHeader->dwFlags);
  if (ptHeader->ptTileArray != TILEPROJECT_HEADERSIZE)
    return KoCheckFail(pszWhy, nWhy, "ptTileArray %u, expected %d", ptHeader->ptTileArray, TILEPROJECT_HEADERSIZE);
  if (ptHeader->nNumTiles < 0) return KoCheckFail(pszWhy, nWhy, "nNumTiles %d is negative", ptHeader->nNumTiles);
  const uint64_t qwHeaders = TILEPROJECT_HEADERSIZE + (uint64_t)ptHeader->nNumTiles * TILE_RECORDSIZE;
  if (qwHeaders > qwFileSize)
    return KoCheckFail(pszWhy, nWhy, "nNumTiles %d: %llu bytes of tile records, the file holds %llu",
                       ptHeader->nNumTiles, (unsigned long long)qwHeaders, (unsigned long long)qwFileSize);
  return TRUE;
}

BOOL TileCheckTile(int32_t nTile, const TILE *ptTile, uint64_t qwHeaders, uint64_t qwFileSize, char *pszWhy,
                   size_t nWhy) {
  if (ptTile->ptCompArray != 0)
    return KoCheckFail(pszWhy, nWhy, "tile %d: ptTile->ptCompArray == NULL: ptCompArray %u", nTile,
                       ptTile->ptCompArray);
  if (ptTile->ptLRUCache != 0)
    return KoCheckFail(pszWhy, nWhy, "tile %d: ptTile->ptLRUCache == NULL: ptLRUCache %u", nTile, ptTile->ptLRUCache);
  if (ptTile->nCompCount < 0)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompCount %d is negative", nTile, ptTile->nCompCount);
  if (ptTile->nCompSize < 0)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompSize %d is negative", nTile, ptTile->nCompSize);
  if (ptTile->nCompOffset < 0)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompOffset %d is negative", nTile, ptTile->nCompOffset);
  if ((uint64_t)ptTile->nCompCount * TILECOMP_RECORDSIZE > (uint64_t)ptTile->nCompSize)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompCount %d records do not fit nCompSize %d", nTile,
                       ptTile->nCompCount, ptTile->nCompSize);
  if (ptTile->nCompSize != 0 && (uint64_t)ptTile->nCompOffset < qwHeaders)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompOffset %d lies inside the %llu bytes of header and tiles", nTile,
                       ptTile->nCompOffset, (unsigned long long)qwHeaders);
  if ((uint64_t)ptTile->nCompOffset + (uint64_t)ptTile->nCompSize > qwFileSize)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompOffset %d + nCompSize %d runs past the %llu bytes", nTile,
                       ptTile->nCompOffset, ptTile->nCompSize, (unsigned long long)qwFileSize);
  return TRUE;
}

BOOL TileCheckBlock(int32_t nTile, const TILE *ptTile, const BYTE *pbBlock, uint64_t qwBlockSize, BOOL b24Bit,
                    char *pszWhy, size_t nWhy) {
  const int64_t nCount = ptTile->nCompCount;
  const uint64_t qwRecords = (uint64_t)(nCount < 0 ? 0 : nCount) * TILECOMP_RECORDSIZE;
  if (nCount < 0) return KoCheckFail(pszWhy, nWhy, "tile %d: nCompCount %lld is negative", nTile, (long long)nCount);
  if (qwRecords > qwBlockSize)
    return KoCheckFail(pszWhy, nWhy, "tile %d: nCompCount %lld records do not fit the %llu-byte block", nTile,
                       (long long)nCount, (unsigned long long)qwBlockSize);
  uint64_t qwSum = qwRecords;
  for (int64_t i = 0; i < nCount; ++i) {
    TILECOMP tComp;
    std::memcpy(&tComp, pbBlock + i * TILECOMP_RECORDSIZE, sizeof tComp);
    const SUBTILEFORM *ptForm = sFindForm(tComp.wFlags, b24Bit != FALSE);
    if (ptForm == nullptr)
      return KoCheckFail(pszWhy, nWhy, "tile %d sub-tile %lld: wFlags 0x%04x name no %s sub-tile", nTile, (long long)i,
                         tComp.wFlags, b24Bit ? "24-bit" : "8-bit");
    if (ptForm->nRows == 0 ? tComp.wLength != ptForm->wLength : tComp.wLength == 0)
      return KoCheckFail(pszWhy, nWhy, "tile %d sub-tile %lld: wLength %u does not fit wFlags 0x%04x", nTile,
                         (long long)i, tComp.wLength, tComp.wFlags);
    if (tComp.wLength != 0) {
      if ((uint64_t)tComp.ptData < qwRecords || (uint64_t)tComp.ptData + tComp.wLength > qwBlockSize)
        return KoCheckFail(pszWhy, nWhy,
                           "tile %d sub-tile %lld: ptData %u + wLength %u lies outside the %llu-byte block", nTile,
                           (long long)i, tComp.ptData, tComp.wLength, (unsigned long long)qwBlockSize);
      char szCode[96];
      if (ptForm->nRows != 0 &&
          !sCheckRunLength(pbBlock + tComp.ptData, tComp.wLength, ptForm->nRows, szCode, sizeof szCode))
        return KoCheckFail(pszWhy, nWhy, "tile %d sub-tile %lld: %s", nTile, (long long)i, szCode);
    }
    qwSum += tComp.wLength;
  }
  if (qwSum != qwBlockSize)
    return KoCheckFail(pszWhy, nWhy, "tile %d: records and wLength add up to %llu bytes, nCompSize is %llu", nTile,
                       (unsigned long long)qwSum, (unsigned long long)qwBlockSize);
  return TRUE;
}

extern "C" KOCMP_API BOOL KoCMPCheckTileProject(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy) {
  const BYTE *pbData = static_cast<const BYTE *>(pData);
  if (!KoCheckImageBounds(pbData, nBytes, TILEPROJECT_HEADERSIZE, TILEPROJECT_MAXBYTES,
                          "a serialized project's 31-bit size", pszWhy, nWhy))
    return FALSE;
  TILEPROJECT tHeader;
  std::memcpy(&tHeader, pbData, sizeof tHeader);
  if (!TileCheckHeader(&tHeader, nBytes, pszWhy, nWhy)) return FALSE;
  // No writer sets it, and a project converted from such an image could not be destroyed.
  if (tHeader.dwFlags & TILEPROJECT_FEWBLOCKS)
    return KoCheckFail(pszWhy, nWhy, "dwFlags 0x%x hold TILEPROJECT_FEWBLOCKS", tHeader.dwFlags);
  const uint64_t qwHeaders = TILEPROJECT_HEADERSIZE + (uint64_t)tHeader.nNumTiles * TILE_RECORDSIZE;
  const BOOL b24Bit = (tHeader.dwFlags & TILEPROJECT_FLAG_24BIT) != 0;
  // In one image the blocks follow one another in tile order and never share
  // bytes, so that writing the project again takes no more than the image.
  uint64_t qwFree = qwHeaders;
  for (int32_t i = 0; i < tHeader.nNumTiles; ++i) {
    TILE tTile;
    std::memcpy(&tTile, pbData + TILEPROJECT_HEADERSIZE + (size_t)i * TILE_RECORDSIZE, sizeof tTile);
    if (!TileCheckTile(i, &tTile, qwHeaders, nBytes, pszWhy, nWhy)) return FALSE;
    if (tTile.nCompSize != 0) {
      if ((uint64_t)tTile.nCompOffset < qwFree)
        return KoCheckFail(pszWhy, nWhy, "tile %d: nCompOffset %d lies before the end of the block before it at %llu",
                           i, tTile.nCompOffset, (unsigned long long)qwFree);
      qwFree = (uint64_t)tTile.nCompOffset + (uint64_t)tTile.nCompSize;
    }
    if (!TileCheckBlock(i, &tTile, pbData + tTile.nCompOffset, (uint64_t)tTile.nCompSize, b24Bit, pszWhy, nWhy))
      return FALSE;
  }
  return TRUE;
}
