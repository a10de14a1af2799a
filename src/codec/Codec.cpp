// Compressed sprite (.kcc) block decoder.
//
// A direction's bit stream (read with BitBuffer, least significant bit first),
// padded to a byte:
//   decodedSize:32  compressionFlags:2  width codes 7 x 4 (cellFlags, width,
//   height, xOffset, yOffset, extraBytes, codedBytes)
//   per cell: those seven fields at their widths (offsets signed), topDown:1
//   [byte align, extra bytes of every cell]     when some extraBytes != 0
//   [repeatBits size:20]                        when compressionFlags & 2
//   changeMask size:20
//   [rawFlags size:20, rawColors size:20]       when compressionFlags & 1
//   colour presence: 256 bits, bit v set when colour v occurs
//   repeatBits, changeMask, rawFlags, rawColors streams, then colour steps
//   directly followed by the pixel indices.
// All cells of a direction share one image, cut along a 4-pixel grid into
// blocks of at most 5 x 5 pixels and 4 colours. The colour pass decodes every
// block's colour list (a block may repeat the block last at its grid position,
// or keep some of its colours); the pixel pass the pixels, each cell becoming
// a run-length cel record as soon as its blocks are done.
//
// Every decode runs on a work record of its caller's, so decodes on two
// records never meet. Rejections never stop the process: the message goes to
// the log, the output goes back to the pool and the decoder returns NULL.
#include "codec/Codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

#include <immintrin.h>

#include "cel/CelFile.h"
#include "codec/BitBuffer.h"
#include "codec/CodecInternal.h"
#include "draw/FastCmp.h"
#include "frame/Check.h"
#include "frame/Cpu.h"

namespace {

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

inline CODECPLACE sPlace(const CODECCELL &c) { return {c.nOffsetX, c.nOffsetY, c.dwWidth, c.dwHeight, c.fTopDown}; }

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

}  // namespace

struct CODECWORK {
  const struct CODECPASSES *ptPasses;  // null: the automatic choice
  CODECHEAD atHeads[KCC_MAX_DIRECTIONS];
  CODECCELL atCells[KCC_MAX_DIRECTIONS][LOCAL_MAX_CELLS];
  CODECBLOCK atBlocks[LOCAL_BLOCK_CACHE];
  BYTE abEntries[LOCAL_MAX_BLOCKS_TOTAL + 8][4];  // colour codes, then indices; room for a 32-byte look past the last
  BYTE abSums[4 * LOCAL_MAX_BLOCKS_TOTAL + 4 * STEP_WINDOW + 16];  // two windows past the last code read
  uint64_t aqwOpaque[(LOCAL_IMAGE_CACHE + 63) / 64 + 2];  // one line: bit x set for an opaque pixel
  BYTE abImage[LOCAL_IMAGE_CACHE + 2 * COPY_SLACK];
};

namespace {

// Formats one message into the 2048-byte buffer and writes it to the log.
#define CODEC_LOG(...)                                     \
  do {                                                     \
    char szMessage_[MESSAGE_BUFFER];                       \
    PylonFormat(szMessage_, MESSAGE_BUFFER, __VA_ARGS__);  \
    LogMessage("%s", szMessage_);                          \
  } while (0)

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

// A rejection: to the log in the decoder's message form, or (for the checker)
// as one line naming the value and the rule it breaks.
[[gnu::format(printf, 4, 5)]] bool sReject(CODECJOB *ptJob, const char *pszExp, int nLine, const char *pszValueFmt,
                                           ...) {
  char szValue[512];
  va_list args;
  va_start(args, pszValueFmt);
  std::vsnprintf(szValue, sizeof szValue, pszValueFmt, args);
  va_end(args);
  if (ptJob->pszWhy) {
    std::snprintf(ptJob->pszWhy, ptJob->nWhy, "%s (rejected as %s)", szValue, pszExp);
  } else {
    CODEC_LOG("Sprite Decompression Error -- FILENAME:%s   EXP: (%s)   VALUE: %s   FILE: %s   LINE: %d",
              ptJob->pszFileName, pszExp, szValue, __FILE_NAME__, nLine);
  }
  return false;
}

#define CODEC_REJECT(exp, valuefmt, ...) sReject(ptJob, exp, __LINE__, valuefmt, __VA_ARGS__)

bool sOverrun(CODECJOB *ptJob) {
  CODEC_REJECT("bit cursor past the end of the data", "dir == %d   nDataBytes == %u", ptJob->tDims.nDirection,
               ptJob->nDataBytes);
  return false;
}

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
[[gnu::noinline]] uint64_t sCutList(DWORD dwMask, uint32_t dwCodes) {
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

// The end of a record whose control data took nBytes (-1: more than
// codedBytes): the spare bytes and the next position, or the rejection.
[[gnu::noinline]] bool sFinishRecord(CODECJOB *ptJob, const CODECCELL &c, int nCell, int64_t nBytes) {
  BYTE *pbControl = ptJob->pbOut + ptJob->qwOutPos + CEL_HEADSIZE;
  const BYTE *pbImage = ptJob->w->abImage + c.nImagePos;
  const size_t nRow = (size_t)ptJob->tDims.nWidth;
  if (nBytes == (int64_t)c.dwCodedBytes) {
    std::memset(pbControl + c.dwCodedBytes, 0, CEL_SPARE);
    ptJob->qwOutPos += CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
    return true;
  }
  if (nBytes < 0 && !sHasPixels(c)) {
    // Longer than codedBytes: a cell without pixels is a line end a row (no
    // scratch buffer: its height may be anything a file says).
    nBytes = c.dwWidth == 0 ? (int64_t)c.dwHeight : 0;
  } else if (nBytes < 0) {
    // Longer than codedBytes: measure it in a scratch buffer for the report.
    const uint64_t qwWorst = (uint64_t)c.dwHeight + 2ull * c.dwWidth * c.dwHeight;
    BYTE *pbScratch = static_cast<BYTE *>(KOALLOC(qwWorst));
    nBytes = EncodeImageInto(pbImage, nRow, c.dwWidth, c.dwHeight, c.fTopDown, pbScratch, (size_t)qwWorst);
    KOFREE(pbScratch);
  }
  if (ptJob->pszWhy) {
    std::snprintf(ptJob->pszWhy, ptJob->nWhy,
                  "dir == %d   cell == %d   codedBytes == %u, but its control data takes %lld bytes",
                  ptJob->tDims.nDirection, nCell, c.dwCodedBytes, (long long)nBytes);
    return false;
  }
  const BYTE *pbDest = pbControl + nBytes;
  const BYTE *pbEnd = pbControl + c.dwCodedBytes;
  CODEC_LOG("Sprite Decompression Error -- EXP: (dest != &pCel->bControlData[pCel->dwControlSize])   VALUE: dest == "
            "%x   &pCel->bControlData[pCel->dwControlSize] == %x   FILE: %s   LINE: %d",
            (unsigned)(uintptr_t)pbDest, (unsigned)(uintptr_t)pbEnd, __FILE_NAME__, __LINE__);
  CODEC_LOG("Sprite Decompression Error -- File:%s", ptJob->pszFileName);
  CODEC_LOG("Dir:%d  Cell#:%d  Wid:%d  Ht:%d  OffX:%d  OffY:%d", ptJob->tDims.nDirection, nCell, (int)c.dwWidth,
            (int)c.dwHeight, c.nOffsetX, c.nOffsetY);
  CODEC_LOG("ControlSize:%d", (int)c.dwCodedBytes);
  DWORD dwChecksum = 0;
  for (DWORD i = 0; i < ptJob->nDataBytes; ++i) dwChecksum += ptJob->pData[i];
  CODEC_LOG("Buffer -- Len:%d  Checksum:%d", (int)ptJob->nDataBytes, (int)dwChecksum);
  CODEC_LOG("Error decompressing sprite");
  return false;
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

// The two passes, once as portable code and once for processors with AVX2 and
// BMI2 (chosen per record).
namespace {
namespace scalar {
#define KCC_FAST 0
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace scalar
}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif
namespace {
namespace fast {
#define KCC_FAST 1
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace fast
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The kernel of each pass.
struct CODECPASSES {
  decltype(&scalar::sColorPass) pfnColorPass;
  decltype(&scalar::sPixelPass) pfnPixelPass;
};

namespace {

constexpr CODECPASSES sgtScalarPasses = {scalar::sColorPass, scalar::sPixelPass};
constexpr CODECPASSES sgtFastPasses = {fast::sColorPass, fast::sPixelPass};
// What a record gets unless told otherwise: null is the automatic choice.
std::atomic<const CODECPASSES *> sgpDefaultPasses{nullptr};

// Where pdep and pext are slow the portable kernel is faster.
bool sHasFastKernel() { return KoCpuHasAvx2FastBmi2(); }

const CODECPASSES *sAutoPasses() {
  static const CODECPASSES *const p = sHasFastKernel() ? &sgtFastPasses : &sgtScalarPasses;
  return p;
}

const CODECPASSES *sPassesOf(int nKernel) {
  return nKernel == CODEC_KERNEL_SCALAR                    ? &sgtScalarPasses
         : nKernel == CODEC_KERNEL_FAST && sHasFastKernel() ? &sgtFastPasses
                                                            : nullptr;
}

const CODECPASSES *sDefaultPasses() {
  const CODECPASSES *p = sgpDefaultPasses.load(std::memory_order_relaxed);
  return p ? p : sAutoPasses();
}

// The head of a direction from the main cursor: the cell table, the direction
// image and its grid, the stream cursors and the colour list; every limit of
// the work areas, and the bounds of the output, are checked here before any
// block is read. A direction's records take exactly 35 bytes plus codedBytes a
// cell, and a cell of w x h pixels encodes to at most h + 2 * w * h bytes: a
// decodedSize other than that sum is a damaged file.
bool sReadHead(CODECJOB *ptJob, int nDirection, CODECHEAD *ptHead, CODECCELL *ptCells) {
  BITBUFFER *m = &ptJob->tMain;
  CODECDIMS &tDims = ptHead->tDims;
  tDims = CODECDIMS{};
  tDims.nDirection = nDirection;
  tDims.nCellCount = (int)ptJob->dwCellsPerDirection;
  bool fOverrun = false;

  // Sizes, flags, width codes and the cell headers.
  ptHead->dwDecodedSize = BitBufferReadChecked(m, 32, &fOverrun);
  const DWORD dwCompression = BitBufferReadChecked(m, 2, &fOverrun);
  int anCode[7];
  for (int &n : anCode) n = (int)BitBufferReadChecked(m, 4, &fOverrun);
  int64_t nExtraTotal = 0;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = ptCells[i];
    c = CODECCELL{};
    c.dwCellFlags = BitBufferReadFieldChecked(m, anCode[0], FALSE, &fOverrun);
    c.dwWidth = BitBufferReadFieldChecked(m, anCode[1], FALSE, &fOverrun);
    c.dwHeight = BitBufferReadFieldChecked(m, anCode[2], FALSE, &fOverrun);
    c.nOffsetX = (int32_t)BitBufferReadFieldChecked(m, anCode[3], TRUE, &fOverrun);
    c.nOffsetY = (int32_t)BitBufferReadFieldChecked(m, anCode[4], TRUE, &fOverrun);
    c.dwExtraBytes = BitBufferReadFieldChecked(m, anCode[5], FALSE, &fOverrun);
    c.dwCodedBytes = BitBufferReadFieldChecked(m, anCode[6], FALSE, &fOverrun);
    c.fTopDown = BitBufferReadChecked(m, 1, &fOverrun) != 0;
    nExtraTotal += c.dwExtraBytes;
  }
  if (fOverrun) return sOverrun(ptJob);

  // Extra data: skipped, never read.
  if (nExtraTotal != 0) {
    BitBufferAlign(m);
    if (!BitBufferSkipChecked(m, nExtraTotal * 8, &fOverrun)) return sOverrun(ptJob);
  }

  // The direction image and its grid, computed wide.
  const CODECIMAGE tImage = CodecImageOf(tDims.nCellCount, [&](int64_t i) { return sPlace(ptCells[i]); });
  tDims.nLeft = tImage.nLeft;
  tDims.nTop = tImage.nTop;
  tDims.nWidth = tImage.nWidth;
  tDims.nHeight = tImage.nHeight;
  tDims.nBlocksPerRow = tImage.nBlocksPerRow;
  tDims.nBlocksPerFrame = tImage.nBlocksPerFrame;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = ptCells[i];
    const int64_t nX = c.nOffsetX - tDims.nLeft, nY = CodecCellTop(c.nOffsetY, c.dwHeight, c.fTopDown) - tDims.nTop;
    // Each product fits 64 bits, their sum need not: counting stops past the limit.
    if (sHasPixels(c) && tDims.nBlockCount <= LOCAL_MAX_BLOCKS_TOTAL)
      tDims.nBlockCount += CodecBlockPieces((int)(nX & 3), c.dwWidth) * CodecBlockPieces((int)(nY & 3), c.dwHeight);
    // Small once the grid has passed its limits (only cells with pixels use them).
    c.nImageX = (int32_t)nX;
    c.nImageY = (int32_t)nY;
  }

  // Limits of the work areas.
  switch (CodecDirectionLimit(tDims.nCellCount, tImage, tDims.nBlockCount)) {
    case CODEC_TOO_MANY_CELLS:
      return CODEC_REJECT("dims.cellCount > LOCAL_MAX_CELLS", "dims.cellCount == %d", tDims.nCellCount);
    case CODEC_GRID_TOO_LARGE:
      return CODEC_REJECT("dims.blocksPerFrame > LOCAL_BLOCK_CACHE", "dims.blocksPerFrame == %lld",
                          (long long)tDims.nBlocksPerFrame);
    case CODEC_TOO_MANY_BLOCKS:
      return CODEC_REJECT("dims.blockCount > LOCAL_MAX_BLOCKS_TOTAL", "dims.blockCount == %lld",
                          (long long)tDims.nBlockCount);
    case CODEC_TOO_MANY_ROWS:
      return CODEC_REJECT("dims.height > LOCAL_MAX_ROWS", "dims.height == %lld", (long long)tDims.nHeight);
    case CODEC_IMAGE_TOO_LARGE:
      return CODEC_REJECT("dims.width * dims.height > LOCAL_IMAGE_CACHE",
                          "dims.width == %lld   dims.height == %lld", (long long)tDims.nWidth,
                          (long long)tDims.nHeight);
    default:
      break;
  }
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = ptCells[i];
    c.nImagePos = sHasPixels(c) ? (int32_t)((int64_t)c.nImageY * tDims.nWidth + c.nImageX) : 0;
  }

  // The records' size, bounded by what the cells can encode to.
  uint64_t qwRecords = 0;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    const CODECCELL &c = ptCells[i];
    const uint64_t qwMost = (uint64_t)c.dwHeight + 2ull * c.dwWidth * c.dwHeight;
    if (c.dwCodedBytes > qwMost)
      return CODEC_REJECT("codedBytes > height + 2 * width * height",
                          "dir == %d   cell == %d   codedBytes == %u   width == %u   height == %u", nDirection, i,
                          c.dwCodedBytes, c.dwWidth, c.dwHeight);
    qwRecords += CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
  }
  if (ptHead->dwDecodedSize != qwRecords)
    return CODEC_REJECT("decodedSize != records of the cells", "dir == %d   decodedSize == %u   records == %llu",
                        nDirection, ptHead->dwDecodedSize, (unsigned long long)qwRecords);

  // Stream sizes and the colour list.
  const DWORD dwRepeatSize = (dwCompression & 2) ? BitBufferReadChecked(m, KCC_STREAMSIZE_BITS, &fOverrun) : 0;
  const DWORD dwChangeSize = BitBufferReadChecked(m, KCC_STREAMSIZE_BITS, &fOverrun);
  const DWORD dwRawFlagsSize = (dwCompression & 1) ? BitBufferReadChecked(m, KCC_STREAMSIZE_BITS, &fOverrun) : 0;
  const DWORD dwRawColorsSize = (dwCompression & 1) ? BitBufferReadChecked(m, KCC_STREAMSIZE_BITS, &fOverrun) : 0;
  ptHead->nColors = 0;
  for (int w = 0; w < KCC_COLORS / 32; ++w) {
    const DWORD dwPresence = BitBufferReadChecked(m, 32, &fOverrun);
    for (int b = 0; b < 32; ++b)
      if (dwPresence & gdwBitMasks[b]) ptHead->abColorCodes[ptHead->nColors++] = (BYTE)(w * 32 + b);
  }
  if (fOverrun) return sOverrun(ptJob);

  // One cursor per stream; the main cursor stays at the colour steps.
  ptHead->tRepeat = BitCursorFrom(m);
  if (!BitBufferSkipChecked(m, dwRepeatSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tChange = BitCursorFrom(m);
  if (!BitBufferSkipChecked(m, dwChangeSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tRawFlags = BitCursorFrom(m);
  if (!BitBufferSkipChecked(m, dwRawFlagsSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tRawColors = BitCursorFrom(m);
  if (!BitBufferSkipChecked(m, dwRawColorsSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tSteps = BitCursorFrom(m);
  ptHead->fRepeat = dwRepeatSize != 0;
  ptHead->fRawFlags = dwRawFlagsSize != 0;
  return true;
}

// The passes of one direction whose head is read, from its colour steps to
// its last record; the main cursor ends at the next byte after it.
bool sDecodeDirection(CODECJOB *ptJob, const CODECPASSES *ptPasses, const CODECHEAD &tHead, const CODECCELL *ptCells) {
  CODECWORK *w = ptJob->w;
  ptJob->tDims = tHead.tDims;

  // Colour pass over cleared block records; the pixel indices follow the colour steps.
  std::memset(w->atBlocks, 0, sizeof(CODECBLOCK) * (size_t)tHead.tDims.nBlocksPerFrame);
  int nEntries = 0;
  BITCURSOR tPixels{};
  if (!ptPasses->pfnColorPass(ptJob, tHead, ptCells, &tPixels, &nEntries)) return false;

  // Pixel pass with the block records cleared again.
  std::memset(w->atBlocks, 0, sizeof(CODECBLOCK) * (size_t)tHead.tDims.nBlocksPerFrame);
  if (!ptPasses->pfnPixelPass(ptJob, tHead, ptCells, tPixels, nEntries)) return false;

  // The next direction starts at the next byte.
  BitBufferAlign(&ptJob->tMain);
  return true;
}

// Sets the main cursor nBytes into the data; false (logged) past its end.
bool sSeek(CODECJOB *ptJob, int64_t nBytes) {
  BitBufferInit(&ptJob->tMain, ptJob->pData, (int32_t)ptJob->nDataBytes);
  bool fOverrun = false;
  return BitBufferSkipChecked(&ptJob->tMain, nBytes * 8, &fOverrun) || sOverrun(ptJob);
}

// Decodes directions nFirst .. nFirst + nDirections - 1 (the caller has checked
// them against the file's count). Every direction's head is read and checked
// before the output is allocated, so a file never makes the decoder reserve
// more than its cells can fill; the passes then start from those heads.
void *sDecode(CODECJOB *ptJob, const CODECPASSES *ptPasses, HKOPOOL hPool, const DWORD *pdwOffsets,
              int32_t *pnOffsets, int nFirst, int nDirections, DWORD *pdwSize) {
  if (ptJob->dwCellsPerDirection > (DWORD)LOCAL_MAX_CELLS) {
    CODEC_REJECT("sprite.cellsPerDirection > LOCAL_MAX_CELLS", "sprite.cellsPerDirection == %lld",
                 (long long)ptJob->dwCellsPerDirection);
    return nullptr;
  }
  if (ptJob->nDataBytes > BITBUFFER_MAX_BYTES) {
    CODEC_REJECT("nDataBytes > BITBUFFER_MAX_BYTES", "nDataBytes == %u", ptJob->nDataBytes);
    return nullptr;
  }
  CODECWORK *w = ptJob->w;
  int64_t anStart[KCC_OFFSETS];  // bytes from pData
  uint64_t aqwDirEnd[KCC_OFFSETS];
  uint64_t qwTotal = 0;
  for (int d = nFirst; d < nFirst + nDirections; ++d) {
    anStart[d] = (int64_t)pdwOffsets[d] - (int64_t)pdwOffsets[nFirst];
    ptJob->tDims.nDirection = d;
    if (anStart[d] < 0 || anStart[d] + 4 > (int64_t)ptJob->nDataBytes) {
      CODEC_REJECT("direction offset + 4 > nDataBytes", "dir == %d   offset == %lld   nDataBytes == %u", d,
                   (long long)anStart[d], ptJob->nDataBytes);
      return nullptr;
    }
    CODECHEAD &tHead = w->atHeads[d - nFirst];
    if (!sSeek(ptJob, anStart[d]) || !sReadHead(ptJob, d, &tHead, w->atCells[d - nFirst])) return nullptr;
    pnOffsets[d] = (int32_t)qwTotal;
    qwTotal += tHead.dwDecodedSize;
    aqwDirEnd[d] = qwTotal;
  }
  ptJob->pbOut = static_cast<BYTE *>(KOALLOCPOOL(hPool, qwTotal));
  ptJob->pbOutEnd = ptJob->pbOut + qwTotal;

  // One pass over the data: each direction must start where the one before it ended.
  BitBufferInit(&ptJob->tMain, ptJob->pData, (int32_t)ptJob->nDataBytes);
  for (int d = nFirst; d < nFirst + nDirections; ++d) {
    ptJob->qwOutPos = (uint64_t)pnOffsets[d];
    ptJob->qwDirEnd = aqwDirEnd[d];
    ptJob->tDims.nDirection = d;
    const int64_t nAt = BitBufferPosition(&ptJob->tMain);
    if (nAt != anStart[d] * 8) {
      CODEC_REJECT("previous direction end != direction offset", "dir == %d   offset == %lld   end == %lld", d,
                   (long long)anStart[d], (long long)(nAt / 8));
    } else if (sDecodeDirection(ptJob, ptPasses, w->atHeads[d - nFirst], w->atCells[d - nFirst])) {
      continue;
    }
    KOFREEPOOL(hPool, ptJob->pbOut);
    return nullptr;
  }
  *pdwSize = (DWORD)qwTotal;
  return ptJob->pbOut;
}

// The calling thread's record, made on its first decode and freed when the
// thread ends. It is the library's own, so it comes from the process heap,
// not from the default pool whose balance callers watch.
struct THREADWORK {
  CODECWORK *p = nullptr;
  ~THREADWORK() { delete p; }
};
thread_local THREADWORK sgtThreadWork;

}  // namespace

CODECWORK *CodecWorkCreate(void) {
  void *p = KOALLOC(sizeof(CODECWORK));
  CODECWORK *w = new (p) CODECWORK;
  w->ptPasses = sgpDefaultPasses.load(std::memory_order_relaxed);
  return w;
}

void CodecWorkDestroy(CODECWORK *ptWork) {
  if (!ptWork) return;
  ptWork->~CODECWORK();
  KOFREE(ptWork);
}

CODECWORK *CodecThreadWork(void) {
  if (!sgtThreadWork.p) {
    sgtThreadWork.p = new (std::nothrow) CODECWORK;
    if (!sgtThreadWork.p) DisplayHalt("Out of memory allocating the decoder's work areas", __FILE_NAME__, __LINE__);
  }
  // A thread's own record follows the default, as tests force it.
  sgtThreadWork.p->ptPasses = sgpDefaultPasses.load(std::memory_order_relaxed);
  return sgtThreadWork.p;
}

void CodecForceKernel(int nKernel) { sgpDefaultPasses.store(sPassesOf(nKernel), std::memory_order_relaxed); }

int CodecKernel(void) { return sDefaultPasses() == &sgtFastPasses ? CODEC_KERNEL_FAST : CODEC_KERNEL_SCALAR; }

void CodecWorkForceKernel(CODECWORK *ptWork, int nKernel) {
  KOASSERT(ptWork);
  ptWork->ptPasses = sPassesOf(nKernel);
}

int CodecWorkKernel(const CODECWORK *ptWork) {
  KOASSERT(ptWork);
  const CODECPASSES *p = ptWork->ptPasses ? ptWork->ptPasses : sAutoPasses();
  return p == &sgtFastPasses ? CODEC_KERNEL_FAST : CODEC_KERNEL_SCALAR;
}

void CodecLockInit(void) {}

void CodecLockDestroy(void) {}

int64_t CodecBlockPieces(int nPhase, int64_t nLength) {
  if (nLength <= 0) return 0;
  if (nLength <= 5 - nPhase) return 1;
  const int64_t nRest = nLength - (4 - nPhase);
  return 1 + (nRest <= 5 ? 1 : (nRest - 2) / 4 + 1);
}

void *CodecDecode(CODECWORK *ptWork, const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, const CELFILE *ptHeader,
                  const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection, int nDirections, DWORD *pdwSize,
                  const char *pszFileName, char *pszWhy, size_t nWhy) {
  KOASSERT(ptWork);
  KOASSERT(ptHeader);
  KOASSERT(pdwOffsets);
  KOASSERT(pnOffsets);
  KOASSERT(pdwSize);
  KOASSERT(pData || nDataBytes == 0);
  *pdwSize = 0;
  CODECJOB tJob{};
  tJob.w = ptWork;
  tJob.pData = pData;
  tJob.nDataBytes = nDataBytes;
  tJob.pszFileName = pszFileName ? pszFileName : "";
  tJob.dwCellsPerDirection = ptHeader->dwCelsPerDirection;
  tJob.tDims.nDirection = nFirstDirection;
  tJob.pszWhy = pszWhy;
  tJob.nWhy = nWhy;
  // A sprite of too many cells is refused by the decode itself, whatever the directions asked.
  KOASSERTMSG(tJob.dwCellsPerDirection > (DWORD)LOCAL_MAX_CELLS ||
                  (nFirstDirection >= 0 && nDirections >= 0 &&
                   (int64_t)nFirstDirection + nDirections <= (int64_t)ptHeader->dwNumDirections &&
                   ptHeader->dwNumDirections <= KCC_MAX_DIRECTIONS),
              "dir < sprite->directions");
  const CODECPASSES *ptPasses = ptWork->ptPasses ? ptWork->ptPasses : sAutoPasses();
  return sDecode(&tJob, ptPasses, hPool, pdwOffsets, pnOffsets, nFirstDirection, nDirections, pdwSize);
}

void *CodecDecompressWith(CODECWORK *ptWork, const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes,
                          const CELFILE *ptHeader, const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection,
                          int nDirections, DWORD *pdwSize, const char *pszFileName) {
  return CodecDecode(ptWork, pData, hPool, nDataBytes, ptHeader, pdwOffsets, pnOffsets, nFirstDirection, nDirections,
                     pdwSize, pszFileName, nullptr, 0);
}

void *CodecDecompress(const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, const CELFILE *ptHeader,
                      const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection, int nDirections,
                      DWORD *pdwSize, const char *pszFileName) {
  return CodecDecode(CodecThreadWork(), pData, hPool, nDataBytes, ptHeader, pdwOffsets, pnOffsets, nFirstDirection,
                     nDirections, pdwSize, pszFileName, nullptr, 0);
}
