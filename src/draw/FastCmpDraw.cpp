// Drawing run-length cels (format 0) into 8-bit surfaces.
//
// Control data, line by line (see FastCmp.cpp): 0x01..0x7F literal run of that
// many colour bytes, 0x81..0xFF skip run of (b & 0x7F) pixels, 0x80 line end.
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
#include "draw/FastCmpDraw.h"

#include <emmintrin.h>

#include <algorithm>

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

// Block copy of a literal run; short runs as two overlapping fixed-size moves.
inline void sCopyRun(BYTE *d, const BYTE *s, int n) {
  if (n <= 16) {
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n >> 1] = s[n >> 1];
      d[n - 1] = s[n - 1];
    }
  } else {
    // 16-byte moves and an overlapping last one: runs are at most 127 bytes,
    // too short for the start-up cost of a string move.
    const __m128i vLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16));
    for (int i = 0; i < n - 16; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + n - 16), vLast);
  }
}

// One run of n pixels through the tables: n mod 8 first, then groups of 8.
template <int E>
inline void sPutRun(BYTE *d, const BYTE *s, int n, const BYTE *pbFirst, const BYTE *pbSecond) {
  if constexpr (E == DRAW_PLAIN) {
    (void)pbFirst, (void)pbSecond;
    sCopyRun(d, s, n);
  } else {
#define KOPIX(i) d[i] = sPixel<E>(s[i], d[i], pbFirst, pbSecond)
    const int nHead = n & 7;
    switch (nHead) {
      case 7: KOPIX(6); [[fallthrough]];
      case 6: KOPIX(5); [[fallthrough]];
      case 5: KOPIX(4); [[fallthrough]];
      case 4: KOPIX(3); [[fallthrough]];
      case 3: KOPIX(2); [[fallthrough]];
      case 2: KOPIX(1); [[fallthrough]];
      case 1: KOPIX(0); [[fallthrough]];
      default: break;
    }
    d += nHead;
    s += nHead;
    for (int nGroups = n >> 3; nGroups > 0; --nGroups, d += 8, s += 8) {
      KOPIX(0); KOPIX(1); KOPIX(2); KOPIX(3); KOPIX(4); KOPIX(5); KOPIX(6); KOPIX(7);
    }
#undef KOPIX
  }
}

// The part of a literal run of n pixels at column c that lies in the window
// [nClipLeft, nClipRight): its first pixel, and the count (0 or less: none).
inline int sKeptRun(int c, int n, int nClipLeft, int nClipRight, int *pnFirst) {
  *pnFirst = std::max(nClipLeft - c, 0);
  return std::min(std::max(nClipRight - c, 0), n) - *pnFirst;
}

// The template of all fourteen routines.
template <int E, bool bClipped>
void sDrawLines(const BYTE *p, BYTE *pDest, int nLines, ptrdiff_t nStep, int nX, int nClipLeft, int nClipRight,
                const BYTE *pbFirst, const BYTE *pbSecond) {
  BYTE *pLine = pDest;
  for (int nLine = 0; nLine < nLines; ++nLine) {
    if (nLine) pLine += nStep;
    BYTE *d = pLine;
    for (;;) {
      const int b = *p++;
      if (b < 0x80) {
        if constexpr (bClipped) {
          const int c = nX + (int)(d - pLine);
          int nCutLeft;
          const int nCount = sKeptRun(c, b, nClipLeft, nClipRight, &nCutLeft);
          if (nCount > 0) sPutRun<E>(d + nCutLeft, p + nCutLeft, nCount, pbFirst, pbSecond);
        } else {
          sPutRun<E>(d, p, b, pbFirst, pbSecond);
        }
        p += b;
        d += b;
      } else if (b == CODE_LINEEND) {
        break;
      } else {
        d += b & 0x7F;
      }
    }
  }
}

// [table combination][clip form]
constexpr DRAWLINESFUNC sgpfnDrawLines[NUM_DRAWTABLES][NUM_DRAWCLIP] = {
    {sDrawLines<DRAW_PLAIN, false>, sDrawLines<DRAW_PLAIN, true>},                    // DRAW_PLAIN
    {sDrawLines<DRAW_REMAP, false>, sDrawLines<DRAW_REMAP, true>},                    // DRAW_REMAP
    {sDrawLines<DRAW_PREREMAP, false>, sDrawLines<DRAW_PREREMAP, true>},              // DRAW_PREREMAP
    {sDrawLines<DRAW_BLEND, false>, sDrawLines<DRAW_BLEND, true>},                    // DRAW_BLEND
    {sDrawLines<DRAW_PREREMAP_REMAP, false>, sDrawLines<DRAW_PREREMAP_REMAP, true>},  // DRAW_PREREMAP_REMAP
    {sDrawLines<DRAW_PREREMAP_BLEND, false>, sDrawLines<DRAW_PREREMAP_BLEND, true>},  // DRAW_PREREMAP_BLEND
    {sDrawLines<DRAW_REMAP_BLEND, false>, sDrawLines<DRAW_REMAP_BLEND, true>},        // DRAW_REMAP_BLEND
};

// Draw mode 1: one loop for everything, the tables tested on every run.
void sDrawLinesGeneral(const BYTE *p, BYTE *pDest, int nLines, ptrdiff_t nStep, int nX, int nClipLeft,
                       int nClipRight, const BYTE *pbRemap, const BYTE *pbBlend, const BYTE *pbPreRemap) {
  const bool bWindow = nClipLeft != 0 || nClipRight != 0;
  BYTE *pLine = pDest;
  for (int nLine = 0; nLine < nLines; ++nLine) {
    if (nLine) pLine += nStep;
    BYTE *d = pLine;
    for (;;) {
      const int b = *p++;
      if (b == CODE_LINEEND) break;
      if (b > 0x80) {
        d += b & 0x7F;
        continue;
      }
      int nFirst = 0, nCount = b;
      if (bWindow) {
        const int c = nX + (int)(d - pLine);
        nCount = sKeptRun(c, b, nClipLeft, nClipRight, &nFirst);
      }
      BYTE *pd = d + nFirst;
      const BYTE *ps = p + nFirst;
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
      p += b;
      d += b;
    }
  }
}

// The kept part of a shadow run: the shadow colour, or the surface blended with it.
template <bool bBlend>
inline void sShadowRun(BYTE *d, int n, const BYTE *pbBlendRow, BYTE bShadowColor) {
  if constexpr (bBlend) {
    for (int i = 0; i < n; ++i) d[i] = pbBlendRow[d[i] << 8];
  } else {
    (void)pbBlendRow;
    std::memset(d, bShadowColor, (size_t)n);
  }
}

template <bool bBlend, bool bClipped>
void sShadowLines(const BYTE *p, BYTE *pDest, int nLines, DWORD dwStride, int nX, int nClipLeft, int nClipRight,
                  const BYTE *pbBlendTable, BYTE bShadowColor) {
  const BYTE *pbBlendRow = bBlend ? pbBlendTable + bShadowColor : nullptr;
  BYTE *pLine = pDest;
  for (int nLine = 0; nLine < nLines; ++nLine) {
    if (nLine) {
      p = SkipControlLines(p, 1);  // every other line of the cel
      pLine -= (ptrdiff_t)dwStride + 1;
      --nX;
    }
    BYTE *d = pLine;
    for (;;) {
      const int b = *p++;
      if (b < 0x80) {
        if constexpr (bClipped) {
          const int c = nX + (int)(d - pLine);
          int nCutLeft;
          const int nCount = sKeptRun(c, b, nClipLeft, nClipRight, &nCutLeft);
          if (nCount > 0) sShadowRun<bBlend>(d + nCutLeft, nCount, pbBlendRow, bShadowColor);
        } else {
          sShadowRun<bBlend>(d, b, pbBlendRow, bShadowColor);
        }
        p += b;
        d += b;
      } else if (b == CODE_LINEEND) {
        break;
      } else {
        d += b & 0x7F;
      }
    }
  }
}

}  // namespace

void CelDecodeFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                      int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable, const BYTE *pbBlendTable,
                      const BYTE *pbPreRemapTable) {
  KOASSERT(dwStride >= pCel->dwWidth);
  KOASSERT(nLinesToSkip + nLinesToDraw <= (int)pCel->dwHeight);
  const BYTE *p = SkipControlLines(pCel->bControlData, nLinesToSkip);
  const ptrdiff_t nStep = (pCel->dwFlags & 1) ? (ptrdiff_t)dwStride : -(ptrdiff_t)dwStride;

  if (sgdwDrawMode.load(std::memory_order_relaxed) != 0) {
    sDrawLinesGeneral(p, pDest, nLinesToDraw, nStep, nX, nClipLeft, nClipRight, pbRemapTable, pbBlendTable,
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
  sgpfnDrawLines[eTables][bInside ? DRAW_UNCLIPPED : DRAW_CLIPPED](p, pDest, nLinesToDraw, nStep, nX, nClipLeft,
                                                                    nClipRight, pbFirst, pbSecond);
}

void CelDrawShadowFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                          int nLinesToSkip, int nLinesToDraw, const BYTE *pbBlendTable, BYTE bShadowColor) {
  KOASSERT(dwStride >= pCel->dwWidth);
  const BYTE *p = SkipControlLines(pCel->bControlData, 2 * nLinesToSkip);
  const bool bClipped = nClipLeft != 0 || nClipRight != 0;
  if (pbBlendTable) {
    (bClipped ? sShadowLines<true, true> : sShadowLines<true, false>)(p, pDest, nLinesToDraw, dwStride, nX,
                                                                      nClipLeft, nClipRight, pbBlendTable,
                                                                      bShadowColor);
  } else {
    (bClipped ? sShadowLines<false, true> : sShadowLines<false, false>)(p, pDest, nLinesToDraw, dwStride, nX,
                                                                        nClipLeft, nClipRight, nullptr,
                                                                        bShadowColor);
  }
}
