// Find-tile hash: the tiles of one project filed by (type, style, sequence).
// 128 buckets of key nodes, newest first; each node lists its tiles newest first.
#include "tiles/TileInternal.h"

struct FINDTILEREF {
  TILE *ptTile;
  FINDTILEREF *ptNext;
};

struct FINDTILEKEY {
  int32_t nStyle;
  int32_t nSequence;
  int32_t nType;
  FINDTILEREF *ptFirst;
  FINDTILEKEY *ptNext;
  TILE *ptHighest;  // the highest tile address listed: a tile above it is new
};

struct FINDTILEHASH {
  FINDTILEKEY *aptBuckets[FIND_TILE_HASH_SIZE];
};

DWORD FindTileBucket(int32_t nType, int32_t nStyle, int32_t nSequence) {
  // Two's complement arithmetic: only the low 7 bits of each part matter.
  DWORD dwKey = 2u * (DWORD)nSequence + (DWORD)nStyle - (DWORD)nType;
  return dwKey & (FIND_TILE_HASH_SIZE - 1);
}

static FINDTILEKEY *sFindKey(FINDTILEHASH *ptHash, int32_t nType, int32_t nStyle, int32_t nSequence) {
  DWORD tKey = FindTileBucket(nType, nStyle, nSequence);
  KOASSERT(tKey < FIND_TILE_HASH_SIZE);
  for (FINDTILEKEY *ptKeyNode = ptHash->aptBuckets[tKey]; ptKeyNode; ptKeyNode = ptKeyNode->ptNext)
    if (ptKeyNode->nSequence == nSequence && ptKeyNode->nStyle == nStyle && ptKeyNode->nType == nType)
      return ptKeyNode;
  return nullptr;
}

HFINDTILE FindTileCreate() {
  FINDTILEHASH *ptHash = (FINDTILEHASH *)KOALLOC(sizeof(FINDTILEHASH));
  KOASSERT(ptHash);
  std::memset(ptHash, 0, sizeof *ptHash);
  return ptHash;
}

void FindTileAdd(HFINDTILE ptHash, TILE *ptTile) {
  KOASSERT(ptHash);
  KOASSERT(ptTile);
  FINDTILEKEY *ptKeyNode = sFindKey(ptHash, ptTile->nType, ptTile->nStyle, ptTile->nSequence);
  if (ptKeyNode == nullptr) {
    DWORD tKey = FindTileBucket(ptTile->nType, ptTile->nStyle, ptTile->nSequence);
    ptKeyNode = (FINDTILEKEY *)KOALLOC(sizeof(FINDTILEKEY));
    KOASSERT(ptKeyNode);
    FINDTILEREF *ptTileRef = (FINDTILEREF *)KOALLOC(sizeof(FINDTILEREF));
    KOASSERT(ptTileRef);
    ptTileRef->ptTile = ptTile;
    ptTileRef->ptNext = nullptr;
    ptKeyNode->nStyle = ptTile->nStyle;
    ptKeyNode->nSequence = ptTile->nSequence;
    ptKeyNode->nType = ptTile->nType;
    ptKeyNode->ptFirst = ptTileRef;
    ptKeyNode->ptHighest = ptTile;
    ptKeyNode->ptNext = ptHash->aptBuckets[tKey];
    ptHash->aptBuckets[tKey] = ptKeyNode;
    return;
  }
  // A project's tiles are added in index order, so each new one lies above
  // every tile of its node and cannot be listed yet: only a lower address needs
  // the walk. Building a project's hash stays linear in its tiles.
  if ((uintptr_t)ptTile <= (uintptr_t)ptKeyNode->ptHighest)
    for (FINDTILEREF *ptRef = ptKeyNode->ptFirst; ptRef; ptRef = ptRef->ptNext)
      if (ptRef->ptTile == ptTile)
        return;
  FINDTILEREF *ptRef = (FINDTILEREF *)KOALLOC(sizeof(FINDTILEREF));
  KOASSERT(ptRef);
  ptRef->ptTile = ptTile;
  ptRef->ptNext = ptKeyNode->ptFirst;
  ptKeyNode->ptFirst = ptRef;
  if ((uintptr_t)ptTile > (uintptr_t)ptKeyNode->ptHighest)
    ptKeyNode->ptHighest = ptTile;
}

int32_t FindTileFind(HFINDTILE ptHash, void **hTileList, int32_t nMax, int32_t nType, int32_t nStyle,
                     int32_t nSequence) {
  if (nMax <= 0)
    return 0;
  KOASSERT(ptHash);
  KOASSERT(hTileList);
  FINDTILEKEY *ptKeyNode = sFindKey(ptHash, nType, nStyle, nSequence);
  if (ptKeyNode == nullptr)
    return 0;
  int32_t nCount = 0;
  for (FINDTILEREF *ptRef = ptKeyNode->ptFirst; ptRef && nCount < nMax; ptRef = ptRef->ptNext)
    hTileList[nCount++] = ptRef->ptTile;
  return nCount;
}

void FindTileDestroy(HFINDTILE ptHash) {
  if (ptHash == nullptr)
    return;
  for (FINDTILEKEY *&ptHead : ptHash->aptBuckets) {
    while (ptHead != nullptr) {
      FINDTILEKEY *ptKeyNode = ptHead;
      ptHead = ptKeyNode->ptNext;
      while (ptKeyNode->ptFirst != nullptr) {
        FINDTILEREF *ptRef = ptKeyNode->ptFirst;
        ptKeyNode->ptFirst = ptRef->ptNext;
        KOFREE(ptRef);
      }
      KOFREE(ptKeyNode);
    }
  }
  KOFREE(ptHash);
}

HFINDTILE FindTileBuild(TILEPROJECT *hProject) {
  KOASSERT(hProject);
  HFINDTILE hFindTile = FindTileCreate();
  KOASSERT(hFindTile);
  TILE *ptTiles = TileArray(hProject);
  for (int32_t i = 0; i < hProject->nNumTiles; ++i)
    FindTileAdd(hFindTile, &ptTiles[i]);
  return hFindTile;
}
