// Graphics hash table: (unit identity, direction block) -> sprite node, 8192
// buckets with front insertion. Lookups and additions run with pcs held by the
// caller; removal unlinks under pcs and releases the node's holdings outside it.
#include <cstdio>

#include "cache/SpriteCache.h"
#include "frame/List.h"


// Maps a unit's identity plus a direction block to the sprite node that holds that block.
// GfxGetDirBlock turns the context's direction into a block number, sBucket folds that number and
// the identity into a chain index, and sMatches settles which chain entry is meant. Additions and
// lookups must derive the block number from the same context and cel data, or an entry is not
// found again. Removal unlinks an entry under pcs, then lets GfxNodeRelease end any pending decode
// and hand back hardware records and the data handle without the lock.
static DWORD sCode(const char aszCode[4]) { return KoReadLE32(aszCode); }

static bool sNamedByFile(const UNITINFO *ptUnit) {
  return ptUnit->nTOU == UNIT_ITEM || ptUnit->nTOU == UNIT_MISSILE ||
         (ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY));
}

static bool sIsOverlay(const UNITINFO *ptUnit) {
  return ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY);
}

// Shares the nClass field of an entry between overlay numbers and item or missile classes;
// sMatches compares it by the same cases, so the two must change together.
static int32_t sExtraIdentity(const UNITINFO *ptUnit) {
  if (sIsOverlay(ptUnit)) return ptUnit->nOverlay;
  if (ptUnit->nTOU == UNIT_ITEM || ptUnit->nTOU == UNIT_MISSILE) return ptUnit->nClass;
  return 0;
}

void GfxHashInit(GFXHASH *ptTable) { memset(ptTable, 0, sizeof *ptTable); }

// Picks how many file directions share one block, then divides. A monster file with 8 directions
// has blocks of 4, so file direction 6 falls in block 1. Objects keep block 0, and items use the
// context's direction unconverted.
DWORD GfxGetDirBlock(const CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD *pdwBlockSize) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  bool bMissing = CelDataIsMissing(ptCelData);
  DWORD n = ptCelData->tHeader.dwNumDirections;
  auto sFileDir = [&]() -> DWORD {
    return bMissing ? 0 : CelGameDirToFileDir((int32_t)ptCelContext->dwDirection, (int32_t)n);
  };
  DWORD dwBlockSize = 1, dwFileDir = 0;
  if (sIsOverlay(ptUnit)) {
    dwFileDir = sFileDir();
  } else {
    switch (ptUnit->nTOU) {
    case UNIT_PLAYER:
      // These modes and the flag give each direction a block of its own: file direction 11 is
      // block 11 here, but block 1 with blocks of 8.
      dwBlockSize = (ptUnit->nMode == 0 || ptUnit->nMode == 17 || (ptCelContext->dwFlags & CELCONTEXTFLAG_ONEDIRBLOCK))
                        ? 1 : 8;
      dwFileDir = sFileDir();
      break;
    case UNIT_MONSTER:
      dwBlockSize = bMissing ? 0 : (n == 8 ? 4 : 1);
      dwFileDir = sFileDir();
      break;
    case UNIT_OBJECT:
      break;
    case UNIT_ITEM:
      dwFileDir = ptCelContext->dwDirection;
      break;
    case UNIT_MISSILE:
      dwFileDir = sFileDir();
      break;
    default:
      break;
    }
  }
  *pdwBlockSize = dwBlockSize;
  // A missing monster file yields block size 0, so the division must be guarded.
  return dwBlockSize ? dwFileDir / dwBlockSize : 0;
}

// The file name only helps choose the bucket; entries do not store it, and sMatches compares codes
// and class instead.
static DWORD sBucket(const CELCONTEXT *ptCelContext, DWORD dwDirBlock) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  DWORD h;
  if (sNamedByFile(ptUnit)) {
    KOASSERT(ptCelContext->tUnitInfo.pszFileName);
    h = PylonStrHash(ptUnit->pszFileName, 1, 0);
  } else {
    h = 0;
    for (int i = 0; i < 5; i++)
      h += sCode(ptUnit->aszCodes[i]);
  }
  h += dwDirBlock;
  // Folds the upper bytes into the 13 bits kept: 0x00012345 becomes 0x12267, masked to bucket
  // 0x0267. The mask relies on the bucket count being a power of two.
  return (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & (GFXHASH_BUCKETS - 1);
}

static bool sMatches(const GFXHASHELEMENT *ptElement, const CELCONTEXT *ptCelContext, DWORD dwDirBlock) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (ptElement->dwDirBlock != dwDirBlock) return false;
  for (int i = 0; i < 5; i++)
    if (ptElement->aszCodes[i] != sCode(ptUnit->aszCodes[i])) return false;
  if (sIsOverlay(ptUnit)) return ptElement->nClass == ptUnit->nOverlay;
  if (ptUnit->nTOU == UNIT_ITEM || ptUnit->nTOU == UNIT_MISSILE) return ptElement->nClass == ptUnit->nClass;
  return true;
}

GFXHASHELEMENT *GfxHashFindBlock(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD dwDirBlock) {
  for (GFXHASHELEMENT *p = ptTable->ptBuckets[sBucket(ptCelContext, dwDirBlock)]; p; p = p->ptNext)
    if (sMatches(p, ptCelContext, dwDirBlock))
      return p;
  return nullptr;
}

GFXHASHELEMENT *GfxHashFind(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD *pdwDirBlock,
                            DWORD *pdwBlockSize, CELDATA *ptCelData) {
  *pdwDirBlock = GfxGetDirBlock(ptCelContext, ptCelData, pdwBlockSize);
  return GfxHashFindBlock(ptTable, ptCelContext, *pdwDirBlock);
}

// Does not look for an existing entry: a duplicate would go in front and hide the older one from
// lookups.
GFXHASHELEMENT *GfxHashAdd(HKOPOOL hPool, GFXHASH *ptTable, GFXNODE *ptGfxNode, const CELCONTEXT *ptCelContext,
                           CELDATA *ptCelData) {
  auto *ptElement = static_cast<GFXHASHELEMENT *>(KOALLOCPOOL(hPool, sizeof(GFXHASHELEMENT)));
  memset(ptElement, 0, sizeof *ptElement);
  ptElement->ptGfxNode = ptGfxNode;
  DWORD dwBlockSize;
  ptElement->dwDirBlock = GfxGetDirBlock(ptCelContext, ptCelData, &dwBlockSize);
  // The bucket is kept in the entry so that removal can find its chain without a context.
  ptElement->dwKey = sBucket(ptCelContext, ptElement->dwDirBlock);
  for (int i = 0; i < 5; i++)
    ptElement->aszCodes[i] = sCode(ptCelContext->tUnitInfo.aszCodes[i]);
  ptElement->nClass = sExtraIdentity(&ptCelContext->tUnitInfo);
  KoChainPush(ptTable->ptBuckets[ptElement->dwKey], ptElement);
  ptTable->nElements[ptElement->dwKey]++;
  return ptElement;
}

// An entry is in the table when its own bucket's chain holds it.
BOOL GfxHashIsInTable(GFXHASH *ptTable, GFXHASHELEMENT *ptElement) {
  // The range test comes first, as it protects the bucket array from a bad key.
  return ptElement->dwKey < GFXHASH_BUCKETS && KoChainHolds(ptTable->ptBuckets[ptElement->dwKey], ptElement);
}

// A node without a data handle is left as it is, so a second call after a full release does
// nothing.
void GfxNodeRelease(HKOPOOL hPool, GFXNODE *ptGfxNode) {
  if (ptGfxNode == nullptr)
    return;
  HASYNC hAsyncData = ptGfxNode->tGfxBlock.lpAsyncData;
  if (hAsyncData == nullptr)
    return;
  // A compressed load whose completion call may still come names this node:
  // let it run first (it finds the node purged and decodes nothing).
  bool bPending;
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    bPending = ptGfxNode->dwDecodeState == DECODE_PENDING;
  }
  // Waits with pcs released, since the loading thread needs it to change the decode state.
  if (bPending)
    AsyncDataWait(hAsyncData);
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    // The state is read again because the completion call may have run during the wait.
    if (ptGfxNode->dwDecodeState == DECODE_PENDING) {
      // The read failed, or the load was dropped from the queue: no call comes.
      ptGfxNode->dwDecodeState = DECODE_DONE;
      if (ptGfxNode->ptPinnedCelData) {
        ptGfxNode->ptPinnedCelData->dwPins--;
        ptGfxNode->ptPinnedCelData = nullptr;
        sgtSpriteCache.tGfxCache.pcs->tProtectionEnded.notify_all();
      }
    }
  }
  if (ptGfxNode->tGfxBlock.fHardwareCelData && ptGfxNode->ptHardware) {
    CELHARDWAREFREEFUNC pfnFree = CelGetHardwareFreeCallback();
    BYTE *lpbData = static_cast<BYTE *>(AsyncDataGetBuffer(hAsyncData));
    KOASSERT(lpbData);
    // Cel records lie back to back from the first direction's offset, so each head must be read to
    // find the next.
    size_t dwOffset = (size_t)ptGfxNode->tGfxBlock.nOffsets[ptGfxNode->tGfxBlock.bFirstDir];
    DWORD dwCount = ptGfxNode->dwNumHandles;
    for (DWORD i = 0; i < dwCount; i++) {
      CEL tHead = CelHead(lpbData + dwOffset);
      if (tHead.ptHardwareCelData) {
        if (pfnFree)
          pfnFree(CelHardwareHandleResolve(tHead.ptHardwareCelData));
        CelSetHardwareHandle(lpbData + dwOffset, 0);
      }
      // Sizes come from the copied head. With a 32-byte head and 3 spare bytes, 100 data and 20
      // control bytes advance the offset by 155.
      dwOffset += CEL_HEADSIZE + CEL_SPARE + (size_t)tHead.dwDataSize + tHead.dwControlSize;
    }
    SpriteForgetShadowIndexes(ptGfxNode->dwFirstHandle, ptGfxNode->dwNumHandles);
    CelHardwareHandleFree(ptGfxNode->dwFirstHandle, ptGfxNode->dwNumHandles);
    KOFREEPOOL(hPool, ptGfxNode->ptHardware);
    ptGfxNode->ptHardware = nullptr;
    ptGfxNode->tGfxBlock.fHardwareCelData = 0;
  }
  // Must follow the hardware loop, which reads the cel heads from this load's buffer.
  AsyncDataFree(hAsyncData);
  ptGfxNode->tGfxBlock.lpAsyncData = nullptr;
  ptGfxNode->lpbData = nullptr;
}

// The lock ends before GfxNodeRelease, which takes the same non-recursive mutex. The node itself
// is not freed here, only what it holds and the hash entry.
void GfxHashRemove(HKOPOOL hPool, GFXHASH *ptTable, GFXHASHELEMENT *ptElement) {
  GFXNODE *ptGfxNode;
  {
    std::lock_guard<std::mutex> tLock(sgtSpriteCache.tGfxCache.pcs->tMutex);
    KOASSERT(ptElement);
    KOASSERTMSG(GfxHashIsInTable(ptTable, ptElement), "sIsInTable(ptHashTable, ptElement)");
    KoChainUnlink(ptTable->ptBuckets[ptElement->dwKey], ptElement);
    ptTable->nElements[ptElement->dwKey]--;
    ptGfxNode = ptElement->ptGfxNode;
  }
  // Moves the memo on before the entry is freed, because the memo can refer to entries.
  SpriteMemoNewGeneration();
  GfxNodeRelease(hPool, ptGfxNode);
  KOFREEPOOL(hPool, ptElement);
}

void GfxHashDumpStats(GFXHASH *ptTable) {
  HashTraceBucketStats(ptTable->nElements, GFXHASH_BUCKETS);
}

// Run at teardown after the cache is released, so any line traced names a bucket whose entries
// were not removed.
void GfxHashDumpNonEmpty(GFXHASH *ptTable) {
  for (DWORD i = 0; i < GFXHASH_BUCKETS; i++)
    if (ptTable->nElements[i])
      Trace("ptHashTable->nElements[%i] == %i\n", (int)i, ptTable->nElements[i]);
}
