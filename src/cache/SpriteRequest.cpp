// Requests and loads: background loads of one direction block at a time,
// decoding of compressed blocks in the completion call (possibly on the
// loading thread), synchronous loads and the preload of a second block.
// A block's data (the load's buffer) holds the cel records of its directions
// back to back: 32-byte head, dwControlSize bytes of control data, 3 spare
// bytes, dwDataSize bytes of hardware data; nOffsets[d] is where direction d
// starts.
#include <cstdio>

#include "cache/SpriteServe.h"
#include "codec/Codec.h"

static PERFBUCKET sgtDecodeBucket;

static GFXNODE *sNodeOf(GFXBLOCK *ptGfxBlock) {
  return reinterpret_cast<GFXNODE *>(reinterpret_cast<BYTE *>(ptGfxBlock) - offsetof(GFXNODE, tGfxBlock));
}

// ---- decoding ------------------------------------------------------------------------

static BOOL sDecodeCallback(void *pData, DWORD dwBytes, ASYNCRECORD *ptRecord) {
  CELDATA *ptCelData = static_cast<CELDATA *>(ptRecord->pCelData);
  GFXBLOCK *ptGfxBlock = static_cast<GFXBLOCK *>(ptRecord->ptGfxBlock);
  GFXNODE *ptGfxNode = sNodeOf(ptGfxBlock);
  SPRITEBLOCK *ptBlock = static_cast<SPRITEBLOCK *>(ptGfxBlock->ptSpriteBlock);
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    if (ptBlock->fDead || ptGfxNode->dwDecodeState != DECODE_PENDING) {
      // Purged meanwhile: its releaser waits for this call; decode nothing.
      ptGfxNode->dwDecodeState = DECODE_DONE;
      SpriteUnpinLocked(ptGfxNode);
      return 1;
    }
    ptGfxNode->dwDecodeState = DECODE_RUNNING;
    GfxCacheProtectLocked(ptBlock);
  }
  static std::once_flag sgtBucketMade;
  std::call_once(sgtBucketMade, [] { PerfCountNewBucket(&sgtDecodeBucket, 2, 0, "CodecDecompress", "End"); });
  PerfCountStart(&sgtDecodeBucket);
  DWORD dwSize = 0;
  static_assert(MAX_DIROFFSETS == KCC_OFFSETS, "the codec reads and writes one offset a direction");
  void *pDecoded = CodecDecompress(static_cast<const BYTE *>(pData), sgtSpriteCache.hPool, dwBytes, &ptCelData->tHeader,
                                   ptCelData->dwOffsets, ptGfxBlock->nOffsets, (int)ptRecord->dwFirstDir,
                                   (int)ptRecord->dwNumDirs, &dwSize, ptCelData->szFileName);
  PerfCountEntry(&sgtDecodeBucket, 1);
  PerfCountEnd(&sgtDecodeBucket);
  bool bRefused = false;
  uint64_t qwBlockBytes = 0;
  {
    // This may be the loading thread: the size grows here and the caller's
    // thread gives back what no longer fits at its next request or validation.
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    qwBlockBytes = (uint64_t)ptBlock->dwSize + dwSize;
    bRefused = pDecoded && !GfxCacheFitsLocked(&sgtSpriteCache.tGfxCache, ptBlock, dwSize);
    if (pDecoded && !bRefused)
      GfxCacheGrowLocked(&sgtSpriteCache.tGfxCache, ptBlock, dwSize);
    ptGfxBlock->bFlags &= ~GFXBLOCKFLAG_DECODING;
    if (pDecoded == nullptr || bRefused)
      ptGfxBlock->bFlags |= GFXBLOCKFLAG_NOFILE;
  }
  if (bRefused) {
    KOFREEPOOL(sgtSpriteCache.hPool, pDecoded);
    pDecoded = nullptr;
    SpriteReportTooLarge(ptGfxBlock->szName, ptGfxBlock->szName, qwBlockBytes);
  } else if (pDecoded == nullptr) {
    // The sprite stays cached as missing; the game goes on. Its other blocks
    // may have been served from the memo: no longer.
    CelDataSetMissing(ptCelData);
    SpriteMemoNoteMissing();
    if (!memchr(ptCelData->szFileName, 0, sizeof ptCelData->szFileName))
      LogMessage("Tried to decompress illegal filename.");
    else if (SpriteNoteRefusal(ptCelData->szFileName))
      SpriteReport("Unable to decompress sprite '%s'", ptCelData->szFileName);
  }
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    ptGfxNode->dwDecodeState = DECODE_DONE;
    SpriteUnpinLocked(ptGfxNode);
    GfxCacheUnprotectLocked(&sgtSpriteCache.tGfxCache, ptBlock);
  }
  ptRecord->pDecoded = pDecoded;
  ptRecord->dwDecodedSize = pDecoded ? dwSize : 0;
  return 1;
}

// Marks the decode of a node as started and pins its cel data record; returns
// the record to pass to the loader.
static ASYNCRECORD sBeginDecode(GFXNODE *ptGfxNode, CELDATA *ptCelData, DWORD dwFirst, DWORD dwNumDirs) {
  ASYNCRECORD tRecord = {sDecodeCallback, ptCelData, &ptGfxNode->tGfxBlock, dwFirst, dwNumDirs, nullptr, 0};
  CELDATAHASHELEMENT *ptElement = CelDataHashFind(&sgtSpriteCache.tCelDataHash, ptCelData->szFileName);
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_DECODING;
  ptGfxNode->dwDecodeState = DECODE_PENDING;
  if (ptElement) {
    ptElement->dwPins++;
    ptGfxNode->ptPinnedCelData = ptElement;
  }
  return tRecord;
}

static void sAbandonDecode(GFXNODE *ptGfxNode) {
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.bFlags &= ~GFXBLOCKFLAG_DECODING;
  ptGfxNode->dwDecodeState = DECODE_NONE;
  SpriteUnpinLocked(ptGfxNode);
}

// ---- block ranges ----------------------------------------------------------------------

// Fills the node's block description for file directions dwFirst..dwLast-1.
static void sDescribeBlock(GFXNODE *ptGfxNode, CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwFirst,
                           DWORD dwLast, DWORD dwBlockSize, DWORD dwFirstDirField) {
  char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
  BuildSpriteFileName(ptCelContext, szPath, szName);
  PylonStrCopy(ptGfxNode->tGfxBlock.szName, szName, SPRITE_NAMESIZE);
  GFXBLOCK *ptGfxBlock = &ptGfxNode->tGfxBlock;
  ptGfxBlock->bNumDirs = (BYTE)dwBlockSize;
  ptGfxBlock->bFirstDir = (BYTE)dwFirstDirField;
  ptGfxBlock->dwNumCelsPerDir = ptCelData->tHeader.dwCelsPerDirection;
  ptGfxBlock->bNumOffsets = (BYTE)(ptCelData->tHeader.dwNumDirections + 1);
  for (DWORD i = dwFirst; i <= dwLast; i++) {
    KOASSERT(i < MAX_DIROFFSETS);
    ptGfxBlock->nOffsets[i] = (int32_t)(ptCelData->dwOffsets[i] - ptCelData->dwOffsets[dwFirst]);
    KOASSERT(ptGfxNode->tGfxBlock.nOffsets[i] >= 0);
  }
}

// The file directions dwFirst..dwLast-1 that the context's block holds.
static void sBlockRange(const CELCONTEXT *ptCelContext, const CELDATA *ptCelData, DWORD dwDirBlock,
                        DWORD dwBlockSize, DWORD *pdwFirst, DWORD *pdwLast) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  DWORD n = ptCelData->tHeader.dwNumDirections;
  DWORD dwFirst;
  if ((ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY)) || ptUnit->nTOU == UNIT_MISSILE) {
    KOASSERT(dwBlockSize == 1);
    dwFirst = CelGameDirToFileDir((int32_t)ptCelContext->dwDirection, (int32_t)n);
  } else if (ptUnit->nTOU == UNIT_OBJECT) {
    dwFirst = 0;
    dwBlockSize = 1;
  } else if (ptUnit->nTOU == UNIT_ITEM) {
    dwFirst = ptCelContext->dwDirection;
    dwBlockSize = 1;
  } else {
    dwFirst = (ptUnit->nTOU == UNIT_MONSTER && dwBlockSize == 1)
                  ? CelGameDirToFileDir((int32_t)ptCelContext->dwDirection, (int32_t)n)
                  : dwDirBlock * dwBlockSize;
  }
  *pdwFirst = dwFirst;
  *pdwLast = dwFirst + dwBlockSize;
}

// A block that runs past the file's directions (a player file of fewer than
// eight directions asked for in blocks of eight, an item direction past the
// file's) cannot be loaded.
static bool sBlockFits(CELDATA *ptCelData, DWORD dwFirst, DWORD dwLast, const char *pszPath) {
  if (dwFirst < dwLast && dwLast <= ptCelData->tHeader.dwNumDirections)
    return true;
  if (SpriteNoteRefusal(ptCelData->szFileName))
    LogMessage("Sprite '%s' has %u directions: a block of directions %u to %u cannot be loaded", pszPath,
             ptCelData->tHeader.dwNumDirections, dwFirst, dwLast - 1);
  return false;
}

// The file a block is read from: the one its record was read from. A record
// serves every context of its base name and keeps its file's form, while a
// context may name the other file (a monster class that never reads .kcc, the
// compressed-data setting changed since): that file's bytes at the record's
// offsets are not the block. Returns pszPath, or the record's file in pszOwn.
static const char *sRecordFilePath(const CELDATA *ptCelData, const char *pszPath, char *pszOwn) {
  const size_t n = strlen(pszPath);
  if (n < 4 || n >= SPRITE_PATHSIZE || pszPath[n - 4] != '.')
    return pszPath;
  const bool bRecordCompressed = (ptCelData->bFlags & CELDATAFLAG_COMPRESSED) != 0;
  const char c = pszPath[n - 1];  // .KCC, .kcc, .KC6 or .kc6
  if (bRecordCompressed == (c == 'C' || c == 'c'))
    return pszPath;
  memcpy(pszOwn, pszPath, n + 1);
  pszOwn[n - 1] = bRecordCompressed ? pszPath[n - 2] : '6';
  return pszOwn;
}

// Starts the background load of the node's block; false when it cannot start.
static bool sStartAsyncLoad(GFXNODE *ptGfxNode, CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock,
                            DWORD dwBlockSize, const char *pszPath) {
  KOASSERT(ptCelData);
  KOASSERT(ptGfxNode);
  KOASSERT(ptCelContext);
  // Monster sprites of one direction per block load only synchronously.
  if (ptCelContext->tUnitInfo.nTOU == UNIT_MONSTER && dwBlockSize == 1 && ptCelData->tHeader.dwNumDirections != 1)
    return false;
  char szRecordPath[SPRITE_PATHSIZE];
  pszPath = sRecordFilePath(ptCelData, pszPath, szRecordPath);
  DWORD dwFirst, dwLast;
  sBlockRange(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, &dwFirst, &dwLast);
  if (!sBlockFits(ptCelData, dwFirst, dwLast, pszPath))
    return false;
  DWORD dwSize = ptCelData->dwOffsets[dwLast] - ptCelData->dwOffsets[dwFirst];
  KOASSERT(dwSize);
  SPRITEBLOCK *ptBlock = static_cast<SPRITEBLOCK *>(ptGfxNode->tGfxBlock.ptSpriteBlock);
  bool bFits;
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    bFits = GfxCacheFitsLocked(&sgtSpriteCache.tGfxCache, ptBlock, dwSize);
  }
  if (!bFits) {
    SpriteReportTooLarge(ptCelData->szFileName, pszPath, (uint64_t)GFXNODE_COUNTEDSIZE + dwSize);
    return false;
  }
  KOASSERT(!ptGfxNode->tGfxBlock.lpAsyncData);
  sDescribeBlock(ptGfxNode, ptCelContext, ptCelData, dwFirst, dwLast, dwBlockSize, dwFirst);
  // Counted before the load starts: what its decode adds is given back at the
  // caller's next call, not at this one.
  BlockResize(&sgtSpriteCache.tGfxCache, ptBlock, dwSize, 1);
  HASYNC hAsync;
  if (!(ptCelData->bFlags & CELDATAFLAG_COMPRESSED)) {
    hAsync = AsyncDataLoadFileEx(sgtSpriteCache.hPool, pszPath, 1, ptCelData->dwOffsets[dwFirst], dwSize, 0, nullptr,
                                 -2, __FILE_NAME__, __LINE__);
  } else {
    ASYNCRECORD tRecord = sBeginDecode(ptGfxNode, ptCelData, dwFirst, dwBlockSize);
    hAsync = AsyncDataLoadFileEx(sgtSpriteCache.hPool, pszPath, 1, ptCelData->dwOffsets[dwFirst], dwSize, 0, &tRecord,
                                 -2, __FILE_NAME__, __LINE__);
    if (hAsync == nullptr)
      sAbandonDecode(ptGfxNode);
  }
  if (hAsync == nullptr)
    return false;
  sgtSpriteCache.tStats.dwAsyncLoads++;
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.lpAsyncData = hAsync;
  return true;
}

static GFXNODE *sInitNode(SPRITEBLOCK *ptBlock, CELCONTEXT *ptCelContext) {
  GFXNODE *ptGfxNode = static_cast<GFXNODE *>(ptBlock->lpData);
  memset(ptGfxNode, 0, sizeof *ptGfxNode);
  for (int i = 0; i < 5; i++)
    ptGfxNode->aszCodes[i] = KoReadLE32(ptCelContext->tUnitInfo.aszCodes[i]);
  ptGfxNode->tGfxBlock.ptSpriteBlock = ptBlock;
  return ptGfxNode;
}

static void sAddEntry(GFXNODE *ptGfxNode, SPRITEBLOCK *ptBlock, CELCONTEXT *ptCelContext, CELDATA *ptCelData) {
  GFXHASHELEMENT *ptHashTableElement =
      GfxHashAdd(sgtSpriteCache.hPool, &sgtSpriteCache.tGfxHash, ptGfxNode, ptCelContext, ptCelData);
  KOASSERT(ptHashTableElement);
  ptBlock->pUser = ptHashTableElement;
  ptHashTableElement->lpBlock = ptBlock;
}

BOOL SpriteRequestNew(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                      const char *pszPath) {
  SPRITEBLOCK *ptBlock = GfxCacheAlloc(&sgtSpriteCache.tGfxCache, GFXNODE_COUNTEDSIZE, nullptr, 1, sizeof(GFXNODE));
  if (ptBlock == nullptr)
    return 0;
  GFXNODE *ptGfxNode = sInitNode(ptBlock, ptCelContext);
  bool bFailed = false;
  bool bMissing = CelDataIsMissing(ptCelData);
  if (!bMissing) {
    ptGfxNode->nClass = ptCelContext->tUnitInfo.nClass;
    ptGfxNode->nMode = ptCelContext->tUnitInfo.nMode;
    bFailed = !sStartAsyncLoad(ptGfxNode, ptCelContext, ptCelData, dwDirBlock, dwBlockSize, pszPath);
  }
  if (bFailed) {
    GfxCachePurge(&sgtSpriteCache.tGfxCache, ptBlock, 1);
    return 0;
  }
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  sAddEntry(ptGfxNode, ptBlock, ptCelContext, ptCelData);
  if (bMissing) {
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
    return 0;
  }
  ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_LOADING;
  return 1;
}

// ---- requests ------------------------------------------------------------------------------

[[gnu::noinline]] static BOOL sRequest(CELCONTEXT *ptCelContext, SPRITEMEMOREF tFound) {
  SPRITELOOKUP tLookup;
  if (!SpriteOpenLookup(ptCelContext, &tLookup, tFound))
    return 1;
  CELDATA *ptCelData = tLookup.ptCelData;
  if (SpriteSettledEntry(ptCelContext, ptCelData, &tLookup.tMemo))
    return 1;  // cached, loaded and not missing
  DWORD dwDirBlock, dwBlockSize;
  std::unique_lock<std::mutex> tLock = SpriteLockTrimmed();
  GFXHASHELEMENT *ptHashTableElement =
      SpriteFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &tLookup.tMemo);
  if (ptHashTableElement == nullptr && dwDirBlock > 0 && !CelDataIsMissing(ptCelData) &&
      SpriteHasTwoBlocks(ptCelData, dwBlockSize)) {
    // The first block serves until the second is in; load the first if need be.
    SpriteDirectionFallback(ptCelContext, ptCelData, dwBlockSize);
    ptHashTableElement = SpriteFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &tLookup.tMemo);
    KOASSERT(dwDirBlock == 0);
  }
  if (ptHashTableElement) {
    if (ptHashTableElement->ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)
      ptCelContext->dwFlags |= CELCONTEXTFLAG_MISSING;
    return 1;
  }
  tLock.unlock();
  SpriteEnsurePath(ptCelContext, tLookup.szPath);
  return SpriteRequestNew(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, tLookup.szPath);
}

extern "C" KOCMP_API BOOL KoCMPSpriteRequest(CELCONTEXT *ptCelContext) {
  KOASSERT(ptCelContext);
  // A block the memo holds a cel of is cached, loaded and not missing.
  SPRITEMEMOREF tFound;
  if (SpriteMemoServe(ptCelContext, FALSE, &tFound))
    return 1;
  return sRequest(ptCelContext, tFound);
}

// ---- synchronous loads and the preload ------------------------------------------------------


static int64_t sValidateSynchLoadDirectionBlock(GFXNODE *ptGfxNode, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                                                DWORD dwDirBlock, DWORD dwBlockSize, const char *pszPath) {
  KOASSERT(ptCelData);
  KOASSERT(ptGfxNode);
  KOASSERT(ptCelContext);
  char szRecordPath[SPRITE_PATHSIZE];
  pszPath = sRecordFilePath(ptCelData, pszPath, szRecordPath);
  DWORD dwFirst, dwLast;
  sBlockRange(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, &dwFirst, &dwLast);
  if (!sBlockFits(ptCelData, dwFirst, dwLast, pszPath))
    return -1;
  DWORD dwSize = ptCelData->dwOffsets[dwLast] - ptCelData->dwOffsets[dwFirst];
  if (dwSize == 0) {
    if (SpriteNoteRefusal(ptCelData->szFileName))
      SpriteReport(
          "[sValidateSynchLoadDirectionBlock] There are differences between the CEL Data and the Cel File:\n\n%s",
          pszPath);
    return -1;
  }
  KOASSERT(!ptGfxNode->tGfxBlock.lpAsyncData);
  sDescribeBlock(ptGfxNode, ptCelContext, ptCelData, dwFirst, dwLast, dwBlockSize, dwDirBlock * dwBlockSize);
  HASYNC hAsync;
  int64_t nBytes = dwSize;
  if (!(ptCelData->bFlags & CELDATAFLAG_COMPRESSED)) {
    hAsync = AsyncDataLoadFileEx(sgtSpriteCache.hPool, pszPath, 0, ptCelData->dwOffsets[dwFirst], dwSize, 0, nullptr,
                                 -2, __FILE_NAME__, __LINE__);
  } else {
    ASYNCRECORD tRecord = sBeginDecode(ptGfxNode, ptCelData, dwDirBlock * dwBlockSize, dwBlockSize);
    hAsync = AsyncDataLoadFileEx(sgtSpriteCache.hPool, pszPath, 0, ptCelData->dwOffsets[dwFirst], dwSize, 0, &tRecord,
                                 -2, __FILE_NAME__, __LINE__);
    if (hAsync == nullptr)
      sAbandonDecode(ptGfxNode);
    else
      nBytes = AsyncDataGetBufferSize(hAsync);
  }
  if (hAsync && AsyncDataGetBuffer(hAsync) == nullptr) {
    AsyncDataFree(hAsync);
    hAsync = nullptr;
  }
  if (hAsync == nullptr) {
    // The file went away or shrank since its header was read.
    if (SpriteNoteRefusal(ptCelData->szFileName))
      SpriteReport("Sprite file '%s' could not be read", pszPath);
    return -1;
  }
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.lpAsyncData = hAsync;
  return nBytes;
}

// Loads a block on this thread and hands out its cel. With bMayFail the
// allocation gives up instead of waiting. *pptHeld receives the block, still
// protected, when the caller asks to keep it.
BOOL SpriteSynchLoad(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                     const char *pszPath, SPRITEBLOCK **pptHeld, BOOL bMayFail) {
  SPRITEBLOCK *ptBlock =
      GfxCacheAlloc(&sgtSpriteCache.tGfxCache, GFXNODE_COUNTEDSIZE, nullptr, 0, sizeof(GFXNODE), TRUE, bMayFail);
  if (ptBlock == nullptr)
    return 0;
  GFXNODE *ptGfxNode = sInitNode(ptBlock, ptCelContext);
  bool bRejected = false;
  if (!CelDataIsMissing(ptCelData)) {
    ptGfxNode->nClass = ptCelContext->tUnitInfo.nClass;
    ptGfxNode->nMode = ptCelContext->tUnitInfo.nMode;
    sgtSpriteCache.tStats.dwSynchLoads++;
    bRejected = sValidateSynchLoadDirectionBlock(ptGfxNode, ptCelContext, ptCelData, dwDirBlock, dwBlockSize,
                                                 pszPath) < 0;
    // A decode on this thread grew the block (held, so not given back).
    GfxCacheTrim(&sgtSpriteCache.tGfxCache, 1);
  }
  std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
  sAddEntry(ptGfxNode, ptBlock, ptCelContext, ptCelData);
  BOOL bResult = 0;
  if (CelDataIsMissing(ptCelData) || bRejected || (ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)) {
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
  } else if (SpriteInitHardware(ptCelData, ptCelContext, ptGfxNode)) {
    ptCelContext->hCel = SpriteGetCel(ptCelContext, ptGfxNode);
    KOASSERT(ptCelContext->hCel);
    SpriteCheckCelSize(ptCelContext);
    SpriteMarkSettled(ptGfxNode);
    bResult = 1;
  }
  if (bResult && pptHeld)
    *pptHeld = ptBlock;
  else
    GfxCacheUnprotectLocked(&sgtSpriteCache.tGfxCache, ptBlock);
  return bResult;
}

// Loads the second block of a two-block sprite once the first is in. The
// context is handed back as the validation left it.
void SpritePreloadDirBlock(CELCONTEXT *ptCelContext, DWORD dwDirBlock, DWORD dwBlockSize, CELDATA *ptCelData,
                           const char *pszPath, BOOL bAsyncPreload) {
  KOASSERT(ptCelData);
  KOASSERT(ptCelContext);
  if (!(dwDirBlock == 0 && dwBlockSize > 1 && SpritePreloadAllowed(&ptCelContext->tUnitInfo) &&
        SpriteHasTwoBlocks(ptCelData, dwBlockSize)))
    return;
  CEL *hCel = ptCelContext->hCel;
  DWORD dwDirection = ptCelContext->dwDirection, dwCelsPerDir = ptCelContext->dwCelsPerDir;
  DWORD n = ptCelData->tHeader.dwNumDirections;
  DWORD d = CelConvertBlock((int32_t)dwBlockSize, (int32_t)(2 * dwBlockSize));
  ptCelContext->dwDirection = n > 1 ? (d << 6) / n : 1;
  DWORD dwDirBlockSize;
  GFXHASHELEMENT *ptElement;
  {
    std::unique_lock<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    ptElement = SpriteFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwDirBlockSize);
  }
  if (ptElement == nullptr) {
    KOASSERT(dwDirBlock == 1);
    KOASSERT(dwDirBlockSize > 1);
    if (bAsyncPreload) {
      SpriteRequestNew(ptCelContext, ptCelData, dwDirBlock, dwDirBlockSize, pszPath);
    } else {
      SPRITEBLOCK *ptHeld = nullptr;
      if (SpriteSynchLoad(ptCelContext, ptCelData, dwDirBlock, dwDirBlockSize, pszPath, &ptHeld, TRUE))
        GfxCacheUnprotect(&sgtSpriteCache.tGfxCache, ptHeld);
    }
  }
  ptCelContext->hCel = hCel;
  ptCelContext->dwDirection = dwDirection;
  ptCelContext->dwCelsPerDir = dwCelsPerDir;
}
