// What makes the memo's entries stale, and what is stored in them; the layout
// is in SpriteMemo.h, the serve of repeats in SpriteServe.h.
#include "cache/SpriteServe.h"

// The slot a request or validation found its unit in, while the generation it
// was found in holds (a removal since makes it stale), or NULL.
static SPRITEMEMO *sLive(const SPRITEMEMOREF *ptRef) {
  auto *ptMemo = ptRef ? static_cast<SPRITEMEMO *>(ptRef->pSlot) : nullptr;
  // Testing bHit matters: after a miss pSlot points at the set's first way, which may hold another
  // unit's live entry.
  return ptMemo && ptRef->bHit && ptMemo->dwGeneration == sgtSpriteCache.tMemo.dwGeneration ? ptMemo : nullptr;
}

static SPRITEBLOCK *sBlockOf(const SPRITEMEMO *ptMemo) {
  return &sgtSpriteCache.tGfxCache.ptBlockTable[ptMemo->wSpriteBlock];
}

// Two sets of zeroed slots: their generation is 0, which no live generation equals, so lookups
// here miss.
alignas(64) SPRITEMEMO sgatSpriteMemoNoSlots[4];

// Two ways a set: a shift of 63 gives 2 << 1 = 4 slots, 49 gives 65536.
static size_t sSlotCount(const SPRITEMEMOTABLE *ptMemo) { return (size_t)2 << (64 - ptMemo->nSetShift); }

void SpriteMemoNewGeneration(void) {
  SPRITEMEMOTABLE *ptMemo = &sgtSpriteCache.tMemo;
  // One increment makes every entry stale without touching the slots. When the counter wraps to 0
  // they are cleared, or entries left from long ago would match again as the numbers repeat.
  if (++ptMemo->dwGeneration == 0) {
    memset(ptMemo->ptSlots, 0, sSlotCount(ptMemo) * sizeof(SPRITEMEMO));
    ptMemo->dwGeneration = 1;
  }
}

void SpriteMemoInit(DWORD dwRecords) {
  int nSetBits = 1;
  // With 4096 records the target is 65536 slots, so the loop ends at 15 set bits (2 << 15).
  while (nSetBits < SPRITEMEMO_MAXSETBITS && ((size_t)2 << nSetBits) < (size_t)dwRecords * SPRITEMEMO_SLOTSPERRECORD)
    nSetBits++;
  SPRITEMEMOTABLE *ptMemo = &sgtSpriteCache.tMemo;
  // A table of the right size is kept. The pointer is tested too, because one set bit gives shift
  // 63, the same as the static slots have.
  if (ptMemo->pAllocated == nullptr || ptMemo->nSetShift != 64 - nSetBits) {
    SpriteMemoDestroy();
    const size_t nBytes = ((size_t)2 << nSetBits) * sizeof(SPRITEMEMO);
    ptMemo->pAllocated = KOALLOC(nBytes + 63);
    ptMemo->ptSlots = reinterpret_cast<SPRITEMEMO *>(((uintptr_t)ptMemo->pAllocated + 63) & ~(uintptr_t)63);
    ptMemo->nSetShift = 64 - nSetBits;
    memset(ptMemo->ptSlots, 0, nBytes);
  }
  SpriteMemoNewGeneration();
}

void SpriteMemoDestroy(void) {
  SPRITEMEMOTABLE *ptMemo = &sgtSpriteCache.tMemo;
  if (ptMemo->pAllocated)
    KOFREE(ptMemo->pAllocated);
  ptMemo->pAllocated = nullptr;
  // Lookups after this still have slots to read.
  ptMemo->ptSlots = sgatSpriteMemoNoSlots;
  ptMemo->nSetShift = SPRITEMEMO_NOSLOTSSHIFT;
}

// Only the counter changes here, as the generation and the slots belong to the caller's thread.
void SpriteMemoNoteMissing(void) { sgtSpriteCache.tMemo.dwMissingMarks.fetch_add(1, std::memory_order_release); }

CELDATAHASHELEMENT *SpriteMemoFindCelData(CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef) {
  if (ptRef->pSlot == nullptr) {
    if (!SpriteMemoMissingMarksSeen()) {
      // The count is taken before the new generation starts, so a mark that arrives later still
      // differs from it and is noticed at a later lookup.
      sgtSpriteCache.tMemo.dwMissingSeen = sgtSpriteCache.tMemo.dwMissingMarks.load(std::memory_order_acquire);
      SpriteMemoNewGeneration();
    }
    SPRITEMEMO *ptSet = SpriteMemoSet(ptCelContext);
    SPRITEMEMO *ptMemo = SpriteMemoFind(ptCelContext, ptSet);
    ptRef->pSlot = ptMemo ? ptMemo : ptSet;  // a store goes to the set's first way
    ptRef->bHit = ptMemo != nullptr;
  }
  if (!ptRef->bHit)
    return nullptr;
  const SPRITEMEMO *ptMemo = static_cast<const SPRITEMEMO *>(ptRef->pSlot);
  ptCelContext->dwFlags |= ptMemo->bBits & SPRITEMEMO_COMPRESSED;
  return SpriteMemoCelDataOf(ptMemo);
}

// Call this after SpriteMemoFindCelData has missed with the same ptRef: pSlot must be the set's
// first way, or ptMemo[1] would lie outside the set.
void SpriteMemoStoreCelData(const CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef, CELDATAHASHELEMENT *ptElement) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (SpriteMemoNamedByFile(ptUnit) && ptUnit->pszFileName == nullptr)
    return;
  // What the builder sets, whatever the caller left in the flags.
  CELCONTEXT tName = *ptCelContext;
  // Cleared so that a compressed flag found afterwards is the builder's own; the name it builds is
  // not used.
  tName.dwFlags = 0;
  char szName[SPRITE_PATHSIZE];
  BuildSpriteFileName(&tName, nullptr, szName);
  // The newest entry of a set is its first way; the older one moves on.
  SPRITEMEMO *ptMemo = static_cast<SPRITEMEMO *>(ptRef->pSlot);
  if (ptMemo->dwGeneration == sgtSpriteCache.tMemo.dwGeneration)
    ptMemo[1] = ptMemo[0];
  memcpy(ptMemo->abKey, SpriteMemoKeyOf(ptCelContext), SPRITEMEMO_KEYSIZE);
  ptMemo->bUnitFlags = ptUnit->bFlags;
  ptMemo->bBits = (BYTE)((ptCelContext->dwFlags & SPRITEMEMO_ONEDIRBLOCK) | (tName.dwFlags & SPRITEMEMO_COMPRESSED) |
                         (SpriteMemoNamedByFile(ptUnit) ? SPRITEMEMO_NAMEDBYFILE : 0));
  ptMemo->dwGeneration = sgtSpriteCache.tMemo.dwGeneration;
  ptMemo->dwCelData = (DWORD)(ptElement->lpBlock - sgtSpriteCache.tCelDataCache.ptBlockTable);
  ptMemo->wSpriteBlock = SPRITEMEMO_NOBLOCK;
  ptMemo->qwServed = 0;
  // From here sLive accepts the reference, so the same request can add its block and cel.
  ptRef->bHit = true;
}

GFXHASHELEMENT *SpriteMemoPeekGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize) {
  *pdwDirBlock = GfxGetDirBlock(ptCelContext, ptCelData, pdwBlockSize);
  const SPRITEMEMO *ptMemo = sLive(ptRef);
  // This test must precede sBlockOf, since SPRITEMEMO_NOBLOCK is no index into the block table.
  if (ptMemo == nullptr || ptMemo->wSpriteBlock == SPRITEMEMO_NOBLOCK)
    return nullptr;
  auto *ptElement = static_cast<GFXHASHELEMENT *>(sBlockOf(ptMemo)->pUser);
  // A unit can have several direction blocks but the slot remembers one, so another direction may
  // miss here. The two outputs are set even then, and SpriteMemoFindGfx uses them for its hash
  // search.
  return ptElement->dwDirBlock == *pdwDirBlock ? ptElement : nullptr;
}

GFXHASHELEMENT *SpriteMemoFindGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize) {
  if (GFXHASHELEMENT *ptElement = SpriteMemoPeekGfx(ptCelContext, ptRef, ptCelData, pdwDirBlock, pdwBlockSize))
    return ptElement;
  GFXHASHELEMENT *ptElement = GfxHashFindBlock(&sgtSpriteCache.tGfxHash, ptCelContext, *pdwDirBlock);
  SPRITEMEMO *ptMemo = sLive(ptRef);
  if (ptElement && ptMemo) {
    // Another block: the cel served from the last one is not this block's.
    ptMemo->wSpriteBlock = (WORD)(ptElement->lpBlock - sgtSpriteCache.tGfxCache.ptBlockTable);
    ptMemo->qwServed = 0;
  }
  return ptElement;
}

void SpriteMemoStoreServed(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, const SPRITEBLOCK *ptBlock) {
  SPRITEMEMO *ptMemo = sLive(ptRef);
  uint64_t qwCel = (uint64_t)(uintptr_t)ptCelContext->hCel;
  // Cels that don't fit the packing are not remembered: a null or over 48-bit address, or 65536 or
  // more cels per direction.
  if (ptMemo == nullptr || qwCel == 0 || qwCel >> SPRITEMEMO_CELBITS ||
      ptCelContext->dwCelsPerDir >> (64 - SPRITEMEMO_CELBITS))
    return;
  ptMemo->wSpriteBlock = (WORD)(ptBlock - sgtSpriteCache.tGfxCache.ptBlockTable);
  // One 8-byte read takes dwCel and the dwDirection beside it.
  ptMemo->qwCelDir = SpriteMemoRead64(&ptCelContext->dwCel);
  // Never 0, as the address is not null, so 0 can stand for no cel served.
  ptMemo->qwServed = qwCel | (uint64_t)ptCelContext->dwCelsPerDir << SPRITEMEMO_CELBITS;
}
