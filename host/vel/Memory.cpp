// Memory pools. Every block starts with a 32-byte header that records its exact
// size and its pool, so that KoPoolGetMemSize is exact and a pool can release the
// blocks left in it:
//   bytes  0..7   previous block of the pool (header address)
//   bytes  8..15  next block of the pool
//   bytes 16..23  pool
//   bytes 24..27  size asked for
//   bytes 28..31  VEL_BLOCK_LIVE while allocated, VEL_BLOCK_DEAD after release
// The caller's bytes follow, 16-byte aligned.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "VelInternal.h"

namespace {

constexpr DWORD VEL_BLOCK_LIVE = 0x4B4F424Cu;
constexpr DWORD VEL_BLOCK_DEAD = 0x44454144u;

struct BLOCKHEADER {
  BLOCKHEADER *ptPrev;
  BLOCKHEADER *ptNext;
  VELPOOL *ptPool;
  DWORD dwSize;
  DWORD dwMagic;
};
static_assert(sizeof(BLOCKHEADER) == 32 && sizeof(BLOCKHEADER) % 16 == 0);

}  // namespace

struct VELPOOL {
  char szName[64];
  std::mutex tLock;             // guards the block list
  BLOCKHEADER *ptFirst = nullptr;
  std::atomic<uint64_t> qwBytes{0};
  std::atomic<uint64_t> qwBlocks{0};
};

namespace {

// The default pool lives for the whole process (blocks may be freed during exit).
VELPOOL *sGetDefaultPool() {
  static VELPOOL *sgptDefaultPool = [] {
    VELPOOL *p = new VELPOOL;
    std::snprintf(p->szName, sizeof p->szName, "%s", "default");
    return p;
  }();
  return sgptDefaultPool;
}

BLOCKHEADER *sHeaderOf(const void *pBlock, const char *pszFile, int32_t nLine) {
  BLOCKHEADER *ptHeader = (BLOCKHEADER *)((BYTE *)pBlock - sizeof(BLOCKHEADER));
  if (ptHeader->dwMagic != VEL_BLOCK_LIVE)
    DisplayAssert("pBlock is a live pool block", pszFile ? pszFile : "Memory.cpp", nLine);
  return ptHeader;
}

void *sAlloc(VELPOOL *ptPool, DWORD dwBytes, const char *pszFile, int32_t nLine, DWORD dwFlags) {
  BLOCKHEADER *ptHeader = (BLOCKHEADER *)std::malloc(sizeof(BLOCKHEADER) + (size_t)dwBytes);
  if (!ptHeader) {
    char szText[128];
    std::snprintf(szText, sizeof szText, "Out of memory allocating %u bytes", dwBytes);
    DisplayHalt(szText, pszFile ? pszFile : "Memory.cpp", nLine);
  }
  ptHeader->ptPool = ptPool;
  ptHeader->dwSize = dwBytes;
  ptHeader->dwMagic = VEL_BLOCK_LIVE;
  ptHeader->ptPrev = nullptr;
  {
    std::lock_guard<std::mutex> tGuard(ptPool->tLock);
    ptHeader->ptNext = ptPool->ptFirst;
    if (ptPool->ptFirst) ptPool->ptFirst->ptPrev = ptHeader;
    ptPool->ptFirst = ptHeader;
  }
  ptPool->qwBytes.fetch_add(dwBytes, std::memory_order_relaxed);
  ptPool->qwBlocks.fetch_add(1, std::memory_order_relaxed);
  void *pBlock = ptHeader + 1;
  if (dwFlags & VEL_ALLOC_CLEAR) std::memset(pBlock, 0, dwBytes);
  return pBlock;
}

void sUnlink(VELPOOL *ptPool, BLOCKHEADER *ptHeader) {
  if (ptHeader->ptPrev) ptHeader->ptPrev->ptNext = ptHeader->ptNext;
  else ptPool->ptFirst = ptHeader->ptNext;
  if (ptHeader->ptNext) ptHeader->ptNext->ptPrev = ptHeader->ptPrev;
}

void sFree(void *pBlock, const char *pszFile, int32_t nLine) {
  if (!pBlock) return;
  BLOCKHEADER *ptHeader = sHeaderOf(pBlock, pszFile, nLine);
  // The block's own pool is charged, whichever pool the caller names.
  VELPOOL *ptPool = ptHeader->ptPool;
  {
    std::lock_guard<std::mutex> tGuard(ptPool->tLock);
    sUnlink(ptPool, ptHeader);
  }
  ptPool->qwBytes.fetch_sub(ptHeader->dwSize, std::memory_order_relaxed);
  ptPool->qwBlocks.fetch_sub(1, std::memory_order_relaxed);
  ptHeader->dwMagic = VEL_BLOCK_DEAD;
  std::free(ptHeader);
}

}  // namespace

extern "C" {

VEL_API void *KoAlloc(DWORD dwBytes, const char *pszFile, int32_t nLine, DWORD dwFlags) {
  return sAlloc(sGetDefaultPool(), dwBytes, pszFile, nLine, dwFlags);
}

VEL_API void KoFree(void *pBlock, const char *pszFile, int32_t nLine, DWORD) { sFree(pBlock, pszFile, nLine); }

VEL_API void *KoAllocPool(HKOPOOL hPool, DWORD dwBytes, const char *pszFile, int32_t nLine, DWORD dwFlags) {
  return sAlloc(hPool ? hPool : sGetDefaultPool(), dwBytes, pszFile, nLine, dwFlags);
}

VEL_API void KoFreePool(HKOPOOL, void *pBlock, const char *pszFile, int32_t nLine, DWORD) {
  sFree(pBlock, pszFile, nLine);
}

VEL_API DWORD KoPoolGetMemSize(const void *pBlock) {
  if (!pBlock) return 0;
  return sHeaderOf(pBlock, "Memory.cpp", __LINE__)->dwSize;
}

VEL_API HKOPOOL KoPoolCreate(const char *pszName) {
  VELPOOL *ptPool = new VELPOOL;
  std::snprintf(ptPool->szName, sizeof ptPool->szName, "%s", pszName ? pszName : "");
  return ptPool;
}

VEL_API void KoPoolDestroy(HKOPOOL hPool) {
  if (!hPool || hPool == sGetDefaultPool()) return;
  BLOCKHEADER *ptHeader = hPool->ptFirst;
  while (ptHeader) {
    BLOCKHEADER *ptNext = ptHeader->ptNext;
    ptHeader->dwMagic = VEL_BLOCK_DEAD;
    std::free(ptHeader);
    ptHeader = ptNext;
  }
  delete hPool;
}

VEL_API uint64_t KoPoolGetAllocated(HKOPOOL hPool) {
  return (hPool ? hPool : sGetDefaultPool())->qwBytes.load(std::memory_order_relaxed);
}

VEL_API uint64_t KoPoolGetBlockCount(HKOPOOL hPool) {
  return (hPool ? hPool : sGetDefaultPool())->qwBlocks.load(std::memory_order_relaxed);
}

}  // extern "C"
