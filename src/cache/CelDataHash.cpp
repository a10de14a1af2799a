// Cel data hash: one 192-byte record per sprite file (header, direction
// offsets, base name) in an LRU block cache, found by a hash of the base name.
//
// A stored .kc6 file starts with the 24-byte header (version, flags, format,
// transparent colour, directions, cels per direction) and a table of
// directions x cels 32-bit cel offsets; direction i starts at the offset of
// cel i x cels per direction, and the file size ends the last direction.
#include <atomic>
#include <cstdio>

#include "cache/SpriteCache.h"
#include "codec/Codec.h"
#include "frame/List.h"

// Directions a sprite file may have: a power of two up to this.
static constexpr DWORD CELDATA_MAXDIRECTIONS = 32;

void CelDataSetMissing(CELDATA *ptCelData) {
  std::atomic_ref<BYTE>(ptCelData->bFlags).fetch_or(CELDATAFLAG_NOFILE, std::memory_order_relaxed);
}

static DWORD sBucket(const char *pszFileName) {
  KOASSERT(pszFileName[0]);
  DWORD h = PylonStrHash(pszFileName, 1, 0);
  return (h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & (CELDATAHASH_BUCKETS - 1);
}

static void sNameTooLong(const char *pszFileName) {
  char szText[512];
  snprintf(szText, sizeof szText, "'%.300s' file name too long! File name must be < '%i'.", pszFileName,
           (int)SPRITE_NAMESIZE);
  DisplayAssert(szText, __FILE_NAME__, __LINE__);
}

void CelDataHashInit(CELDATAHASH *ptTable) { memset(ptTable, 0, sizeof *ptTable); }

CELDATAHASHELEMENT *CelDataHashFind(CELDATAHASH *ptTable, const char *pszFileName) {
  for (CELDATAHASHELEMENT *p = ptTable->ptBuckets[sBucket(pszFileName)]; p; p = p->ptNext)
    if (strcmp(p->szFileName, pszFileName) == 0)
      return p;
  return nullptr;
}

CELDATAHASHELEMENT *CelDataHashAdd(HKOPOOL hPool, CELDATAHASH *ptTable, LRUBLOCK *lpValue, const char *pszFileName) {
  if (strlen(pszFileName) >= SPRITE_NAMESIZE)
    sNameTooLong(pszFileName);
  auto *ptElement = static_cast<CELDATAHASHELEMENT *>(KOALLOCPOOL(hPool, sizeof(CELDATAHASHELEMENT)));
  memset(ptElement, 0, sizeof *ptElement);
  ptElement->lpBlock = lpValue;
  ptElement->dwKey = sBucket(pszFileName);
  strcpy(ptElement->szFileName, pszFileName);
  KoChainPush(ptTable->ptBuckets[ptElement->dwKey], ptElement);
  ptTable->nElements[ptElement->dwKey]++;
  return ptElement;
}

void CelDataHashRemove(HKOPOOL hPool, CELDATAHASH *ptTable, CELDATAHASHELEMENT *ptElement) {
  KOASSERT(ptElement);
  KoChainUnlink(ptTable->ptBuckets[ptElement->dwKey], ptElement);
  ptTable->nElements[ptElement->dwKey]--;
  KOFREEPOOL(hPool, ptElement);
  SpriteMemoNewGeneration();
}

void HashTraceBucketStats(const int32_t *pnElements, DWORD dwBuckets) {
  int32_t nLargest = 0, nTotal = 0;
  for (DWORD i = 0; i < dwBuckets; i++) {
    Trace("Key %d = %d\n", (int)i, pnElements[i]);
    if (pnElements[i] > nLargest) nLargest = pnElements[i];
    nTotal += pnElements[i];
  }
  Trace("Largest = %d\n", nLargest);
  Trace("Total = %d\n", nTotal);
}

void CelDataHashDumpStats(CELDATAHASH *ptTable) {
  HashTraceBucketStats(ptTable->nElements, CELDATAHASH_BUCKETS);
}

void CelDataCacheRelease(LRUBLOCK *ptBlock) {
  auto *ptElement = static_cast<CELDATAHASHELEMENT *>(ptBlock->pUser);
  ptElement->lpBlock = nullptr;
  CelDataHashRemove(sgtSpriteCache.tCelDataCache.hPool, &sgtSpriteCache.tCelDataHash, ptElement);
}

// A record that a decode still names must survive: while the cache would give
// back a pinned record to make room, that record is moved to the young end.
static void sKeepPinnedRecords(void) {
  GFXLOCK *pcs = sgtSpriteCache.tGfxCache.pcs;
  if (pcs == nullptr)
    return;
  std::unique_lock<std::mutex> tLock(pcs->tMutex);
  for (;;) {
    LRUCACHE *ptCache = &sgtSpriteCache.tCelDataCache;
    DWORD dwTries = ptCache->dwNumUsed;
    while (dwTries-- > 0 && ptCache->ptUsedHead &&
           static_cast<CELDATAHASHELEMENT *>(ptCache->ptUsedHead->pUser)->dwPins > 0 &&
           (ptCache->dwNumUsed == ptCache->dwNumBlocks ||
            (uint64_t)ptCache->dwAllocated + CELDATA_RECORDSIZE > ptCache->dwMaxAllocated))
      LRUCacheTouch(ptCache, ptCache->ptUsedHead);
    LRUBLOCK *ptHead = ptCache->ptUsedHead;
    bool bFull = ptCache->dwNumUsed == ptCache->dwNumBlocks ||
                 (uint64_t)ptCache->dwAllocated + CELDATA_RECORDSIZE > ptCache->dwMaxAllocated;
    if (!bFull || ptHead == nullptr || static_cast<CELDATAHASHELEMENT *>(ptHead->pUser)->dwPins == 0)
      return;
    // Every record is named by a pending decode: wait for one to run.
    pcs->tProtectionEnded.wait_for(tLock, std::chrono::milliseconds(20));
  }
}

// Messages for files whose header would mislead the cache; the file is then
// treated as missing.
static void sRejectFile(CELDATA *ptCelData, const char *pszPath, const char *pszWhy) {
  if (SpriteNoteRefusal(ptCelData->szFileName))
    LogMessage("[sValidateCelData] Sprite file '%s' rejected: %s", pszPath, pszWhy);
  CelDataSetMissing(ptCelData);
}

static bool sIsPowerOfTwo(DWORD n) { return n && (n & (n - 1)) == 0; }

// A file that is not there is cached as missing and said once.
static void sNoFile(CELDATA *ptCelData, const char *pszPath) {
  if (SpriteNoteRefusal(ptCelData->szFileName))
    LogMessage("Sprite file '%s' not found", pszPath);
  CelDataSetMissing(ptCelData);
}

// Checks of the header values every later step relies on (the direction
// mapping stops the process on a direction count that is not a power of two).
static void sCheckHeader(CELDATA *ptCelData, const char *pszPath) {
  const CELFILE *ptHeader = &ptCelData->tHeader;
  DWORD n = ptHeader->dwNumDirections;
  if (n == 0 || n > CELDATA_MAXDIRECTIONS || !sIsPowerOfTwo(n))
    return sRejectFile(ptCelData, pszPath, "the direction count is not a power of two from 1 to 32");
  if (ptHeader->dwCelsPerDirection == 0)
    return sRejectFile(ptCelData, pszPath, "no cels per direction");
  for (DWORD i = 0; i < n; i++)
    if (ptCelData->dwOffsets[i] >= ptCelData->dwOffsets[i + 1])
      return sRejectFile(ptCelData, pszPath, "direction offsets do not rise or lie past the end of the file");
}

static void sReadStoredHeader(CELDATA *ptCelData, const char *pszPath) {
  HVELFILE hFile;
  if (!FOpenFile(pszPath, &hFile))
    return sNoFile(ptCelData, pszPath);
  BYTE abHeader[CELFILE_HEADSIZE];
  DWORD dwRead = 0;
  DWORD dwHigh = 0;
  BOOL bOk = FReadFile(hFile, abHeader, sizeof abHeader, &dwRead, nullptr, nullptr, nullptr) &&
             dwRead == sizeof abHeader;
  DWORD dwFileSize = FGetFileSize(hFile, &dwHigh);
  if (!bOk || dwHigh != 0) {
    FCloseFile(hFile);
    return sRejectFile(ptCelData, pszPath, "shorter than its header, or too large");
  }
  ptCelData->tHeader.dwVersion = KoReadLE32(abHeader + 0);
  ptCelData->tHeader.dwFlags = KoReadLE32(abHeader + 4);
  ptCelData->tHeader.format = KoReadLE32(abHeader + 8);
  ptCelData->tHeader.dwNumDirections = KoReadLE32(abHeader + 16);
  ptCelData->tHeader.dwCelsPerDirection = KoReadLE32(abHeader + 20);
  uint64_t qwTotalCels = (uint64_t)ptCelData->tHeader.dwNumDirections * ptCelData->tHeader.dwCelsPerDirection;
  if (!(qwTotalCels < OFFSET_ARRAYSIZE)) {
    FCloseFile(hFile);
    return sRejectFile(ptCelData, pszPath, "dwTotalCels < OFFSET_ARRAYSIZE");
  }
  DWORD dwTotalCels = (DWORD)qwTotalCels;
  bOk = FReadFile(hFile, sgtSpriteCache.adwCelOffsets, dwTotalCels * 4, &dwRead, nullptr, nullptr, nullptr) &&
        dwRead == dwTotalCels * 4;
  FCloseFile(hFile);
  if (!bOk)
    return sRejectFile(ptCelData, pszPath, "shorter than its cel table");
  if (!(ptCelData->tHeader.dwNumDirections < MAX_DIROFFSETS))
    return sRejectFile(ptCelData, pszPath, "ptCelData->tHeader.dwNumDirections < MAX_DIROFFSETS");
  for (DWORD i = 0; i < ptCelData->tHeader.dwNumDirections; i++)
    ptCelData->dwOffsets[i] = KoReadLE32(&sgtSpriteCache.adwCelOffsets[i * ptCelData->tHeader.dwCelsPerDirection]);
  ptCelData->dwOffsets[ptCelData->tHeader.dwNumDirections] = dwFileSize;
  sCheckHeader(ptCelData, pszPath);
  // The first cel lies behind the cel table.
  if (!CelDataIsMissing(ptCelData) && ptCelData->dwOffsets[0] < CELFILE_HEADSIZE + 4 * (uint64_t)dwTotalCels)
    sRejectFile(ptCelData, pszPath, "direction offsets point into the header");
}

// Makes the record of a base name the cache has none for, reading the file.
static CELDATAHASHELEMENT *sReadCelData(CELCONTEXT *ptCelContext, char *pszPath, char *pszName) {
  BuildSpriteFileName(ptCelContext, pszPath, pszName);
  sKeepPinnedRecords();
  CELDATAHASHELEMENT *ptElement =
      CelDataHashAdd(sgtSpriteCache.tCelDataCache.hPool, &sgtSpriteCache.tCelDataHash, nullptr, pszName);
  KOASSERT(ptElement);
  ptElement->lpBlock = LRUCacheAlloc(&sgtSpriteCache.tCelDataCache, CELDATA_RECORDSIZE, ptElement);
  KOASSERT(ptElement->lpBlock);
  CELDATA *ptCelData = static_cast<CELDATA *>(ptElement->lpBlock->lpData);
  memset(ptCelData, 0, sizeof *ptCelData);
  strcpy(ptCelData->szFileName, pszName);
  if (ptCelContext->dwFlags & CELCONTEXTFLAG_COMPRESSED) {
    if (!CodecReadHeader(pszPath, &ptCelData->tHeader, ptCelData->dwOffsets)) {
      // Missing, or refused by the codec (which says why).
      HVELFILE hFile;
      if (!FOpenFile(pszPath, &hFile)) {
        sNoFile(ptCelData, pszPath);
      } else {
        FCloseFile(hFile);
        SpriteNoteRefusal(ptCelData->szFileName);
        CelDataSetMissing(ptCelData);
      }
    } else {
      ptCelData->bFlags |= CELDATAFLAG_COMPRESSED;
      sCheckHeader(ptCelData, pszPath);
    }
  } else {
    sReadStoredHeader(ptCelData, pszPath);
  }
  return ptElement;
}

CELDATA *ValidateCelData(CELCONTEXT *ptCelContext, char *pszPath, char *pszName, SPRITEMEMOREF *ptMemo) {
  CELDATAHASHELEMENT *ptElement = ptMemo ? SpriteMemoFindCelData(ptCelContext, ptMemo) : nullptr;
  bool bFound = true;
  if (ptElement == nullptr) {
    BuildSpriteFileName(ptCelContext, nullptr, pszName);
    ptElement = CelDataHashFind(&sgtSpriteCache.tCelDataHash, pszName);
    if (ptElement == nullptr) {
      ptElement = sReadCelData(ptCelContext, pszPath, pszName);
      bFound = false;  // made now: the allocation counted its use
    }
    if (ptMemo)
      SpriteMemoStoreCelData(ptCelContext, ptMemo, ptElement);
  }
  if (bFound)
    LRUCacheTouch(&sgtSpriteCache.tCelDataCache, ptElement->lpBlock);
  CELDATA *ptCelData = static_cast<CELDATA *>(ptElement->lpBlock->lpData);
  KOASSERTMSG(ptCelData, "[sValidateCelData] ptCelData was NULL.\n");
  return ptCelData;
}

extern "C" KOCMP_API DWORD KoCMPCelDataCacheGetUsedMemory(void) { return sgtSpriteCache.tCelDataCache.dwAllocated; }

extern "C" KOCMP_API DWORD KoCMPCelDataCacheGetMaxMemory(void) { return sgtSpriteCache.tCelDataCache.dwMaxAllocated; }

extern "C" KOCMP_API void KoCMPCelDataCacheDumpHashTableStats(void) {
  CelDataHashDumpStats(&sgtSpriteCache.tCelDataHash);
}
