// LRU block cache: blocks from a caller's pool under a byte limit and a block
// count, given back least recently used first.
#pragma once

#include "frame/KoInternal.h"
#include "frame/List.h"

struct LRUBLOCK {
  void *lpData;
  DWORD dwSize;
  void *pUser;
  LRUBLOCK *ptNext;
  LRUBLOCK *ptPrev;
};

typedef void (*LRURELEASEFUNC)(LRUBLOCK *ptBlock);

struct LRUCACHE {
  HKOPOOL hPool;
  DWORD dwMaxAllocated;
  DWORD dwAllocated;
  DWORD dwNumUsed;
  LRUBLOCK *ptBlockTable;
  DWORD dwNumBlocks;
  LRUBLOCK *ptUsedHead;
  LRUBLOCK *ptUsedTail;
  LRUBLOCK *ptFreeHead;
  LRUBLOCK *ptFreeTail;
  LRURELEASEFUNC pfnRelease;
  DWORD dwLoads;
  DWORD dwUses;
};

void LRUCacheInit(LRUCACHE *ptCache, HKOPOOL hPool, DWORD dwMaxAllocated, LRURELEASEFUNC pfnRelease,
                  DWORD dwNumBlocks);
void LRUCacheDestroy(LRUCACHE *ptCache);
LRUBLOCK *LRUCacheAlloc(LRUCACHE *ptCache, DWORD dwSize, void *pUser);
void LRUCacheFree(LRUCACHE *ptCache, LRUBLOCK *ptBlock);
// Unlinks a block from the used list (nothing when the list is empty).
inline void LRUCacheUnlinkUsed(LRUCACHE *ptCache, LRUBLOCK *ptBlock) {
  if (ptCache->ptUsedHead == nullptr)
    return;
  KOASSERT(ptBlock);
  KoListUnlink(ptCache->ptUsedHead, ptCache->ptUsedTail, ptBlock);
}
// LRUCacheTouch of a cache known to hold blocks.
inline void LRUCacheTouchUsed(LRUCACHE *ptCache, LRUBLOCK *ptBlock) {
  ptCache->dwUses += 1;
  // The most recently used block stays where it is.
  if (ptBlock == ptCache->ptUsedTail)
    return;
  LRUCacheUnlinkUsed(ptCache, ptBlock);
  KoListAppend(ptCache->ptUsedHead, ptCache->ptUsedTail, ptBlock);
}
// Makes the block the most recently used. Inline: every sprite validation
// touches its record.
inline void LRUCacheTouch(LRUCACHE *ptCache, LRUBLOCK *ptBlock) {
  if (ptCache->dwNumUsed == 0)
    return;
  KOASSERT(ptBlock);
  LRUCacheTouchUsed(ptCache, ptBlock);
}
