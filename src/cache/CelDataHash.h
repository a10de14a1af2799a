// Cel data hash: one 192-byte record per sprite file in an LRU block cache,
// found by a hash of the base name.
#pragma once

#include <atomic>

#include "cache/CelData.h"
#include "lru/LRUCache.h"

static constexpr DWORD CELDATA_NUMBLOCKS = 4096;
static constexpr DWORD CELDATA_RECORDSIZE = 192;
static constexpr DWORD CELDATAHASH_BUCKETS = 512;
static_assert(sizeof(CELDATA) == CELDATA_RECORDSIZE, "cel data record is 192 bytes");

struct CELDATAHASHELEMENT {
  DWORD dwKey;
  char szFileName[32];
  LRUBLOCK *lpBlock;
  CELDATAHASHELEMENT *ptPrev, *ptNext;
  DWORD dwPins;  // decodes started and not yet run that name the record (under pcs)
};

struct CELDATAHASH {
  int32_t nElements[CELDATAHASH_BUCKETS];
  CELDATAHASHELEMENT *ptBuckets[CELDATAHASH_BUCKETS];
};

void CelDataHashInit(CELDATAHASH *ptTable);
CELDATAHASHELEMENT *CelDataHashFind(CELDATAHASH *ptTable, const char *pszFileName);
CELDATAHASHELEMENT *CelDataHashAdd(HKOPOOL hPool, CELDATAHASH *ptTable, LRUBLOCK *lpValue, const char *pszFileName);
void CelDataHashRemove(HKOPOOL hPool, CELDATAHASH *ptTable, CELDATAHASHELEMENT *ptElement);
void CelDataHashDumpStats(CELDATAHASH *ptTable);
void CelDataCacheRelease(LRUBLOCK *ptBlock);
struct SPRITEMEMOREF;
// Finds or reads the record of the context's file; never NULL. The path is
// written only when the file is read: SpriteEnsurePath makes it when a load
// needs it. With ptMemo the sprite memo is asked first and told what was found.
CELDATA *ValidateCelData(CELCONTEXT *ptCelContext, char *pszPath, char *pszName, SPRITEMEMOREF *ptMemo = nullptr);
// The missing mark may be set on the loading thread: read and set atomically.
inline bool CelDataIsMissing(CELDATA *ptCelData) {
  return std::atomic_ref<BYTE>(ptCelData->bFlags).load(std::memory_order_relaxed) & CELDATAFLAG_NOFILE;
}
void CelDataSetMissing(CELDATA *ptCelData);
