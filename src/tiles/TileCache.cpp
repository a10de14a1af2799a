// Tile cache: each tile's sub-tile block (records then data, nCompSize bytes at
// file offset nCompOffset of its project file) read on demand into a block of
// an LRU block cache and used in place.
#include <dlfcn.h>

#include "frame/archive.h"
#include "tiles/TileInternal.h"

namespace {

constexpr DWORD TILECACHE_BLOCKS = 4096;

LRUCACHE sgtTileCache;
DWORD sgdwMaxBytes;
BOOL sgbTileCacheInit;
TILEHARDWAREFREEFUNC sgpfnHardwareFreeCallback;
PERFBUCKET sgtTileValidatePerf;

// A cached tile's ptLRUCache slot is its block's number + 1 in the cache table.
LRUBLOCK *sBlockOf(const TILE *ptTile) { return &sgtTileCache.ptBlockTable[ptTile->ptLRUCache - 1]; }

void sForgetBlock(TILE *ptTile, TILEREF *ptRef) {
  ptTile->ptCompArray = 0;
  ptTile->ptLRUCache = 0;
  if (ptRef != nullptr) {
    ptRef->ptComps = nullptr;
    ptRef->pbBlock = nullptr;
  }
}

// A callback must point into code of a loaded object.
BOOL sIsCallable(const void *pfn) {
  Dl_info tInfo;
  return pfn != nullptr && dladdr(pfn, &tInfo) != 0;
}

void sReleaseBlock(LRUBLOCK *ptBlock) {
  TILE *ptTile = (TILE *)ptBlock->pUser;
  if (sgpfnHardwareFreeCallback != nullptr) {
    KOASSERTMSG(sIsCallable((const void *)sgpfnHardwareFreeCallback), "sgpfnHardwareFreeCallback");
    sgpfnHardwareFreeCallback(ptTile);
  }
  sForgetBlock(ptTile, TileRefOf(ptTile));
}

void sPerfStart() {
  if (sgtTileValidatePerf.dwBucket == 0)
    PerfCountNewBucket(&sgtTileValidatePerf, 2, 0, "TileValidate", "End");
  PerfCountStart(&sgtTileValidatePerf);
}

void sPerfEnd() {
  PerfCountEntry(&sgtTileValidatePerf, 1);
  PerfCountEnd(&sgtTileValidatePerf);
}

// Reads the tile's block from its project file; FALSE when the file fails.
BOOL sReadBlock(const char *pszFile, const TILE *ptTile, void *pDest) {
  HVELFILE hFile = nullptr;
  if (!ArchiveTryOpenFile(pszFile, &hFile))
    return FALSE;
  BOOL bOk = ArchiveTrySetFilePointer(hFile, ptTile->nCompOffset, nullptr, 0) != 0xFFFFFFFF &&
             ArchiveTryReadFile(hFile, pDest, (DWORD)ptTile->nCompSize);
  ArchiveCloseFile(hFile);
  return bOk;
}

}  // namespace

void TileCacheReleaseProject(TILEPROJECT *ptProject) {
  TILESIDE *ptSide = TileSideOfProject(ptProject);
  if (ptSide == nullptr)
    return;
  for (int32_t i = 0; i < ptSide->nNumTiles; ++i) {
    TILE *ptTile = &ptSide->ptTiles[i];
    if (ptTile->ptLRUCache == 0)
      continue;
    // After a destroy without giving blocks back, the cache is cleared and
    // frees nothing: only the tile's references go.
    if (sgtTileCache.ptBlockTable != nullptr)
      LRUCacheFree(&sgtTileCache, sBlockOf(ptTile));
    sForgetBlock(ptTile, &ptSide->ptRefs[i]);
  }
}

KOCMP_API void KoCMPTileCacheInit(HKOPOOL hPool, DWORD dwMaxBytes) {
  if (sgtTileCache.ptBlockTable != nullptr)
    LRUCacheDestroy(&sgtTileCache);  // a second set-up must not leave tiles pointing at old blocks
  std::memset(&sgtTileCache, 0, sizeof sgtTileCache);
  LRUCacheInit(&sgtTileCache, hPool, dwMaxBytes, sReleaseBlock, TILECACHE_BLOCKS);
  sgdwMaxBytes = dwMaxBytes;
  sgbTileCacheInit = TRUE;
}

KOCMP_API void KoCMPTileCacheDestroy(BOOL bFreeBlocks) {
  if (sgbTileCacheInit) {
    if (bFreeBlocks)
      LRUCacheDestroy(&sgtTileCache);
    std::memset(&sgtTileCache, 0, sizeof sgtTileCache);
    sgdwMaxBytes = 0;
  }
  KoCMPDestroyTileHeaders();
}

KOCMP_API BOOL KoCMPTileValidate(void *hTile, DWORD dwUnused1, DWORD dwUnused2) {
  (void)dwUnused1;
  (void)dwUnused2;
  KOASSERT(hTile);
  TILE *ptTile = (TILE *)hTile;
  // A hit needs nothing but the tile's own record: no side lookup, no lock.
  if (ptTile->ptLRUCache != 0 && sgtTileCache.ptBlockTable != nullptr) {
    LRUCacheTouch(&sgtTileCache, sBlockOf(ptTile));
    return TRUE;
  }
  TILESIDE *ptSide = nullptr;
  TILEREF *ptRef = TileRefOf(hTile, &ptSide);
  if (ptRef == nullptr)
    return FALSE;  // not a tile of a project in memory
  if (ptTile->ptCompArray != 0)
    return TRUE;  // a built or normalized project holds its data itself
  if (ptTile->nCompCount <= 0 || ptTile->nCompSize <= 0)
    return FALSE;
  const char *pszFile = ptSide->ptProject->szFileName;
  const int32_t nTile = TileIndexIn(ptSide, hTile);
  // A block the cache cannot hold (or no cache at all) is refused, not allocated.
  if ((uint64_t)ptTile->nCompSize >= sgtTileCache.dwMaxAllocated || sgtTileCache.ptBlockTable == nullptr) {
    LogMessage("Tile project \"%s\": tile %d: nCompSize %d is not below the tile cache's limit of %u bytes", pszFile,
               nTile, ptTile->nCompSize, sgtTileCache.dwMaxAllocated);
    return FALSE;
  }

  LRUBLOCK *ptBlock = LRUCacheAlloc(&sgtTileCache, (DWORD)ptTile->nCompSize, hTile);
  ptTile->ptLRUCache = (DWORD)(ptBlock - sgtTileCache.ptBlockTable) + 1;
  std::memset(ptBlock->lpData, 0, ptBlock->dwSize);

  sPerfStart();
  char szWhy[256] = "the file could not be read";
  const BYTE *pbBlock = (const BYTE *)ptBlock->lpData;
  BOOL bOk = sReadBlock(pszFile, ptTile, ptBlock->lpData) &&
             TileCheckBlock(nTile, ptTile, pbBlock, ptBlock->dwSize,
                            (ptSide->ptProject->dwFlags & TILEPROJECT_FLAG_24BIT) != 0, szWhy, sizeof szWhy);
  if (bOk) {
    TileResolveBlock(ptTile, ptRef, pbBlock);
  } else {
    // The caller never saw this block: give it back without telling it.
    LogMessage("Tile project \"%s\": sub-tile block at %d not loaded: %s", pszFile, ptTile->nCompOffset, szWhy);
    ptBlock->pUser = nullptr;
    LRUCacheFree(&sgtTileCache, ptBlock);
    sForgetBlock(ptTile, ptRef);
  }
  sPerfEnd();
  return bOk;
}

KOCMP_API void KoCMPGetTileCacheHits(DWORD *pdwMaxBytes, DWORD *pdwLoads, DWORD *pdwUses, DWORD *pdwPercentFull) {
  if (pdwMaxBytes != nullptr)
    *pdwMaxBytes = sgdwMaxBytes;
  if (pdwLoads != nullptr)
    *pdwLoads = sgtTileCache.dwLoads;
  if (pdwUses != nullptr)
    *pdwUses = sgtTileCache.dwUses;
  if (pdwPercentFull != nullptr) {
    // Wide product: a limit above 42 MB would wrap in 32 bits.
    *pdwPercentFull = sgtTileCache.dwMaxAllocated == 0
                          ? 0xFFFFFFFF
                          : (DWORD)((uint64_t)sgtTileCache.dwAllocated * 100 / sgtTileCache.dwMaxAllocated);
  }
}

KOCMP_API void KoCMPResetTileCacheHits(void) {
  sgtTileCache.dwLoads = 0;
  sgtTileCache.dwUses = 0;
}

KOCMP_API void KoCMPTileFreeAsyncLoads(void) {
  if (sgtTileCache.ptBlockTable == nullptr)
    return;
  // Gives back every block and the table, then builds a fresh table so the
  // cache stays usable; the counters go on.
  LRUCACHE tOld = sgtTileCache;
  LRUCacheDestroy(&sgtTileCache);
  std::memset(&sgtTileCache, 0, sizeof sgtTileCache);
  LRUCacheInit(&sgtTileCache, tOld.hPool, tOld.dwMaxAllocated, sReleaseBlock, TILECACHE_BLOCKS);
  sgtTileCache.dwLoads = tOld.dwLoads;
  sgtTileCache.dwUses = tOld.dwUses;
}

KOCMP_API void TileSetHardwareFreeCallback(TILEHARDWAREFREEFUNC pfn) { sgpfnHardwareFreeCallback = pfn; }

KOCMP_API void KoCMPTileCacheGroupTileLoads(void) {}
KOCMP_API void KoCMPTileCacheIndividualTileLoads(void) {}
KOCMP_API void KoCMPTileCachePreLoadMarkedTiles(void) {}
KOCMP_API void KoCMPTileCacheMarkTileForPreLoad(void *hTile, DWORD dwReserved) {
  (void)hTile;
  (void)dwReserved;
}
