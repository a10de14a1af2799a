// Sprite cache core: requests, background loads of one direction block at a
// time, decoding of compressed blocks in the completion call, validation with
// synchronous loads, the direction fallback, the preload of a second block,
// the per-block hardware records, and the pending-load calls and statistics.
//
// A block's data (the load's buffer) holds the cel records of its directions
// back to back: 32-byte head, dwControlSize bytes of control data, 3 spare
// bytes, dwDataSize bytes of hardware data; nOffsets[d] is where direction d
// starts.
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "cache/SpriteMemo.h"
#include "codec/Codec.h"

HKOPOOL sghSpritePool;
BOOL sgbLowMemory;
static DWORD sgdwCelDataRecords = CELDATA_NUMBLOCKS;

static PERFBUCKET sgtDecodeBucket;

SPRITESTATS sgtSpriteStats;
// Base names of the files refused since set-up (each said once); under pcs.
static std::unordered_set<std::string> sgtRefusedFiles;

static bool sNoteRefusalLocked(const char *pszName) {
  sgtSpriteStats.dwRefused++;
  return sgtRefusedFiles.insert(pszName).second;
}

bool SpriteNoteRefusal(const char *pszName) {
  if (sgtGfxCache.pcs == nullptr)
    return sNoteRefusalLocked(pszName);
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  return sNoteRefusalLocked(pszName);
}

// Cel limits of cached sprites.
static constexpr DWORD SPRITE_MAXCELSIZE = 256;
static constexpr DWORD SPRITE_MAXCELBYTES = 65536;
static constexpr DWORD LOWMEMORY_BYTES = 0x4000000;
static constexpr DWORD SYSMEMORY_RESERVE = 0xB00000;

static GFXNODE *sNodeOf(GFXBLOCK *ptGfxBlock) {
  return reinterpret_cast<GFXNODE *>(reinterpret_cast<BYTE *>(ptGfxBlock) - offsetof(GFXNODE, tGfxBlock));
}

static void sReport(const char *pszFormat, const char *pszArg) {
  char szText[600];
  snprintf(szText, sizeof szText, pszFormat, pszArg);
  LogMessage("%s", szText);
}

// A precondition whose text names the sprite file.
static void sAssertFile(bool bOk, const char *pszFormat, const char *pszName, int nLine) {
  if (bOk) return;
  char szText[600];
  snprintf(szText, sizeof szText, pszFormat, pszName);
  DisplayAssert(szText, __FILE_NAME__, nLine);
}

// A block larger than the whole cache is refused rather than counted.
static void sReportTooLarge(const char *pszKey, const char *pszName, uint64_t qwBytes) {
  if (!SpriteNoteRefusal(pszKey))
    return;
  LogMessage("Sprite '%s' refused: a block of %llu bytes cannot fit under the sprite cache's limit of %u bytes",
             pszName, (unsigned long long)qwBytes, sgtGfxCache.dwMaxAllocated);
}

static void sGfxRelease(void *pUser) {
  GfxHashRemove(sghSpritePool, &sgtGfxHash, static_cast<GFXHASHELEMENT *>(pUser));
}

static void sUnpinLocked(GFXNODE *ptGfxNode) {
  if (ptGfxNode->ptPinnedCelData) {
    ptGfxNode->ptPinnedCelData->dwPins--;
    ptGfxNode->ptPinnedCelData = nullptr;
    sgtGfxCache.pcs->tProtectionEnded.notify_all();
  }
}

// ---- decoding ------------------------------------------------------------------------

static BOOL sDecodeCallback(void *pData, DWORD dwBytes, ASYNCRECORD *ptRecord) {
  CELDATA *ptCelData = static_cast<CELDATA *>(ptRecord->pCelData);
  GFXBLOCK *ptGfxBlock = static_cast<GFXBLOCK *>(ptRecord->ptGfxBlock);
  GFXNODE *ptGfxNode = sNodeOf(ptGfxBlock);
  SPRITEBLOCK *ptBlock = static_cast<SPRITEBLOCK *>(ptGfxBlock->ptSpriteBlock);
  {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    if (ptBlock->fDead || ptGfxNode->dwDecodeState != DECODE_PENDING) {
      // Purged meanwhile: its releaser waits for this call; decode nothing.
      ptGfxNode->dwDecodeState = DECODE_DONE;
      sUnpinLocked(ptGfxNode);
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
  void *pDecoded = CodecDecompress(static_cast<const BYTE *>(pData), sghSpritePool, dwBytes, &ptCelData->tHeader,
                                   ptCelData->dwOffsets, ptGfxBlock->nOffsets, (int)ptRecord->dwFirstDir,
                                   (int)ptRecord->dwNumDirs, &dwSize, ptCelData->szFileName);
  PerfCountEntry(&sgtDecodeBucket, 1);
  PerfCountEnd(&sgtDecodeBucket);
  bool bRefused = false;
  uint64_t qwBlockBytes = 0;
  {
    // This may be the loading thread: the size grows here and the caller's
    // thread gives back what no longer fits at its next request or validation.
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    qwBlockBytes = (uint64_t)ptBlock->dwSize + dwSize;
    bRefused = pDecoded && !GfxCacheFitsLocked(&sgtGfxCache, ptBlock, dwSize);
    if (pDecoded && !bRefused)
      GfxCacheGrowLocked(&sgtGfxCache, ptBlock, dwSize);
    ptGfxBlock->bFlags &= ~GFXBLOCKFLAG_DECODING;
    if (pDecoded == nullptr || bRefused)
      ptGfxBlock->bFlags |= GFXBLOCKFLAG_NOFILE;
  }
  if (bRefused) {
    KOFREEPOOL(sghSpritePool, pDecoded);
    pDecoded = nullptr;
    sReportTooLarge(ptGfxBlock->szName, ptGfxBlock->szName, qwBlockBytes);
  } else if (pDecoded == nullptr) {
    // The sprite stays cached as missing; the game goes on. Its other blocks
    // may have been served from the memo: no longer.
    CelDataSetMissing(ptCelData);
    SpriteMemoNoteMissing();
    if (!memchr(ptCelData->szFileName, 0, sizeof ptCelData->szFileName))
      LogMessage("Tried to decompress illegal filename.");
    else if (SpriteNoteRefusal(ptCelData->szFileName))
      sReport("Unable to decompress sprite '%s'", ptCelData->szFileName);
  }
  {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    ptGfxNode->dwDecodeState = DECODE_DONE;
    sUnpinLocked(ptGfxNode);
    GfxCacheUnprotectLocked(&sgtGfxCache, ptBlock);
  }
  ptRecord->pDecoded = pDecoded;
  ptRecord->dwDecodedSize = pDecoded ? dwSize : 0;
  return 1;
}

// Marks the decode of a node as started and pins its cel data record; returns
// the record to pass to the loader.
static ASYNCRECORD sBeginDecode(GFXNODE *ptGfxNode, CELDATA *ptCelData, DWORD dwFirst, DWORD dwNumDirs) {
  ASYNCRECORD tRecord = {sDecodeCallback, ptCelData, &ptGfxNode->tGfxBlock, dwFirst, dwNumDirs, nullptr, 0};
  CELDATAHASHELEMENT *ptElement = CelDataHashFind(&sgtCelDataHash, ptCelData->szFileName);
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_DECODING;
  ptGfxNode->dwDecodeState = DECODE_PENDING;
  if (ptElement) {
    ptElement->dwPins++;
    ptGfxNode->ptPinnedCelData = ptElement;
  }
  return tRecord;
}

static void sAbandonDecode(GFXNODE *ptGfxNode) {
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.bFlags &= ~GFXBLOCKFLAG_DECODING;
  ptGfxNode->dwDecodeState = DECODE_NONE;
  sUnpinLocked(ptGfxNode);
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

// Starts the background load of the node's block; false when it cannot start.
static bool sStartAsyncLoad(GFXNODE *ptGfxNode, CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock,
                            DWORD dwBlockSize, const char *pszPath) {
  KOASSERT(ptCelData);
  KOASSERT(ptGfxNode);
  KOASSERT(ptCelContext);
  // Monster sprites of one direction per block load only synchronously.
  if (ptCelContext->tUnitInfo.nTOU == UNIT_MONSTER && dwBlockSize == 1 && ptCelData->tHeader.dwNumDirections != 1)
    return false;
  DWORD dwFirst, dwLast;
  sBlockRange(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, &dwFirst, &dwLast);
  if (!sBlockFits(ptCelData, dwFirst, dwLast, pszPath))
    return false;
  DWORD dwSize = ptCelData->dwOffsets[dwLast] - ptCelData->dwOffsets[dwFirst];
  KOASSERT(dwSize);
  SPRITEBLOCK *ptBlock = static_cast<SPRITEBLOCK *>(ptGfxNode->tGfxBlock.ptSpriteBlock);
  bool bFits;
  {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    bFits = GfxCacheFitsLocked(&sgtGfxCache, ptBlock, dwSize);
  }
  if (!bFits) {
    sReportTooLarge(ptCelData->szFileName, pszPath, (uint64_t)GFXNODE_COUNTEDSIZE + dwSize);
    return false;
  }
  KOASSERT(!ptGfxNode->tGfxBlock.lpAsyncData);
  sDescribeBlock(ptGfxNode, ptCelContext, ptCelData, dwFirst, dwLast, dwBlockSize, dwFirst);
  // Counted before the load starts: what its decode adds is given back at the
  // caller's next call, not at this one.
  BlockResize(&sgtGfxCache, ptBlock, dwSize, 1);
  HASYNC hAsync;
  if (!(ptCelData->bFlags & CELDATAFLAG_COMPRESSED)) {
    hAsync = AsyncDataLoadFileEx(sghSpritePool, pszPath, 1, ptCelData->dwOffsets[dwFirst], dwSize, 0, nullptr, -2,
                                 __FILE_NAME__, __LINE__);
  } else {
    ASYNCRECORD tRecord = sBeginDecode(ptGfxNode, ptCelData, dwFirst, dwBlockSize);
    hAsync = AsyncDataLoadFileEx(sghSpritePool, pszPath, 1, ptCelData->dwOffsets[dwFirst], dwSize, 0, &tRecord, -2,
                                 __FILE_NAME__, __LINE__);
    if (hAsync == nullptr)
      sAbandonDecode(ptGfxNode);
  }
  if (hAsync == nullptr)
    return false;
  sgtSpriteStats.dwAsyncLoads++;
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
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
  GFXHASHELEMENT *ptHashTableElement = GfxHashAdd(sghSpritePool, &sgtGfxHash, ptGfxNode, ptCelContext, ptCelData);
  KOASSERT(ptHashTableElement);
  ptBlock->pUser = ptHashTableElement;
  ptHashTableElement->lpBlock = ptBlock;
}

static BOOL sRequestNewSprite(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                              const char *pszPath) {
  SPRITEBLOCK *ptBlock = GfxCacheAlloc(&sgtGfxCache, GFXNODE_COUNTEDSIZE, nullptr, 1, sizeof(GFXNODE));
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
    GfxCachePurge(&sgtGfxCache, ptBlock, 1);
    return 0;
  }
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  sAddEntry(ptGfxNode, ptBlock, ptCelContext, ptCelData);
  if (bMissing) {
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
    return 0;
  }
  ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_LOADING;
  return 1;
}

// ---- cels of a loaded block ---------------------------------------------------------------

static size_t sCelBytes(const CEL *ptCel) {
  CEL t = CelHead(ptCel);
  return CEL_HEADSIZE + CEL_SPARE + (size_t)t.dwDataSize + t.dwControlSize;
}

// Why the cels of a block cannot be used: each kind's message and whether it
// names the file's path (else its base name).
static const struct {
  const char *pszFormat;
  bool bNamesPath;
} sgtFailures[] = {
    {nullptr, false},
    {"(nOffset >= 0)) for file '%s'", false},
    {"(ptCel->dwWidth <= 256) for file '%s'", false},
    {"(ptCel->dwHeight <= 256) for file '%s'", false},
    {"(ptCel->dwDataSize < 65536) for file '%s'", false},
    {"(ptCel->dwControlSize < 65536) for file '%s'", false},
    {"[sInitializeHardwareCelData] There offsets are screwed for the Cel File:\n\n%s\n", true},
    {"Damaged control data in a cel of the Cel File:\n\n%s\n", true},
};
static_assert(sizeof sgtFailures / sizeof sgtFailures[0] == SPRITEFAIL_COUNT, "one message a kind");

const char *SpriteFailureText(SPRITEFAILURE eFailure) { return sgtFailures[eFailure].pszFormat; }

// Drawing trusts control data: the cel files' own rule (exactly dwHeight line
// ends within dwControlSize bytes, no line wider than dwWidth).
SPRITEFAILURE SpriteCheckCel(const CEL *ptCelIn, size_t dwAvail) {
  if (dwAvail < CEL_HEADSIZE) return SPRITEFAIL_OFFSET;
  CEL tHead = CelHead(ptCelIn);
  const CEL *ptCel = &tHead;
  if (!(ptCel->dwWidth <= SPRITE_MAXCELSIZE)) return SPRITEFAIL_WIDTH;
  if (!(ptCel->dwHeight <= SPRITE_MAXCELSIZE)) return SPRITEFAIL_HEIGHT;
  if (!(ptCel->dwDataSize < SPRITE_MAXCELBYTES)) return SPRITEFAIL_DATASIZE;
  if (!(ptCel->dwControlSize < SPRITE_MAXCELBYTES)) return SPRITEFAIL_CONTROLSIZE;
  if (sCelBytes(ptCel) > dwAvail) return SPRITEFAIL_OFFSET;
  if (ptCel->dwFlags != 0) return SPRITEFAIL_OFFSETS;
  if (!CelCheckControlData(reinterpret_cast<const BYTE *>(ptCelIn) + CEL_HEADSIZE, ptCel->dwControlSize,
                           ptCel->dwWidth, ptCel->dwHeight, nullptr, 0))
    return SPRITEFAIL_CONTROLDATA;
  return SPRITEFAIL_NONE;
}

// Checks every cel of the block once, then gives each its hardware record.
// FALSE (message in the log) when the block is damaged. pcs held.
static bool sInitializeHardwareCelData(CELDATA *ptCelData, CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode) {
  KOASSERT(ptCelContext);
  KOASSERT(ptGfxNode);
  KOASSERTMSG(!CelDataIsMissing(ptCelData), "!(ptCelData->bFlags & CELDATAFLAG_NOFILE)");
  GFXBLOCK *ptGfxBlock = &ptGfxNode->tGfxBlock;
  KOASSERT(!ptGfxBlock->fHardwareCelData);
  uint64_t qwCount = (uint64_t)ptGfxBlock->dwNumCelsPerDir * ptGfxBlock->bNumDirs;
  BYTE *lpbData = static_cast<BYTE *>(AsyncDataGetBuffer(ptGfxBlock->lpAsyncData));
  KOASSERT(lpbData);
  size_t dwBufferSize = AsyncDataGetBufferSize(ptGfxBlock->lpAsyncData);
  SPRITEFAILURE eFailure = SPRITEFAIL_NONE;
  int64_t nOffset = ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir];
  if (nOffset < 0 || qwCount == 0)
    eFailure = SPRITEFAIL_OFFSET;
  for (DWORD d = 0; d < ptGfxBlock->bNumDirs && !eFailure; d++) {
    // Each direction must start where the cels before it end.
    if (ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir + d] != nOffset) {
      eFailure = SPRITEFAIL_OFFSETS;
      break;
    }
    for (DWORD c = 0; c < ptGfxBlock->dwNumCelsPerDir; c++) {
      const CEL *ptCel = reinterpret_cast<const CEL *>(lpbData + nOffset);
      eFailure = (size_t)nOffset > dwBufferSize ? SPRITEFAIL_OFFSET
                                                : SpriteCheckCel(ptCel, dwBufferSize - (size_t)nOffset);
      if (eFailure) break;
      nOffset += (int64_t)sCelBytes(ptCel);
    }
  }
  if (eFailure) {
    char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
    BuildSpriteFileName(ptCelContext, szPath, szName);
    if (sNoteRefusalLocked(ptGfxBlock->szName)) {
      sReport(sgtFailures[eFailure].pszFormat, sgtFailures[eFailure].bNamesPath ? szPath : ptGfxBlock->szName);
      LogMessage("Sprite '%s' rejected: damaged data", szPath);
    }
    ptGfxBlock->bFlags |= GFXBLOCKFLAG_NOFILE;
    return false;
  }
  DWORD dwCount = (DWORD)qwCount;
  auto *ptHardware = static_cast<CELHARDWARE *>(KOALLOCPOOL(sghSpritePool, sizeof(CELHARDWARE) * dwCount));
  memset(ptHardware, 0, sizeof(CELHARDWARE) * dwCount);
  DWORD dwFirstHandle = CelHardwareHandleAlloc(ptHardware, dwCount);
  nOffset = ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir];
  for (DWORD i = 0; i < dwCount; i++) {
    CEL *ptCel = reinterpret_cast<CEL *>(lpbData + nOffset);
    CelSetHardwareHandle(ptCel, dwFirstHandle + i);
    nOffset += (int64_t)sCelBytes(ptCel);
  }
  ptGfxNode->ptHardware = ptHardware;
  ptGfxNode->dwFirstHandle = dwFirstHandle;
  ptGfxNode->dwNumHandles = dwCount;
  ptGfxBlock->fHardwareCelData = 1;
  return true;
}

// The cels of the block were checked when its hardware records were made.
static CEL *sGetCelFromBlock(CELCONTEXT *ptCelContext, GFXBLOCK *ptGfxBlock, BYTE *lpbData) {
  KOASSERT(lpbData);
  KOASSERT(ptGfxBlock);
  sAssertFile(ptCelContext->dwCel < ptGfxBlock->dwNumCelsPerDir,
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
  sAssertFile(nDirection >= 0 && nDirection < ((int)ptGfxBlock->bNumOffsets - 1),
              "(nDirection < ((int)ptGfxBlock->bNumOffsets - 1)) for file '%s'", ptGfxBlock->szName, __LINE__);
  int64_t nOffset = ptGfxBlock->nOffsets[nDirection];
  sAssertFile(nOffset >= 0, "(nOffset >= 0) for file '%s'", ptGfxBlock->szName, __LINE__);
  for (DWORD i = 0; i < ptCelContext->dwCel; i++)
    nOffset += (int64_t)sCelBytes(reinterpret_cast<CEL *>(lpbData + nOffset));
  return reinterpret_cast<CEL *>(lpbData + nOffset);
}

static CEL *sGetCel(CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode) {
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

static void sCheckCelSize(CELCONTEXT *ptCelContext) {
  CEL *hCel = ptCelContext->hCel;
  KOASSERT(hCel);
  CEL tHead = CelHead(hCel);
  DWORD dwWidth = tHead.dwWidth, dwHeight = tHead.dwHeight;
  if (dwWidth <= SPRITE_MAXCELSIZE && dwHeight <= SPRITE_MAXCELSIZE)
    return;
  char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
  BuildSpriteFileName(ptCelContext, szPath, szName);
  char szText[600];
  if (dwWidth > SPRITE_MAXCELSIZE)
    snprintf(szText, sizeof szText, "Cel width %d exceeds max width of 256 (%s)", (int)dwWidth, szPath);
  else
    snprintf(szText, sizeof szText, "Cel height %d exceeds max height of 256 (%s)", (int)dwHeight, szPath);
  DisplayWarning(szText, __FILE_NAME__, __LINE__);
}

// ---- set-up and tear-down --------------------------------------------------------------

// A cache call before set-up (or after the teardown) says so before the
// assertion it meets.
static void sRequireSetUp(const char *pszAssertion) {
  if (sgtGfxCache.pcs)
    return;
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
  sgbLowMemory = dwMemorySize < LOWMEMORY_BYTES;
  sghSpritePool = hPool;
  sgtSpriteStats = SPRITESTATS{};
  sgtRefusedFiles.clear();
  SpriteMemoNewGeneration();
  CelDataHashInit(&sgtCelDataHash);
  memset(&sgtCelDataCache, 0, sizeof sgtCelDataCache);
  LRUCacheInit(&sgtCelDataCache, hPool, dwCelDataCacheMax, CelDataCacheRelease, sgdwCelDataRecords);
  Trace("KoCMPSpriteCacheInit: %d\n", (int)sgtCelDataCache.dwMaxAllocated);
  GfxHashInit(&sgtGfxHash);
  memset(&sgtGfxCache, 0, sizeof sgtGfxCache);
  GfxCacheInit(&sgtGfxCache, hPool, dwSpriteCacheMax, sGfxRelease);
}

extern "C" KOCMP_API void KoCMPCelDataCacheSetNumRecords(DWORD dwNumRecords) {
  sgdwCelDataRecords = dwNumRecords ? dwNumRecords : CELDATA_NUMBLOCKS;
}

// Lets the loads of the cache end before anything goes away: every decode that
// was started (its completion call names a node), and with bAll every read too
// (a teardown that frees nothing leaves the loads' memory in the caller's
// pool, which the loading thread must not use afterwards).
static void sWaitForLoads(bool bAll) {
  std::vector<HASYNC> tPending;
  {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    for (SPRITEBLOCK *ptList : {sgtGfxCache.ptNormalHead, sgtGfxCache.ptAsyncHead})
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
  if (sgtGfxCache.pcs) {
    // With freeing, a read still under way is cut short when its load is freed.
    sWaitForLoads(!bFreeAll);
    if (bFreeAll) {
      DWORD dwGivenBack = sgtSpriteStats.dwGivenBack;  // the teardown's own are not counted
      GfxCacheDestroy(&sgtGfxCache);
      sgtSpriteStats.dwGivenBack = dwGivenBack;
    } else {
      sgtGfxCache.pcs->~GFXLOCK();
      KOFREE(sgtGfxCache.pcs);
      sgtGfxCache.pcs = nullptr;
    }
  }
  GfxHashDumpNonEmpty(&sgtGfxHash);
  SpriteMemoNewGeneration();  // entries left without freeing are not to be found
  memset(&sgtGfxCache, 0, sizeof sgtGfxCache);
  if (bFreeAll)
    LRUCacheDestroy(&sgtCelDataCache);
  memset(&sgtCelDataCache, 0, sizeof sgtCelDataCache);
  Trace("KoCMPSpriteCacheDestroy: %d\n", (int)sgtCelDataCache.dwMaxAllocated);
  CodecLockDestroy();
}

// ---- lookups ------------------------------------------------------------------------------

// Finds the context's entry with pcs held in tLock. Nodes whose data handle
// was freed by KoCMPSpriteFreeAsyncLoads are given back and count as absent.
static GFXHASHELEMENT *sFindLive(std::unique_lock<std::mutex> &tLock, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                                 DWORD *pdwDirBlock, DWORD *pdwBlockSize, const SPRITEMEMOREF *ptMemo = nullptr) {
  for (;;) {
    GFXHASHELEMENT *ptElement = SpriteMemoFindGfx(ptCelContext, ptMemo, ptCelData, pdwDirBlock, pdwBlockSize);
    if (ptElement == nullptr || ptElement->ptGfxNode->tGfxBlock.lpAsyncData ||
        (ptElement->ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE))
      return ptElement;
    SPRITEBLOCK *ptBlock = ptElement->lpBlock;
    tLock.unlock();
    GfxCachePurge(&sgtGfxCache, ptBlock, 1);
    tLock.lock();
  }
}

// Takes pcs for a request or a validation, having first given back what
// background decodes pushed above the limit since the caller's last call.
static std::unique_lock<std::mutex> sLockTrimmed(void) {
  // GfxCacheTrim checks the limit again under pcs.
  if (GfxCacheOverLimit(&sgtGfxCache)) GfxCacheTrim(&sgtGfxCache, 1);
  return std::unique_lock<std::mutex>(sgtGfxCache.pcs->tMutex);
}

// The fallback serves a direction of the second block from the first; it
// exists for files of exactly two blocks.
static bool sHasTwoBlocks(CELDATA *ptCelData, DWORD dwBlockSize) {
  return dwBlockSize > 1 && ptCelData->tHeader.dwNumDirections == 2 * dwBlockSize;
}

// pcs held: a node served from now on without pcs.
static void sMarkSettled(GFXNODE *ptGfxNode) {
  ptGfxNode->bSettled = ptGfxNode->lpbData && ptGfxNode->tGfxBlock.fHardwareCelData &&
                        !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) &&
                        (ptGfxNode->dwDecodeState == DECODE_NONE || ptGfxNode->dwDecodeState == DECODE_DONE);
}

// Whether validation may load the second block of a two-block sprite.
static bool sPreloadAllowed(const UNITINFO *ptUnit) {
  return !(ptUnit->nTOU == UNIT_PLAYER &&
           (!(ptUnit->bFlags & UNITINFOFLAG_PRELOAD) || ptUnit->nMode == 0 || ptUnit->nMode == 17 || sgbLowMemory));
}

// Whether a validation would do no more with the context's entry than serve
// it: a settled block, nothing waiting to be given back, the record not
// missing, and no second block to preload (a loaded second block needs no
// fallback; a settled second block makes the preload find it and stop). The
// caller's thread alone adds and removes entries: its lookups need no lock.
static bool sServable(const CELCONTEXT *ptCelContext, CELDATA *ptCelData, const GFXHASHELEMENT *ptElement,
                      DWORD dwDirBlock, DWORD dwBlockSize) {
  if (!ptElement->ptGfxNode->bSettled || GfxCacheOverLimit(&sgtGfxCache) || CelDataIsMissing(ptCelData))
    return false;
  if (!(dwDirBlock == 0 && sHasTwoBlocks(ptCelData, dwBlockSize) && sPreloadAllowed(&ptCelContext->tUnitInfo)))
    return true;
  const GFXHASHELEMENT *ptSecond = GfxHashFindBlock(&sgtGfxHash, ptCelContext, 1);
  return ptSecond && ptSecond->ptGfxNode->bSettled;
}

// The entry the memo holds for the context when it is servable, or NULL.
static GFXHASHELEMENT *sSettledEntry(CELCONTEXT *ptCelContext, CELDATA *ptCelData, const SPRITEMEMOREF *ptMemo) {
  DWORD dwDirBlock, dwBlockSize;
  GFXHASHELEMENT *ptElement = SpriteMemoPeekGfx(ptCelContext, ptMemo, ptCelData, &dwDirBlock, &dwBlockSize);
  return ptElement && sServable(ptCelContext, ptCelData, ptElement, dwDirBlock, dwBlockSize) ? ptElement : nullptr;
}

static void sDirectionFallback(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwBlockSize) {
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
  sCheckCelSize(ptCelContext);
  return true;
}

// What a request or a validation looks its sprite up with.
struct SPRITELOOKUP {
  char szPath[SPRITE_PATHSIZE];  // made when a load needs it
  char szName[SPRITE_PATHSIZE];
  SPRITEMEMOREF tMemo;
  CELDATA *ptCelData;  // the record of the context's file
};

// The opening of a request or a validation: FALSE when the context holds its
// own cel file (its cel taken from there), else the record of its file found.
// The memo may have been looked at already (tFound).
static bool sOpenLookup(CELCONTEXT *ptCelContext, SPRITELOOKUP *ptLookup, SPRITEMEMOREF tFound) {
  if (sFromOwnFile(ptCelContext))
    return false;
  // The caches' limits are 0: the cel data cache would refuse the record.
  sRequireSetUp("dwSize < ptCache->dwMaxAllocated");
  ptLookup->tMemo = tFound;
  // Only the terminators matter: the builder writes whole strings.
  ptLookup->szPath[0] = ptLookup->szName[0] = '\0';
  ptLookup->ptCelData = ValidateCelData(ptCelContext, ptLookup->szPath, ptLookup->szName, &ptLookup->tMemo);
  return true;
}

[[gnu::noinline]] static BOOL sRequest(CELCONTEXT *ptCelContext, SPRITEMEMOREF tFound) {
  SPRITELOOKUP tLookup;
  if (!sOpenLookup(ptCelContext, &tLookup, tFound))
    return 1;
  CELDATA *ptCelData = tLookup.ptCelData;
  if (sSettledEntry(ptCelContext, ptCelData, &tLookup.tMemo))
    return 1;  // cached, loaded and not missing
  DWORD dwDirBlock, dwBlockSize;
  std::unique_lock<std::mutex> tLock = sLockTrimmed();
  GFXHASHELEMENT *ptHashTableElement =
      sFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &tLookup.tMemo);
  if (ptHashTableElement == nullptr && dwDirBlock > 0 && !CelDataIsMissing(ptCelData) &&
      sHasTwoBlocks(ptCelData, dwBlockSize)) {
    // The first block serves until the second is in; load the first if need be.
    sDirectionFallback(ptCelContext, ptCelData, dwBlockSize);
    ptHashTableElement = sFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &tLookup.tMemo);
    KOASSERT(dwDirBlock == 0);
  }
  if (ptHashTableElement) {
    if (ptHashTableElement->ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)
      ptCelContext->dwFlags |= CELCONTEXTFLAG_MISSING;
    return 1;
  }
  tLock.unlock();
  SpriteEnsurePath(ptCelContext, tLookup.szPath);
  return sRequestNewSprite(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, tLookup.szPath);
}

extern "C" KOCMP_API BOOL KoCMPSpriteRequest(CELCONTEXT *ptCelContext) {
  KOASSERT(ptCelContext);
  // A block the memo holds a cel of is cached, loaded and not missing.
  SPRITEMEMOREF tFound;
  if (SpriteMemoServe(ptCelContext, FALSE, &tFound))
    return 1;
  return sRequest(ptCelContext, tFound);
}

// ---- validation ------------------------------------------------------------------------------


static int64_t sValidateSynchLoadDirectionBlock(GFXNODE *ptGfxNode, CELCONTEXT *ptCelContext, CELDATA *ptCelData,
                                                DWORD dwDirBlock, DWORD dwBlockSize, const char *pszPath) {
  KOASSERT(ptCelData);
  KOASSERT(ptGfxNode);
  KOASSERT(ptCelContext);
  DWORD dwFirst, dwLast;
  sBlockRange(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, &dwFirst, &dwLast);
  if (!sBlockFits(ptCelData, dwFirst, dwLast, pszPath))
    return -1;
  DWORD dwSize = ptCelData->dwOffsets[dwLast] - ptCelData->dwOffsets[dwFirst];
  if (dwSize == 0) {
    if (SpriteNoteRefusal(ptCelData->szFileName))
      sReport("[sValidateSynchLoadDirectionBlock] There are differences between the CEL Data and the Cel File:\n\n%s",
            pszPath);
    return -1;
  }
  KOASSERT(!ptGfxNode->tGfxBlock.lpAsyncData);
  sDescribeBlock(ptGfxNode, ptCelContext, ptCelData, dwFirst, dwLast, dwBlockSize, dwDirBlock * dwBlockSize);
  HASYNC hAsync;
  int64_t nBytes = dwSize;
  if (!(ptCelData->bFlags & CELDATAFLAG_COMPRESSED)) {
    hAsync = AsyncDataLoadFileEx(sghSpritePool, pszPath, 0, ptCelData->dwOffsets[dwFirst], dwSize, 0, nullptr, -2,
                                 __FILE_NAME__, __LINE__);
  } else {
    ASYNCRECORD tRecord = sBeginDecode(ptGfxNode, ptCelData, dwDirBlock * dwBlockSize, dwBlockSize);
    hAsync = AsyncDataLoadFileEx(sghSpritePool, pszPath, 0, ptCelData->dwOffsets[dwFirst], dwSize, 0, &tRecord, -2,
                                 __FILE_NAME__, __LINE__);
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
      sReport("Sprite file '%s' could not be read", pszPath);
    return -1;
  }
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  ptGfxNode->tGfxBlock.lpAsyncData = hAsync;
  return nBytes;
}

// Loads a block on this thread and hands out its cel. With bMayFail the
// allocation gives up instead of waiting. *pptHeld receives the block, still
// protected, when the caller asks to keep it.
static BOOL sSynchLoadSprite(CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD dwDirBlock, DWORD dwBlockSize,
                             const char *pszPath, SPRITEBLOCK **pptHeld = nullptr, BOOL bMayFail = FALSE) {
  SPRITEBLOCK *ptBlock =
      GfxCacheAlloc(&sgtGfxCache, GFXNODE_COUNTEDSIZE, nullptr, 0, sizeof(GFXNODE), TRUE, bMayFail);
  if (ptBlock == nullptr)
    return 0;
  GFXNODE *ptGfxNode = sInitNode(ptBlock, ptCelContext);
  bool bRejected = false;
  if (!CelDataIsMissing(ptCelData)) {
    ptGfxNode->nClass = ptCelContext->tUnitInfo.nClass;
    ptGfxNode->nMode = ptCelContext->tUnitInfo.nMode;
    sgtSpriteStats.dwSynchLoads++;
    bRejected = sValidateSynchLoadDirectionBlock(ptGfxNode, ptCelContext, ptCelData, dwDirBlock, dwBlockSize,
                                                 pszPath) < 0;
    // A decode on this thread grew the block (held, so not given back).
    GfxCacheTrim(&sgtGfxCache, 1);
  }
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  sAddEntry(ptGfxNode, ptBlock, ptCelContext, ptCelData);
  BOOL bResult = 0;
  if (CelDataIsMissing(ptCelData) || bRejected || (ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)) {
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
  } else if (sInitializeHardwareCelData(ptCelData, ptCelContext, ptGfxNode)) {
    ptCelContext->hCel = sGetCel(ptCelContext, ptGfxNode);
    KOASSERT(ptCelContext->hCel);
    sCheckCelSize(ptCelContext);
    sMarkSettled(ptGfxNode);
    bResult = 1;
  }
  if (bResult && pptHeld)
    *pptHeld = ptBlock;
  else
    GfxCacheUnprotectLocked(&sgtGfxCache, ptBlock);
  return bResult;
}

// Loads the second block of a two-block sprite once the first is in. The
// context is handed back as the validation left it.
static void sPreloadDirBlock(CELCONTEXT *ptCelContext, DWORD dwDirBlock, DWORD dwBlockSize, CELDATA *ptCelData,
                             const char *pszPath, BOOL bAsyncPreload) {
  KOASSERT(ptCelData);
  KOASSERT(ptCelContext);
  if (!(dwDirBlock == 0 && dwBlockSize > 1 && sPreloadAllowed(&ptCelContext->tUnitInfo) &&
        sHasTwoBlocks(ptCelData, dwBlockSize)))
    return;
  CEL *hCel = ptCelContext->hCel;
  DWORD dwDirection = ptCelContext->dwDirection, dwCelsPerDir = ptCelContext->dwCelsPerDir;
  DWORD n = ptCelData->tHeader.dwNumDirections;
  DWORD d = CelConvertBlock((int32_t)dwBlockSize, (int32_t)(2 * dwBlockSize));
  ptCelContext->dwDirection = n > 1 ? (d << 6) / n : 1;
  DWORD dwDirBlockSize;
  GFXHASHELEMENT *ptElement;
  {
    std::unique_lock<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    ptElement = sFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwDirBlockSize);
  }
  if (ptElement == nullptr) {
    KOASSERT(dwDirBlock == 1);
    KOASSERT(dwDirBlockSize > 1);
    if (bAsyncPreload) {
      sRequestNewSprite(ptCelContext, ptCelData, dwDirBlock, dwDirBlockSize, pszPath);
    } else {
      SPRITEBLOCK *ptHeld = nullptr;
      if (sSynchLoadSprite(ptCelContext, ptCelData, dwDirBlock, dwDirBlockSize, pszPath, &ptHeld, TRUE))
        GfxCacheUnprotect(&sgtGfxCache, ptHeld);
    }
  }
  ptCelContext->hCel = hCel;
  ptCelContext->dwDirection = dwDirection;
  ptCelContext->dwCelsPerDir = dwCelsPerDir;
}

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
    GfxCacheUnprotectLocked(&sgtGfxCache, ptBlock);
    if (ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE)
      return 0;
  }
  GfxCacheTouch(&sgtGfxCache, ptBlock);
  if (ptGfxNode->lpbData == nullptr && AsyncDataGetBuffer(hAsyncData) == nullptr) {
    // The background read failed: the file went away or shrank.
    ptGfxNode->tGfxBlock.bFlags |= GFXBLOCKFLAG_NOFILE;
    sNoteRefusalLocked(ptGfxNode->tGfxBlock.szName);
    return 0;
  }
  if (!ptGfxNode->tGfxBlock.fHardwareCelData && !sInitializeHardwareCelData(ptCelData, ptCelContext, ptGfxNode))
    return 0;
  ptCelContext->hCel = sGetCel(ptCelContext, ptGfxNode);
  KOASSERT(ptCelContext->hCel);
  sMarkSettled(ptGfxNode);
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
    if (GFXHASHELEMENT *ptSettled = sSettledEntry(ptCelContext, ptCelData, &ptLookup->tMemo)) {
      GfxCacheTouch(&sgtGfxCache, ptSettled->lpBlock);
      GfxCacheHold(&sgtGfxCache, ptSettled->lpBlock);
      ptCelContext->hCel = sGetCel(ptCelContext, ptSettled->ptGfxNode);
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptSettled->lpBlock);
      *pbHit = true;
      return 1;
    }
  }
  DWORD dwDirBlock, dwBlockSize;
  std::unique_lock<std::mutex> tLock = sLockTrimmed();
  GFXHASHELEMENT *ptElement = sFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &ptLookup->tMemo);
  BOOL bLoaded = 0;
  if (dwBlockSize > 1 && dwDirBlock > 0 && sHasTwoBlocks(ptCelData, dwBlockSize)) {
    if (ptElement) {
      GFXNODE *ptGfxNode = ptElement->ptGfxNode;
      bLoaded = !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) &&
                AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData);
    }
    if (!bLoaded && !CelDataIsMissing(ptCelData)) {
      sDirectionFallback(ptCelContext, ptCelData, dwBlockSize);
      *pbFallback = true;
      ptElement = sFindLive(tLock, ptCelContext, ptCelData, &dwDirBlock, &dwBlockSize, &ptLookup->tMemo);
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
    bool bPreload = !bLoaded && dwDirBlock == 0 && sHasTwoBlocks(ptCelData, dwBlockSize);
    if (!sServeEntry(tLock, ptCelContext, ptCelData, ptElement, bPreload ? &ptHeld : nullptr))
      return 0;
    GfxCacheHold(&sgtGfxCache, ptElement->lpBlock);
    *pbHit = true;
    tLock.unlock();
    if (bPreload) {
      SpriteEnsurePath(ptCelContext, ptLookup->szPath);
      sPreloadDirBlock(ptCelContext, dwDirBlock, dwBlockSize, ptCelData, ptLookup->szPath, bAsyncPreload);
    }
    // After the preload (the entry is held meanwhile): it may have settled the
    // second block.
    if (sServable(ptCelContext, ptCelData, ptElement, dwDirBlock, dwBlockSize))
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptElement->lpBlock);
    if (bPreload)
      GfxCacheUnprotect(&sgtGfxCache, ptHeld);
    return 1;
  }
  if (bAsync)
    return 0;
  tLock.unlock();
  SpriteEnsurePath(ptCelContext, ptLookup->szPath);
  BOOL bResult = sSynchLoadSprite(ptCelContext, ptCelData, dwDirBlock, dwBlockSize, ptLookup->szPath, &ptHeld);
  if (bResult == 1) {
    GfxCacheHold(&sgtGfxCache, ptHeld);
    sPreloadDirBlock(ptCelContext, dwDirBlock, dwBlockSize, ptCelData, ptLookup->szPath, bAsyncPreload);
    // Held, the block and its entry stay.
    if (sServable(ptCelContext, ptCelData, static_cast<GFXHASHELEMENT *>(ptHeld->pUser), dwDirBlock, dwBlockSize))
      SpriteMemoStoreServed(ptCelContext, &ptLookup->tMemo, ptHeld);
    GfxCacheUnprotect(&sgtGfxCache, ptHeld);
  }
  return bResult;
}

[[gnu::noinline]] static BOOL sValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload,
                                        SPRITEMEMOREF tFound) {
  sgtSpriteStats.dwValidations++;
  SPRITELOOKUP tLookup;
  if (!sOpenLookup(ptCelContext, &tLookup, tFound))
    return 1;
  bool bHit = false, bFallback = false;
  BOOL bResult = sValidateSprite(ptCelContext, bAsync, bAsyncPreload, &tLookup, &bHit, &bFallback);
  (bHit ? sgtSpriteStats.dwHits : sgtSpriteStats.dwMisses)++;
  if (bFallback && bResult)
    sgtSpriteStats.dwFallbacks++;
  return bResult;
}

extern "C" KOCMP_API BOOL KoCMPSpriteValidate(CELCONTEXT *ptCelContext, BOOL bAsync, BOOL bAsyncPreload) {
  KOASSERT(ptCelContext);
  ptCelContext->hCel = nullptr;
  // The same cel of the same unit as the last validation of it handed out.
  SPRITEMEMOREF tFound;
  if (!bAsync)
    if (SPRITEBLOCK *ptBlock = SpriteMemoServe(ptCelContext, TRUE, &tFound)) {
      GfxCacheTouchUsed(&sgtGfxCache, ptBlock);
      GfxCacheHold(&sgtGfxCache, ptBlock);
      sgtSpriteStats.dwMemoServes++;
      return 1;
    }
  return sValidate(ptCelContext, bAsync, bAsyncPreload, tFound);
}

// ---- pending loads and statistics -------------------------------------------------------

static GFXNODE *sNodeOfBlock(SPRITEBLOCK *ptBlock) { return static_cast<GFXNODE *>(ptBlock->lpData); }

extern "C" KOCMP_API DWORD KoCMPSpriteNumAsyncLoads(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  DWORD dwCount = 0;
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  for (SPRITEBLOCK *p = sgtGfxCache.ptAsyncHead; p; p = p->ptNext) {
    GFXNODE *ptGfxNode = sNodeOfBlock(p);
    // Nodes whose handle was freed by KoCMPSpriteFreeAsyncLoads load nothing.
    if (ptGfxNode && !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) && ptGfxNode->tGfxBlock.lpAsyncData &&
        !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
      dwCount++;
  }
  return dwCount;
}

extern "C" KOCMP_API BOOL KoCMPSpriteFindAsynchSiblings(DWORD dwTag, int32_t nMode, int32_t nClass) {
  sRequireSetUp("sgtGfxCache.pcs");
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  for (SPRITEBLOCK *p = sgtGfxCache.ptAsyncHead; p; p = p->ptNext) {
    GFXNODE *ptGfxNode = sNodeOfBlock(p);
    if (ptGfxNode && !(ptGfxNode->tGfxBlock.bFlags & GFXBLOCKFLAG_NOFILE) && ptGfxNode->nClass == nClass &&
        ptGfxNode->nMode == nMode && ptGfxNode->dwTag == dwTag && ptGfxNode->tGfxBlock.lpAsyncData &&
        !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
      return 1;
  }
  return 0;
}

extern "C" KOCMP_API void KoCMPSpriteFreeAsyncLoads(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  std::vector<GFXNODE *> tNodes;
  {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    for (SPRITEBLOCK *p = sgtGfxCache.ptAsyncHead; p; p = p->ptNext) {
      GFXNODE *ptGfxNode = sNodeOfBlock(p);
      if (ptGfxNode && ptGfxNode->tGfxBlock.lpAsyncData && !AsyncDataTestLoaded(ptGfxNode->tGfxBlock.lpAsyncData))
        tNodes.push_back(ptGfxNode);
    }
  }
  // Blocks on the asynchronous list are given back only on this thread.
  for (GFXNODE *ptGfxNode : tNodes) {
    HASYNC hAsyncData = ptGfxNode->tGfxBlock.lpAsyncData;
    bool bDecode;
    {
      std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
      bDecode = ptGfxNode->dwDecodeState == DECODE_PENDING || ptGfxNode->dwDecodeState == DECODE_RUNNING;
    }
    // A decode may already be under way and names the node: let it finish.
    if (bDecode)
      AsyncDataWait(hAsyncData);
    {
      std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
      if (ptGfxNode->dwDecodeState == DECODE_PENDING) {
        ptGfxNode->dwDecodeState = DECODE_DONE;
        sUnpinLocked(ptGfxNode);
      }
      ptGfxNode->tGfxBlock.lpAsyncData = nullptr;
      ptGfxNode->lpbData = nullptr;
      ptGfxNode->bSettled = false;
    }
    AsyncDataFree(hAsyncData);
  }
}

extern "C" KOCMP_API void KoCMPVerifyGfxHashTable(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  int nErrors = 0;
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  for (DWORD i = 0; i < GFXHASH_BUCKETS; i++)
    for (GFXHASHELEMENT *a = sgtGfxHash.ptBuckets[i]; a; a = a->ptNext)
      for (DWORD j = 0; j < GFXHASH_BUCKETS; j++)
        for (GFXHASHELEMENT *b = sgtGfxHash.ptBuckets[j]; b; b = b->ptNext) {
          if (a == b || a->nClass != b->nClass || a->dwDirBlock != b->dwDirBlock ||
              memcmp(a->aszCodes, b->aszCodes, sizeof a->aszCodes) != 0)
            continue;
          char aszCodes[5][4], asz[5][4];
          memcpy(aszCodes, a->aszCodes, sizeof aszCodes);
          SpriteCodeStrings(aszCodes, asz);
          char szText[128];
          snprintf(szText, sizeof szText, "[GFXHASH] there are multiple instances of '%s%s%s%s%s'!\n", asz[0],
                   asz[1], asz[2], asz[3], asz[4]);
          Trace("%s", szText);
          LogMessage("%s", szText);
          nErrors++;
        }
  if (nErrors == 0) {
    Trace("[GFXHASH] No Errors\n");
    LogMessage("[GFXHASH] No Errors\n");
  }
}

extern "C" KOCMP_API DWORD KoCMPSpriteCacheGetUsedMemory(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
  return sgtGfxCache.dwAllocated;
}

extern "C" KOCMP_API DWORD KoCMPSpriteCacheGetMaxMemory(void) { return sgtGfxCache.dwMaxAllocated; }

extern "C" KOCMP_API void KoCMPSpriteCacheDumpHashTableStats(void) { GfxHashDumpStats(&sgtGfxHash); }

// ---- frames and counters -------------------------------------------------------------------

extern "C" KOCMP_API void KoCMPSpriteCacheBeginFrame(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  KOASSERTMSG(sgtGfxCache.dwFrame == 0, "KoCMPSpriteCacheBeginFrame inside a frame (no KoCMPSpriteCacheEndFrame since)");
  GfxCacheBeginFrame(&sgtGfxCache);
}

extern "C" KOCMP_API void KoCMPSpriteCacheEndFrame(void) {
  sRequireSetUp("sgtGfxCache.pcs");
  GfxCacheEndFrame(&sgtGfxCache);
}

extern "C" KOCMP_API BOOL KoCMPSpriteCacheGetStats(KOCMPSPRITESTATS *ptStats) {
  KOASSERT(ptStats);
  if (ptStats->dwSize != sizeof(KOCMPSPRITESTATS))
    return FALSE;
  SPRITESTATS t;
  if (sgtGfxCache.pcs) {
    std::lock_guard<std::mutex> tLock(sgtGfxCache.pcs->tMutex);
    t = sgtSpriteStats;
  } else {
    t = sgtSpriteStats;
  }
  ptStats->dwValidations = t.dwValidations + t.dwMemoServes;
  ptStats->dwHits = t.dwHits + t.dwMemoServes;
  ptStats->dwMisses = t.dwMisses;
  ptStats->dwSynchLoads = t.dwSynchLoads;
  ptStats->dwAsyncLoads = t.dwAsyncLoads;
  ptStats->dwFallbacks = t.dwFallbacks;
  ptStats->dwGivenBack = t.dwGivenBack;
  ptStats->dwRefused = t.dwRefused;
  ptStats->dwPeakUsed = t.dwPeakUsed;
  ptStats->dwPeakOverLimit = t.dwPeakOverLimit;
  return TRUE;
}
