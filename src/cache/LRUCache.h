// LRU block cache: blocks from a caller's pool under a byte limit and a block
// count, given back least recently used first.
#pragma once

#include "frame/KoInternal.h"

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
void LRUCacheTouch(LRUCACHE *ptCache, LRUBLOCK *ptBlock);
