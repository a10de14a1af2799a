// Sprite block cache: a table of 5120 blocks on a free list and two used lists
// (normal use; asynchronous requests not used since), oldest first, each block
// stamped with the tick it was last listed. Blocks are given back only on the
// caller's thread; the loading thread only grows the counted size of the block
// it decodes and protects it meanwhile. Every list change, counter change and
// protection change is made under pcs, but the touch of a settled block (the
// lists change on the caller's thread only).
//
// Frames: a block that serves a cel inside a frame is held until the frame
// ends. Purges pass over held blocks, and inside a frame a block may be taken
// while the blocks the frame does not hold fit under the limit; the frame's
// end gives back what is then above it.
#include <dlfcn.h>

#include <new>

#include "cache/SpriteCache.h"
#include "frame/List.h"


DWORD sgdwGfxTickOffset;
int (*sgpfnGfxClock)(clockid_t, timespec *) = clock_gettime;

// The tick is read on every validation: through the kernel's own entry (the
// vDSO the C library's clock_gettime calls), found once at the first set-up;
// the same clock without the library's wrapper, which costs the validation
// hits of bench_cache 2 to 13%.
static void sFindClock(void) {
  static std::once_flag sgtFound;
  std::call_once(sgtFound, [] {
    void *h = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_NOLOAD);
    void *f = h ? dlsym(h, "__vdso_clock_gettime") : nullptr;
    if (f)
      sgpfnGfxClock = reinterpret_cast<int (*)(clockid_t, timespec *)>(f);
  });
}
static PERFBUCKET sgtBlockResizeBucket;

void GfxSetTickOffset(DWORD dwOffset) { __atomic_store_n(&sgdwGfxTickOffset, dwOffset, __ATOMIC_RELAXED); }

// ---- protection ------------------------------------------------------------------

void GfxCacheProtectLocked(SPRITEBLOCK *ptBlock) {
  ptBlock->dwProtect++;
  ptBlock->fSpriteFlags |= spriteFlagNoPurge;
}

void GfxCacheUnprotectLocked(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  KOASSERT(ptBlock->dwProtect > 0);
  if (--ptBlock->dwProtect == 0) {
    ptBlock->fSpriteFlags &= ~spriteFlagNoPurge;
    ptCache->pcs->tProtectionEnded.notify_all();
  }
}

void GfxCacheUnprotect(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
  GfxCacheUnprotectLocked(ptCache, ptBlock);
}

// ---- set-up -----------------------------------------------------------------------

void GfxCacheInit(GFXCACHE *ptCache, HKOPOOL hPool, DWORD dwMaxAllocated, GFXRELEASEFUNC pfnRelease) {
  ptCache->hPool = hPool;
  ptCache->dwMaxAllocated = dwMaxAllocated;
  ptCache->pfnRelease = pfnRelease;
  ptCache->dwAllocated = 0;
  sFindClock();
  // KoAllocPool never returns NULL: a pool without room ends the process there.
  ptCache->ptBlockTable =
      static_cast<SPRITEBLOCK *>(KOALLOCPOOL(hPool, sizeof(SPRITEBLOCK) * GFXCACHE_NUMBLOCKS));
  memset(ptCache->ptBlockTable, 0, sizeof(SPRITEBLOCK) * GFXCACHE_NUMBLOCKS);
  ptCache->ptFreeHead = ptCache->ptFreeTail = nullptr;
  for (DWORD i = 0; i < GFXCACHE_NUMBLOCKS; i++)
    KoListAppend(ptCache->ptFreeHead, ptCache->ptFreeTail, &ptCache->ptBlockTable[i]);
  ptCache->ptNormalHead = ptCache->ptNormalTail = nullptr;
  ptCache->ptAsyncHead = ptCache->ptAsyncTail = nullptr;
  ptCache->dwNumUsed = ptCache->dwLoads = ptCache->dwUses = 0;
  ptCache->dwFrame = 0;
  GfxCacheSetHeldBytes(ptCache, 0);
  if (ptCache->pcs == nullptr)
    ptCache->pcs = new (KOALLOC(sizeof(GFXLOCK))) GFXLOCK();
}

void GfxCacheDestroy(GFXCACHE *ptCache) {
  {
    // A frame still open ends here: everything goes.
    std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
    ptCache->dwFrame = 0;
  }
  GfxCacheSetHeldBytes(ptCache, 0);
  for (;;) {
    {
      std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
      if (ptCache->dwNumUsed == 0) break;
    }
    if (GfxCachePurge(ptCache, nullptr, 1))
      continue;
    // A head is protected: a decode still runs on the loading thread. Wait
    // for its protection to end.
    std::unique_lock<std::mutex> tLock(ptCache->pcs->tMutex);
    ptCache->pcs->tProtectionEnded.wait(tLock, [ptCache] {
      return !(ptCache->ptNormalHead && (ptCache->ptNormalHead->fSpriteFlags & spriteFlagNoPurge)) &&
             !(ptCache->ptAsyncHead && (ptCache->ptAsyncHead->fSpriteFlags & spriteFlagNoPurge));
    });
  }
  KOFREEPOOL(ptCache->hPool, ptCache->ptBlockTable);
  ptCache->ptBlockTable = nullptr;
  if (ptCache->pcs) {
    ptCache->pcs->~GFXLOCK();
    KOFREE(ptCache->pcs);
    ptCache->pcs = nullptr;
  }
}

// ---- allocation and purging ------------------------------------------------------

static SPRITEBLOCK *sTakeBlock(GFXCACHE *ptCache, DWORD dwSize, BOOL bAsync, BOOL bHold) {
  KOASSERT(ptCache->pcs);
  std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
  if (ptCache->dwNumUsed == GFXCACHE_NUMBLOCKS || (uint64_t)ptCache->dwAllocated + dwSize > ptCache->dwTrimAbove)
    return nullptr;
  SPRITEBLOCK *ptBlock = ptCache->ptFreeHead;
  KOASSERT(ptBlock);
  KoListUnlink(ptCache->ptFreeHead, ptCache->ptFreeTail, ptBlock);
  ptBlock->fSpriteFlags = bAsync ? spriteFlagAsync : 0;
  ptBlock->dwProtect = 0;
  ptBlock->fDead = FALSE;
  ptBlock->dwHeldFrame = 0;
  if (bAsync)
    KoListAppend(ptCache->ptAsyncHead, ptCache->ptAsyncTail, ptBlock);
  else
    KoListAppend(ptCache->ptNormalHead, ptCache->ptNormalTail, ptBlock);
  ptBlock->dwTime = GfxGetTickCount();
  ptBlock->dwSize = dwSize;
  ptBlock->pUser = nullptr;
  ptBlock->lpData = nullptr;
  if (bHold)
    GfxCacheProtectLocked(ptBlock);
  ptCache->dwNumUsed++;
  ptCache->dwAllocated += dwSize;
  GfxCacheNotePeaksLocked(ptCache);
  ptCache->dwLoads++;
  ptCache->dwUses++;
  return ptBlock;
}

SPRITEBLOCK *GfxCacheAlloc(GFXCACHE *ptCache, DWORD dwSize, void *pUser, BOOL bAsync, DWORD dwAllocBytes,
                           BOOL bHold, BOOL bMayFail) {
  KOASSERT(dwSize < ptCache->dwMaxAllocated);
  DWORD dwReference = 0;
  if (bAsync && ptCache->pcs) {
    std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
    if (ptCache->ptNormalHead)
      dwReference = ptCache->ptNormalHead->dwTime;
    if (ptCache->ptAsyncHead && (int32_t)ptCache->ptAsyncHead->dwTime < (int32_t)dwReference)
      dwReference = ptCache->ptAsyncHead->dwTime;
  }
  SPRITEBLOCK *ptBlock = sTakeBlock(ptCache, dwSize, bAsync, bHold);
  while (ptBlock == nullptr) {
    if (bAsync && (DWORD)(GfxGetTickCount() - dwReference) < GFXCACHE_ASYNCGUARD_MS)
      return nullptr;
    if (GfxCachePurge(ptCache, nullptr, 1) == nullptr) {
      // Nothing could be given back: the heads are protected (a decode on the
      // loading thread) or the lists are empty. An asynchronous request gives
      // up; a synchronous one waits for a protection to end.
      if (bAsync || bMayFail)
        return nullptr;
      std::unique_lock<std::mutex> tLock(ptCache->pcs->tMutex);
      ptCache->pcs->tProtectionEnded.wait_for(tLock, std::chrono::milliseconds(20));
    }
    ptBlock = sTakeBlock(ptCache, dwSize, bAsync, bHold);
  }
  // Only the caller's thread allocates; the block is in a used list already,
  // but nothing reads its data before the caller stores it.
  void *lpData = KOALLOCPOOL(ptCache->hPool, dwAllocBytes ? dwAllocBytes : dwSize);
  std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
  ptBlock->lpData = lpData;
  ptBlock->pUser = pUser;
  return ptBlock;
}

SPRITEBLOCK *GfxCachePurge(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, BOOL bAllowAsync) {
  void *pUser;
  void *lpData;
  {
    std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
    if (ptCache->dwNumUsed == 0)
      return nullptr;
    if (ptBlock == nullptr) {
      // Blocks held by a frame are passed over (all on the normal list: serving
      // touches).
      SPRITEBLOCK *ptNormal = ptCache->ptNormalHead;
      while (ptNormal && GfxCacheIsHeld(ptCache, ptNormal))
        ptNormal = ptNormal->ptNext;
      SPRITEBLOCK *ptAsync = ptCache->ptAsyncHead;
      SPRITEBLOCK *ptVictim;
      if (ptAsync == nullptr)
        ptVictim = ptNormal;
      else if (ptNormal == nullptr)
        ptVictim = bAllowAsync ? ptAsync : nullptr;
      else
        ptVictim = (bAllowAsync && ptAsync->dwTime < ptNormal->dwTime) ? ptAsync : ptNormal;
      if (ptVictim == nullptr || (ptVictim->fSpriteFlags & spriteFlagNoPurge))
        return nullptr;
      ptBlock = ptVictim;
    }
    KOASSERT(!(ptBlock->fSpriteFlags & spriteFlagNoPurge));
    if (GfxCacheIsHeld(ptCache, ptBlock))
      GfxCacheSetHeldBytes(ptCache, ptCache->dwHeldBytes - ptBlock->dwSize);
    GfxCacheUnlinkUsed(ptCache, ptBlock);
    ptBlock->fDead = TRUE;
    ptCache->dwAllocated -= ptBlock->dwSize;
    pUser = ptBlock->pUser;
    lpData = ptBlock->lpData;
  }
  // The block is in no list now and nobody else chooses it: release it unlocked.
  if (pUser)
    ptCache->pfnRelease(pUser);
  if (lpData)
    KOFREEPOOL(ptCache->hPool, lpData);
  std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
  ptBlock->pUser = nullptr;
  ptBlock->lpData = nullptr;
  ptBlock->dwSize = 0;
  ptBlock->fSpriteFlags = 0;
  KoListAppend(ptCache->ptFreeHead, ptCache->ptFreeTail, ptBlock);
  ptCache->dwNumUsed--;
  sgtSpriteCache.tStats.dwGivenBack++;
  return ptBlock;
}

void GfxCacheGrowLocked(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, DWORD dwGrow) {
  // Read without pcs by GfxCacheOverLimit.
  std::atomic_ref<DWORD>(ptCache->dwAllocated).fetch_add(dwGrow, std::memory_order_relaxed);
  ptBlock->dwSize += dwGrow;
  GfxCacheNotePeaksLocked(ptCache);
}

bool GfxCacheFitsLocked(const GFXCACHE *ptCache, const SPRITEBLOCK *ptBlock, DWORD dwGrow) {
  return (uint64_t)ptBlock->dwSize + dwGrow <= ptCache->dwMaxAllocated;
}

void GfxCacheTrim(GFXCACHE *ptCache, BOOL bAllowAsync) {
  for (;;) {
    {
      std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
      if (ptCache->dwAllocated <= ptCache->dwTrimAbove)
        return;
    }
    if (GfxCachePurge(ptCache, nullptr, bAllowAsync) == nullptr)
      return;
  }
}

void BlockResize(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, DWORD dwGrow, BOOL bAllowAsync) {
  static std::once_flag sgtBucketMade;
  std::call_once(sgtBucketMade, [] { PerfCountNewBucket(&sgtBlockResizeBucket, 2, 0, "BlockResize", "End"); });
  PerfCountStart(&sgtBlockResizeBucket);
  KOASSERT(ptCache->pcs);
  {
    std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
    GfxCacheGrowLocked(ptCache, ptBlock, dwGrow);
    GfxCacheProtectLocked(ptBlock);
  }
  GfxCacheTrim(ptCache, bAllowAsync);
  GfxCacheUnprotect(ptCache, ptBlock);
  PerfCountEntry(&sgtBlockResizeBucket, 1);
  PerfCountEnd(&sgtBlockResizeBucket);
}

// ---- frames ------------------------------------------------------------------------

void GfxCacheNotePeaksLocked(const GFXCACHE *ptCache) {
  SPRITESTATS *ptStats = &sgtSpriteCache.tStats;
  DWORD dwUsed = ptCache->dwAllocated;
  if (dwUsed > ptStats->dwPeakUsed) ptStats->dwPeakUsed = dwUsed;
  if (ptCache->dwFrame && dwUsed > ptCache->dwMaxAllocated &&
      dwUsed - ptCache->dwMaxAllocated > ptStats->dwPeakOverLimit)
    ptStats->dwPeakOverLimit = dwUsed - ptCache->dwMaxAllocated;
}

void GfxCacheSetHeldBytes(GFXCACHE *ptCache, DWORD dwHeldBytes) {
  ptCache->dwHeldBytes = dwHeldBytes;
  uint64_t qwAbove = (uint64_t)ptCache->dwMaxAllocated + dwHeldBytes;
  ptCache->dwTrimAbove = qwAbove > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)qwAbove;
}

void GfxCacheBeginFrame(GFXCACHE *ptCache) {
  DWORD dwId = ++ptCache->dwFrameIds;
  if (dwId == 0)
    dwId = ++ptCache->dwFrameIds;
  std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
  ptCache->dwFrame = dwId;
}

void GfxCacheEndFrame(GFXCACHE *ptCache) {
  {
    std::lock_guard<std::mutex> tLock(ptCache->pcs->tMutex);
    ptCache->dwFrame = 0;
  }
  GfxCacheSetHeldBytes(ptCache, 0);
  GfxCacheTrim(ptCache, 1);
}
