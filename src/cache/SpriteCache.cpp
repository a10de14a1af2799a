// Sprite cache core: the cache record, set-up and teardown, and the messages
// the sources share.
//
// A block's data (the load's buffer) holds the cel records of its directions
// back to back: 32-byte head, dwControlSize bytes of control data, 3 spare
// bytes, dwDataSize bytes of hardware data; nOffsets[d] is where direction d
// starts.
#include <cstdio>
#include <vector>

#include "cache/SpriteCache.h"
#include "codec/Codec.h"

SPRITECACHE sgtSpriteCache;

static constexpr DWORD LOWMEMORY_BYTES = 0x4000000;
static constexpr DWORD SYSMEMORY_RESERVE = 0xB00000;

void SpriteReport(const char *pszFormat, const char *pszArg) {
  char szText[600];
  snprintf(szText, sizeof szText, pszFormat, pszArg);
  LogMessage("%s", szText);
}

// A precondition whose text names the sprite file.
void SpriteAssertFileFailed(const char *pszFormat, const char *pszName, int nLine) {
  char szText[600];
  snprintf(szText, sizeof szText, pszFormat, pszName);
  DisplayAssert(szText, __FILE_NAME__, nLine);
}

// A block larger than the whole cache is refused rather than counted.
void SpriteReportTooLarge(const char *pszKey, const char *pszName, uint64_t qwBytes) {
  if (!SpriteNoteRefusal(pszKey))
    return;
  LogMessage("Sprite '%s' refused: a block of %llu bytes cannot fit under the sprite cache's limit of %u bytes",
             pszName, (unsigned long long)qwBytes, sgtSpriteCache.tGfxCache.dwMaxAllocated);
}

static void sGfxRelease(void *pUser) {
  GfxHashRemove(sgtSpriteCache.hPool, &sgtSpriteCache.tGfxHash, static_cast<GFXHASHELEMENT *>(pUser));
}

void SpriteUnpinLocked(GFXNODE *ptGfxNode) {
  if (ptGfxNode->ptPinnedCelData) {
    ptGfxNode->ptPinnedCelData->dwPins--;
    ptGfxNode->ptPinnedCelData = nullptr;
    sgtSpriteCache.tGfxCache.pcs->tProtectionEnded.notify_all();
  }
}

// ---- set-up and tear-down --------------------------------------------------------------

void SpriteNotSetUp(const char *pszAssertion) {
  DisplayWarning("The sprite cache is used before KoCMPSpriteCacheInit (or after KoCMPSpriteCacheDestroy)",
                 __FILE_NAME__, __LINE__);
  DisplayAssert(pszAssertion, __FILE_NAME__, __LINE__);
}

extern "C" KOCMP_API void KoCMPSpriteCacheInit(HKOPOOL hPool, DWORD dwSpriteCacheMax, DWORD dwCelDataCacheMax,
                                               DWORD dwMemorySize) {
  CodecLockInit();
  if (dwMemorySize == 0) {
    const VELSYSINFO *pSysInfo = VelGetSystemInfo();
    KOASSERT(pSysInfo != NULL);
    dwMemorySize = pSysInfo->dwTotalMemory - SYSMEMORY_RESERVE;
  }
  sgtSpriteCache.bLowMemory = dwMemorySize < LOWMEMORY_BYTES;
  sgtSpriteCache.hPool = hPool;
  sgtSpriteCache.tStats = SPRITESTATS{};
  sgtSpriteCache.tRefused.clear();
  SpriteMemoInit(sgtSpriteCache.dwCelDataRecords);
  CelDataHashInit(&sgtSpriteCache.tCelDataHash);
  memset(&sgtSpriteCache.tCelDataCache, 0, sizeof sgtSpriteCache.tCelDataCache);
  LRUCacheInit(&sgtSpriteCache.tCelDataCache, hPool, dwCelDataCacheMax, CelDataCacheRelease,
               sgtSpriteCache.dwCelDataRecords);
  Trace("KoCMPSpriteCacheInit: %d\n", (int)sgtSpriteCache.tCelDataCache.dwMaxAllocated);
  GfxHashInit(&sgtSpriteCache.tGfxHash);
  memset(&sgtSpriteCache.tGfxCache, 0, sizeof sgtSpriteCache.tGfxCache);
  GfxCacheInit(&sgtSpriteCache.tGfxCache, hPool, dwSpriteCacheMax, sGfxRelease);
}

extern "C" KOCMP_API void KoCMPCelDataCacheSetNumRecords(DWORD dwNumRecords) {
  sgtSpriteCache.dwCelDataRecords = dwNumRecords ? dwNumRecords : CELDATA_NUMBLOCKS;
}

// Lets the loads of the cache end before anything goes away: every decode that
// was started (its completion call names a node), and with bAll every read too
// (a teardown that frees nothing leaves the loads' memory in the caller's
// pool, which the loading thread must not use afterwards).
static void sWaitForLoads(bool bAll) {
  std::vector<HASYNC> tPending;
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    for (SPRITEBLOCK *ptList : {sgtSpriteCache.tGfxCache.ptNormalHead, sgtSpriteCache.tGfxCache.ptAsyncHead})
      for (SPRITEBLOCK *p = ptList; p; p = p->ptNext) {
        GFXNODE *ptGfxNode = static_cast<GFXNODE *>(p->lpData);
        if (ptGfxNode && ptGfxNode->tGfxBlock.lpAsyncData &&
            (bAll || ptGfxNode->dwDecodeState == DECODE_PENDING || ptGfxNode->dwDecodeState == DECODE_RUNNING))
          tPending.push_back(ptGfxNode->tGfxBlock.lpAsyncData);
      }
  }
  for (HASYNC h : tPending)
    AsyncDataWait(h);
}

extern "C" KOCMP_API void KoCMPSpriteCacheDestroy(BOOL bFreeAll) {
  if (sgtSpriteCache.tGfxCache.pcs) {
    // With freeing, a read still under way is cut short when its load is freed.
    sWaitForLoads(!bFreeAll);
    if (bFreeAll) {
      DWORD dwGivenBack = sgtSpriteCache.tStats.dwGivenBack;  // the teardown's own are not counted
      GfxCacheDestroy(&sgtSpriteCache.tGfxCache);
      sgtSpriteCache.tStats.dwGivenBack = dwGivenBack;
    } else {
      sgtSpriteCache.tGfxCache.pcs->~GFXLOCK();
      KOFREE(sgtSpriteCache.tGfxCache.pcs);
      sgtSpriteCache.tGfxCache.pcs = nullptr;
    }
  }
  GfxHashDumpNonEmpty(&sgtSpriteCache.tGfxHash);
  SpriteMemoDestroy();  // entries left without freeing are not to be found
  SpriteMemoNewGeneration();
  memset(&sgtSpriteCache.tGfxCache, 0, sizeof sgtSpriteCache.tGfxCache);
  if (bFreeAll)
    LRUCacheDestroy(&sgtSpriteCache.tCelDataCache);
  memset(&sgtSpriteCache.tCelDataCache, 0, sizeof sgtSpriteCache.tCelDataCache);
  Trace("KoCMPSpriteCacheDestroy: %d\n", (int)sgtSpriteCache.tCelDataCache.dwMaxAllocated);
  CodecLockDestroy();
}
