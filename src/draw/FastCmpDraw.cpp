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
// The routines exist twice, for 16-byte moves (any x86-64) and for AVX2's
// 32-byte ones; the first draw picks the widest the processor has.
#include "draw/FastCmpDraw.h"

#include <immintrin.h>

#include <algorithm>

#include "frame/Cpu.h"

std::atomic<DWORD> sgdwDrawMode{0};

namespace {

constexpr BYTE CODE_LINEEND = 0x80;

// Table combinations, the index of the routine table.
enum DRAWTABLES {
  DRAW_PLAIN,           // no table
  DRAW_REMAP,           // pbFirst = remap
  DRAW_PREREMAP,        // pbFirst = pre-remap
  DRAW_BLEND,           // pbFirst = blend
  DRAW_PREREMAP_REMAP,  // pbFirst = pre-remap, pbSecond = remap
  DRAW_PREREMAP_BLEND,  // pbFirst = pre-remap, pbSecond = blend
  DRAW_REMAP_BLEND,     // pbFirst = remap, pbSecond = blend
  NUM_DRAWTABLES
};
enum DRAWCLIP {
  DRAW_UNCLIPPED,  // the cel lies inside the window (or there is none)
  DRAW_CLIPPED,    // runs are cut to the window
  NUM_DRAWCLIP
};

typedef void (*DRAWLINESFUNC)(const BYTE *pControl, BYTE *pDest, int nLines, ptrdiff_t nStep, int nX,
                              int nClipLeft, int nClipRight, const BYTE *pbFirst, const BYTE *pbSecond);
// What the runs of a shadow do to the surface.
enum { SHADOW_SOLID, SHADOW_BLEND, SHADOW_MAP, NUM_SHADOW };
typedef void (*SHADOWLINESFUNC)(const BYTE *pControl, BYTE *pDest, int nLines, DWORD dwStride, int nX,
                                int nClipLeft, int nClipRight, const BYTE *pbBlendTable, BYTE bShadowColor);
typedef void (*SHADOWINDEXEDFUNC)(const BYTE *pControl, const DWORD *pdwStarts, BYTE *pDest, int nLines,
                                  DWORD dwStride, int nX, int nClipLeft, int nClipRight, const BYTE *pbBlendTable,
                                  BYTE bShadowColor);

template <int E>
inline BYTE sPixel(BYTE s, BYTE d, const BYTE *pbFirst, const BYTE *pbSecond) {
  if constexpr (E == DRAW_PLAIN) return s;
  if constexpr (E == DRAW_REMAP || E == DRAW_PREREMAP) return pbFirst[s];
  if constexpr (E == DRAW_BLEND) return pbFirst[(d << 8) | s];
  if constexpr (E == DRAW_PREREMAP_REMAP) return pbSecond[pbFirst[s]];
  if constexpr (E == DRAW_PREREMAP_BLEND || E == DRAW_REMAP_BLEND) return pbSecond[(d << 8) | pbFirst[s]];
  (void)d, (void)pbFirst, (void)pbSecond;
  return s;
}

// The part of a literal run of n pixels at column c that lies in the window
// [nClipLeft, nClipRight): its first pixel, and the count (0 or less: none).
inline int sKeptRun(int c, int n, int nClipLeft, int nClipRight, int *pnFirst) {
  *pnFirst = std::max(nClipLeft - c, 0);
  return std::min(std::max(nClipRight - c, 0), n) - *pnFirst;
}

namespace vec16 {
#define KODRAW_AVX2 0
#include "draw/FastCmpDrawLines.inc"
#undef KODRAW_AVX2
}  // namespace vec16

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace vec32 {
#define KODRAW_AVX2 1
#include "draw/FastCmpDrawLines.inc"
#undef KODRAW_AVX2
}  // namespace vec32
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif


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

// The routines of one vector width.
struct DRAWROUTINES {
  DWORD dwVectorBytes;
  const DRAWLINESFUNC (*ppfnDrawLines)[NUM_DRAWCLIP];
  const SHADOWLINESFUNC (*ppfnShadowLines)[NUM_DRAWCLIP];
  const SHADOWINDEXEDFUNC (*ppfnShadowLinesIndexed)[NUM_DRAWCLIP];
};
constexpr DRAWROUTINES sgtRoutines16 = {16, vec16::sgpfnDrawLines, vec16::sgpfnShadowLines,
                                        vec16::sgpfnShadowLinesIndexed};
constexpr DRAWROUTINES sgtRoutines32 = {32, vec32::sgpfnDrawLines, vec32::sgpfnShadowLines,
                                        vec32::sgpfnShadowLinesIndexed};

// Chosen on the first draw, not at load time; CelDrawSetVectorWidth may
// change it.
std::atomic<const DRAWROUTINES *> sgpRoutines{nullptr};

__attribute__((noinline)) const DRAWROUTINES *sChooseRoutines() {
  const DRAWROUTINES *p = KoCpuHasAvx2() ? &sgtRoutines32 : &sgtRoutines16;
  sgpRoutines.store(p, std::memory_order_relaxed);
  return p;
}

// A draw of a small cel is short: once chosen, the routines cost one load.
inline const DRAWROUTINES *sRoutines() {
  const DRAWROUTINES *p = sgpRoutines.load(std::memory_order_relaxed);
  return __builtin_expect(p != nullptr, 1) ? p : sChooseRoutines();
}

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

void CelDrawSetVectorWidth(DWORD dwBytes) {
  KOASSERT(dwBytes == 16 || (dwBytes == 32 && KoCpuHasAvx2()));
  sgpRoutines.store(dwBytes == 32 ? &sgtRoutines32 : &sgtRoutines16, std::memory_order_relaxed);
}
