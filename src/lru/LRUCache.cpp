// LRU block cache. The block table is allocated once; blocks move between a
// used list (least recently used at the head) and a free list, and only block
// data is allocated and freed per block.
#include "lru/LRUCache.h"

// ---- lists ------------------------------------------------------------------

// A free block moves to the used list when both limits allow it.
static LRUBLOCK *sTakeFree(LRUCACHE *ptCache, DWORD dwSize) {
  if (ptCache->dwNumUsed == ptCache->dwNumBlocks)
    return nullptr;
  if ((uint64_t)ptCache->dwAllocated + dwSize > ptCache->dwMaxAllocated)
    return nullptr;
  LRUBLOCK *ptBlock = KoListPopHead(ptCache->ptFreeHead, ptCache->ptFreeTail);
  if (ptBlock == nullptr)
    return nullptr;
  KoListAppend(ptCache->ptUsedHead, ptCache->ptUsedTail, ptBlock);
  ptCache->dwNumUsed += 1;
  ptCache->dwAllocated += dwSize;
  return ptBlock;
}

// ---- interface -------------------------------------------------------------

void LRUCacheInit(LRUCACHE *ptCache, HKOPOOL hPool, DWORD dwMaxAllocated, LRURELEASEFUNC pfnRelease,
                  DWORD dwNumBlocks) {
  ptCache->hPool = hPool;
  ptCache->dwMaxAllocated = dwMaxAllocated;
  ptCache->pfnRelease = pfnRelease;
  ptCache->dwNumBlocks = dwNumBlocks;
  ptCache->dwAllocated = 0;

  // Without its table the cache cannot work at all (an allocation would purge
  // forever), so a table the pool cannot supply is fatal.
  uint64_t qwTableBytes = (uint64_t)dwNumBlocks * sizeof(LRUBLOCK);
  LRUBLOCK *ptTable = nullptr;
  if (dwNumBlocks != 0 && qwTableBytes <= 0xFFFFFFFFull)
    ptTable = (LRUBLOCK *)KOALLOCPOOL(hPool, qwTableBytes);
  ptCache->ptBlockTable = ptTable;
  KOASSERT(ptCache->ptBlockTable);
  std::memset(ptTable, 0, (size_t)qwTableBytes);

  ptCache->ptFreeHead = ptCache->ptFreeTail = nullptr;
  for (DWORD i = 0; i < dwNumBlocks; ++i)
    KoListAppend(ptCache->ptFreeHead, ptCache->ptFreeTail, &ptTable[i]);
  ptCache->ptUsedHead = nullptr;
  ptCache->ptUsedTail = nullptr;
  ptCache->dwNumUsed = 0;
  ptCache->dwLoads = 0;
  ptCache->dwUses = 0;
}

void LRUCacheDestroy(LRUCACHE *ptCache) {
  while (ptCache->dwNumUsed != 0)
    LRUCacheFree(ptCache, nullptr);
  if (ptCache->ptBlockTable != nullptr)
    KOFREEPOOL(ptCache->hPool, ptCache->ptBlockTable);
  ptCache->ptBlockTable = nullptr;
  ptCache->ptFreeHead = nullptr;
  ptCache->ptFreeTail = nullptr;
  ptCache->ptUsedHead = nullptr;
  ptCache->ptUsedTail = nullptr;
}

LRUBLOCK *LRUCacheAlloc(LRUCACHE *ptCache, DWORD dwSize, void *pUser) {
  KOASSERT(dwSize < ptCache->dwMaxAllocated);
  ptCache->dwLoads += 1;
  ptCache->dwUses += 1;

  LRUBLOCK *ptBlock;
  while ((ptBlock = sTakeFree(ptCache, dwSize)) == nullptr)
    LRUCacheFree(ptCache, nullptr);

  ptBlock->lpData = KOALLOCPOOL(ptCache->hPool, dwSize);
  KOASSERT(ptBlock->lpData);
  ptBlock->dwSize = dwSize;
  ptBlock->pUser = pUser;
  return ptBlock;
}

void LRUCacheFree(LRUCACHE *ptCache, LRUBLOCK *ptBlock) {
  if (ptCache->dwNumUsed == 0)
    return;
  if (ptBlock == nullptr)
    ptBlock = KoListPopHead(ptCache->ptUsedHead, ptCache->ptUsedTail);
  else
    LRUCacheUnlinkUsed(ptCache, ptBlock);

  if (ptBlock != nullptr) {
    ptCache->dwAllocated -= ptBlock->dwSize;
    if (ptBlock->pUser != nullptr && ptCache->pfnRelease != nullptr)
      ptCache->pfnRelease(ptBlock);
    if (ptBlock->lpData != nullptr) {
      KOFREEPOOL(ptCache->hPool, ptBlock->lpData);
      ptBlock->lpData = nullptr;
      ptBlock->dwSize = 0;
      ptBlock->pUser = nullptr;
    }
    KoListAppend(ptCache->ptFreeHead, ptCache->ptFreeTail, ptBlock);
  }
  ptCache->dwNumUsed -= 1;
}

