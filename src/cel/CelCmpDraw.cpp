// The cel draw calls: position and row clipping, then the format's decode
// operation (or the shadow routine) does the lines.
#include <algorithm>
#include <atomic>

#include "cel/CelFile.h"
#include "cel/CelDraw.h"
#include "draw/FastCmpDraw.h"

extern "C" KOCMP_API DWORD CelGameDirToFileDir(int32_t nGameDirection, int32_t nLevelOfRotation);

namespace {

// The checks every draw call makes; returns the cel.
inline const CEL *sCheckDraw(const CELCONTEXT *pCelContext, const BYTE *pDestSurface) {
  const CELFILE *pCelFile = pCelContext->pCelFile;
  if (pCelFile) {
    KOASSERT(pCelFile->dwVersion == CELFILE_VERSION);
    KOASSERT(!( pCelFile->dwFlags & CELFILE_24BIT ));
  }
  KOASSERT(pDestSurface);
  const CEL *pCel = pCelContext->hCel;
  KOASSERT(pCel);
  return pCel;
}

// Lines of nHeight drawn upward from bottom row *py, clipped to the surface's
// rows: the lines skipped below the surface, the lines left, and the bottom row
// moved into the surface. false when no line is left.
inline bool sClipRows(int64_t *py, int64_t nHeight, int32_t nSurfaceHeight, int64_t *pnSkip, int64_t *pnLines) {
  int64_t nLines = nHeight, nSkip = 0;
  if (*py - nHeight < 0) {
    nLines = *py + 1;
    if (nLines <= 0) return false;
  }
  if (*py >= nSurfaceHeight) {
    nSkip = *py - nSurfaceHeight + 1;
    nLines -= nSkip;
    if (nLines <= 0) return false;
    *py = nSurfaceHeight - 1;
  }
  *pnSkip = nSkip;
  *pnLines = nLines;
  return true;
}

// A cel whose first line is its top row is drawn downward from the bottom row
// the clipping found; the lines that would fall below the surface are not drawn.
inline int sLimitDownward(const CEL *pCel, int nRow, int nLines, int nSurfaceHeight) {
  if (pCel->dwFlags & 1) return std::min(nLines, nSurfaceHeight - nRow);
  return nLines;
}

std::atomic<CELSHADOWINDEXFUNC> sgpfnShadowIndexOf{nullptr};

// The shadow of a checked cel.
void sDrawShadow(const CEL *pCel, const DWORD *pdwShadowIndex, int32_t nX, int32_t nY, int32_t nClipLeft,
                 int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                 const BYTE *pbBlendTable, DWORD bShadowColor, bool bMap) {
  const int64_t nHalf = pCel->nOffsetY / 2;
  const int64_t nHalfHeight = pCel->dwHeight / 2;
  int64_t x = (int64_t)nX + pCel->nOffsetX + nHalf;
  int64_t y = (int64_t)nY + nHalf;
  int64_t nLines, nSkip;
  if (!sClipRows(&y, nHalfHeight, nSurfaceHeight, &nSkip, &nLines)) return;
  x -= nSkip;
  // The silhouette leans one column left per line. Without a window its upper
  // lines may start left of column 0, where they would land in the row above
  // (or before the surface): those pixels are cut at column 0.
  if (nClipLeft == 0 && nClipRight == 0 && x - (nLines - 1) < 0) {
    const int64_t nRight = x + pCel->dwWidth;
    if (nRight <= 0) return;
    nClipRight = (int32_t)nRight;
  }
  BYTE *pDest = pDestSurface + y * (int64_t)dwStride + x;
  if (pdwShadowIndex)
    CelDrawShadowFormat0Indexed(pCel, pdwShadowIndex, pDest, (int)x, nClipLeft, nClipRight, dwStride, (int)nSkip,
                                (int)nLines, pbBlendTable, (BYTE)bShadowColor, bMap);
  else
    CelDrawShadowFormat0(pCel, pDest, (int)x, nClipLeft, nClipRight, dwStride, (int)nSkip, (int)nLines,
                         pbBlendTable, (BYTE)bShadowColor, bMap);
}

}  // namespace

void CelSetShadowIndexLookup(CELSHADOWINDEXFUNC pfnLookup) {
  sgpfnShadowIndexOf.store(pfnLookup, std::memory_order_release);
}

const DWORD *CelShadowIndexOf(const CEL *pCel) {
  const CELSHADOWINDEXFUNC pfn = sgpfnShadowIndexOf.load(std::memory_order_acquire);
  return pfn != nullptr ? pfn(pCel) : nullptr;
}

void CelDrawShadowWithIndex(const CELCONTEXT *pCelContext, const DWORD *pdwShadowIndex, int32_t nX, int32_t nY,
                            int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight,
                            DWORD dwStride, const BYTE *pbBlendTable, DWORD bShadowColor, bool bMap) {
  sDrawShadow(sCheckDraw(pCelContext, pDestSurface), pdwShadowIndex, nX, nY, nClipLeft, nClipRight, pDestSurface,
              nSurfaceHeight, dwStride, pbBlendTable, bShadowColor, bMap);
}

extern "C" {

KOCMP_API void CelDraw(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft, int32_t nClipRight,
                       BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride, const BYTE *pbRemapTable,
                       const BYTE *pbBlendTable, const BYTE *pbPreRemapTable) {
  const CEL *pCel = sCheckDraw(pCelContext, pDestSurface);
  const DWORD eFormat = pCelContext->pCelFile ? pCelContext->pCelFile->format : 0;
  KOASSERTMSG(eFormat < NUM_CELFORMATS && sgpfnDecodeFunc[eFormat], "sgpfnDecodeFunc[eFormat]");

  const int64_t x = (int64_t)nX + pCel->nOffsetX;
  int64_t y = (int64_t)nY + pCel->nOffsetY;
  int64_t nLines, nSkip;
  if (!sClipRows(&y, pCel->dwHeight, nSurfaceHeight, &nSkip, &nLines)) return;
  if (nClipLeft == 0 && nClipRight == 0 && (x < 0 || y < 0)) return;
  nLines = sLimitDownward(pCel, (int)y, (int)nLines, nSurfaceHeight);
  if (nLines <= 0) return;
  sgpfnDecodeFunc[eFormat](pCel, pDestSurface + y * (int64_t)dwStride + x, (int)x, nClipLeft, nClipRight, dwStride,
                           (int)nSkip, (int)nLines, pbRemapTable, pbBlendTable, pbPreRemapTable);
}

KOCMP_API void CelDrawEx(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft,
                         int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                         const BYTE *pbRemapTable, const BYTE *pbBlendTable, int32_t nStartLine, int32_t nLineCount,
                         const BYTE *pbPreRemapTable) {
  const CEL *pCel = sCheckDraw(pCelContext, pDestSurface);
  const CELFILE *pCelFile = pCelContext->pCelFile;
  const DWORD eFormat = pCelFile ? pCelFile->format : 0;
  KOASSERTMSG(eFormat < NUM_CELFORMATS && sgpfnDecodeFunc[eFormat], "sgpfnDecodeFunc[pCelFile->format]");
  // A negative start would make the skip count negative, which the decode's
  // line check cannot see.
  KOASSERT(nStartLine >= 0);
  KOASSERT(nLineCount >= 0);

  const int64_t x = (int64_t)nX + pCel->nOffsetX;
  const int64_t y = (int64_t)nY + pCel->nOffsetY;
  int64_t nBottom = y - nStartLine;
  int64_t nTop = nBottom - nLineCount;
  if (nBottom < 0 || nTop >= nSurfaceHeight) return;
  nTop = std::max<int64_t>(nTop, -1);
  nBottom = std::min<int64_t>(nBottom, nSurfaceHeight - 1);
  if (nBottom - nTop <= 0) return;
  const int nLines = sLimitDownward(pCel, (int)nBottom, (int)(nBottom - nTop), nSurfaceHeight);
  if (nLines <= 0) return;
  sgpfnDecodeFunc[eFormat](pCel, pDestSurface + nBottom * (int64_t)dwStride + x, (int)x, nClipLeft, nClipRight,
                           dwStride, (int)(y - nBottom), nLines, pbRemapTable, pbBlendTable, pbPreRemapTable);
}

KOCMP_API void CelDrawShadow(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft,
                             int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                             const BYTE *pbBlendTable, DWORD bShadowColor) {
  const CEL *pCel = sCheckDraw(pCelContext, pDestSurface);
  sDrawShadow(pCel, CelShadowIndexOf(pCel), nX, nY, nClipLeft, nClipRight, pDestSurface, nSurfaceHeight, dwStride,
              pbBlendTable, bShadowColor, false);
}

KOCMP_API void CelShadowMapBuild(const BYTE *pbBlendTable, DWORD bShadowColor, BYTE *pbShadowMap) {
  KOASSERT(pbBlendTable);
  KOASSERT(pbShadowMap);
  for (size_t d = 0; d < 256; ++d) pbShadowMap[d] = pbBlendTable[(d << 8) | (BYTE)bShadowColor];
}

KOCMP_API void CelDrawShadowMapped(const CELCONTEXT *pCelContext, int32_t nX, int32_t nY, int32_t nClipLeft,
                                   int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight, DWORD dwStride,
                                   const BYTE *pbShadowMap) {
  KOASSERT(pbShadowMap);
  const CEL *pCel = sCheckDraw(pCelContext, pDestSurface);
  sDrawShadow(pCel, CelShadowIndexOf(pCel), nX, nY, nClipLeft, nClipRight, pDestSurface, nSurfaceHeight, dwStride,
              pbShadowMap, 0, true);
}

KOCMP_API BOOL CelGetRawData(const CELFILE *pCelFile, int32_t nGameDirection, int32_t nFrame, BYTE *pbDest) {
  KOASSERT(pCelFile->dwVersion == CELFILE_VERSION);
  KOASSERT(pCelFile->dwFlags & CELFILE_24BIT);
  KOASSERTMSG((DWORD)nFrame < pCelFile->dwCelsPerDirection, "nFrame < pCelFile->dwCelsPerDirection");
  const DWORD dwFileDir = CelGameDirToFileDir(nGameDirection, (int32_t)pCelFile->dwNumDirections);
  const CEL *pCel = CelFileGetSlot(pCelFile, dwFileDir * pCelFile->dwCelsPerDirection + (DWORD)nFrame);
  std::memcpy(pbDest, pCel->bControlData, (size_t)pCel->dwWidth * pCel->dwHeight * 3);
  return TRUE;
}

KOCMP_API void KoCMPToggleCelDrawMode(void) {
  const DWORD dwMode = sgdwDrawMode.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  sgdwDrawMode.store(dwMode, std::memory_order_relaxed);
  Trace("Draw Mode: %d\n", (int)dwMode);
}

}  // extern "C"
