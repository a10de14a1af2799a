// Tile library, tile accessors and the references kept beside tile records.
//
// A tile record's 4-byte pszFileName slot (offset 88) holds a 1-based link into
// sgvSides; the side record holds the native references of every tile of its
// project, indexed by the tile's position in the tile array.
#include <vector>

#include "tiles/TileInternal.h"

// No lock: every call that makes, ends or looks up a side is a tile call, and
// those run one at a time under the caller's own lock (kocmp.h, threads). A
// lookup is on the path of every sub-tile draw.
namespace {
std::vector<TILESIDE *> sgvSides;       // link - 1 -> side; none for a free link
// Links given back by TileSideDestroy are reused last in, first out before sgvSides grows, and the
// table is never shortened. With sides 1, 2 and 3 in use, destroying side 2 empties entry 1, and
// the next project gets link 2 again.
std::vector<DWORD> sgvFreeLinks;
}  // namespace

// ---- project sides ------------------------------------------------------------

TILESIDE *TileSideCreate(TILEPROJECT *ptProject) {
  KOASSERT(ptProject);
  if (ptProject->nNumTiles <= 0)
    return nullptr;  // nothing to refer to
  TILESIDE *ptSide = (TILESIDE *)KOALLOC(sizeof(TILESIDE));
  std::memset(ptSide, 0, sizeof *ptSide);
  ptSide->ptProject = ptProject;
  ptSide->ptTiles = TileArray(ptProject);
  ptSide->nNumTiles = ptProject->nNumTiles;
  // A 64-bit product, since a large tile count times the entry size would wrap in 32 bits.
  uint64_t qwBytes = (uint64_t)ptSide->nNumTiles * sizeof(TILEREF);
  ptSide->ptRefs = (TILEREF *)KOALLOC(qwBytes);
  std::memset(ptSide->ptRefs, 0, qwBytes);
  if (!sgvFreeLinks.empty()) {
    ptSide->dwLink = sgvFreeLinks.back();
    sgvFreeLinks.pop_back();
    sgvSides[ptSide->dwLink - 1] = ptSide;
  } else {
    sgvSides.push_back(ptSide);
    // Taken after the push, so the size is already the 1-based link: the first side sits at entry
    // 0 and gets link 1, which leaves 0 free to mean no link.
    ptSide->dwLink = (DWORD)sgvSides.size();
  }
  // Every record carries the link, so TileRefOf can get from a bare tile handle to its side
  // without knowing the project.
  for (int32_t i = 0; i < ptSide->nNumTiles; ++i)
    ptSide->ptTiles[i].pszFileName = ptSide->dwLink;
  return ptSide;
}

// Frees only the side and its reference array, not the blocks the references point to.
// TileCacheReleaseProject finds its tiles through the side, so it has to run before this;
// afterwards it would return without giving any block back.
void TileSideDestroy(TILESIDE *ptSide) {
  if (ptSide == nullptr)
    return;
  sgvSides[ptSide->dwLink - 1] = nullptr;
  sgvFreeLinks.push_back(ptSide->dwLink);
  KOFREE(ptSide->ptRefs);
  KOFREE(ptSide);
}

// Answers none for 0, for a link past the table and for a freed link. The tile records keep their
// old number after a destroy, so callers must still check that the side found is really theirs.
static inline TILESIDE *sSideOfLink(DWORD dwLink) {
  if (dwLink == 0 || dwLink > sgvSides.size())
    return nullptr;
  return sgvSides[dwLink - 1];
}

TILESIDE *TileSideOfProject(TILEPROJECT *ptProject) {
  if (ptProject == nullptr || ptProject->nNumTiles <= 0)
    return nullptr;
  // All tiles of a project share one link, so the first record is enough. Comparing ptProject
  // rejects a number that now belongs to another project.
  TILESIDE *ptSide = sSideOfLink(TileArray(ptProject)[0].pszFileName);
  return (ptSide != nullptr && ptSide->ptProject == ptProject) ? ptSide : nullptr;
}

TILEREF *TileRefOf(const void *hTile, TILESIDE **pptSide) {
  if (hTile == nullptr)
    return nullptr;
  TILESIDE *ptSide = sSideOfLink(((const TILE *)hTile)->pszFileName);
  if (ptSide == nullptr)
    return nullptr;
  // The link alone proves little: a copy of a record carries it too. Only an address on a record
  // boundary inside the side's own array passes, so byte 96 is tile 1 while byte 100 is refused.
  if (!TileArrayHolds(ptSide->ptTiles, ptSide->nNumTiles, hTile))
    return nullptr;
  if (pptSide != nullptr)
    *pptSide = ptSide;
  return &ptSide->ptRefs[TileIndexIn(ptSide, hTile)];
}

// Nothing is copied: the references point into pbBlock, which must stay in place until they are
// cleared, as sForgetBlock does for cached tiles.
void TileResolveBlock(TILE *ptTile, TILEREF *ptRef, const BYTE *pbBlock) {
  ptRef->ptComps = ptTile->nCompCount > 0 ? (TILECOMP *)pbBlock : nullptr;
  ptRef->pbBlock = pbBlock;
  // With no separate data blocks, TileCompData takes ptData as an offset from pbBlock.
  ptRef->ppbData = nullptr;
  // A marker, not an address: the 4-byte slot cannot hold a native pointer.
  ptTile->ptCompArray = TILE_COMPS_PRESENT;
}

// ---- sub-tile access ------------------------------------------------------------

KOCMP_API const void *TileGetSubTiles(void *hTile) {
  TILEREF *ptRef = TileRefOf(hTile);
  // Nothing is loaded here. A cached tile answers none until KoCMPTileValidate has succeeded, and
  // again once its block is given back.
  if (ptRef == nullptr || ((TILE *)hTile)->ptCompArray == 0)
    return nullptr;
  return ptRef->ptComps != nullptr ? (const void *)ptRef->ptComps : (const void *)ptRef->pbBlock;
}

KOCMP_API const BYTE *TileGetSubTileData(void *hTile, int32_t nIndex) {
  TILEREF *ptRef = TileRefOf(hTile);
  const TILE *ptTile = (const TILE *)hTile;
  if (ptRef == nullptr || ptTile->ptCompArray == 0 || ptRef->ptComps == nullptr || nIndex < 0 ||
      nIndex >= ptTile->nCompCount)
    return nullptr;
  // With two 20-byte records, the first sub-tile's data can start at ptData 40, giving pbBlock +
  // 40. A one-block sub-tile with wLength 0 gives none.
  return TileCompData(ptRef, nIndex, TileReadComp(ptRef, nIndex));
}

// ---- tile library -----------------------------------------------------------------

KOCMP_API TILEPROJECT *TileLibraryAddProject(TILELIBRARY *ptTileLibrary, const char *szName) {
  KOASSERT(ptTileLibrary);
  KOASSERT(szName);
  int ii = 0;
  while (ii < MAX_TILEPROJECT && ptTileLibrary->hFindTile[ii] != nullptr)
    ++ii;
  KOASSERT(ii < MAX_TILEPROJECT);
  TILEPROJECT *ptProject = KoCMPLoadProjectRecord(&ptTileLibrary->hFindTile[ii], szName);
  // The loader has filled slot ii by now; the same handle in a second slot would make
  // TileLibraryGetTiles report its tiles twice.
  for (int jj = 0; jj < MAX_TILEPROJECT && ptTileLibrary->hFindTile[jj] != nullptr; ++jj)
    KOASSERT(ptTileLibrary->hFindTile[ii] != ptTileLibrary->hFindTile[jj] || ii == jj);
  return ptProject;
}

KOCMP_API void TileLibraryReleaseProject(TILELIBRARY *ptTileLibrary, TILEPROJECT *ptProject) {
  KOASSERT(ptTileLibrary);
  if (ptProject == nullptr)
    return;
  // The slot is found by the project's name, so the project must still be in memory. Only the
  // library's slot is cleared here.
  HFINDTILE hFindTile = KoCMPGetFindTile(ptProject->szFileName);
  if (hFindTile == nullptr)
    return;
  for (int ii = 0; ii < MAX_TILEPROJECT; ++ii) {
    if (ptTileLibrary->hFindTile[ii] == hFindTile) {
      ptTileLibrary->hFindTile[ii] = nullptr;
      return;
    }
  }
}

KOCMP_API int32_t TileLibraryGetTiles(TILELIBRARY *ptTileLibrary, int32_t nType, int32_t nStyle,
                                      int32_t nSequence, void **ptTiles, int32_t nMax) {
  KOASSERT(ptTileLibrary);
  if (nMax <= 0)
    return 0;
  int32_t nRemaining = nMax;
  int32_t nStored = 0;
  for (int ii = 0; ii < MAX_TILEPROJECT && ptTileLibrary->hFindTile[ii] != nullptr; ++ii) {
    int32_t nFound =
        FindTileFind(ptTileLibrary->hFindTile[ii], ptTiles + nStored, nRemaining, nType, nStyle, nSequence);
    nStored += nFound;
    nRemaining -= nFound;
    if (nRemaining == 0)
      return nMax;
  }
  return nMax - nRemaining;
}

// ---- tile accessors -----------------------------------------------------------------
// A null handle is reported as a warning; the accessor then answers 0 (none).

#define TILE_OR_WARN(hTile, none)                    \
  if ((hTile) == nullptr) {                          \
    DisplayWarning("hTile", __FILE_NAME__, __LINE__); \
    return none;                                     \
  }                                                  \
  const TILE *ptTile = (const TILE *)(hTile)

KOCMP_API int32_t TileGetType(void *hTile) {
  // The macro also declares ptTile. It tests for null only, so any other handle must point to a
  // tile record.
  TILE_OR_WARN(hTile, 0);
  return ptTile->nType;
}
KOCMP_API int32_t TileGetStyle(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nStyle;
}
KOCMP_API int32_t TileGetSequence(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nSequence;
}
KOCMP_API DWORD TileGetFlags(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return (DWORD)ptTile->wTileFlags;
}
KOCMP_API int32_t TileGetWidth(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nWidth;
}
KOCMP_API int32_t TileGetRarity(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nRarity;
}
KOCMP_API DWORD TileGetTileLight(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->dwTileLight;
}
KOCMP_API int32_t TileGetTotalHeight(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nTotalHeight;
}
KOCMP_API int32_t TileGetHeightToBottom(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->nHeightToBottom;
}
KOCMP_API WORD TileGetRoofHeight(void *hTile) {
  TILE_OR_WARN(hTile, 0);
  return ptTile->wRoofHeight;
}
KOCMP_API const BYTE *TileGetCollisionInfo(void *hTile) {
  TILE_OR_WARN(hTile, nullptr);
  // Points into the record itself, so it is valid only as long as the tile array.
  return ptTile->bCollisionInfo;
}
KOCMP_API const char *TileGetFilename(void *hTile) {
  TILE_OR_WARN(hTile, nullptr);
  TILESIDE *ptSide = nullptr;
  // The record's own pszFileName slot holds the link, so the name has to come from the project.
  if (TileRefOf(ptTile, &ptSide) == nullptr || !ptSide->bNamed)
    return nullptr;
  return ptSide->ptProject->szFileName;
}
