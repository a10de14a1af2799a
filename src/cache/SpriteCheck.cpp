// Cel checks and hardware records: every cel of a loaded block is checked
// once, when the block's hardware records are made; a cel is then found by
// walking its direction from nOffsets.
// A block's data (the load's buffer) holds the cel records of its directions
// back to back: 32-byte head, dwControlSize bytes of control data, 3 spare
// bytes, dwDataSize bytes of hardware data; nOffsets[d] is where direction d
// starts.
#include <cstdio>

#include "cache/SpriteCache.h"
#include "draw/FastCmp.h"

static constexpr DWORD SPRITE_MAXCELBYTES = 65536;

// Why the cels of a block cannot be used: each kind's message and whether it
// names the file's path (else its base name).
static const struct {
  const char *pszFormat;
  bool bNamesPath;
} sgtFailures[] = {
    {nullptr, false},
    {"(nOffset >= 0)) for file '%s'", false},
    {"(ptCel->dwWidth <= 256) for file '%s'", false},
    {"(ptCel->dwHeight <= 256) for file '%s'", false},
    {"(ptCel->dwDataSize < 65536) for file '%s'", false},
    {"(ptCel->dwControlSize < 65536) for file '%s'", false},
    {"[sInitializeHardwareCelData] There offsets are screwed for the Cel File:\n\n%s\n", true},
    {"Damaged control data in a cel of the Cel File:\n\n%s\n", true},
};
static_assert(sizeof sgtFailures / sizeof sgtFailures[0] == SPRITEFAIL_COUNT, "one message a kind");

const char *SpriteFailureText(SPRITEFAILURE eFailure) { return sgtFailures[eFailure].pszFormat; }

// Drawing trusts control data: the cel files' own rule (exactly dwHeight line
// ends within dwControlSize bytes, no line wider than dwWidth).
SPRITEFAILURE SpriteCheckCel(const CEL *ptCelIn, size_t dwAvail) {
  if (dwAvail < CEL_HEADSIZE) return SPRITEFAIL_OFFSET;
  CEL tHead = CelHead(ptCelIn);
  const CEL *ptCel = &tHead;
  if (!(ptCel->dwWidth <= SPRITE_MAXCELSIZE)) return SPRITEFAIL_WIDTH;
  if (!(ptCel->dwHeight <= SPRITE_MAXCELSIZE)) return SPRITEFAIL_HEIGHT;
  if (!(ptCel->dwDataSize < SPRITE_MAXCELBYTES)) return SPRITEFAIL_DATASIZE;
  if (!(ptCel->dwControlSize < SPRITE_MAXCELBYTES)) return SPRITEFAIL_CONTROLSIZE;
  if (SpriteCelBytes(ptCel) > dwAvail) return SPRITEFAIL_OFFSET;
  if (ptCel->dwFlags != 0) return SPRITEFAIL_OFFSETS;
  if (!CelCheckControlData(reinterpret_cast<const BYTE *>(ptCelIn) + CEL_HEADSIZE, ptCel->dwControlSize,
                           ptCel->dwWidth, ptCel->dwHeight, nullptr, 0))
    return SPRITEFAIL_CONTROLDATA;
  return SPRITEFAIL_NONE;
}

// Checks every cel of the block once, then gives each its hardware record.
// FALSE (message in the log) when the block is damaged. pcs held.
bool SpriteInitHardware(CELDATA *ptCelData, CELCONTEXT *ptCelContext, GFXNODE *ptGfxNode) {
  KOASSERT(ptCelContext);
  KOASSERT(ptGfxNode);
  KOASSERTMSG(!CelDataIsMissing(ptCelData), "!(ptCelData->bFlags & CELDATAFLAG_NOFILE)");
  GFXBLOCK *ptGfxBlock = &ptGfxNode->tGfxBlock;
  KOASSERT(!ptGfxBlock->fHardwareCelData);
  uint64_t qwCount = (uint64_t)ptGfxBlock->dwNumCelsPerDir * ptGfxBlock->bNumDirs;
  BYTE *lpbData = static_cast<BYTE *>(AsyncDataGetBuffer(ptGfxBlock->lpAsyncData));
  KOASSERT(lpbData);
  size_t dwBufferSize = AsyncDataGetBufferSize(ptGfxBlock->lpAsyncData);
  SPRITEFAILURE eFailure = SPRITEFAIL_NONE;
  int64_t nOffset = ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir];
  if (nOffset < 0 || qwCount == 0)
    eFailure = SPRITEFAIL_OFFSET;
  for (DWORD d = 0; d < ptGfxBlock->bNumDirs && !eFailure; d++) {
    // Each direction must start where the cels before it end.
    if (ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir + d] != nOffset) {
      eFailure = SPRITEFAIL_OFFSETS;
      break;
    }
    for (DWORD c = 0; c < ptGfxBlock->dwNumCelsPerDir; c++) {
      const CEL *ptCel = reinterpret_cast<const CEL *>(lpbData + nOffset);
      eFailure = (size_t)nOffset > dwBufferSize ? SPRITEFAIL_OFFSET
                                                : SpriteCheckCel(ptCel, dwBufferSize - (size_t)nOffset);
      if (eFailure) break;
      nOffset += (int64_t)SpriteCelBytes(ptCel);
    }
  }
  if (eFailure) {
    char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
    BuildSpriteFileName(ptCelContext, szPath, szName);
    if (SpriteNoteRefusalLocked(ptGfxBlock->szName)) {
      SpriteReport(sgtFailures[eFailure].pszFormat, sgtFailures[eFailure].bNamesPath ? szPath : ptGfxBlock->szName);
      LogMessage("Sprite '%s' rejected: damaged data", szPath);
    }
    ptGfxBlock->bFlags |= GFXBLOCKFLAG_NOFILE;
    return false;
  }
  DWORD dwCount = (DWORD)qwCount;
  auto *ptHardware = static_cast<CELHARDWARE *>(KOALLOCPOOL(sgtSpriteCache.hPool, sizeof(CELHARDWARE) * dwCount));
  memset(ptHardware, 0, sizeof(CELHARDWARE) * dwCount);
  DWORD dwFirstHandle = CelHardwareHandleAlloc(ptHardware, dwCount);
  nOffset = ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir];
  for (DWORD i = 0; i < dwCount; i++) {
    CEL *ptCel = reinterpret_cast<CEL *>(lpbData + nOffset);
    CelSetHardwareHandle(ptCel, dwFirstHandle + i);
    nOffset += (int64_t)SpriteCelBytes(ptCel);
  }
  ptGfxNode->ptHardware = ptHardware;
  ptGfxNode->dwFirstHandle = dwFirstHandle;
  ptGfxNode->dwNumHandles = dwCount;
  ptGfxBlock->fHardwareCelData = 1;
  return true;
}

void SpriteCheckCelSize(CELCONTEXT *ptCelContext) {
  CEL *hCel = ptCelContext->hCel;
  KOASSERT(hCel);
  CEL tHead = CelHead(hCel);
  DWORD dwWidth = tHead.dwWidth, dwHeight = tHead.dwHeight;
  if (dwWidth <= SPRITE_MAXCELSIZE && dwHeight <= SPRITE_MAXCELSIZE)
    return;
  char szPath[SPRITE_PATHSIZE] = {0}, szName[SPRITE_PATHSIZE] = {0};
  BuildSpriteFileName(ptCelContext, szPath, szName);
  char szText[600];
  if (dwWidth > SPRITE_MAXCELSIZE)
    snprintf(szText, sizeof szText, "Cel width %d exceeds max width of 256 (%s)", (int)dwWidth, szPath);
  else
    snprintf(szText, sizeof szText, "Cel height %d exceeds max height of 256 (%s)", (int)dwHeight, szPath);
  DisplayWarning(szText, __FILE_NAME__, __LINE__);
}
