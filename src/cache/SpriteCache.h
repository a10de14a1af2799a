// Sprite cache internals shared by its sources (naming, cel data hash,
// graphics hash, sprite block cache, cache core) and by the tests.
//
// Callers: every sprite-cache export but KoCMPSpriteCacheGetUsedMemory and
// KoCMPSpriteCacheGetMaxMemory runs with the caller's lock held (one call at a
// time, from any thread): "the caller's thread" below is whichever thread holds
// it. A cel handed out outside a frame lasts until the next such call from any
// thread; one handed out inside a frame lasts until KoCMPSpriteCacheEndFrame,
// and may be drawn without the lock meanwhile (its block is held: never given
// back, its cels never written).
//
// Threads: the loading thread runs decode callbacks only. It grows the counted
// size of the block it decodes, protects that block meanwhile, sets its node's
// flags and decode state and unpins its cel data record; it never gives a
// block back, so lists, hash tables and cel data change on the caller's thread
// alone. One lock (sgtGfxCache.pcs) guards the sprite block cache lists and
// counters, every protection count, the graphics hash table, the node flags and
// decode states, and the pin counts of cel data records. The release callbacks,
// pool returns, AsyncDataFree and loads run outside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "cache/CelData.h"
#include "cache/LRUCache.h"
#include "cel/CelFile.h"
#include "frame/List.h"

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
  DWORD dwHeldFrame;  // the frame that last served a cel from it (see GFXCACHE::dwFrame)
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
  // Frames (caller's thread; dwFrame also written under pcs, for the loading
  // thread's peak). Inside a frame dwFrame is its non-zero id and a block whose
  // dwHeldFrame equals it is held: no purge chooses it, and the limit applies
  // to the other blocks (the counted use may pass it by dwHeldBytes).
  DWORD dwFrame;
  DWORD dwFrameIds;    // the last id handed out
  DWORD dwHeldBytes;   // counted bytes of the blocks the frame holds
  DWORD dwTrimAbove;   // dwMaxAllocated + dwHeldBytes (saturated): blocks go back above it
};

extern GFXCACHE sgtGfxCache;

// Counters since KoCMPSpriteCacheInit (kept through the teardown for a last
// look). Those the loading thread changes (refusals, peaks) under pcs.
struct SPRITESTATS {
  DWORD dwValidations;  // slow-path validations; dwMemoServes adds the repeats
  DWORD dwMemoServes;   // exact repeats served by the memo (hits too)
  DWORD dwHits;
  DWORD dwMisses;
  DWORD dwSynchLoads;
  DWORD dwAsyncLoads;
  DWORD dwFallbacks;
  DWORD dwGivenBack;
  DWORD dwRefused;
  DWORD dwPeakUsed;
  DWORD dwPeakOverLimit;
};
extern SPRITESTATS sgtSpriteStats;
// A refusal of the file of this base name: counted; true the first time since
// set-up (the caller logs then, and only then). Takes pcs.
bool SpriteNoteRefusal(const char *pszName);
// Notes the counted use in the peaks; pcs held.
inline void GfxCacheNotePeaksLocked(const GFXCACHE *ptCache) {
  DWORD dwUsed = ptCache->dwAllocated;
  if (dwUsed > sgtSpriteStats.dwPeakUsed) sgtSpriteStats.dwPeakUsed = dwUsed;
  if (ptCache->dwFrame && dwUsed > ptCache->dwMaxAllocated &&
      dwUsed - ptCache->dwMaxAllocated > sgtSpriteStats.dwPeakOverLimit)
    sgtSpriteStats.dwPeakOverLimit = dwUsed - ptCache->dwMaxAllocated;
}

// Test hook: a clock offset added to every tick read.
extern DWORD sgdwGfxTickOffset;
// clock_gettime, or the same clock's vDSO entry once GfxCacheInit found it.
extern int (*sgpfnGfxClock)(clockid_t, timespec *);
// The host's millisecond tick (the monotonic clock) read through its coarse
// variant: every validation stamps a block, and a tick or so of lag is of no
// weight against the 15-second guard.
inline DWORD GfxGetTickCount(void) {
  timespec ts;
  sgpfnGfxClock(CLOCK_MONOTONIC_COARSE, &ts);
  DWORD dwMs = (DWORD)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
  return dwMs + __atomic_load_n(&sgdwGfxTickOffset, __ATOMIC_RELAXED);
}
void GfxSetTickOffset(DWORD dwOffset);
void GfxCacheInit(GFXCACHE *ptCache, HKOPOOL hPool, DWORD dwMaxAllocated, GFXRELEASEFUNC pfnRelease);
void GfxCacheDestroy(GFXCACHE *ptCache);
// dwSize is the size counted against the limit, dwAllocBytes the size of
// lpData. With bHold the block is taken protected (GfxCacheUnprotect ends it).
// With bMayFail a synchronous allocation gives up when nothing can be purged.
SPRITEBLOCK *GfxCacheAlloc(GFXCACHE *ptCache, DWORD dwSize, void *pUser, BOOL bAsync, DWORD dwAllocBytes = 0,
                           BOOL bHold = FALSE, BOOL bMayFail = FALSE);
SPRITEBLOCK *GfxCachePurge(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, BOOL bAllowAsync);
// Unlinks a block from the used list it is on.
inline void GfxCacheUnlinkUsed(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  if (ptBlock->fSpriteFlags & spriteFlagAsync)
    KoListUnlink(ptCache->ptAsyncHead, ptCache->ptAsyncTail, ptBlock);
  else
    KoListUnlink(ptCache->ptNormalHead, ptCache->ptNormalTail, ptBlock);
}
// GfxCacheTouch of a cache known to hold blocks.
inline void GfxCacheTouchUsed(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  ptCache->dwUses++;
  // The newest normal block stays where it is: only its stamp is renewed.
  if (ptBlock != ptCache->ptNormalTail) {
    GfxCacheUnlinkUsed(ptCache, ptBlock);
    ptBlock->fSpriteFlags &= ~spriteFlagAsync;
    KoListAppend(ptCache->ptNormalHead, ptCache->ptNormalTail, ptBlock);
  }
  ptBlock->dwTime = GfxGetTickCount();
}
// Makes the block the newest of the normal list. pcs held by the caller, or
// the block settled (the lists change on the caller's thread only). Inline:
// every validation hit touches.
inline void GfxCacheTouch(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  if (ptCache->dwNumUsed == 0)
    return;
  KOASSERT(ptBlock);
  GfxCacheTouchUsed(ptCache, ptBlock);
}
// Above the limit, beyond what a frame holds (background decodes grew blocks):
// read without pcs.
inline bool GfxCacheOverLimit(GFXCACHE *ptCache) {
  return std::atomic_ref<DWORD>(ptCache->dwAllocated).load(std::memory_order_relaxed) > ptCache->dwTrimAbove;
}
inline bool GfxCacheIsHeld(const GFXCACHE *ptCache, const SPRITEBLOCK *ptBlock) {
  return ptCache->dwFrame != 0 && ptBlock->dwHeldFrame == ptCache->dwFrame;
}
void GfxCacheSetHeldBytes(GFXCACHE *ptCache, DWORD dwHeldBytes);
// A block that serves a cel: inside a frame it is held until the frame ends.
inline void GfxCacheHold(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock) {
  if (ptBlock->dwHeldFrame != ptCache->dwFrame) [[unlikely]] {
    ptBlock->dwHeldFrame = ptCache->dwFrame;
    if (ptCache->dwFrame)
      GfxCacheSetHeldBytes(ptCache, ptCache->dwHeldBytes + ptBlock->dwSize);
  }
}
void GfxCacheBeginFrame(GFXCACHE *ptCache);
// Ends the frame and gives back what no longer fits under the limit.
void GfxCacheEndFrame(GFXCACHE *ptCache);
// Grows the block's counted size and gives back the oldest other blocks until
// the cache is under its limit again. Caller's thread only.
void BlockResize(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, DWORD dwGrow, BOOL bAllowAsync);
// The loading thread's part: the size only, nothing given back (pcs held).
void GfxCacheGrowLocked(GFXCACHE *ptCache, SPRITEBLOCK *ptBlock, DWORD dwGrow);
// True when the block, grown by dwGrow, would fit under the limit on its own.
bool GfxCacheFitsLocked(const GFXCACHE *ptCache, const SPRITEBLOCK *ptBlock, DWORD dwGrow);
// Gives back the oldest unprotected blocks while the cache is above its limit
// (what background decodes added since). Caller's thread only.
void GfxCacheTrim(GFXCACHE *ptCache, BOOL bAllowAsync);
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
  // Loaded, decoded and set up: the loading thread is done with the node and
  // its block, so a validation may serve it without pcs (caller's thread).
  bool bSettled;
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
GFXHASHELEMENT *GfxHashFindBlock(GFXHASH *ptTable, const CELCONTEXT *ptCelContext, DWORD dwDirBlock);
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

// ---- sprite memo -------------------------------------------------------------------
// The slot a request or validation looked at (NULL: not looked yet), and
// whether it held (or now holds) the context's cel data entry.
struct SPRITEMEMOREF {
  void *pSlot = nullptr;
  bool bHit = false;
};
// Every removal from either hash table, and every change of the names files
// get, makes all memo entries stale. Caller's thread only, as are all below
// but SpriteMemoNoteMissing.
void SpriteMemoNewGeneration(void);
// A record in use was marked missing (a failed decode, on any thread): no cel
// is served from the memo until the caller's thread has started a new
// generation.
void SpriteMemoNoteMissing(void);
// The cel data entry remembered for the context's unit, or NULL; sets the
// context flags the file-name builder would. Looks the unit up unless
// SpriteMemoServe has.
CELDATAHASHELEMENT *SpriteMemoFindCelData(CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef);
void SpriteMemoStoreCelData(const CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef, CELDATAHASHELEMENT *ptElement);
// The graphics hash entry the memo holds for the context's block, or NULL.
GFXHASHELEMENT *SpriteMemoPeekGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize);
// GfxHashFind through the memo (ptRef may be NULL); pcs held.
GFXHASHELEMENT *SpriteMemoFindGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize);
// Remembers the cel a validation has just handed out from the block, when
// that validation did no more than touch the record and the block and take
// the cel (a settled block, nothing to give back, nothing to preload).
void SpriteMemoStoreServed(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, const SPRITEBLOCK *ptBlock);

// ---- cache core ------------------------------------------------------------------
extern HKOPOOL sghSpritePool;
extern BOOL sgbLowMemory;
// Why the cels of a block are refused; the messages are in one table.
enum SPRITEFAILURE {
  SPRITEFAIL_NONE,
  SPRITEFAIL_OFFSET,       // a record past the block's data
  SPRITEFAIL_WIDTH,        // wider than 256
  SPRITEFAIL_HEIGHT,       // taller than 256
  SPRITEFAIL_DATASIZE,     // 65536 bytes of hardware data or more
  SPRITEFAIL_CONTROLSIZE,  // 65536 bytes of control data or more
  SPRITEFAIL_OFFSETS,      // directions not back to back, or a cel with flags
  SPRITEFAIL_CONTROLDATA,  // control data that drawing cannot trust
  SPRITEFAIL_COUNT
};
const char *SpriteFailureText(SPRITEFAILURE eFailure);
// The hardware set-up check of one cel with dwAvail bytes from its head on.
SPRITEFAILURE SpriteCheckCel(const CEL *ptCel, size_t dwAvail);
