// Sprite block cache: the node cache of the sprite cache. A table of 5120
// blocks on a free list and two used lists (normal use; asynchronous requests
// not used since), each block stamped with the tick it was last listed, a
// protection count, and the frame that last served a cel from it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "cache/CelData.h"
#include "frame/List.h"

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
// Notes the counted use in the cache's peaks; pcs held.
void GfxCacheNotePeaksLocked(const GFXCACHE *ptCache);
