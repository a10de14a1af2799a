// Drawing run-length cels (format 0) into 8-bit surfaces.
//
// Control data as FastCmp.h describes it; skip runs never touch the surface.
// A pixel s over surface byte d is written as (the table combinations):
//   remap + blend (+ any pre-remap)  blend[256*d + remap[s]]
//   pre-remap + remap                remap[pre[s]]
//   remap                            remap[s]
//   pre-remap + blend                blend[256*d + pre[s]]
//   blend                            blend[256*d + s]
//   pre-remap                        pre[s]
//   none                             s
//
// Draw mode 0 picks one of fourteen routines once per call: one template,
// instantiated for the seven combinations, each in an unclipped form (no column
// arithmetic) and a clipped form (only the part of a run inside the window).
// Draw mode 1 is the general loop that tests the tables on every run.
//
// The routines exist twice, for 16-byte moves (any x86-64, here) and for AVX2's
// 32-byte ones (FastCmpDrawAvx2.cpp); each draw takes the row of the processor
// level.
#include "draw/FastCmpDraw.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "draw/FastCmpDrawKernels.h"
#include "frame/Cpu.h"

std::atomic<DWORD> sgdwDrawMode{0};

namespace {

namespace vec16 {
#define KODRAW_AVX2 0
#include "draw/FastCmpDrawLines.inc"
#undef KODRAW_AVX2
}  // namespace vec16

}  // namespace

const DRAWROUTINES gtDrawRoutines16 = {16, vec16::sgpfnDrawLines, vec16::sgpfnShadowLines,
                                       vec16::sgpfnShadowLinesIndexed};

namespace {

// Draw mode 1: one loop for everything, the tables tested on every run.
template <bool bWindow>
void sDrawLinesGeneral(const BYTE *p, BYTE *pDest, int nLines, ptrdiff_t nStep, int nX, int nClipLeft,
                       int nClipRight, const BYTE *pbRemap, const BYTE *pbBlend, const BYTE *pbPreRemap) {
  const auto put = [=](BYTE *pd, const BYTE *ps, int nCount) {
    if (pbRemap && pbBlend) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbBlend[(pd[i] << 8) | pbRemap[ps[i]]];
    } else if (pbRemap && pbPreRemap) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbRemap[pbPreRemap[ps[i]]];
    } else if (pbRemap) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbRemap[ps[i]];
    } else if (pbBlend && pbPreRemap) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbBlend[(pd[i] << 8) | pbPreRemap[ps[i]]];
    } else if (pbBlend) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbBlend[(pd[i] << 8) | ps[i]];
    } else if (pbPreRemap) {
      for (int i = 0; i < nCount; ++i) pd[i] = pbPreRemap[ps[i]];
    } else {
      for (int i = 0; i < nCount; ++i) pd[i] = ps[i];
    }
  };
  for (int nLine = 0; nLine < nLines; ++nLine) {
    if (nLine) pDest += nStep;
    p = vec16::sDrawLine<bWindow>(p, pDest, nX, nClipLeft, nClipRight, put);
  }
}

// [KoCpuLevel()]: AVX2's moves from the AVX2 level up.
constexpr const DRAWROUTINES *sgaptRoutines[KOCPU_NUMLEVELS] = {&gtDrawRoutines16, &gtDrawRoutines32, &gtDrawRoutines32,
                                                                &gtDrawRoutines32};

// A draw of a small cel is short: the routines cost two loads.
inline const DRAWROUTINES *sRoutines() { return sgaptRoutines[KoCpuLevel()]; }

}  // namespace

void CelDecodeFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                      int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable, const BYTE *pbBlendTable,
                      const BYTE *pbPreRemapTable) {
  KOASSERT(dwStride >= pCel->dwWidth);
  KOASSERT(nLinesToSkip + nLinesToDraw <= (int)pCel->dwHeight);
  const BYTE *p = nLinesToSkip ? SkipControlLines(pCel->bControlData, nLinesToSkip) : pCel->bControlData;
  const ptrdiff_t nStep = (pCel->dwFlags & 1) ? (ptrdiff_t)dwStride : -(ptrdiff_t)dwStride;

  if (sgdwDrawMode.load(std::memory_order_relaxed) != 0) {
    const bool bWindow = nClipLeft != 0 || nClipRight != 0;
    (bWindow ? sDrawLinesGeneral<true> : sDrawLinesGeneral<false>)(p, pDest, nLinesToDraw, nStep, nX, nClipLeft,
                                                                  nClipRight, pbRemapTable, pbBlendTable,
                                                                  pbPreRemapTable);
    return;
  }

  const bool bInside = (nClipLeft == 0 && nClipRight == 0) ||
                       (nX >= nClipLeft && (int64_t)nX + pCel->dwWidth < (int64_t)nClipRight);
  DRAWTABLES eTables;
  const BYTE *pbFirst = nullptr, *pbSecond = nullptr;
  if (pbRemapTable && pbBlendTable) {
    eTables = DRAW_REMAP_BLEND, pbFirst = pbRemapTable, pbSecond = pbBlendTable;
  } else if (pbRemapTable) {
    if (pbPreRemapTable)
      eTables = DRAW_PREREMAP_REMAP, pbFirst = pbPreRemapTable, pbSecond = pbRemapTable;
    else
      eTables = DRAW_REMAP, pbFirst = pbRemapTable;
  } else if (pbBlendTable) {
    if (pbPreRemapTable)
      eTables = DRAW_PREREMAP_BLEND, pbFirst = pbPreRemapTable, pbSecond = pbBlendTable;
    else
      eTables = DRAW_BLEND, pbFirst = pbBlendTable;
  } else if (pbPreRemapTable) {
    eTables = DRAW_PREREMAP, pbFirst = pbPreRemapTable;
  } else {
    eTables = DRAW_PLAIN;
  }
  sRoutines()->ppfnDrawLines[eTables][bInside ? DRAW_UNCLIPPED : DRAW_CLIPPED](
      p, pDest, nLinesToDraw, nStep, nX, nClipLeft, nClipRight, pbFirst, pbSecond);
}

namespace {
// Inside the window when every line is: the last one starts furthest left.
inline DRAWCLIP sShadowClip(const CEL *pCel, int nX, int nClipLeft, int nClipRight, int nLinesToDraw) {
  const bool bClipped = (nClipLeft != 0 || nClipRight != 0) &&
                        !((int64_t)nX - (nLinesToDraw - 1) >= nClipLeft &&
                          (int64_t)nX + pCel->dwWidth <= (int64_t)nClipRight);
  return bClipped ? DRAW_CLIPPED : DRAW_UNCLIPPED;
}
}  // namespace

namespace {
inline int sShadowKind(const BYTE *pbBlendTable, bool bMap) {
  return pbBlendTable == nullptr ? SHADOW_SOLID : bMap ? SHADOW_MAP : SHADOW_BLEND;
}
}  // namespace

void CelDrawShadowFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                          int nLinesToSkip, int nLinesToDraw, const BYTE *pbBlendTable, BYTE bShadowColor,
                          bool bMap) {
  KOASSERT(dwStride >= pCel->dwWidth);
  const BYTE *p = SkipControlLines(pCel->bControlData, 2 * nLinesToSkip);
  sRoutines()->ppfnShadowLines[sShadowKind(pbBlendTable, bMap)][sShadowClip(pCel, nX, nClipLeft, nClipRight, nLinesToDraw)](
      p, pDest, nLinesToDraw, dwStride, nX, nClipLeft, nClipRight, pbBlendTable, bShadowColor);
}

DWORD CelShadowIndexCount(const CEL *pCel) { return pCel->dwHeight / 2; }

void CelShadowIndexBuild(const CEL *pCel, DWORD *pdwStarts) {
  const BYTE *p = pCel->bControlData;
  for (DWORD j = 0; j < pCel->dwHeight / 2; ++j) {
    pdwStarts[j] = (DWORD)(p - pCel->bControlData);
    p = SkipControlLines(p, 2);
  }
}

void CelDrawShadowFormat0Indexed(const CEL *pCel, const DWORD *pdwStarts, BYTE *pDest, int nX, int nClipLeft,
                                 int nClipRight, DWORD dwStride, int nLinesToSkip, int nLinesToDraw,
                                 const BYTE *pbBlendTable, BYTE bShadowColor, bool bMap) {
  KOASSERT(dwStride >= pCel->dwWidth);
  KOASSERT(nLinesToSkip >= 0 && (int64_t)nLinesToSkip + nLinesToDraw <= (int64_t)(pCel->dwHeight / 2));
  sRoutines()->ppfnShadowLinesIndexed[sShadowKind(pbBlendTable, bMap)][sShadowClip(pCel, nX, nClipLeft, nClipRight,
                                                                        nLinesToDraw)](
      pCel->bControlData, pdwStarts + nLinesToSkip, pDest, nLinesToDraw, dwStride, nX, nClipLeft, nClipRight,
      pbBlendTable, bShadowColor);
}

DWORD CelDrawVectorWidth(void) { return sRoutines()->dwVectorBytes; }
