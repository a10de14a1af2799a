// Sprite cache internals shared by its sources (naming, cel data hash,
// graphics hash, sprite block cache, cache core) and by the tests.
//
// Locking: one lock (sgtGfxCache.pcs) guards the sprite block cache lists and
// counters, every protection count, the graphics hash table, the node flags and
// decode states, and the pin counts of cel data records. The release callbacks,
// pool returns, AsyncDataFree and loads run outside it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "cache/CelData.h"
#include "cache/LRUCache.h"
#include "cel/CelFile.h"

// ---- file naming ----------------------------------------------------------
static constexpr DWORD SPRITE_PATHSIZE = 260;
static constexpr DWORD SPRITE_NAMESIZE = 32;
// Writes the sprite's relative path and base name (260-byte buffers) and sets
// CELCONTEXTFLAG_COMPRESSED when the compressed file is chosen. A path of NULL
// makes only the base name (the cheap part, enough for lookups).
void BuildSpriteFileName(CELCONTEXT *ptCelContext, char *pszPath, char *pszName);
// Traces each bucket's entry count, then the largest and the total (both hash tables).
void HashTraceBucketStats(const int32_t *pnElements, DWORD dwBuckets);
// The five codes as the file-name builder cuts them (3 bytes, a space ends one).
void SpriteCodeStrings(const char aszCodes[5][4], char aszOut[5][4]);
DWORD SpriteGetCompressedFlag(void);
inline void SpriteEnsurePath(CELCONTEXT *ptCelContext, char *pszPath) {
  if (pszPath[0] == '\0') {
    char szName[SPRITE_PATHSIZE] = {0};
    BuildSpriteFileName(ptCelContext, pszPath, szName);
  }
}

// ---- sprite block cache -----------------------------------------------------
static constexpr DWORD GFXCACHE_NUMBLOCKS = 5120;
static constexpr DWORD GFXCACHE_ASYNCGUARD_MS = 15000;
static constexpr DWORD GFXCACHE_HANDOUTGUARD_MS = 1000;  // see BlockResize
static constexpr DWORD spriteFlagAsync = 0x1;
static constexpr DWORD spriteFlagNoPurge = 0x2;

struct SPRITEBLOCK {
  void *lpData;
  DWORD dwSize;
  void *pUser;
  DWORD fSpriteFlags;
  DWORD dwTime;
  SPRITEBLOCK *ptNext;
  SPRITEBLOCK *ptPrev;
  // Protections (BlockResize, a decode, a caller-thread use in progress);
  // spriteFlagNoPurge is set exactly while this is above 0.
  DWORD dwProtect;
  BOOL fDead;  // chosen by a purge; its release is under way
};

typedef void (*GFXRELEASEFUNC)(void *pUser);

struct GFXLOCK {
  std::mutex tMutex;
  std::condition_variable tProtectionEnded;  // a protection count dropped to 0
};

struct GFXCACHE {
  HKOPOOL hPool;
  DWORD dwMaxAllocated;
  DWORD dwAllocated;
  DWORD dwNumUsed;
  SPRITEBLOCK *ptBlockTable;
  SPRITEBLOCK *ptNormalHead, *ptNormalTail;
  SPRITEBLOCK *ptAsyncHead, *ptAsyncTail;
  SPRITEBLOCK *ptFreeHead, *ptFreeTail;
  GFXRELEASEFUNC pfnRelease;
  GFXLOCK *pcs;
  DWORD dwLoads;
  DWORD dwUses;
};

extern GFXCACHE sgtGfxCache;

DWORD GfxGetTickCount(void);
// Test hook: a clock offset added to every tick read.
void GfxSetTickOffset(DWORD dwOffset);
void GfxCacheInit(GFXCACHE *ptCache, HKOPOOL hPool, DWORD dwMaxAllocated, GFXRELEASEFUNC pfnRelease);
void GfxCacheDestroy(GFXCACHE *ptCache);
// dwSize is the size counted against the limit, dwAllocBytes the size of
// lpData. With bHold the block is taken protected (GfxCacheUnprotect ends it).
// With bMayFail a synchronous allocation gives up when nothing can be purged.
SPRITEBLOCK *GfxCacheAlloc(GFXCACHE *ptCache, DWORD dwSize, void *pUser, BOOL bAsync, DWORD dwAllocBytes = 0,
                           BOOL bHold = FALSE, BOOL bMayFail = FALSE);
SPRITEBLOCK *GfxCachePurge(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, BOOL bAllowAsync);
void GfxCacheTouch(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock);  // pcs held by the caller
// With dwKeepMs, blocks stamped within the last dwKeepMs milliseconds are not
// purged (the loading thread must not free a cel the caller was just handed).
void BlockResize(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, DWORD dwGrow, BOOL bAllowAsync, DWORD dwKeepMs = 0);
// Protection counts; pcs held by the caller.
void GfxCacheProtectLocked(SPRITEBLOCK *ptBlock);
void GfxCacheUnprotectLocked(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock);
void GfxCacheUnprotect(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock);

// ---- cel data hash ------------------------------------------------------------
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

extern CELDATAHASH sgtCelDataHash;
extern LRUCACHE sgtCelDataCache;

void CelDataHashInit(CELDATAHASH *ptTable);
CELDATAHASHELEMENT *CelDataHashFind(CELDATAHASH *ptTable, const char *pszFileName);
CELDATAHASHELEMENT *CelDataHashAdd(HKOPOOL hPool, CELDATAHASH *ptTable, LRUBLOCK *lpValue, const char *pszFileName);
void CelDataHashRemove(HKOPOOL hPool, CELDATAHASH *ptTable, CELDATAHASHELEMENT *ptElement);
void CelDataHashDumpStats(CELDATAHASH *ptTable);
void CelDataCacheRelease(LRUBLOCK *ptBlock);
// Finds or reads the record of the context's file; never NULL. *pptElement
// receives its hash entry. The path is written only when the file is read:
// SpriteEnsurePath makes it when a load needs it.
CELDATA *ValidateCelData(CELCONTEXT *ptCelContext, char *pszPath, char *pszName,
                         CELDATAHASHELEMENT **pptElement = nullptr);
// The missing mark may be set on the loading thread: read and set atomically.
bool CelDataIsMissing(CELDATA *ptCelData);
void CelDataSetMissing(CELDATA *ptCelData);

// ---- sprite nodes and the graphics hash -------------------------------------
static constexpr DWORD GFXNODE_COUNTEDSIZE = 216;  // bytes a node counts against the limit
static constexpr DWORD GFXHASH_BUCKETS = 8192;

enum { DECODE_NONE = 0, DECODE_PENDING, DECODE_RUNNING, DECODE_DONE };

struct GFXNODE {
  DWORD dwTag;
  int32_t nMode;
  int32_t nClass;
  DWORD aszCodes[5];
  GFXBLOCK tGfxBlock;
  // Beyond the counted record: the block's hardware records and the decode.
  CELHARDWARE *ptHardware;
  DWORD dwFirstHandle;
  DWORD dwNumHandles;
  DWORD dwDecodeState;                  // DECODE_*, under pcs
  CELDATAHASHELEMENT *ptPinnedCelData;  // pinned while a decode is pending
  BYTE *lpbData;                        // the loaded buffer, once its load is known finished
};

struct GFXHASHELEMENT {
  DWORD dwKey;
  int32_t nClass;
  DWORD aszCodes[5];
  DWORD dwDirBlock;
  GFXNODE *ptGfxNode;
  SPRITEBLOCK *lpBlock;
  GFXHASHELEMENT *ptPrev, *ptNext;
};

struct GFXHASH {
  int32_t nElements[GFXHASH_BUCKETS];
  GFXHASHELEMENT *ptBuckets[GFXHASH_BUCKETS];
};

extern GFXHASH sgtGfxHash;

// Lookups and additions expect pcs held by the caller; removal takes it.
void GfxHashInit(GFXHASH *ptTable);
DWORD GfxGetDirBlock(const CELCONTEXT *ptCelContext, CELDATA *ptCelData, DWORD *pdwBlockSize);
GFXHASHELEMENT *GfxHashFind(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD *pdwDirBlock,
                            DWORD *pdwBlockSize, CELDATA *ptCelData);
GFXHASHELEMENT *GfxHashAdd(HKOPOOL hPool, GFXHASH *ptTable, GFXNODE *ptGfxNode, const CELCONTEXT *ptCelContext,
                           CELDATA *ptCelData);
void GfxHashRemove(HKOPOOL hPool, GFXHASH *ptTable, GFXHASHELEMENT *ptElement);
BOOL GfxHashIsInTable(GFXHASH *ptTable, GFXHASHELEMENT *ptElement);
void GfxHashDumpStats(GFXHASH *ptTable);
void GfxHashDumpNonEmpty(GFXHASH *ptTable);
// Releases what a node holds (hardware records, data handle); no lock held.
void GfxNodeRelease(HKOPOOL hPool, GFXNODE *ptGfxNode);

// Cel records in a block lie at any byte alignment: their heads are copied.
static inline CEL CelHead(const void *p) {
  CEL t;
  memcpy(&t, p, sizeof t);
  return t;
}
static inline void CelSetHardwareHandle(void *p, DWORD dwHandle) {
  memcpy(static_cast<BYTE *>(p) + offsetof(CEL, ptHardwareCelData), &dwHandle, 4);
}

// ---- cache core ------------------------------------------------------------------
extern HKOPOOL sghSpritePool;
extern BOOL sgbLowMemory;
// Test hook: the hardware set-up check of one cel; 0 when it is sound.
const char *SpriteCheckCel(const CEL *ptCel, size_t dwAvail);
