// The decoder's records and the helpers of its passes, shared by the sources
// that build the passes (Codec.cpp the portable ones, CodecPassesFast.cpp those
// for AVX2 and BMI2, each with its own compiler flags). The helpers are internal
// to each source that includes this, so that no copy built with one set of
// flags stands in for another's at link time.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <immintrin.h>

#include "cel/CelFile.h"
#include "codec/BitBuffer.h"
#include "codec/CodecInternal.h"
#include "draw/FastCmp.h"
#include "frame/Check.h"

constexpr DWORD MESSAGE_BUFFER = 2048;

// One cell of a direction, as its head gives it and as it is placed.
struct CODECCELL {
  DWORD dwCellFlags;
  DWORD dwWidth;
  DWORD dwHeight;
  int32_t nOffsetX;
  int32_t nOffsetY;
  DWORD dwExtraBytes;
  DWORD dwCodedBytes;
  int32_t nImageX;    // position inside the direction image (cells with pixels)
  int32_t nImageY;
  int32_t nImagePos;  // the same as an offset in the image
  bool fTopDown;
};

static inline CODECPLACE sPlace(const CODECCELL &c) { return {c.nOffsetX, c.nOffsetY, c.dwWidth, c.dwHeight, c.fTopDown}; }

// Kept small (12 bytes), since every block looks up its grid position. All
// cells of a direction share the image's row length, so the record keeps no
// stride of its own.
struct CODECBLOCK {
  int32_t nEntry;   // colour pass: colour entry + 1; 0 while no block has been here
  int32_t nPixels;  // pixel pass: top-left pixel, as an offset in the image
  int16_t nWidth;   // pixel pass: 0 while no block has been here
  int16_t nHeight;
};

struct CODECDIMS {
  int64_t nLeft, nTop;
  int64_t nWidth, nHeight;
  int nDirection;
  int nCellCount;
  int64_t nBlockCount;
  int64_t nBlocksPerFrame;
  int64_t nBlocksPerRow;
};

// What a direction's head gives the passes: its layout, its stream cursors and
// its colours. Read once a direction, before the output is allocated.
struct CODECHEAD {
  DWORD dwDecodedSize;
  CODECDIMS tDims;
  BITCURSOR tRepeat, tChange, tRawFlags, tRawColors, tSteps;
  bool fRepeat, fRawFlags;
  int nColors;
  BYTE abColorCodes[KCC_COLORS];
};

// Colour steps end where a nibble below 15 is read: the steps stream as the
// running sum (modulo 256) of its nibbles at each such end, so that a block's
// codes are differences of neighbouring sums and its place in the stream one
// count. Sums are made a window of 14 nibbles at a time (what one 8-byte look
// holds), the last few windows noted to find where the steps end.
constexpr int STEP_WINDOW = 14;
constexpr int STEP_RING = 16;
struct STEPWINDOW {
  int64_t nPos;     // its first bit
  int32_t nFirst;   // sums before it
  uint32_t dwEnds;  // bit j: nibble j ends a code
};

// Bytes a run-length line writer may store past the end of a run while it
// copies: the slack of the image and of the output's end.
constexpr int COPY_SLACK = 128;

struct CODECWORK {
  CODECHEAD atHeads[KCC_MAX_DIRECTIONS];
  CODECCELL atCells[KCC_MAX_DIRECTIONS][LOCAL_MAX_CELLS];
  CODECBLOCK atBlocks[LOCAL_BLOCK_CACHE];
  BYTE abEntries[LOCAL_MAX_BLOCKS_TOTAL + 8][4];  // colour codes, then indices; room for a 32-byte look past the last
  BYTE abSums[4 * LOCAL_MAX_BLOCKS_TOTAL + 4 * STEP_WINDOW + 16];  // two windows past the last code read
  uint64_t aqwOpaque[(LOCAL_IMAGE_CACHE + 63) / 64 + 2];  // one line: bit x set for an opaque pixel
  BYTE abImage[LOCAL_IMAGE_CACHE + 2 * COPY_SLACK];
};

// One decode: its record, input, output and the current direction.
struct CODECJOB {
  CODECWORK *w;
  const BYTE *pData;
  DWORD nDataBytes;
  const char *pszFileName;
  BYTE *pbOut;
  BYTE *pbOutEnd;     // end of the whole output
  uint64_t qwOutPos;  // next record
  uint64_t qwDirEnd;  // end of this direction's room
  DWORD dwCellsPerDirection;
  BITBUFFER tMain;
  CODECDIMS tDims;
  char *pszWhy;  // when set, a rejection is described here instead of logged
  size_t nWhy;
};

// Built once, in Codec.cpp, whose name their messages give.
// A rejection: to the log in the decoder's message form, or (for the checker)
// as one line naming the value and the rule it breaks. Returns false.
[[gnu::format(printf, 4, 5)]] bool sReject(CODECJOB *ptJob, const char *pszExp, int nLine, const char *pszValueFmt,
                                           ...);
// The end of a record whose control data took nBytes (-1: more than
// codedBytes): the spare bytes and the next position, or the rejection.
bool sFinishRecord(CODECJOB *ptJob, const CODECCELL &c, int nCell, int64_t nBytes);
// The rejection of a read past the end of the data.
bool sOverrun(CODECJOB *ptJob);

namespace {

// Formats one message into the 2048-byte buffer and writes it to the log.
#define CODEC_LOG(...)                                     \
  do {                                                     \
    char szMessage_[MESSAGE_BUFFER];                       \
    PylonFormat(szMessage_, MESSAGE_BUFFER, __VA_ARGS__);  \
    LogMessage("%s", szMessage_);                          \
  } while (0)

#define CODEC_REJECT(exp, valuefmt, ...) sReject(ptJob, exp, __LINE__, valuefmt, __VA_ARGS__)

inline bool sHasPixels(const CODECCELL &c) { return c.dwWidth != 0 && c.dwHeight != 0; }

// Block pixels (at most 5 x 5, rows nStride apart), with the width known at
// compile time so that each row is one store.
template <int W>
[[gnu::always_inline]] inline void sFillRows(BYTE *pb, int32_t nStride, int nHeight, BYTE bColor) {
  const uint64_t qw = bColor * 0x0101010101010101ull;
  for (int r = 0; r < nHeight; ++r, pb += nStride) std::memcpy(pb, &qw, W);
}

// Every row is loaded before any is stored: the two blocks may overlap.
template <int W>
[[gnu::always_inline]] inline void sCopyRows(BYTE *pbTo, const BYTE *pbFrom, int32_t nStride, int nHeight) {
  uint64_t aqw[5];
  for (int r = 0; r < nHeight; ++r) std::memcpy(&aqw[r], pbFrom + (size_t)r * nStride, W);
  for (int r = 0; r < nHeight; ++r) std::memcpy(pbTo + (size_t)r * nStride, &aqw[r], W);
}

// Byte masks of index bits (and of the slots a change mask names): byte k of
// sgqwSpread1[b] is 0xFF when bit k of b is set; for four 2-bit indices b, the
// low half of sgqwSpread2[b] spreads their low bits the same way and the high
// half their high bits.
constexpr auto sgqwSpread1 = [] {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if (b & (1 << k)) t[b] |= 0xFFull << (8 * k);
  return t;
}();
constexpr auto sgqwSpread2 = [] {
  std::array<uint64_t, 256> t{};
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 4; ++k) {
      if (b & (1 << (2 * k))) t[b] |= 0xFFull << (8 * k);
      if (b & (2 << (2 * k))) t[b] |= 0xFFull << (32 + 8 * k);
    }
  return t;
}();

// N index bits a pixel, rows top first, each pixel's lowest first. A row is
// made whole from byte masks: with index bits b1 b0, slot 0 ^ b0 (0 ^ 1)
// ^ b1 (0 ^ 2) ^ b0 b1 (0 ^ 1 ^ 2 ^ 3) is the slot they name.
template <int W, int N>
[[gnu::always_inline]] inline void sIndexRows(BYTE *pb, int32_t nStride, int nHeight, uint64_t qwBits, const BYTE *C) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  const uint64_t qw0 = C[0] * ONES, qw1 = (BYTE)(C[0] ^ C[1]) * ONES;
  if constexpr (N == 1) {
    for (int r = 0; r < nHeight; ++r, pb += nStride, qwBits >>= W) {
      const uint64_t qwRow = qw0 ^ (sgqwSpread1[qwBits & ((1u << W) - 1)] & qw1);
      std::memcpy(pb, &qwRow, W);
    }
  } else {
    const uint64_t qw2 = (BYTE)(C[0] ^ C[2]) * ONES, qw3 = (BYTE)(C[0] ^ C[1] ^ C[2] ^ C[3]) * ONES;
    for (int r = 0; r < nHeight; ++r, pb += nStride, qwBits >>= 2 * W) {
      uint64_t qwLow, qwHigh;
      const uint64_t t = sgqwSpread2[qwBits & (W >= 4 ? 0xFF : (1u << (2 * W)) - 1)];
      if constexpr (W == 5) {
        const uint64_t u = sgqwSpread2[(qwBits >> 8) & 3];
        qwLow = (t & 0xFFFFFFFFull) | (u << 32);
        qwHigh = (t >> 32) | (u & ~0xFFFFFFFFull);
      } else {
        qwLow = t & 0xFFFFFFFFull;
        qwHigh = t >> 32;
      }
      const uint64_t qwRow = qw0 ^ (qwLow & qw1) ^ (qwHigh & qw2) ^ (qwLow & qwHigh & qw3);
      std::memcpy(pb, &qwRow, W);
    }
  }
}

// Four bytes at once, each modulo 256.
inline uint32_t sSubBytes(uint32_t a, uint32_t b) {
  return ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u);
}
inline uint64_t sAddBytes(uint64_t a, uint64_t b) {
  return ((a & 0x7F7F7F7F7F7F7F7Full) + (b & 0x7F7F7F7F7F7F7F7Full)) ^ ((a ^ b) & 0x8080808080808080ull);
}

// A colour list cut short by a repeated code. dwCodes: the codes read for the
// changing slots of dwMask, from the highest slot down, the first in the
// lowest byte; one of them equals the one before it (the first: 0). The codes
// before it go, in increasing slot order, to the lowest changing slots; the
// other changing slots get code 0. Returns the entry's codes in the changing
// slots (0 elsewhere), and above them the codes read, the repeat included.
[[gnu::noinline, maybe_unused]] uint64_t sCutList(DWORD dwMask, uint32_t dwCodes) {
  BYTE abCodes[4];
  std::memcpy(abCodes, &dwCodes, 4);
  int nRead = 1;
  while (abCodes[nRead - 1] != (nRead == 1 ? 0 : abCodes[nRead - 2])) ++nRead;
  BYTE abE[4] = {0, 0, 0, 0};
  int k = nRead - 2;  // the codes before the repeat, from the lowest slot up
  for (int s = 0; s < 4; ++s)
    if (dwMask & (1u << s)) abE[s] = k >= 0 ? abCodes[k--] : 0;
  uint32_t dwNew;
  std::memcpy(&dwNew, abE, 4);
  return (uint64_t)nRead << 32 | dwNew;
}

// The run-length records of one cell's pixels: shared by both kernels' record
// writers, which find a line's runs differently.
inline BYTE *sPutSkip(BYTE *pbOut, int64_t n) {
  for (; n > 127; n -= 127) *pbOut++ = 0xFF;
  *pbOut++ = (BYTE)(0x80 | n);
  return pbOut;
}

// Writes the cel record's head at the output position; false (rejected) when
// the record passes the direction's room.
bool sPutRecordHead(CODECJOB *ptJob, const CODECCELL &c, int nCell) {
  const uint64_t qwRecord = CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
  if (ptJob->qwOutPos + qwRecord > ptJob->qwDirEnd) {
    CODEC_REJECT("record end > direction end", "dir == %d   cell == %d   codedBytes == %u", ptJob->tDims.nDirection,
                 nCell, c.dwCodedBytes);
    return false;
  }
  CEL tHead{};
  tHead.dwFlags = c.dwCellFlags;
  tHead.dwWidth = c.dwWidth;
  tHead.dwHeight = c.dwHeight;
  tHead.nOffsetX = c.nOffsetX;
  tHead.nOffsetY = c.nOffsetY;
  tHead.dwDataSize = 0;
  tHead.ptHardwareCelData = 0;
  tHead.dwControlSize = c.dwCodedBytes;
  std::memcpy(ptJob->pbOut + ptJob->qwOutPos, &tHead, CEL_HEADSIZE);
  return true;
}

// A cell without pixels: a line end a row when it has rows, nothing when not.
bool sWriteEmptyRecord(CODECJOB *ptJob, const CODECCELL &c, int nCell) {
  if (!sPutRecordHead(ptJob, c, nCell)) return false;
  const int64_t nLines = c.dwWidth == 0 ? (int64_t)c.dwHeight : 0;
  if (nLines > (int64_t)c.dwCodedBytes) return sFinishRecord(ptJob, c, nCell, -1);
  std::memset(ptJob->pbOut + ptJob->qwOutPos + CEL_HEADSIZE, 0x80, (size_t)nLines);
  return sFinishRecord(ptJob, c, nCell, nLines);
}

// The low k bytes of a word, k = 0 to 4.
constexpr uint32_t sgdwLowBytes[5] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

// For n index bits a pixel, the pdep mask that spreads 8 indices to bytes.
constexpr uint64_t sgqwIndexSpread[3] = {0, 0x0101010101010101ull, 0x0303030303030303ull};

inline void sStoreRow(BYTE *pb, int nRow) { std::memcpy(pb, &nRow, 4); }

}  // namespace

// The kernel of each pass, one row a processor level (frame/Cpu.h).
struct CODECPASSES {
  bool (*pfnColorPass)(CODECJOB *ptJob, const CODECHEAD &tHead, const CODECCELL *ptCells, BITCURSOR *ptPixels,
                       int *pnEntries);
  bool (*pfnPixelPass)(CODECJOB *ptJob, const CODECHEAD &tHead, const CODECCELL *ptCells, BITCURSOR tPixelStart,
                       int nEntries);
};
extern const CODECPASSES gtCodecPassesPortable;
extern const CODECPASSES gtCodecPassesFast;  // AVX2 and BMI2
