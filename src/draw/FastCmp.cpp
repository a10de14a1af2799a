// Run-length control data of 8-bit cels (byte format in FastCmp.h): the
// encoder, the line skipper and the per-format operations on one cel.
#include "draw/FastCmp.h"

#include <bit>

#include "draw/FastCmpDraw.h"

namespace {

constexpr int RUN_MAX = 127;
constexpr BYTE CODE_LINEEND = 0x80;
constexpr BYTE CODE_SKIP = 0x80;

// Worst case of the rule: every pixel costs at most two bytes, plus a line end
// per row.
inline uint64_t sWorstCaseSize(uint64_t dwWidth, uint64_t dwHeight) { return dwHeight + 2 * dwWidth * dwHeight; }

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// First byte at or after p that is not 0 (bZero false: that is 0), or pEnd;
// 8 bytes at a time. The lowest flagged byte of the zero test is exact: a false
// flag only ever follows a true one.
template <bool bZero>
inline const BYTE *sScan(const BYTE *p, const BYTE *pEnd) {
  for (; pEnd - p >= 8; p += 8) {
    uint64_t qw;
    std::memcpy(&qw, p, 8);
    const uint64_t qwHit = bZero ? qw : (qw - ONES) & ~qw & HIGHS;
    if (qwHit) return p + (std::countr_zero(qwHit) >> 3);
  }
  while (p < pEnd && ((*p == 0) == bZero)) ++p;
  return p;
}

// Encodes one row (possibly 0 pixels wide) into pbOut (at most pbLimit), a run
// at a time: the same bytes as counting runs pixel by pixel (maximal runs cut
// at 127 from the left, trailing transparency as the line end). Returns the new
// output position, or NULL when the row does not fit.
inline BYTE *sEncodeRow(const BYTE *p, const BYTE *pEnd, BYTE *pbOut, const BYTE *pbLimit) {
  for (;;) {
    const BYTE *q = sScan<true>(p, pEnd);
    if (q == pEnd) {
      if (pbOut >= pbLimit) return nullptr;
      *pbOut++ = CODE_LINEEND;
      return pbOut;
    }
    for (ptrdiff_t n = q - p; n > 0; n -= RUN_MAX) {
      if (pbOut >= pbLimit) return nullptr;
      *pbOut++ = (BYTE)(CODE_SKIP | (n > RUN_MAX ? RUN_MAX : n));
    }
    p = q;
    q = sScan<false>(p, pEnd);
    for (ptrdiff_t n = q - p; n > 0;) {
      const ptrdiff_t k = n > RUN_MAX ? RUN_MAX : n;
      if (pbLimit - pbOut < 1 + k) return nullptr;
      *pbOut++ = (BYTE)k;
      std::memcpy(pbOut, p, (size_t)k);
      pbOut += k;
      p += k;
      n -= k;
    }
    if (p == pEnd) {
      if (pbOut >= pbLimit) return nullptr;
      *pbOut++ = CODE_LINEEND;
      return pbOut;
    }
  }
}

// Format 0: colour indices of every literal run through pbTable, in place.
void sTransform(CEL *pCel, const BYTE *pbTable) {
  BYTE *p = pCel->bControlData;
  for (DWORD dwLines = 0; dwLines < pCel->dwHeight;) {
    const BYTE b = *p++;
    if (b < 0x80) {
      for (BYTE *pEnd = p + b; p < pEnd; ++p) *p = pbTable[*p];
    } else if (b == CODE_LINEEND) {
      ++dwLines;
    }
  }
}

}  // namespace

int64_t EncodeImageInto(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, bool bTopDown,
                        BYTE *pbOut, size_t dwCapacity) {
  BYTE *pbWrite = pbOut;
  const BYTE *pbLimit = pbOut + dwCapacity;
  for (DWORD dwRow = 0; dwRow < dwHeight; ++dwRow) {
    const size_t nImageRow = bTopDown ? dwRow : (size_t)dwHeight - 1 - dwRow;
    const BYTE *pRow = pbTopRow + nImageRow * dwStride;
    pbWrite = sEncodeRow(pRow, pRow + dwWidth, pbWrite, pbLimit);
    if (!pbWrite) return -1;
  }
  return pbWrite - pbOut;
}

void EncodeImage(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, DWORD dwFlags,
                 BYTE **ppBuffer, DWORD *pdwSize) {
  const uint64_t qwCapacity = sWorstCaseSize(dwWidth, dwHeight);
  KOASSERTMSG(qwCapacity <= 0xFFFFFFFFu, "dwHeight + 2 * dwWidth * dwHeight <= 0xFFFFFFFF");
  BYTE *pbBuffer = static_cast<BYTE *>(KOALLOC(qwCapacity));
  const int64_t nSize = EncodeImageInto(pbTopRow, dwStride, dwWidth, dwHeight, (dwFlags & 1) != 0, pbBuffer,
                                        (size_t)qwCapacity);
  *ppBuffer = pbBuffer;
  *pdwSize = (DWORD)nSize;
}

void EncodeImage(const BYTE *pbPixels, DWORD dwWidth, DWORD dwHeight, DWORD dwFlags, BYTE **ppBuffer,
                 DWORD *pdwSize) {
  EncodeImage(pbPixels, dwWidth, dwWidth, dwHeight, dwFlags, ppBuffer, pdwSize);
}

const BYTE *SkipControlLines(const BYTE *pbControl, int nLines) {
  const BYTE *p = pbControl;
  for (int nDone = 0; nDone < nLines;) {
    const BYTE b = *p++;
    if (b < 0x80)
      p += b;
    else if (b == CODE_LINEEND)
      ++nDone;
  }
  return p;
}

// Per-format operations on one cel, indexed by CELFILE::format. Format 1 has none.
const CELDECODEFUNC sgpfnDecodeFunc[NUM_CELFORMATS] = {
    CelDecodeFormat0,  // format 0: run-length
    nullptr,           // format 1: no operations
};
const CELTRANSFORMFUNC sgpfnTransformFunc[NUM_CELFORMATS] = {
    sTransform,  // format 0: run-length
    nullptr,     // format 1: no operations
};
