// Cel checks and hardware records: every cel of a loaded block is checked
// once, when the block's hardware records are made; a cel is then found by
// walking its direction from nOffsets.
// A block's data (the load's buffer) holds the cel records of its directions
// back to back: 32-byte head, dwControlSize bytes of control data, 3 spare
// bytes, dwDataSize bytes of hardware data; nOffsets[d] is where direction d
// starts.
//
// With the hardware records, in the same pool block after them, each cel gets
// its shadow line index (a SHADOWINDEX): CelDrawShadow finds it through the
// cel's handle in a table of pages that are never moved or freed, so a draw
// on any thread reads it without a lock while the cache changes other entries.
#include <atomic>
#include <cstdio>

#include "cache/SpriteCache.h"
#include "cel/CelDraw.h"
#include "draw/FastCmp.h"
#include "draw/FastCmpDraw.h"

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

namespace {

// Then its starts (CelShadowIndexBuild), dwHeight / 2 of them.
struct SHADOWINDEX {
  const CEL *pCel;  // the cel it was built for: a copy of the cel elsewhere has none
};
inline DWORD *sStarts(const SHADOWINDEX *ptIndex) {
  return reinterpret_cast<DWORD *>(const_cast<SHADOWINDEX *>(ptIndex) + 1);
}

constexpr DWORD SHADOW_PAGEBITS = 12;
constexpr DWORD SHADOW_PAGESIZE = 1u << SHADOW_PAGEBITS;
constexpr DWORD SHADOW_PAGES = 4096;  // handles past 2^24 draw without an index

struct SHADOWPAGE {
  std::atomic<const SHADOWINDEX *> aptIndex[SHADOW_PAGESIZE];
};
std::atomic<SHADOWPAGE *> sgaptShadowPages[SHADOW_PAGES];  // live to the end of the process

// Bytes of a cel's index, a multiple of 8 so that the next one is aligned.
inline size_t sShadowIndexBytes(const CEL *ptCel) {
  return sizeof(SHADOWINDEX) + (((size_t)CelHead(ptCel).dwHeight / 2 + 1) & ~(size_t)1) * sizeof(DWORD);
}

const DWORD *sShadowIndexOf(const CEL *pCel) {
  DWORD dwHandle;
  std::memcpy(&dwHandle, reinterpret_cast<const BYTE *>(pCel) + offsetof(CEL, ptHardwareCelData), 4);
  const DWORD dwEntry = dwHandle - 1;
  if (dwHandle == 0 || (dwEntry >> SHADOW_PAGEBITS) >= SHADOW_PAGES) return nullptr;
  const SHADOWPAGE *ptPage = sgaptShadowPages[dwEntry >> SHADOW_PAGEBITS].load(std::memory_order_acquire);
  if (ptPage == nullptr) return nullptr;
  const SHADOWINDEX *ptIndex = ptPage->aptIndex[dwEntry & (SHADOW_PAGESIZE - 1)].load(std::memory_order_acquire);
  return ptIndex != nullptr && ptIndex->pCel == pCel ? sStarts(ptIndex) : nullptr;
}

// Sets the entry of handle dwHandle; pcs held, so pages are made one at a
// time. Clearing (NULL) may run on the loading thread and makes no page.
void sSetShadowIndex(DWORD dwHandle, const SHADOWINDEX *ptIndex) {
  const DWORD dwEntry = dwHandle - 1;
  if ((dwEntry >> SHADOW_PAGEBITS) >= SHADOW_PAGES) return;
  std::atomic<SHADOWPAGE *> &tSlot = sgaptShadowPages[dwEntry >> SHADOW_PAGEBITS];
  SHADOWPAGE *ptPage = tSlot.load(std::memory_order_acquire);
  if (ptPage == nullptr) {
    if (ptIndex == nullptr) return;
    ptPage = new SHADOWPAGE();
    tSlot.store(ptPage, std::memory_order_release);
  }
  ptPage->aptIndex[dwEntry & (SHADOW_PAGESIZE - 1)].store(ptIndex, std::memory_order_release);
}

}  // namespace

void SpriteForgetShadowIndexes(DWORD dwFirstHandle, DWORD dwCount) {
  for (DWORD i = 0; dwFirstHandle != 0 && i < dwCount; i++) sSetShadowIndex(dwFirstHandle + i, nullptr);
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
  const int64_t nFirst = ptGfxBlock->nOffsets[ptGfxBlock->bFirstDir];
  size_t nIndexBytes = 0;  // cels of at most 256 lines: a few hundred bytes each
  nOffset = nFirst;
  for (DWORD i = 0; i < dwCount; i++) {
    const CEL *ptCel = reinterpret_cast<const CEL *>(lpbData + nOffset);
    nIndexBytes += sShadowIndexBytes(ptCel);
    nOffset += (int64_t)SpriteCelBytes(ptCel);
  }
  const size_t nRecordBytes = sizeof(CELHARDWARE) * dwCount;
  static_assert(sizeof(CELHARDWARE) % alignof(SHADOWINDEX) == 0, "indexes aligned after the records");
  auto *ptHardware = static_cast<CELHARDWARE *>(KOALLOCPOOL(sgtSpriteCache.hPool, nRecordBytes + nIndexBytes));
  memset(ptHardware, 0, nRecordBytes);
  DWORD dwFirstHandle = CelHardwareHandleAlloc(ptHardware, dwCount);
  BYTE *pbIndex = reinterpret_cast<BYTE *>(ptHardware) + nRecordBytes;
  nOffset = nFirst;
  for (DWORD i = 0; i < dwCount; i++) {
    CEL *ptCel = reinterpret_cast<CEL *>(lpbData + nOffset);
    CelSetHardwareHandle(ptCel, dwFirstHandle + i);
    auto *ptIndex = reinterpret_cast<SHADOWINDEX *>(pbIndex);
    ptIndex->pCel = ptCel;
    CelShadowIndexBuild(ptCel, sStarts(ptIndex));
    sSetShadowIndex(dwFirstHandle + i, ptIndex);
    pbIndex += sShadowIndexBytes(ptCel);
    nOffset += (int64_t)SpriteCelBytes(ptCel);
  }
  CelSetShadowIndexLookup(sShadowIndexOf);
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
