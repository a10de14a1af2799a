// The draw routines' shared parts: what FastCmpDrawLines.inc needs, and the
// routine tables each vector width's source exports. A width's routines are
// built in a source of their own, with that width's compiler flags.
#pragma once

#include <cstddef>

#include "draw/FastCmp.h"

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

// The routines of one vector width.
struct DRAWROUTINES {
  DWORD dwVectorBytes;
  const DRAWLINESFUNC (*ppfnDrawLines)[NUM_DRAWCLIP];
  const SHADOWLINESFUNC (*ppfnShadowLines)[NUM_DRAWCLIP];
  const SHADOWINDEXEDFUNC (*ppfnShadowLinesIndexed)[NUM_DRAWCLIP];
};
extern const DRAWROUTINES gtDrawRoutines16;  // 16-byte moves, any x86-64
extern const DRAWROUTINES gtDrawRoutines32;  // 32-byte moves, AVX2

// Internal to each source that includes this, so that no copy built with one
// width's flags stands in for another's at link time.
namespace {

constexpr BYTE CODE_LINEEND = 0x80;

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
  const int nFirst = nClipLeft - c > 0 ? nClipLeft - c : 0;
  const int nRight = nClipRight - c > 0 ? nClipRight - c : 0;
  *pnFirst = nFirst;
  return (nRight < n ? nRight : n) - nFirst;
}

}  // namespace
