// Sprite memo: a two-way set-associative table from a context's unit description to the
// cel data hash entry its file name leads to and the graphics hash entry of
// the block last found for it, so that a repeated request or validation finds
// both without naming the file. An entry is good while the generation it was
// made in holds: every removal from either hash (and every change of the
// compressed-data setting, which changes names) starts a new one.
#include "cache/SpriteCache.h"

namespace {

constexpr DWORD SPRITEMEMO_SLOTS = 16384;  // two a set; a power of two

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

// Every bit of each word reaches every bit of the slot index: codes differ in
// a letter or two, and a plain sum of them collides.
DWORD sMix(DWORD h, DWORD v) {
  h = (h ^ v) * 0x9E3779B1u;
  return h ^ (h >> 15);
}

SPRITEMEMO *sSlot(const CELCONTEXT *ptCelContext) {
  const UNITINFO *ptUnit = &ptCelContext->tUnitInfo;
  DWORD h = sMix((DWORD)ptUnit->nTOU, (DWORD)ptUnit->nClass);
  h = sMix(h, (DWORD)ptUnit->nMode);
  h = sMix(h, (DWORD)ptUnit->nOverlay);
  for (int i = 0; i < 5; i++)
    h = sMix(h, KoReadLE32(ptUnit->aszCodes[i]));
  if (sNamedByFile(ptUnit) && ptUnit->pszFileName)
    for (const char *p = ptUnit->pszFileName; *p; p++)
      h = (h ^ (BYTE)*p) * 0x01000193u;
  h *= 0x9E3779B1u;
  return &sgtMemo[(h >> (32 - 13)) * 2];
}
static_assert(SPRITEMEMO_SLOTS == 2u << 13, "set index bits");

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
