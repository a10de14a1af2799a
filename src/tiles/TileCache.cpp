// Tile cache: each tile's sub-tile block (records then data, nCompSize bytes at
// file offset nCompOffset of its project file) read on demand into a block of
// an LRU block cache and used in place.
//
// Frames: a block that served a validation inside the open frame is held until
// the frame ends. Every such block was touched or allocated in the frame, so
// the held blocks are the tail of the used list; giving back least recently
// used first stops at the first held one, and the counted use goes above the
// limit instead until KoCMPTileCacheEndFrame trims it.
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "frame/archive.h"
#include "tiles/TileInternal.h"

namespace {

constexpr DWORD TILECACHE_BLOCKS = 4096;

LRUCACHE sgtTileCache;
DWORD sgdwMaxBytes;
BOOL sgbTileCacheInit;
TILEHARDWAREFREEFUNC sgpfnHardwareFreeCallback;
PERFBUCKET sgtTileValidatePerf;

KOCMPTILESTATS sgtTileStats;  // since KoCMPTileCacheInit; dwSize and dwRequests (hits + misses) unused
DWORD sgdwTileFrame;          // number of the open frame, 0 outside a frame
DWORD sgdwTileFramesBegun;
DWORD sgadwBlockFrame[TILECACHE_BLOCKS];  // per block: the frame it last served
// Project files whose refusal was logged since KoCMPTileCacheInit.
std::unordered_set<std::string> sgtRefusedFiles;

// A cached tile's ptLRUCache slot is its block's number + 1 in the cache table.
LRUBLOCK *sBlockOf(const TILE *ptTile) { return &sgtTileCache.ptBlockTable[ptTile->ptLRUCache - 1]; }

DWORD sBlockNumber(const LRUBLOCK *ptBlock) { return (DWORD)(ptBlock - sgtTileCache.ptBlockTable); }

BOOL sHeldByFrame(const LRUBLOCK *ptBlock) {
  return sgdwTileFrame != 0 && sgadwBlockFrame[sBlockNumber(ptBlock)] == sgdwTileFrame;
}

// Counts a refusal of pszFile; only the first one of each file is logged.
void sRefuse(const char *pszFile, const char *pszFormat, ...) __attribute__((format(printf, 2, 3)));
void sRefuse(const char *pszFile, const char *pszFormat, ...) {
  sgtTileStats.dwRefused += 1;
  if (!sgtRefusedFiles.insert(pszFile).second)
    return;
  char szLine[512];
  va_list tArgs;
  va_start(tArgs, pszFormat);
  std::vsnprintf(szLine, sizeof szLine, pszFormat, tArgs);
  va_end(tArgs);
  LogMessage("%s", szLine);
}

// Gives back least recently used blocks, none held by the frame, until dwSize
// more bytes fit under the limit and a block is free. FALSE when no block is
// free: the frame holds them all.
BOOL sMakeRoom(DWORD dwSize) {
  LRUCACHE &tCache = sgtTileCache;
  while (tCache.ptUsedHead != nullptr && !sHeldByFrame(tCache.ptUsedHead) &&
         (tCache.dwNumUsed == tCache.dwNumBlocks || (uint64_t)tCache.dwAllocated + dwSize > tCache.dwMaxAllocated))
    LRUCacheFree(&tCache, nullptr);
  return tCache.dwNumUsed < tCache.dwNumBlocks;
}

// Gives back least recently used blocks until the use is within the limit.
void sTrimToLimit() {
  while (sgtTileCache.ptUsedHead != nullptr && sgtTileCache.dwAllocated > sgtTileCache.dwMaxAllocated)
    LRUCacheFree(&sgtTileCache, nullptr);
}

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
  sgtTileStats.dwGivenBack += 1;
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
// The archive calls log each failure; a file already refused in this set-up
// is read through the host's calls, which do not.
BOOL sReadBlock(const char *pszFile, const TILE *ptTile, void *pDest, BOOL bQuiet) {
  HVELFILE hFile = nullptr;
  const DWORD dwSize = (DWORD)ptTile->nCompSize;
  if (bQuiet) {
    if (!FOpenFile(pszFile, &hFile))
      return FALSE;
    DWORD dwRead = 0;
    BOOL bOk = FSetFilePointer(hFile, ptTile->nCompOffset, nullptr, 0) != 0xFFFFFFFF &&
               FReadFile(hFile, pDest, dwSize, &dwRead, nullptr, nullptr, nullptr) && dwRead == dwSize;
    FCloseFile(hFile);
    return bOk;
  }
  if (!ArchiveTryOpenFile(pszFile, &hFile))
    return FALSE;
  BOOL bOk = ArchiveTrySetFilePointer(hFile, ptTile->nCompOffset, nullptr, 0) != 0xFFFFFFFF &&
             ArchiveTryReadFile(hFile, pDest, dwSize);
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
  std::memset(&sgtTileStats, 0, sizeof sgtTileStats);
  sgdwTileFrame = 0;
  sgtRefusedFiles.clear();
}

KOCMP_API void KoCMPTileCacheDestroy(BOOL bFreeBlocks) {
  if (sgbTileCacheInit) {
    if (bFreeBlocks)
      LRUCacheDestroy(&sgtTileCache);
    std::memset(&sgtTileCache, 0, sizeof sgtTileCache);
    sgdwMaxBytes = 0;
    sgdwTileFrame = 0;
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
    sgadwBlockFrame[ptTile->ptLRUCache - 1] = sgdwTileFrame;
    sgtTileStats.dwHits += 1;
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
  sgtTileStats.dwMisses += 1;
  if (!sgbTileCacheInit) {
    LogMessage("The tile cache is used before KoCMPTileCacheInit");
    KOASSERTMSG((uint64_t)ptTile->nCompSize < sgtTileCache.dwMaxAllocated, "dwSize < ptCache->dwMaxAllocated");
  }
  const char *pszFile = ptSide->ptProject->szFileName;
  const int32_t nTile = TileIndexIn(ptSide, hTile);
  const DWORD dwLimit = sgtTileCache.dwMaxAllocated;
  // A block the cache cannot hold (or no cache at all) is refused, not allocated.
  if ((uint64_t)ptTile->nCompSize >= dwLimit || sgtTileCache.ptBlockTable == nullptr) {
    sRefuse(pszFile, "Tile project \"%s\": tile %d: nCompSize %d is not below the tile cache's limit of %u bytes",
            pszFile, nTile, ptTile->nCompSize, dwLimit);
    return FALSE;
  }
  const DWORD dwSize = (DWORD)ptTile->nCompSize;
  if (!sMakeRoom(dwSize) || (uint64_t)sgtTileCache.dwAllocated + dwSize > 0xFFFFFFFFu) {
    sRefuse(pszFile, "Tile project \"%s\": tile %d: not loaded: the frame holds the whole tile cache", pszFile, nTile);
    return FALSE;
  }

  // What still does not fit goes above the limit: the rest is held by the frame.
  if (sgtTileCache.dwAllocated + dwSize > dwLimit)
    sgtTileCache.dwMaxAllocated = sgtTileCache.dwAllocated + dwSize;
  LRUBLOCK *ptBlock = LRUCacheAlloc(&sgtTileCache, dwSize, hTile);
  sgtTileCache.dwMaxAllocated = dwLimit;
  sgadwBlockFrame[sBlockNumber(ptBlock)] = sgdwTileFrame;
  sgtTileStats.dwPeakUsed = std::max(sgtTileStats.dwPeakUsed, sgtTileCache.dwAllocated);
  if (sgtTileCache.dwAllocated > dwLimit)
    sgtTileStats.dwPeakOverLimit = std::max(sgtTileStats.dwPeakOverLimit, sgtTileCache.dwAllocated - dwLimit);
  ptTile->ptLRUCache = sBlockNumber(ptBlock) + 1;
  std::memset(ptBlock->lpData, 0, ptBlock->dwSize);

  sPerfStart();
  char szWhy[256] = "the file could not be read";
  const BYTE *pbBlock = (const BYTE *)ptBlock->lpData;
  BOOL bOk = sReadBlock(pszFile, ptTile, ptBlock->lpData, sgtRefusedFiles.count(pszFile) != 0) &&
             TileCheckBlock(nTile, ptTile, pbBlock, ptBlock->dwSize,
                            (ptSide->ptProject->dwFlags & TILEPROJECT_FLAG_24BIT) != 0, szWhy, sizeof szWhy);
  if (bOk) {
    TileResolveBlock(ptTile, ptRef, pbBlock);
    sgtTileStats.dwLoads += 1;
  } else {
    // The caller never saw this block: give it back without telling it.
    sRefuse(pszFile, "Tile project \"%s\": sub-tile block at %d not loaded: %s", pszFile, ptTile->nCompOffset, szWhy);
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
  if (sgdwTileFrame != 0) {
    // The frame's blocks stay: they follow all the others in the used list.
    while (sgtTileCache.ptUsedHead != nullptr && !sHeldByFrame(sgtTileCache.ptUsedHead))
      LRUCacheFree(&sgtTileCache, nullptr);
    return;
  }
  // Gives back every block and the table, then builds a fresh table so the
  // cache stays usable; the counters go on.
  LRUCACHE tOld = sgtTileCache;
  LRUCacheDestroy(&sgtTileCache);
  std::memset(&sgtTileCache, 0, sizeof sgtTileCache);
  LRUCacheInit(&sgtTileCache, tOld.hPool, tOld.dwMaxAllocated, sReleaseBlock, TILECACHE_BLOCKS);
  sgtTileCache.dwLoads = tOld.dwLoads;
  sgtTileCache.dwUses = tOld.dwUses;
}

KOCMP_API void KoCMPTileCacheBeginFrame(void) {
  KOASSERTMSG(sgdwTileFrame == 0, "KoCMPTileCacheEndFrame before the next KoCMPTileCacheBeginFrame");
  sgdwTileFrame = ++sgdwTileFramesBegun;
  if (sgdwTileFrame == 0)
    sgdwTileFrame = ++sgdwTileFramesBegun;  // 0 means no frame
}

KOCMP_API void KoCMPTileCacheEndFrame(void) {
  sgdwTileFrame = 0;
  sTrimToLimit();
}

KOCMP_API BOOL KoCMPTileCacheGetStats(KOCMPTILESTATS *ptStats) {
  if (ptStats == nullptr || ptStats->dwSize != sizeof(KOCMPTILESTATS))
    return FALSE;
  *ptStats = sgtTileStats;
  ptStats->dwSize = sizeof(KOCMPTILESTATS);
  ptStats->dwRequests = sgtTileStats.dwHits + sgtTileStats.dwMisses;
  return TRUE;
}

KOCMP_API void TileSetHardwareFreeCallback(TILEHARDWAREFREEFUNC pfn) { sgpfnHardwareFreeCallback = pfn; }

KOCMP_API void KoCMPTileCacheGroupTileLoads(void) {}
KOCMP_API void KoCMPTileCacheIndividualTileLoads(void) {}
KOCMP_API void KoCMPTileCachePreLoadMarkedTiles(void) {}
KOCMP_API void KoCMPTileCacheMarkTileForPreLoad(void *hTile, DWORD dwReserved) {
  (void)hTile;
  (void)dwReserved;
}
