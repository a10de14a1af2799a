// The inline part of the hit path: the memo's set and match, and the serve of
// an exact repeat. SpriteServe.cpp describes the whole path.
#pragma once

#include "cache/SpriteCache.h"

inline bool SpriteMemoNamedByFile(const UNITINFO *ptUnit) {
  return ptUnit->nTOU == UNIT_ITEM || ptUnit->nTOU == UNIT_MISSILE ||
         (ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY));
}

inline const BYTE *SpriteMemoKeyOf(const CELCONTEXT *ptCelContext) {
  return reinterpret_cast<const BYTE *>(ptCelContext) + SPRITEMEMO_KEYOFFSET;
}

inline uint64_t SpriteMemoRead64(const void *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Every bit of the key reaches every bit of the slot index (codes differ in a
// letter or two, and a plain sum of them collides), through two independent
// wide products so that the hash is not one long chain of multiplies.
inline uint64_t SpriteMemoMum(uint64_t a, uint64_t b) {
  unsigned __int128 p = (unsigned __int128)a * b;
  return (uint64_t)p ^ (uint64_t)(p >> 64);
}

inline SPRITEMEMO *SpriteMemoSet(const CELCONTEXT *ptCelContext) {
  const BYTE *pbKey = SpriteMemoKeyOf(ptCelContext);
  uint64_t a = SpriteMemoRead64(pbKey), b = SpriteMemoRead64(pbKey + 8), c = SpriteMemoRead64(pbKey + 16),
           d = SpriteMemoRead64(pbKey + 24);
  uint64_t e = KoReadLE32(pbKey + 32);
  uint64_t h = SpriteMemoMum(a ^ 0xA0761D6478BD642Full, c ^ 0xE7037ED1A0B428DBull) ^
               SpriteMemoMum(b ^ 0x8EBC6AF09C88C6E3ull, d ^ e << 17 ^ 0x589965CC75374CC3ull);
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (SpriteMemoNamedByFile(ptUnit) && ptUnit->pszFileName) [[unlikely]] {
    for (const char *p = ptUnit->pszFileName; *p; p++)
      h = (h ^ (BYTE)*p) * 0x100000001B3ull;
    h = SpriteMemoMum(h ^ 0x1D8E4E27C47D124Full, 0x9E3779B97F4A7C15ull);
  }
  return &sgtSpriteCache.tMemo.ptSlots[(h >> sgtSpriteCache.tMemo.nSetShift) * 2];
}

inline CELDATAHASHELEMENT *SpriteMemoCelDataOf(const SPRITEMEMO *ptMemo) {
  return static_cast<CELDATAHASHELEMENT *>(sgtSpriteCache.tCelDataCache.ptBlockTable[ptMemo->dwCelData].pUser);
}

inline bool SpriteMemoMatches(const SPRITEMEMO *ptMemo, const CELCONTEXT *ptCelContext) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (ptMemo->dwGeneration != sgtSpriteCache.tMemo.dwGeneration ||
      memcmp(ptMemo->abKey, SpriteMemoKeyOf(ptCelContext), SPRITEMEMO_KEYSIZE) != 0 ||
      ptMemo->bUnitFlags != ptUnit->bFlags || ((ptMemo->bBits ^ ptCelContext->dwFlags) & SPRITEMEMO_ONEDIRBLOCK))
    return false;
  // The file name is the record's own base name (compared here, not by a
  // call: a serve calls nothing).
  if (!(ptMemo->bBits & SPRITEMEMO_NAMEDBYFILE))
    return true;
  const char *a = SpriteMemoCelDataOf(ptMemo)->szFileName, *b = ptUnit->pszFileName;
  if (b == nullptr)
    return false;
  for (; *a == *b; a++, b++)
    if (*a == '\0')
      return true;
  return false;
}

// The way of the set that holds the context's unit, or NULL.
inline SPRITEMEMO *SpriteMemoFind(const CELCONTEXT *ptCelContext, SPRITEMEMO *ptSet) {
  return SpriteMemoMatches(&ptSet[0], ptCelContext)   ? &ptSet[0]
         : SpriteMemoMatches(&ptSet[1], ptCelContext) ? &ptSet[1]
                                                      : nullptr;
}

inline bool SpriteMemoMissingMarksSeen(void) {
  return sgtSpriteCache.tMemo.dwMissingMarks.load(std::memory_order_acquire) == sgtSpriteCache.tMemo.dwMissingSeen;
}

// An exact repeat of a validation the memo remembers the cel of (bValidate:
// the same cel and direction), or a request for its block (the same
// direction): does what the call would do but the touch of the block (touch
// the record, hand out the cel) and returns the block, for a validation to
// touch. NULL when the call has to look, with what the memo holds for the
// unit in *ptRef. Caller's thread; inline because every validation starts
// here.
[[gnu::always_inline]] inline SPRITEBLOCK *SpriteMemoServe(CELCONTEXT *ptCelContext, BOOL bValidate,
                                                           SPRITEMEMOREF *ptRef) {
  if (ptCelContext->pCelFile || !SpriteMemoMissingMarksSeen())
    return nullptr;
  SPRITEMEMO *ptSet = SpriteMemoSet(ptCelContext);
  SPRITEMEMO *ptMemo = SpriteMemoFind(ptCelContext, ptSet);
  // A request needs the block (the direction decides it); a validation the cel.
  uint64_t qwCelDir = SpriteMemoRead64(&ptCelContext->dwCel);
  if (ptMemo && ptMemo->qwServed && !GfxCacheOverLimit(&sgtSpriteCache.tGfxCache) &&
      (bValidate ? qwCelDir == ptMemo->qwCelDir : (qwCelDir ^ ptMemo->qwCelDir) >> 32 == 0)) [[likely]] {
    // The cache cannot be empty: it holds the record and the block.
    LRUCacheTouchUsed(&sgtSpriteCache.tCelDataCache, &sgtSpriteCache.tCelDataCache.ptBlockTable[ptMemo->dwCelData]);
    ptCelContext->dwFlags |= ptMemo->bBits & SPRITEMEMO_COMPRESSED;
    if (bValidate) {
      ptCelContext->dwCelsPerDir = (DWORD)(ptMemo->qwServed >> SPRITEMEMO_CELBITS);
      ptCelContext->hCel = reinterpret_cast<CEL *>(ptMemo->qwServed & ((1ull << SPRITEMEMO_CELBITS) - 1));
    }
    return &sgtSpriteCache.tGfxCache.ptBlockTable[ptMemo->wSpriteBlock];
  }
  ptRef->pSlot = ptMemo ? ptMemo : ptSet;  // a store goes to the set's first way
  ptRef->bHit = ptMemo != nullptr;
  return nullptr;
}
