// Shared inner workings of the tile subsystem.
//
// References beside the records: a tile record's pszFileName slot holds a
// 32-bit link (1-based) into a module table of project sides. A side knows its
// project and tile array and keeps, for each tile (index = (hTile - tiles) / 96),
// the native references that the record's 4-byte slots cannot hold: its
// sub-tile records, its data blocks (built form) or its sub-tile block (one-block
// forms). The tile-cache block needs no entry: ptLRUCache holds its number + 1.
#pragma once

#include "lru/LRUCache.h"
#include "frame/KoInternal.h"

static_assert(sizeof(TILEPROJECT) == TILEPROJECT_HEADERSIZE, "tile project header is 276 bytes");
static_assert(sizeof(TILE) == TILE_RECORDSIZE, "tile record is 96 bytes");
static_assert(sizeof(TILECOMP) == TILECOMP_RECORDSIZE, "sub-tile record is 20 bytes");
static_assert(offsetof(TILE, bTypeFlag) == 70 && offsetof(TILE, nCompOffset) == 72 &&
                  offsetof(TILE, ptCompArray) == 84 && offsetof(TILE, ptLRUCache) == 92,
              "tile record layout");
static_assert(offsetof(TILECOMP, wFlags) == 8 && offsetof(TILECOMP, ptData) == 16, "sub-tile layout");

// Value of a tile's ptCompArray slot while its sub-tile records are in memory.
constexpr DWORD TILE_COMPS_PRESENT = 1;

struct TILEREF {
  TILECOMP *ptComps;     // sub-tile records in memory, or none
  BYTE **ppbData;        // built form: each sub-tile's own data block
  const BYTE *pbBlock;   // one-block forms: the sub-tile block (records, then data)
};

struct TILESIDE {
  TILEPROJECT *ptProject;
  TILE *ptTiles;
  int32_t nNumTiles;
  DWORD dwLink;
  BOOL bNamed;           // loaded or normalized: tiles report the project's szFileName
  TILEREF *ptRefs;       // nNumTiles entries
};

inline TILE *TileArray(TILEPROJECT *ptProject) {
  return (TILE *)((BYTE *)ptProject + TILEPROJECT_HEADERSIZE);
}

// Whether hTile is the address of one of the nNumTiles records at ptTiles.
inline BOOL TileArrayHolds(const TILE *ptTiles, int32_t nNumTiles, const void *hTile) {
  const BYTE *pbTile = (const BYTE *)hTile;
  const BYTE *pbTiles = (const BYTE *)ptTiles;
  return pbTile >= pbTiles && pbTile < pbTiles + (size_t)nNumTiles * TILE_RECORDSIZE &&
         (size_t)(pbTile - pbTiles) % TILE_RECORDSIZE == 0;
}

// Sub-tile record i of a tile; one-block records may lie at any byte.
inline TILECOMP TileReadComp(const TILEREF *ptRef, int32_t i) {
  TILECOMP tComp;
  std::memcpy(&tComp, (const BYTE *)ptRef->ptComps + (size_t)i * TILECOMP_RECORDSIZE, sizeof tComp);
  return tComp;
}

// The data of sub-tile i (tComp its record), or none.
inline const BYTE *TileCompData(const TILEREF *ptRef, int32_t i, const TILECOMP &tComp) {
  if (ptRef->ppbData != nullptr)
    return ptRef->ppbData[i];
  return tComp.wLength ? ptRef->pbBlock + tComp.ptData : nullptr;
}

// ---- project sides (TileLib.cpp) --------------------------------------------
TILESIDE *TileSideCreate(TILEPROJECT *ptProject);  // links every tile of the project
void TileSideDestroy(TILESIDE *ptSide);
TILESIDE *TileSideOfProject(TILEPROJECT *ptProject);  // none for a project without tiles or side
TILEREF *TileRefOf(const void *hTile, TILESIDE **pptSide = nullptr);  // none when not a linked tile
inline int32_t TileIndexIn(const TILESIDE *ptSide, const void *hTile) {
  return (int32_t)(((const BYTE *)hTile - (const BYTE *)ptSide->ptTiles) / TILE_RECORDSIZE);
}
// Sets the sub-tile block of a one-block tile, after TileCheckBlock.
void TileResolveBlock(TILE *ptTile, TILEREF *ptRef, const BYTE *pbBlock);

// ---- checks of stored data (TileCheck.cpp) -----------------------------------
// Each returns TRUE, or FALSE with a one-line reason in pszWhy (may be NULL).
// Header of a file of qwFileSize bytes: version, offsets flag, tile array
// offset, a tile count the file can hold.
BOOL TileCheckHeader(const TILEPROJECT *ptHeader, uint64_t qwFileSize, char *pszWhy, size_t nWhy);
// Tile record nTile: cache slots 0, counts not negative, its sub-tile block
// after the qwHeaders bytes of header and tiles and inside the file.
BOOL TileCheckTile(int32_t nTile, const TILE *ptTile, uint64_t qwHeaders, uint64_t qwFileSize, char *pszWhy,
                   size_t nWhy);
// The tile's sub-tile block of qwBlockSize bytes: records inside, each record's
// flags and length one of the data forms of the project's depth, data inside
// the block after the records, run-length code sound, sizes adding up.
BOOL TileCheckBlock(int32_t nTile, const TILE *ptTile, const BYTE *pbBlock, uint64_t qwBlockSize, BOOL b24Bit,
                    char *pszWhy, size_t nWhy);

// ---- sub-tile coding (SubTile.cpp) ------------------------------------------
// Fills ptComp8 from ptComp24 and its data; *ppbData8 receives the new data
// (KOALLOC) or none for an empty sub-tile.
void SubTileConvert(TILECOMP *ptComp8, BYTE **ppbData8, const TILECOMP *ptComp24, const BYTE *pbData24,
                    DWORD dwTransparentColor, PALETTEQUANTIZEFUNC pfnQuantize);
// The diamond of a floor square: row r starts at column DiamondStart(r), DiamondWidth(r) wide.
constexpr int DIAMOND_ROWS = 15;
constexpr int DIAMOND_PIXELS = 256;
inline int DiamondStart(int r) { return r * 2 - 14 < 0 ? 14 - r * 2 : r * 2 - 14; }
inline int DiamondWidth(int r) { return 32 - 2 * DiamondStart(r); }

// ---- find-tile hash (FindTiles.cpp) ---------------------------------------
HFINDTILE FindTileCreate();
void FindTileAdd(HFINDTILE hHash, TILE *ptTile);
int32_t FindTileFind(HFINDTILE hHash, void **ptTiles, int32_t nMax, int32_t nType, int32_t nStyle,
                     int32_t nSequence);
void FindTileDestroy(HFINDTILE hHash);
HFINDTILE FindTileBuild(TILEPROJECT *hProject);
DWORD FindTileBucket(int32_t nType, int32_t nStyle, int32_t nSequence);

// ---- tile cache (TileCache.cpp) -----------------------------------------------
void TileCacheReleaseProject(TILEPROJECT *ptProject);
