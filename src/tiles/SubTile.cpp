// Sub-tile coding: 24-bit sub-tiles to their 8-bit forms, and drawing of the
// 8-bit forms.
//
// 24-bit input: a wall block is 32 rows of 32 pixels (3072 bytes), a floor
// square 16 rows of 32 pixels (1536 bytes) whose diamond covers rows 0 to 14,
// row r from column |2r - 14| for 32 - 2|2r - 14| pixels (256 pixels in all).
//
// 8-bit forms (index 0 transparent):
//   run-length (walls, 32 rows, wFlags 0x1001; floors with holes, rows 0-14,
//   wFlags 0x2005): each row is zero or more runs [S][N][N indices], S the
//   transparent pixels before the run, N >= 1 its opaque pixels, then the row
//   end 0, 0. Trailing transparent pixels are not coded.
//   packed diamond (wFlags exactly 0x0001, 256 bytes): the diamond's pixels,
//   row 0 to 14, each row from its start column, no gaps.
#include <emmintrin.h>

#include <algorithm>
#include <utility>

#include "draw/Count.h"
#include "tiles/TileInternal.h"

namespace {

constexpr int SUBTILE_WIDTH = 32;
constexpr int WALL_ROWS = 32;
constexpr int WALL_PIXELS = SUBTILE_WIDTH * WALL_ROWS;            // 1024
constexpr int WALL_WORK_BYTES = 3104;
constexpr int FLOOR_WORK_BYTES = 1455;
constexpr int RUN_MAX = 127;

// Codes nRows rows of 32 indices; returns the coded size.
int sCodeRows(const BYTE *pbPixels, int nRows, BYTE *pbOut) {
  BYTE *pbWrite = pbOut;
  for (int r = 0; r < nRows; ++r) {
    const BYTE *p = pbPixels + r * SUBTILE_WIDTH;
    const BYTE *pEnd = p + SUBTILE_WIDTH;
    for (;;) {
      BOOL bEnd, bRest;
      int nSkip = CountEqual(0, p, pEnd, RUN_MAX, &bEnd, &bRest);
      if (bEnd)
        break;
      p += nSkip;
      int nRun = CountNotEqual(p, pEnd, 0, RUN_MAX, &bEnd, &bRest);
      *pbWrite++ = (BYTE)nSkip;
      *pbWrite++ = (BYTE)nRun;
      std::memcpy(pbWrite, p, nRun);
      pbWrite += nRun;
      p += nRun;
      if (p == pEnd)
        break;
    }
    *pbWrite++ = 0;
    *pbWrite++ = 0;
  }
  return (int)(pbWrite - pbOut);
}

}  // namespace

void SubTileConvert(TILECOMP *ptComp8, BYTE **ppbData8, const TILECOMP *ptComp24, const BYTE *pbData24,
                    DWORD dwTransparentColor, PALETTEQUANTIZEFUNC pfnQuantize) {
  *ptComp8 = *ptComp24;
  ptComp8->wFlags &= ~TILECOMP_DATA;
  ptComp8->wLength = 0;
  ptComp8->ptData = 0;
  *ppbData8 = nullptr;

  int nSize = ptComp24->wLength / 3;
  KOASSERT(nSize);
  KOASSERT(nSize < 0x00010000);
  const BYTE b0 = (BYTE)dwTransparentColor, b1 = (BYTE)(dwTransparentColor >> 8),
             b2 = (BYTE)(dwTransparentColor >> 16);

  // Sized for the whole wall or square even when the source is shorter, so
  // the coders below never read past the quantized bytes.
  int nAlloc = std::max(nSize, WALL_PIXELS);
  BYTE *pbQuant = (BYTE *)KOALLOC(nAlloc);
  std::memset(pbQuant, 0, nAlloc);
  BOOL bAnyOpaque = FALSE;
  for (int i = 0; i < nSize; ++i) {
    const BYTE *pPixel = pbData24 + 3 * i;
    if (pPixel[0] == b0 && pPixel[1] == b1 && pPixel[2] == b2)
      continue;
    BYTE bColor = pfnQuantize(pPixel[0], pPixel[1], pPixel[2]);
    KOASSERT(bColor);
    pbQuant[i] = bColor;
    bAnyOpaque = TRUE;
  }
  ptComp8->wLength = (WORD)nSize;
  ptComp8->wFlags |= TILECOMP_DATA;

  if (!bAnyOpaque) {
    KOFREE(pbQuant);
    ptComp8->wFlags &= ~TILECOMP_DATA;
    ptComp8->wLength = 0;
    return;
  }

  if (ptComp8->wFlags & TILECOMP_WALLBLOCK) {
    BYTE *pbWork = (BYTE *)KOALLOC(WALL_WORK_BYTES);
    nSize = sCodeRows(pbQuant, WALL_ROWS, pbWork);
    KOASSERT(nSize < 0x00010000);
    KOFREE(pbQuant);
    *ppbData8 = pbWork;
    ptComp8->wLength = (WORD)nSize;
    return;
  }

  KOASSERT(ptComp8->wFlags & TILECOMP_GAMESQUARE);
  BOOL bHoles = FALSE;
  for (int r = 0; r < DIAMOND_ROWS && !bHoles; ++r) {
    const BYTE *pRow = pbQuant + r * SUBTILE_WIDTH + DiamondStart(r);
    bHoles = std::find(pRow, pRow + DiamondWidth(r), 0) != pRow + DiamondWidth(r);
  }
  if (bHoles) {
    BYTE *pbWork = (BYTE *)KOALLOC(FLOOR_WORK_BYTES);
    std::memset(pbWork, 0, FLOOR_WORK_BYTES);
    nSize = sCodeRows(pbQuant, DIAMOND_ROWS, pbWork);
    KOASSERT(nSize < 0x00010000);
    BYTE *pbData = (BYTE *)KOALLOC(nSize);
    std::memcpy(pbData, pbWork, nSize);
    KOFREE(pbWork);
    *ppbData8 = pbData;
    ptComp8->wLength = (WORD)nSize;
    ptComp8->wFlags |= TILECOMP_DATA | TILECOMP_RLE;
  } else {
    BYTE *pbData = (BYTE *)KOALLOC(DIAMOND_PIXELS);
    BYTE *pbWrite = pbData;
    for (int r = 0; r < DIAMOND_ROWS; ++r) {
      std::memcpy(pbWrite, pbQuant + r * SUBTILE_WIDTH + DiamondStart(r), DiamondWidth(r));
      pbWrite += DiamondWidth(r);
    }
    *ppbData8 = pbData;
    ptComp8->wLength = DIAMOND_PIXELS;
    ptComp8->wFlags = TILECOMP_DATA;
  }
  KOFREE(pbQuant);
}

// ---- drawing ---------------------------------------------------------------------

namespace {

struct SURFACE {
  BYTE *pbBits;
  int32_t nWidth;
  int32_t nHeight;
  DWORD dwStride;
};

// Index 0 is not drawn, even inside a packed diamond or a run, where the
// checker lets stored files hold it: each byte of the source that is not 0 is
// written, the surface byte under a 0 is kept.
inline __m128i sKeepUnderZero(__m128i vSrc, __m128i vDest) {
  const __m128i vZero = _mm_cmpeq_epi8(vSrc, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(vZero, vDest), _mm_andnot_si128(vZero, vSrc));
}

// Loads and stores of W bytes (16, 8 or 4) through the low part of a vector.
template <int W>
inline __m128i sLoad(const BYTE *pb) {
  if constexpr (W == 16) return _mm_loadu_si128((const __m128i *)pb);
  if constexpr (W == 8) return _mm_loadl_epi64((const __m128i *)pb);
  int32_t n;
  std::memcpy(&n, pb, 4);
  return _mm_cvtsi32_si128(n);
}
template <int W>
inline void sStore(BYTE *pb, __m128i v) {
  if constexpr (W == 16) _mm_storeu_si128((__m128i *)pb, v);
  if constexpr (W == 8) _mm_storel_epi64((__m128i *)pb, v);
  if constexpr (W == 4) {
    const int32_t n = _mm_cvtsi128_si32(v);
    std::memcpy(pb, &n, 4);
  }
}

// W <= n <= 2W bytes as two steps of W, at the start and at the end, which
// may overlap: everything is loaded before anything is stored, so no load
// waits on a store it half overlaps, and an overlapped byte comes out the
// same from either step. Spans without a 0 (all that the coder writes) are
// stored without reading the surface.
template <int W>
inline void sCopyOpaqueTwo(BYTE *pbDest, const BYTE *pbSrc, size_t n) {
  const __m128i vFirstSrc = sLoad<W>(pbSrc), vLastSrc = sLoad<W>(pbSrc + n - W);
  const int nZeros = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(vFirstSrc, vLastSrc), _mm_setzero_si128()));
  if (__builtin_expect((nZeros & ((1 << W) - 1)) == 0, 1)) {
    sStore<W>(pbDest, vFirstSrc);
    sStore<W>(pbDest + n - W, vLastSrc);
    return;
  }
  const __m128i vFirst = sKeepUnderZero(vFirstSrc, sLoad<W>(pbDest));
  const __m128i vLast = sKeepUnderZero(vLastSrc, sLoad<W>(pbDest + n - W));
  sStore<W>(pbDest, vFirst);
  sStore<W>(pbDest + n - W, vLast);
}

// A span of a sub-tile row: at most 32 bytes.
inline void sCopyOpaque(BYTE *pbDest, const BYTE *pbSrc, size_t n) {
  if (n >= 16)
    sCopyOpaqueTwo<16>(pbDest, pbSrc, n);
  else if (n >= 8)
    sCopyOpaqueTwo<8>(pbDest, pbSrc, n);
  else if (n >= 4)
    sCopyOpaqueTwo<4>(pbDest, pbSrc, n);
  else
    for (size_t i = 0; i < n; ++i)
      if (pbSrc[i] != 0)
        pbDest[i] = pbSrc[i];
}

// Copies n indices to box column nCol of surface row nY, clipped to the box
// and the surface.
inline void sPutSpan(const SURFACE &s, int64_t nX, int64_t nY, int nCol, const BYTE *pbSrc, int n) {
  if (nCol >= SUBTILE_WIDTH || nY < 0 || nY >= s.nHeight)
    return;
  n = std::min(n, SUBTILE_WIDTH - nCol);
  int64_t x0 = nX + nCol, x1 = x0 + n;
  if (x0 < 0) {
    pbSrc += -x0;
    x0 = 0;
  }
  if (x1 > s.nWidth)
    x1 = s.nWidth;
  if (x1 > x0)
    sCopyOpaque(s.pbBits + nY * (int64_t)s.dwStride + x0, pbSrc, (size_t)(x1 - x0));
}

void sDrawRuns(const SURFACE &s, const BYTE *pbData, DWORD dwLength, int nRows, int64_t nX, int64_t nY) {
  DWORD i = 0;
  for (int r = 0; r < nRows; ++r) {
    int nCol = 0;
    for (;;) {
      if (i + 2 > dwLength)
        return;
      int nSkip = pbData[i], nRun = pbData[i + 1];
      i += 2;
      if (nSkip == 0 && nRun == 0)
        break;
      nCol += nSkip;
      int nAvail = (int)std::min<DWORD>(nRun, dwLength - i);
      sPutSpan(s, nX, nY + r, nCol, pbData + i, nAvail);
      if (nAvail < nRun)
        return;
      i += nRun;
      nCol += nRun;
    }
  }
}

void sDrawPacked(const SURFACE &s, const BYTE *pbData, DWORD dwLength, int64_t nX, int64_t nY) {
  DWORD i = 0;
  for (int r = 0; r < DIAMOND_ROWS && i < dwLength; ++r) {
    int nWidth = (int)std::min<DWORD>(DiamondWidth(r), dwLength - i);
    sPutSpan(s, nX, nY + r, DiamondStart(r), pbData + i, nWidth);
    i += nWidth;
  }
}

// ---- boxes wholly inside the surface ---------------------------------------------
// The same pixels as above, with no clipping: each span is only cut to the box.

// The runs of nRows rows into the box whose top-left byte is pbBox; COPY
// puts a span of at most 32 bytes.
template <class COPY>
inline void sDrawRunsInside(BYTE *pbBox, size_t dwStride, const BYTE *pbData, DWORD dwLength, int nRows,
                            COPY copy) {
  DWORD i = 0;
  for (int r = 0; r < nRows; ++r, pbBox += dwStride) {
    int nCol = 0;
    for (;;) {
      if (i + 2 > dwLength)
        return;
      const int nSkip = pbData[i], nRun = pbData[i + 1];
      i += 2;
      if ((nSkip | nRun) == 0)
        break;
      nCol += nSkip;
      const int nAvail = (int)std::min<DWORD>(nRun, dwLength - i);
      if (nCol < SUBTILE_WIDTH)
        copy(pbBox + nCol, pbData + i, std::min(nAvail, SUBTILE_WIDTH - nCol));
      if (nAvail < nRun)
        return;
      i += nRun;
      nCol += nRun;
    }
  }
}

void sRunsInside(BYTE *pbBox, size_t dwStride, const BYTE *pbData, DWORD dwLength, int nRows) {
  sDrawRunsInside(pbBox, dwStride, pbData, dwLength, nRows,
                  [](BYTE *d, const BYTE *s, int n) { sCopyOpaque(d, s, (size_t)n); });
}

// Row r of a diamond: its start column, width and place in the packed bytes.
constexpr int sStart(int r) { return r * 2 - 14 < 0 ? 14 - r * 2 : r * 2 - 14; }
constexpr int sWidth(int r) { return SUBTILE_WIDTH - 2 * sStart(r); }
constexpr int sOffset(int r) { return r == 0 ? 0 : sOffset(r - 1) + sWidth(r - 1); }
static_assert(sOffset(DIAMOND_ROWS) == DIAMOND_PIXELS);

// True when one of the 256 packed bytes is 0 (the coder never writes one).
inline bool sHasZero(const BYTE *pb) {
  __m128i vMin = _mm_loadu_si128((const __m128i *)pb);
  for (int i = 16; i < DIAMOND_PIXELS; i += 16) vMin = _mm_min_epu8(vMin, _mm_loadu_si128((const __m128i *)(pb + i)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(vMin, _mm_setzero_si128())) != 0;
}

// Every row at once, each a copy of its known width: a plain one when no
// byte is 0, one that keeps the surface under a 0 otherwise.
template <bool bZeros, int... R>
inline void sPackedRows(BYTE *pbBox, size_t dwStride, const BYTE *pbData, std::integer_sequence<int, R...>) {
  if constexpr (bZeros)
    (sCopyOpaque(pbBox + R * dwStride + sStart(R), pbData + sOffset(R), sWidth(R)), ...);
  else
    (std::memcpy(pbBox + R * dwStride + sStart(R), pbData + sOffset(R), sWidth(R)), ...);
}

void sDrawPackedInside(BYTE *pbBox, size_t dwStride, const BYTE *pbData) {
  if (__builtin_expect(sHasZero(pbData), 0))
    sPackedRows<true>(pbBox, dwStride, pbData, std::make_integer_sequence<int, DIAMOND_ROWS>());
  else
    sPackedRows<false>(pbBox, dwStride, pbData, std::make_integer_sequence<int, DIAMOND_ROWS>());
}

inline bool sBoxInside(const SURFACE &s, int64_t nX, int64_t nY, int nRows) {
  return nX >= 0 && nX + SUBTILE_WIDTH <= s.nWidth && nY >= 0 && nY + nRows <= s.nHeight;
}

}  // namespace

KOCMP_API void TileDrawSubTile(const void *ptSubTile, const BYTE *pbData, BYTE *pbSurface, int32_t nSurfaceWidth,
                               int32_t nSurfaceHeight, DWORD dwStride, int32_t nX, int32_t nY) {
  KOASSERT(ptSubTile);
  KOASSERT(pbSurface);
  TILECOMP tComp;
  std::memcpy(&tComp, ptSubTile, sizeof tComp);
  if (pbData == nullptr || !(tComp.wFlags & TILECOMP_DATA) || tComp.wLength == 0)
    return;
  SURFACE s = {pbSurface, nSurfaceWidth, nSurfaceHeight, dwStride};
  // A box wholly outside the surface (32 wide, at most 32 high) draws nothing.
  if ((int64_t)nX >= nSurfaceWidth || (int64_t)nX + SUBTILE_WIDTH <= 0 || (int64_t)nY >= nSurfaceHeight ||
      (int64_t)nY + WALL_ROWS <= 0)
    return;
  // The box's top-left byte, formed only once the box is known to lie inside.
  auto pbBox = [&] { return pbSurface + (int64_t)nY * dwStride + nX; };
  if (tComp.wFlags == TILECOMP_DATA) {
    if (tComp.wLength >= DIAMOND_PIXELS && sBoxInside(s, nX, nY, DIAMOND_ROWS))
      sDrawPackedInside(pbBox(), dwStride, pbData);
    else
      sDrawPacked(s, pbData, tComp.wLength, nX, nY);
    return;
  }
  int nRows;
  if (tComp.wFlags & TILECOMP_WALLBLOCK)
    nRows = WALL_ROWS;
  else if ((tComp.wFlags & (TILECOMP_GAMESQUARE | TILECOMP_RLE)) == (TILECOMP_GAMESQUARE | TILECOMP_RLE))
    nRows = DIAMOND_ROWS;
  else
    return;
  if (sBoxInside(s, nX, nY, nRows))
    sRunsInside(pbBox(), dwStride, pbData, tComp.wLength, nRows);
  else
    sDrawRuns(s, pbData, tComp.wLength, nRows, nX, nY);
}
