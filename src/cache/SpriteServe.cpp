// Serving and fallbacks: how a validation finds and hands out a cel, the
// direction fallback, and frames.
//
// The hit path, cheapest first:
//   1. Memo repeat (SpriteMemoServe, SpriteServe.h): the same unit asking for
//      the same cel and direction as the last validation of it handed out,
//      while nothing waits to be given back: two touches (the cel data
//      record, the block) and the remembered cel; no name is built, no lock
//      taken.
//   2. Settled entry (SpriteSettledEntry): the memo holds the unit's record
//      and block, and the block is settled (loaded, decoded, its hardware
//      records made, nothing of the loading thread's left on it) with no
//      preload to make: a touch and a walk to the cel, without pcs.
//   3. Locked serve (sServeEntry): anything else found in the graphics hash,
//      under pcs: wait for a background load asked for now, make the hardware
//      records on first use, take the cel, preload a second block.
// Past these a block not cached is loaded synchronously (SpriteSynchLoad).
// Each hands out a cel only from a block that stays; inside a frame the block
// is also held (GfxCacheHold) until KoCMPSpriteCacheEndFrame.
#include "cache/SpriteServe.h"

// ---- cels of a loaded block ------------------------------------------------------------

// The cels of the block were checked when its hardware records were made.
static CEL *sGetCelFromBlock(CELCONTEXT *ptCelContext, GFXBLOCK *ptGfxBlock, BYTE *lpbData) {
  KOASSERT(lpbData);
  KOASSERT(ptGfxBlock);
  SpriteAssertFile(ptCelContext->dwCel < ptGfxBlock->dwNumCelsPerDir,
                   "(ptCelContext->dwCel < ptGfxBlock->bNumCelsPerDir) for file '%s'", ptGfxBlock->szName, __LINE__);
  int32_t nDirection;
  switch (ptCelContext->tUnitInfo.nTOU) {
  case UNIT_OBJECT:
    nDirection = 0;
    break;
  case UNIT_ITEM:
    nDirection = (int32_t)ptCelContext->dwDirection;
    break;
  default:
    nDirection = (int32_t)CelGameDirToFileDir((int32_t)ptCelContext->dwDirection, ptGfxBlock->bNumOffsets - 1);
    break;
  }
  SpriteAssertFile(nDirection >= 0 && nDirection < ((int)ptGfxBlock->bNumOffsets - 1),
                   "(nDirection < ((int)ptGfxBlock->bNumOffsets - 1)) for file '%s'", ptGfxBlock->szName, __LINE__);
  int64_t nOffset = ptGfxBlock->nOffsets[nDirection];
  SpriteAssertFile(nOffset >= 0, "(nOffset >= 0) for file '%s'", ptGfxBlock->szName, __LINE__);
  for (DWORD i = 0; i < ptCelContext->dwCel; i++)
    nOffset += (int64_t)SpriteCelBytes(reinterpret_cast<CEL *>(lpbData + nOffset));
  return reinterpret_cast<CEL *>(lpbData + nOffset);
}

CEL *SpriteGetCel(CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode) {
  KOASSERT(ptGfxNode);
  KOASSERT(ptGfxNode->tGfxBlock.lpAsyncData);
  BYTE *lpbData = ptGfxNode->lpbData;
  if (lpbData == nullptr) {
    HASYNC hAsyncData = ptGfxNode->tGfxBlock.lpAsyncData;
    KOASSERT(AsyncDataTestLoaded(hAsyncData));
    lpbData = static_cast<BYTE *>(AsyncDataGetBuffer(hAsyncData));
    if (lpbData == nullptr)
      return nullptr;
    ptGfxNode->lpbData = lpbData;
  }
  ptCelContext->dwCelsPerDir = ptGfxNode->tGfxBlock.dwNumCelsPerDir;
  return sGetCelFromBlock(ptCelContext, &ptGfxNode->tGfxBlock, lpbData);
}

// ---- lookups ------------------------------------------------------------------------------

// Finds the context's entry with pcs held in tLock. Nodes whose data handle
// was freed by KoCMPSpriteFreeAsyncLoads are given back and count as absent.
GFXHASHELEMENT *SpriteFindLive(std::unique_lock<std::mutex> &tLock, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                               DWORD *pdwDirBlock, DWORD *pdwBlockSize, const SPRITEMEMOREF *ptMemo) {
  for (;;) {
    GFXHASHELEMENT *ptElement = SpriteMemoFindGfx(ptCelContext, ptMemo, ptCelData, pdwDirBlock, pdwBlockSize);
    if (ptElement == nullptr || ptElement->ptGfxNode->tGfxBlock.lpAsyncData ||
        (ptElement->ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE))
      return ptElement;
    SPRITEBLOCK *ptBlock = ptElement->lpBlock;
    tLock.unlock();
    GfxCachePurge(&sgtSpriteCache.tGfxCache, ptBlock, 1);
    tLock.lock();
  }
}

// Takes pcs for a request or a validation, having first given back what
// background decodes pushed above the limit since the caller's last call.
std::unique_lock<std::mutex> SpriteLockTrimmed(void) {
  // GfxCacheTrim checks the limit again under pcs.
  if (GfxCacheOverLimit(&sgtSpriteCache.tGfxCache)) GfxCacheTrim(&sgtSpriteCache.tGfxCache, 1);
  return std::unique_lock<std::mutex>(sgtSpriteCache.tGfxCache.pcs->tMutex);
}

// The fallback serves a direction of the second block from the first; it
// exists for files of exactly two blocks.
bool SpriteHasTwoBlocks(CELDATA *ptCelData, DWORD dwBlockSize) {
  return dwBlockSize > 1 && ptCelData->tHeader.dwNumDirections == 2 * dwBlockSize;
}

// pcs held: a node served from now on without pcs.
void SpriteMarkSettled(GFXNODE *ptGfxNode) {
  ptGfxNode->bSettled = ptGfxNode->lpbData && ptGfxNode->tGfxBlock.fHardwareCelData &&
                        !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) &&
                        (ptGfxNode->dwDecodeState == DECODE_NONE || ptGfxNode->dwDecodeState == DECODE_DONE);
}

// Whether validation may load the second block of a two-block sprite.
bool SpritePreloadAllowed(const UNITINFO *ptUnit) {
  return !(ptUnit->nTOU == UNIT_PLAYER &&
           (!(ptUnit->bFlags & UNITINFOFLAG_PRELOAD) || ptUnit->nMode == 0 || ptUnit->nMode == 17 ||
            sgtSpriteCache.bLowMemory));
}

// Whether a validation would do no more with the context's entry than serve
// it: a settled block, nothing waiting to be given back, the record not
// missing, and no second block to preload (a loaded second block needs no
// fallback; a settled second block makes the preload find it and stop). The
// caller's thread alone adds and removes entries: its lookups need no lock.
static bool sServable(const CELCONTEXT *ptCelContext, CELDATA *ptCelData, const GFXHASHELEMENT *ptElement,
                      DWORD dwDirBlock, DWORD dwBlockSize) {
  if (!ptElement->ptGfxNode->bSettled || GfxCacheOverLimit(&sgtSpriteCache.tGfxCache) || CelDataIsMissing(ptCelData))
    return false;
  if (!(dwDirBlock == 0 && SpriteHasTwoBlocks(ptCelData, dwBlockSize) &&
        SpritePreloadAllowed(&ptCelContext->tUnitInfo)))
    return true;
  const GFXHASHELEMENT *ptSecond = GfxHashFindBlock(&sgtSpriteCache.tGfxHash, ptCelContext, 1);
  return ptSecond && ptSecond->ptGfxNode->bSettled;
}

// The entry the memo holds for the context when it is servable, or NULL.
GFXHASHELEMENT *SpriteSettledEntry(CELCONTEXT *ptCelContext, CELDATA *ptCelData, const SPRITEMEMOREF *ptMemo) {
  DWORD dwDirBlock, dwBlockSize;
  GFXHASHELEMENT *ptElement = SpriteMemoPeekGfx(ptCelContext, ptMemo, ptCelData, &dwDirBlock, &dwBlockSize);
  return ptElement && sServable(ptCelContext, ptCelData, ptElement, dwDirBlock, dwBlockSize) ? ptElement : nullptr;
}

void SpriteDirectionFallback(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwBlockSize) {
  DWORD n = ptCelData->tHeader.dwNumDirections;
  DWORD d = (ptCelContext->dwDirection * n) >> 6;
  d = CelConvertDir((int32_t)d, (int32_t)n, (int32_t)dwBlockSize,
                    (ptCelContext->tUnitInfo.bFlags & UNITINFOFLAG_ALTDIR) ? 1 : 0);
  ptCelContext->dwDirection = n > 1 ? (d << 6) / n : 1;
}

// A context holding its own cel file takes its cel from there.
static bool sFromOwnFile(CELCONTEXT *ptCelContext) {
  if (ptCelContext->pCelFile == nullptr)
    return false;
  ptCelContext->hCel = CelGetHandle(ptCelContext);
  SpriteCheckCelSize(ptCelContext);
  return true;
}

// The opening of a request or a validation: FALSE when the context holds its
// own cel file (its cel taken from there), else the record of its file found.
// The memo may have been looked at already (tFound).
bool SpriteOpenLookup(CELCONTEXT *ptCelContext, SPRITELOOKUP *ptLookup, SPRITEMEMOREF tFound) {
  if (sFromOwnFile(ptCelContext))
    return false;
  // The caches' limits are 0: the cel data cache would refuse the record.
  SpriteRequireSetUp("dwSize < ptCache->dwMaxAllocated");
  ptLookup->tMemo = tFound;
  // Only the terminators matter: the builder writes whole strings.
  ptLookup->szPath[0] = ptLookup->szName[0] = '\0';
  ptLookup->ptCelData = ValidateCelData(ptCelContext, ptLookup->szPath, ptLookup->szName, &ptLookup->tMemo);
  return true;
}

// ---- validation --------------------------------------------------------------------------------

// Validation of a found entry, pcs held. 1 with the cel in hCel, 0 when the
// sprite is missing or damaged. The block is kept protected in *pptHeld.
static BOOL sServeEntry(std::unique_lock<std::mutex> &tLock, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                        GFXHASHELEMENT *ptElement, SPRITEBLOCK **pptHeld) {
  GFXNODE *ptGfxNode = ptElement->ptGfxNode;
  KOASSERT(ptGfxNode);
  SPRITEBLOCK *ptBlock = ptElement->lpBlock;
  HASYNC hAsyncData = ptGfxNode->tGfxBlock.lpAsyncData;
  if (ptGfxNode->lpbData == nullptr && !AsyncDataTestLoaded(hAsyncData)) {
    // Asked for now: wait for the background load (the block is kept).
    GfxCacheProtectLocked(ptBlock);
    tLock.unlock();
    AsyncDataWait(hAsyncData);
    tLock.lock();
    GfxCacheUnprotectLocked(&sgtSpriteCache.tGfxCache, ptBlock);
    if (ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)
      return 0;
  }
  GfxCacheTouch(&sgtSpriteCache.tGfxCache, ptBlock);
  if (ptGfxNode->lpbData == nullptr && AsyncDataGetBuffer(hAsyncData) == nullptr) {
    // The background read failed: the file went away or shrank.
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
    SpriteNoteRefusalLocked(ptGfxNode->tGfxBlock.szName);
    return 0;
  }
  if (!ptGfxNode->tGfxBlock.fHardwareCelData && !SpriteInitHardware(ptCelData, ptCelContext, ptGfxNode))
    return 0;
  ptCelContext->hCel = SpriteGetCel(ptCelContext, ptGfxNode);
  KOASSERT(ptCelContext->hCel);
  SpriteMarkSettled(ptGfxNode);
  if (pptHeld) {
    GfxCacheProtectLocked(ptBlock);
    *pptHeld = ptBlock;
  }
  return 1;
}

// The validation of a context without a cel file of its own. *pbHit: served
// from (or found loaded in) a block already cached; *pbFallback: from a
// neighbouring direction.
static BOOL sValidateSprite(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload, SPRITELOOKUP *ptLookup,
                            bool *pbHit, bool *pbFallback) {
  CELDATA *ptCelData = ptLookup->ptCelData;
  if (!bAsync) {
    // What the path below does for such an entry: touch it, hand out the cel.
    if (GFXHASHELEMENT *ptSettled = SpriteSettledEntry(ptCelContext, ptCelData, &ptLookup->tMemo)) {
      GfxCacheTouch(&sgtSpriteCache.tGfxCache, ptSettled->lpBlock);
      GfxCacheHold(&sgtSpriteCache.tGfxCache, ptSettled->lpBlock);
      ptCelContext->hCel = SpriteGetCel(ptCelContext, ptSettled->ptGfxNode);
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptSettled->lpBlock);
      *pbHit = true;
      return 1;
    }
  }
  DWORD dwDirBlock, dwBlockSize;
  std::unique_lock<std::mutex> tLock = SpriteLockTrimmed();
  GFXHASHELEMENT *ptElement =
      SpriteFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &ptLookup->tMemo);
  BOOL bLoaded = 0;
  if (dwBlockSize > 1 && dwDirBlock > 0 && SpriteHasTwoBlocks(ptCelData, dwBlockSize)) {
    if (ptElement) {
      GFXNODE *ptGfxNode = ptElement->ptGfxNode;
      bLoaded = !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) &&
                AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData);
    }
    if (!bLoaded && !CelDataIsMissing(ptCelData)) {
      SpriteDirectionFallback(ptCelContext, ptCelData, dwBlockSize);
      *pbFallback = true;
      ptElement = SpriteFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &ptLookup->tMemo);
      KOASSERT(dwDirBlock == 0);
    }
  }
  SPRITEBLOCK *ptHeld = nullptr;
  if (ptElement) {
    GFXNODE *ptGfxNode = ptElement->ptGfxNode;
    KOASSERT(ptGfxNode);
    // A sprite found damaged since (another block of it failed to decode) maps
    // every direction to its first block: no direction of it is served.
    if ((ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) || CelDataIsMissing(ptCelData))
      return 0;
    KOASSERT(ptGfxNode->tGfxBlock.lpAsyncData);
    if (bAsync) {
      *pbHit = AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData);
      return *pbHit ? 1 : 0;
    }
    // The cel handed out is kept while a preload may purge.
    bool bPreload = !bLoaded && dwDirBlock == 0 && SpriteHasTwoBlocks(ptCelData, dwBlockSize);
    if (!sServeEntry(tLock, ptCelContext, ptCelData, ptElement, bPreload ? &ptHeld : nullptr))
      return 0;
    GfxCacheHold(&sgtSpriteCache.tGfxCache, ptElement->lpBlock);
    *pbHit = true;
    tLock.unlock();
    if (bPreload) {
      SpriteEnsurePath(ptCelContext, ptLookup->szPath);
      SpritePreloadDirBlock(ptCelContext, dwDirBlock, dwBlockSize, ptCelData, ptLookup->szPath, bAsyncPreload);
    }
    // After the preload (the entry is held meanwhile): it may have settled the
    // second block.
    if (sServable(ptCelContext, ptCelData, ptElement, dwDirBlock, dwBlockSize))
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptElement->lpBlock);
    if (bPreload)
      GfxCacheUnprotect(&sgtSpriteCache.tGfxCache, ptHeld);
    return 1;
  }
  if (bAsync)
    return 0;
  tLock.unlock();
  SpriteEnsurePath(ptCelContext, ptLookup->szPath);
  BOOL bResult = SpriteSynchLoad(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, ptLookup->szPath, &ptHeld);
  if (bResult == 1) {
    GfxCacheHold(&sgtSpriteCache.tGfxCache, ptHeld);
    SpritePreloadDirBlock(ptCelContext, dwDirBlock, dwBlockSize, ptCelData, ptLookup->szPath, bAsyncPreload);
    // Held, the block and its entry stay.
    if (sServable(ptCelContext, ptCelData, static_cast<GFXHASHELEMENT *>(ptHeld->pUser), dwDirBlock, dwBlockSize))
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptHeld);
    GfxCacheUnprotect(&sgtSpriteCache.tGfxCache, ptHeld);
  }
  return bResult;
}

[[gnu::noinline]] static BOOL sValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload,
                                        SPRITEMEMOREF tFound) {
  sgtSpriteCache.tStats.dwValidations++;
  SPRITELOOKUP tLookup;
  if (!SpriteOpenLookup(ptCelContext, &tLookup, tFound))
    return 1;
  bool bHit = false, bFallback = false;
  BOOL bResult = sValidateSprite(ptCelContext, bAsync, bAsyncPreload, &tLookup, &bHit, &bFallback);
  (bHit ? sgtSpriteCache.tStats.dwHits : sgtSpriteCache.tStats.dwMisses)++;
  if (bFallback && bResult)
    sgtSpriteCache.tStats.dwFallbacks++;
  return bResult;
}

extern "C" KOCMP_API BOOL KoCMPSpriteValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload) {
  KOASSERT(ptCelContext);
  ptCelContext->hCel = nullptr;
  // The same cel of the same unit as the last validation of it handed out.
  SPRITEMEMOREF tFound;
  if (!bAsync)
    if (SPRITEBLOCK *ptBlock = SpriteMemoServe(ptCelContext, TRUE, &tFound)) {
      GfxCacheTouchUsed(&sgtSpriteCache.tGfxCache, ptBlock);
      GfxCacheHold(&sgtSpriteCache.tGfxCache, ptBlock);
      sgtSpriteCache.tStats.dwMemoServes++;
      return 1;
    }
  return sValidate(ptCelContext, bAsync, bAsyncPreload, tFound);
}

// ---- frames ------------------------------------------------------------------------------------

extern "C" KOCMP_API void KoCMPSpriteCacheBeginFrame(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  KOASSERTMSG(sgtSpriteCache.tGfxCache.dwFrame == 0,
              "KoCMPSpriteCacheBeginFrame inside a frame (no KoCMPSpriteCacheEndFrame since)");
  GfxCacheBeginFrame(&sgtSpriteCache.tGfxCache);
}

extern "C" KOCMP_API void KoCMPSpriteCacheEndFrame(void) {
  SpriteRequireSetUp("sgtGfxCache.pcs");
  GfxCacheEndFrame(&sgtSpriteCache.tGfxCache);
}
