// Sprite memo: a two-way set-associative table from a context's unit description to the
// cel data hash entry its file name leads to and the graphics hash entry of
// the block last found for it, so that a repeated request or validation finds
// both without naming the file. An entry is good while the generation it was
// made in holds: every removal from either hash (and every change of the
// compressed-data setting, which changes names) starts a new one.
#include "cache/SpriteCache.h"

namespace {

constexpr DWORD SPRITEMEMO_SLOTS = 65536;  // two a set; a power of two

struct SPRITEMEMO {
  int32_t nTOU, nClass, nMode, nOverlay;
  DWORD aszCodes[5];
  BYTE bUnitFlags;
  BYTE bOneDirBlock;
  BYTE bSetFlags;  // context flags the file-name builder sets
  BYTE bUnused;
  DWORD dwGeneration;  // 0: empty
  DWORD dwDirBlock;    // the block of ptGfx
  CELDATAHASHELEMENT *ptCelData;
  GFXHASHELEMENT *ptGfx;  // or NULL
};
static_assert(sizeof(SPRITEMEMO) == 64, "one cache line a slot");

alignas(64) SPRITEMEMO sgtMemo[SPRITEMEMO_SLOTS];
DWORD sgdwGeneration = 1;

bool sNamedByFile(const UNITINFO *ptUnit) {
  return ptUnit->nTOU == UNIT_ITEM || ptUnit->nTOU == UNIT_MISSILE ||
         (ptUnit->nTOU == NUM_UNITTYPE && (ptUnit->bFlags & UNITINFOFLAG_OVERLAY));
}

// Every bit of the key reaches every bit of the slot index (codes differ in a
// letter or two, and a plain sum of them collides), through two independent
// wide products so that the hash is not one long chain of multiplies.
uint64_t sMum(uint64_t a, uint64_t b) {
  unsigned __int128 p = (unsigned __int128)a * b;
  return (uint64_t)p ^ (uint64_t)(p >> 64);
}

SPRITEMEMO *sSlot(const CELCONTEXT *ptCelContext) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  uint64_t a = (uint64_t)(DWORD)ptUnit->nTOU | (uint64_t)(DWORD)ptUnit->nClass << 32;
  uint64_t b = (uint64_t)(DWORD)ptUnit->nMode | (uint64_t)(DWORD)ptUnit->nOverlay << 32;
  uint64_t c = (uint64_t)KoReadLE32(ptUnit->aszCodes[0]) | (uint64_t)KoReadLE32(ptUnit->aszCodes[1]) << 32;
  uint64_t d = (uint64_t)KoReadLE32(ptUnit->aszCodes[2]) | (uint64_t)KoReadLE32(ptUnit->aszCodes[3]) << 32;
  uint64_t e = KoReadLE32(ptUnit->aszCodes[4]);
  uint64_t h = sMum(a ^ 0xA0761D6478BD642Full, c ^ 0xE7037ED1A0B428DBull) ^
               sMum(b ^ 0x8EBC6AF09C88C6E3ull, d ^ e << 17 ^ 0x589965CC75374CC3ull);
  if (sNamedByFile(ptUnit) && ptUnit->pszFileName) {
    for (const char *p = ptUnit->pszFileName; *p; p++)
      h = (h ^ (BYTE)*p) * 0x100000001B3ull;
    h = sMum(h ^ 0x1D8E4E27C47D124Full, 0x9E3779B97F4A7C15ull);
  }
  return &sgtMemo[(h >> (64 - 15)) * 2];
}
static_assert(SPRITEMEMO_SLOTS == 2u << 15, "set index bits");

bool sMatches(const SPRITEMEMO *ptMemo, const CELCONTEXT *ptCelContext) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (ptMemo->dwGeneration != sgdwGeneration || ptMemo->nTOU != ptUnit->nTOU || ptMemo->nClass != ptUnit->nClass ||
      ptMemo->nMode != ptUnit->nMode || ptMemo->nOverlay != ptUnit->nOverlay ||
      ptMemo->bUnitFlags != ptUnit->bFlags ||
      ptMemo->bOneDirBlock != ((ptCelContext->dwFlags & CELCONTEXTFLAG_ONEDIRBLOCK) ? 1 : 0) ||
      memcmp(ptMemo->aszCodes, ptUnit->aszCodes, sizeof ptMemo->aszCodes) != 0)
    return false;
  // The file name is the record's own base name.
  return !sNamedByFile(ptUnit) ||
         (ptUnit->pszFileName && strcmp(ptMemo->ptCelData->szFileName, ptUnit->pszFileName) == 0);
}

}  // namespace

void SpriteMemoNewGeneration(void) {
  if (++sgdwGeneration == 0) {
    memset(sgtMemo, 0, sizeof sgtMemo);
    sgdwGeneration = 1;
  }
}

CELDATAHASHELEMENT *SpriteMemoFindCelData(CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef) {
  SPRITEMEMO *ptSet = sSlot(ptCelContext);
  SPRITEMEMO *ptMemo = sMatches(&ptSet[0], ptCelContext) ? &ptSet[0]
                       : sMatches(&ptSet[1], ptCelContext) ? &ptSet[1]
                                                            : nullptr;
  if (ptMemo == nullptr) {
    ptRef->pSlot = ptSet;  // a store goes to the set's first way
    ptRef->bHit = false;
    return nullptr;
  }
  ptRef->pSlot = ptMemo;
  ptRef->bHit = true;
  ptCelContext->dwFlags |= ptMemo->bSetFlags;
  return ptMemo->ptCelData;
}

void SpriteMemoStoreCelData(const CELCONTEXT *ptCelContext, SPRITEMEMOREF *ptRef, CELDATAHASHELEMENT *ptElement) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  if (sNamedByFile(ptUnit) && ptUnit->pszFileName == nullptr)
    return;
  // What the builder sets, whatever the caller left in the flags.
  CELCONTEXT tName = *ptCelContext;
  tName.dwFlags = 0;
  char szName[SPRITE_PATHSIZE];
  BuildSpriteFileName(&tName, nullptr, szName);
  // The newest entry of a set is its first way; the older one moves on.
  SPRITEMEMO *ptMemo = static_cast<SPRITEMEMO *>(ptRef->pSlot);
  if (ptMemo->dwGeneration == sgdwGeneration)
    ptMemo[1] = ptMemo[0];
  ptMemo->nTOU = ptUnit->nTOU;
  ptMemo->nClass = ptUnit->nClass;
  ptMemo->nMode = ptUnit->nMode;
  ptMemo->nOverlay = ptUnit->nOverlay;
  memcpy(ptMemo->aszCodes, ptUnit->aszCodes, sizeof ptMemo->aszCodes);
  ptMemo->bUnitFlags = ptUnit->bFlags;
  ptMemo->bOneDirBlock = (ptCelContext->dwFlags & CELCONTEXTFLAG_ONEDIRBLOCK) ? 1 : 0;
  ptMemo->bSetFlags = (BYTE)(tName.dwFlags & CELCONTEXTFLAG_COMPRESSED);
  ptMemo->dwGeneration = sgdwGeneration;
  ptMemo->ptCelData = ptElement;
  ptMemo->ptGfx = nullptr;
  ptMemo->dwDirBlock = 0;
  ptRef->bHit = true;
}

GFXHASHELEMENT *SpriteMemoPeekGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize) {
  const SPRITEMEMO *ptMemo = static_cast<const SPRITEMEMO *>(ptRef->pSlot);
  if (!ptRef->bHit || ptMemo->ptGfx == nullptr || ptMemo->dwGeneration != sgdwGeneration)
    return nullptr;
  *pdwDirBlock = GfxGetDirBlock(ptCelContext, ptCelData, pdwBlockSize);
  return *pdwDirBlock == ptMemo->dwDirBlock ? ptMemo->ptGfx : nullptr;
}

GFXHASHELEMENT *SpriteMemoFindGfx(const CELCONTEXT *ptCelContext, const SPRITEMEMOREF *ptRef, CELDATA *ptCelData,
                                  DWORD *pdwDirBlock, DWORD *pdwBlockSize) {
  SPRITEMEMO *ptMemo = ptRef ? static_cast<SPRITEMEMO *>(ptRef->pSlot) : nullptr;
  bool bValid = ptMemo && ptRef->bHit && ptMemo->dwGeneration == sgdwGeneration;
  *pdwDirBlock = GfxGetDirBlock(ptCelContext, ptCelData, pdwBlockSize);
  if (bValid && ptMemo->ptGfx && ptMemo->dwDirBlock == *pdwDirBlock)
    return ptMemo->ptGfx;
  GFXHASHELEMENT *ptElement = GfxHashFindBlock(&sgtGfxHash, ptCelContext, *pdwDirBlock);
  if (bValid && ptElement) {
    ptMemo->ptGfx = ptElement;
    ptMemo->dwDirBlock = *pdwDirBlock;
  }
  return ptElement;
}
