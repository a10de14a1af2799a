// Compressed sprite (.kcc) header reader and decoder.
//
// File: a 15-byte header (0x74, version, directions, cells per direction,
// flags word, unused word), a table of one 32-bit file offset per direction,
// then each direction's bit stream (read with BitBuffer, least significant bit
// first), padded to a byte:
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
// blocks of at most 5 x 5 pixels and 4 colours. Pass 1 decodes every block's
// colour list (a block may repeat the block last at its grid position, or keep
// some of its colours); pass 2 the pixels, each cell becoming a run-length cel
// record as soon as its blocks are done.
//
// Rejections never stop the process: the message goes to the log, the output
// goes back to the pool and the decoder returns NULL.
#include "codec/Codec.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <bit>
#include <type_traits>
#include <mutex>

#include <immintrin.h>

#include "cel/CelFile.h"
#include "codec/BitBuffer.h"
#include "codec/CodecInternal.h"
#include "draw/FastCmp.h"
#include "frame/Check.h"
#include "frame/Cpu.h"

namespace {

constexpr DWORD MESSAGE_BUFFER = 2048;

struct CODECCELL {
  DWORD dwCellFlags;
  DWORD dwWidth;
  DWORD dwHeight;
  int32_t nOffsetX;
  int32_t nOffsetY;
  DWORD dwExtraBytes;
  const BYTE *pbExtra;  // its extra data inside the input (never read)
  DWORD dwCodedBytes;
  BYTE *pbImage;        // top-left pixel in the image cache
  int32_t nImagePos;    // the same as an offset
  int32_t nRowLength;
  BOOL bTopDown;
  int64_t nImageX;      // position inside the direction image
  int64_t nImageY;
};

inline CODECPLACE sPlace(const CODECCELL &c) { return {c.nOffsetX, c.nOffsetY, c.dwWidth, c.dwHeight, c.bTopDown != 0}; }

// Kept small (12 bytes), since every block looks up its grid position. All
// cells of a direction share the image's row length, so the record keeps no
// stride of its own.
struct CODECBLOCK {
  int32_t nEntry;   // pass 1: colour entry + 1; 0 while no block has been here
  int32_t nPixels;  // pass 2: top-left pixel, as an offset in the image cache
  int16_t nWidth;   // pass 2: 0 while no block has been here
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

// Work areas, guarded by sgCodecLock.
CODECCELL sgtCells[LOCAL_MAX_CELLS];
CODECBLOCK sgtBlocks[LOCAL_BLOCK_CACHE];
BYTE sgbEntries[LOCAL_MAX_BLOCKS_TOTAL][4];
BYTE sgbImageCache[LOCAL_IMAGE_CACHE];

std::mutex sgCodecLock;
std::atomic<bool> sgfCodecLockCreated{false};

// Formats one message into the 2048-byte buffer and writes it to the log.
#define CODEC_LOG(...)                                          \
  do {                                                     \
    char szMessage_[MESSAGE_BUFFER];                       \
    PylonFormat(szMessage_, MESSAGE_BUFFER, __VA_ARGS__);  \
    LogMessage("%s", szMessage_);                          \
  } while (0)

// One decode: its input, output and the current direction.
struct CODECJOB {
  const BYTE *pData;
  DWORD nDataBytes;
  const char *pszFileName;
  BYTE *pbOut;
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
inline void sFillRows(BYTE *pb, int32_t nStride, int nHeight, BYTE bColor) {
  const uint64_t qw = bColor * 0x0101010101010101ull;
  for (int r = 0; r < nHeight; ++r, pb += nStride) std::memcpy(pb, &qw, W);
}

// Every row is loaded before any is stored: the two blocks may overlap.
template <int W>
inline void sCopyRows(BYTE *pbTo, const BYTE *pbFrom, int32_t nStride, int nHeight) {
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
inline void sIndexRows(BYTE *pb, int32_t nStride, int nHeight, uint64_t qwBits, const BYTE *C) {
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

// Writes the cel record of one cell at the output position; the encoding must
// come out at exactly codedBytes.
[[gnu::noinline]] bool sWriteRecord(CODECJOB *ptJob, const CODECCELL &c, int nCell) {
  const uint64_t qwRecord = CEL_HEADSIZE + (uint64_t)c.dwCodedBytes + CEL_SPARE;
  if (ptJob->qwOutPos + qwRecord > ptJob->qwDirEnd) {
    CODEC_REJECT("record end > direction end", "dir == %d   cell == %d   codedBytes == %u", ptJob->tDims.nDirection,
                 nCell, c.dwCodedBytes);
    return false;
  }
  BYTE *pbRecord = ptJob->pbOut + ptJob->qwOutPos;
  CEL tHead{};
  tHead.dwFlags = c.dwCellFlags;
  tHead.dwWidth = c.dwWidth;
  tHead.dwHeight = c.dwHeight;
  tHead.nOffsetX = c.nOffsetX;
  tHead.nOffsetY = c.nOffsetY;
  tHead.dwDataSize = 0;
  tHead.ptHardwareCelData = 0;
  tHead.dwControlSize = c.dwCodedBytes;
  std::memcpy(pbRecord, &tHead, CEL_HEADSIZE);
  BYTE *pbControl = pbRecord + CEL_HEADSIZE;
  int64_t nBytes = EncodeImageInto(c.pbImage, (size_t)c.nRowLength, c.dwWidth, c.dwHeight, c.bTopDown != 0,
                                   pbControl, c.dwCodedBytes);
  if (nBytes != (int64_t)c.dwCodedBytes) {
    if (nBytes < 0 && !sHasPixels(c)) {
      // Longer than codedBytes: a cell without pixels is a line end a row (no
      // scratch buffer: its height may be anything a file says).
      nBytes = c.dwWidth == 0 ? (int64_t)c.dwHeight : 0;
    } else if (nBytes < 0) {
      // Longer than codedBytes: measure it in a scratch buffer for the report.
      const uint64_t qwWorst = (uint64_t)c.dwHeight + 2ull * c.dwWidth * c.dwHeight;
      BYTE *pbScratch = static_cast<BYTE *>(KOALLOC(qwWorst));
      nBytes = EncodeImageInto(c.pbImage, (size_t)c.nRowLength, c.dwWidth, c.dwHeight, c.bTopDown != 0, pbScratch,
                               (size_t)qwWorst);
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
  std::memset(pbControl + c.dwCodedBytes, 0, CEL_SPARE);
  ptJob->qwOutPos += qwRecord;
  return true;
}

// For n index bits a pixel, the pdep mask that spreads 8 indices to bytes.
constexpr uint64_t sgqwIndexSpread[3] = {0, 0x0101010101010101ull, 0x0303030303030303ull};

inline void sStoreRow(BYTE *pb, int nRow) { std::memcpy(pb, &nRow, 4); }

// The two passes, once as portable code and once for processors with AVX2 and
// BMI2 (chosen once, on the first decode).
namespace scalar {
#define KCC_FAST 0
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace scalar

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2")
#endif
namespace fast {
#define KCC_FAST 1
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace fast
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The kernel of each pass; chosen on the first decode, or forced by tests.
struct CODECPASSES {
  decltype(&scalar::sFirstPass) pfnFirstPass;
  decltype(&scalar::sSecondPass) pfnSecondPass;
};
constexpr CODECPASSES sgtScalarPasses = {scalar::sFirstPass, scalar::sSecondPass};
constexpr CODECPASSES sgtFastPasses = {fast::sFirstPass, fast::sSecondPass};
std::atomic<const CODECPASSES *> sgpPasses{nullptr};

// Where pdep and pext are slow the portable kernel is faster.
bool sHasFastKernel() { return KoCpuHasAvx2FastBmi2(); }

const CODECPASSES *sPasses() {
  const CODECPASSES *p = sgpPasses.load(std::memory_order_relaxed);
  if (!p) {
    p = sHasFastKernel() ? &sgtFastPasses : &sgtScalarPasses;
    sgpPasses.store(p, std::memory_order_relaxed);
  }
  return p;
}

// What a direction's head gives the passes: its stream cursors and colours.
struct CODECHEAD {
  DWORD dwDecodedSize;
  BITBUFFER tRepeat, tChange, tRawFlags, tRawColors, tSteps;
  bool fRepeat, fRawFlags;
  int nColors;
  BYTE abColorCodes[KCC_COLORS];
};

// Steps 1 to 8 of a direction from the main cursor: the cell table, the
// direction image and its grid, the stream cursors and the colour list; every
// limit of the work areas, and the bounds of the output, are checked here
// before any block is read. A direction's records take exactly 35 bytes plus
// codedBytes a cell, and a cell of w x h pixels encodes to at most
// h + 2 * w * h bytes: a decodedSize other than that sum is a damaged file.
bool sReadHead(CODECJOB *ptJob, int nDirection, CODECHEAD *ptHead) {
  BITBUFFER *m = &ptJob->tMain;
  CODECDIMS &tDims = ptJob->tDims;
  tDims = CODECDIMS{};
  tDims.nDirection = nDirection;
  tDims.nCellCount = (int)ptJob->dwCellsPerDirection;
  bool fOverrun = false;

  // 1-2. Sizes, flags, width codes and the cell headers.
  ptHead->dwDecodedSize = BitBufferReadChecked(m, 32, &fOverrun);
  const DWORD dwCompression = BitBufferReadChecked(m, 2, &fOverrun);
  int anCode[7];
  for (int &n : anCode) n = (int)BitBufferReadChecked(m, 4, &fOverrun);
  int64_t nExtraTotal = 0;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = sgtCells[i];
    c = CODECCELL{};
    c.dwCellFlags = BitBufferReadFieldChecked(m, anCode[0], FALSE, &fOverrun);
    c.dwWidth = BitBufferReadFieldChecked(m, anCode[1], FALSE, &fOverrun);
    c.dwHeight = BitBufferReadFieldChecked(m, anCode[2], FALSE, &fOverrun);
    c.nOffsetX = (int32_t)BitBufferReadFieldChecked(m, anCode[3], TRUE, &fOverrun);
    c.nOffsetY = (int32_t)BitBufferReadFieldChecked(m, anCode[4], TRUE, &fOverrun);
    c.dwExtraBytes = BitBufferReadFieldChecked(m, anCode[5], FALSE, &fOverrun);
    c.dwCodedBytes = BitBufferReadFieldChecked(m, anCode[6], FALSE, &fOverrun);
    c.bTopDown = (BOOL)BitBufferReadChecked(m, 1, &fOverrun);
    nExtraTotal += c.dwExtraBytes;
  }
  if (fOverrun) return sOverrun(ptJob);

  // 3. Extra data: noted and skipped.
  if (nExtraTotal != 0) {
    BitBufferAlign(m);
    const BYTE *pbExtra = BitBufferBytePointer(m);
    if (!BitBufferSkipChecked(m, nExtraTotal * 8, &fOverrun)) return sOverrun(ptJob);
    for (int i = 0; i < tDims.nCellCount; ++i) {
      if (sgtCells[i].dwExtraBytes == 0) continue;
      sgtCells[i].pbExtra = pbExtra;
      pbExtra += sgtCells[i].dwExtraBytes;
    }
  }

  // 4. The direction image and its grid, computed wide.
  const CODECIMAGE tImage = CodecImageOf(tDims.nCellCount, [](int64_t i) { return sPlace(sgtCells[i]); });
  tDims.nLeft = tImage.nLeft;
  tDims.nTop = tImage.nTop;
  tDims.nWidth = tImage.nWidth;
  tDims.nHeight = tImage.nHeight;
  tDims.nBlocksPerRow = tImage.nBlocksPerRow;
  tDims.nBlocksPerFrame = tImage.nBlocksPerFrame;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = sgtCells[i];
    const int64_t nX = c.nOffsetX - tDims.nLeft, nY = CodecCellTop(c.nOffsetY, c.dwHeight, c.bTopDown != 0) - tDims.nTop;
    // Each product fits 64 bits, their sum need not: counting stops past the limit.
    if (sHasPixels(c) && tDims.nBlockCount <= LOCAL_MAX_BLOCKS_TOTAL)
      tDims.nBlockCount += CodecBlockPieces((int)(nX & 3), c.dwWidth) * CodecBlockPieces((int)(nY & 3), c.dwHeight);
    c.nImageX = nX;  // small once the grid has passed its limits
    c.nImageY = nY;
  }

  // 5 and 11. Limits of the work areas.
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

  // The records' size, bounded by what the cells can encode to.
  uint64_t qwRecords = 0;
  for (int i = 0; i < tDims.nCellCount; ++i) {
    const CODECCELL &c = sgtCells[i];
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

  // 7. Stream sizes and the colour list.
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

  // 8. One cursor per stream.
  ptHead->tRepeat = *m;
  if (!BitBufferSkipChecked(m, dwRepeatSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tChange = *m;
  if (!BitBufferSkipChecked(m, dwChangeSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tRawFlags = *m;
  if (!BitBufferSkipChecked(m, dwRawFlagsSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tRawColors = *m;
  if (!BitBufferSkipChecked(m, dwRawColorsSize, &fOverrun)) return sOverrun(ptJob);
  ptHead->tSteps = *m;
  ptHead->fRepeat = dwRepeatSize != 0;
  ptHead->fRawFlags = dwRawFlagsSize != 0;
  return true;
}

bool sDecodeDirection(CODECJOB *ptJob, int nDirection) {
  BITBUFFER *m = &ptJob->tMain;
  CODECDIMS &tDims = ptJob->tDims;
  CODECHEAD tHead;
  if (!sReadHead(ptJob, nDirection, &tHead)) return false;

  // 6. Clear the block records.
  std::memset(sgtBlocks, 0, sizeof(CODECBLOCK) * (size_t)tDims.nBlocksPerFrame);

  // 9. Pass 1; the pixel indices follow the colour steps.
  int nEntries = 0;
  BITCURSOR tStepsCursor = BitCursorFrom(&tHead.tSteps);
  const CODECPASSES *ptPasses = sPasses();
  if (!ptPasses->pfnFirstPass(ptJob, BitCursorFrom(&tHead.tRepeat), tHead.fRepeat, BitCursorFrom(&tHead.tChange),
                  BitCursorFrom(&tHead.tRawFlags), tHead.fRawFlags, BitCursorFrom(&tHead.tRawColors), &tStepsCursor,
                  &nEntries))
    return false;
  BitCursorStore(tStepsCursor, m);

  // 10. Colour codes to colour indices.
  for (int e = 0; e < nEntries; ++e) {
    for (int s = 0; s < 4; ++s) {
      const BYTE bCode = sgbEntries[e][s];
      if (bCode >= tHead.nColors)
        return CODEC_REJECT("code >= colorCount", "dir == %d   code == %d   colorCount == %d", nDirection, (int)bCode,
                            tHead.nColors);
      sgbEntries[e][s] = tHead.abColorCodes[bCode];
    }
  }

  // 12. Place each cell in the image.
  for (int i = 0; i < tDims.nCellCount; ++i) {
    CODECCELL &c = sgtCells[i];
    c.nRowLength = (int32_t)tDims.nWidth;
    c.nImagePos = sHasPixels(c) ? (int32_t)(c.nImageY * tDims.nWidth + c.nImageX) : 0;
    c.pbImage = sgbImageCache + c.nImagePos;
  }

  // 13. Pass 2 with the block records cleared again.
  std::memset(sgtBlocks, 0, sizeof(CODECBLOCK) * (size_t)tDims.nBlocksPerFrame);
  if (!ptPasses->pfnSecondPass(ptJob, BitCursorFrom(&tHead.tRepeat), tHead.fRepeat, nEntries)) return false;

  // 14. The next direction starts at the next byte.
  BitBufferAlign(m);
  return true;
}

}  // namespace

void CodecForceKernel(int nKernel) {
  const CODECPASSES *p = nKernel == CODEC_KERNEL_SCALAR                    ? &sgtScalarPasses
                         : nKernel == CODEC_KERNEL_FAST && sHasFastKernel() ? &sgtFastPasses
                         : nullptr;
  std::lock_guard<std::mutex> tLock(sgCodecLock);  // never between the two passes of a decode
  sgpPasses.store(p, std::memory_order_relaxed);
}

int CodecKernel(void) { return sPasses() == &sgtFastPasses ? CODEC_KERNEL_FAST : CODEC_KERNEL_SCALAR; }

void CodecLockInit(void) {
  // The lock is a static mutex: "creating" it only marks it in use.
  sgfCodecLockCreated.store(true);
}

void CodecLockDestroy(void) {
  if (!sgfCodecLockCreated.load()) return;
  std::lock_guard<std::mutex> tLock(sgCodecLock);  // a decode in progress finishes first
  sgfCodecLockCreated.store(false);
}

bool CodecFillHeader(const BYTE *pbHeader, CELFILE *ptHeader, const char *pszName, char *pszWhy, size_t nWhy) {
  if (pbHeader[0] != KCC_SIGNATURE) {
    return KoCheckFail(pszWhy, nWhy, "signature == 0x%02x, not 0x%02x", pbHeader[0], KCC_SIGNATURE);
  }
  ptHeader->dwVersion = pbHeader[1];
  ptHeader->dwFlags = KoReadLE32(pbHeader + 7);
  ptHeader->format = 0;
  ptHeader->dwTransparentColor = 0;
  ptHeader->dwNumDirections = pbHeader[2];
  ptHeader->dwCelsPerDirection = KoReadLE32(pbHeader + 3);
  if (ptHeader->dwNumDirections > KCC_MAX_DIRECTIONS) {
    if (pszName)
      CODEC_LOG("Sprite Header Error -- FILENAME:%s   EXP: (header.spriteDirections <= 32)   VALUE: "
                "header.spriteDirections == %u   FILE: %s   LINE: %d",
                pszName, ptHeader->dwNumDirections, __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "header.spriteDirections == %u (rejected as header.spriteDirections > 32)",
                       ptHeader->dwNumDirections);
  }
  return true;
}

bool CodecCheckOffsets(const CELFILE *ptHeader, const DWORD *pdwOffsets, const char *pszName, char *pszWhy,
                       size_t nWhy) {
  const DWORD dwDirections = ptHeader->dwNumDirections;
  const DWORD dwTableEnd = KCC_HEADERSIZE + 4 * dwDirections;
  if (dwDirections != 0 && pdwOffsets[0] < dwTableEnd) {
    if (pszName)
      CODEC_LOG(
          "Sprite Header Error -- FILENAME:%s   EXP: (ptCelData->dwOffsets[0] >= 15 + 4 * header.spriteDirections)"
          "   VALUE: dwOffsets[0] == %u   FILE: %s   LINE: %d",
          pszName, pdwOffsets[0], __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "dwOffsets[0] == %u, inside the header and direction table of %u bytes",
                       pdwOffsets[0], dwTableEnd);
  }
  for (DWORD i = 0; i < dwDirections; ++i) {
    if (pdwOffsets[i] < pdwOffsets[i + 1]) continue;
    if (pszName)
      CODEC_LOG(
          "Sprite Header Error -- FILENAME:%s   EXP: (ptCelData->dwOffsets[i] < ptCelData->dwOffsets[i+1])   "
          "VALUE: i == %u   dwOffsets[i] == %u   dwOffsets[i+1] == %u   FILE: %s   LINE: %d",
          pszName, i, pdwOffsets[i], pdwOffsets[i + 1], __FILE_NAME__, __LINE__);
    return KoCheckFail(pszWhy, nWhy, "dwOffsets[%u] == %u, not below %s == %u", i, pdwOffsets[i],
                       i + 1 == dwDirections ? "the size" : "the next offset", pdwOffsets[i + 1]);
  }
  return true;
}

int64_t CodecBlockPieces(int nPhase, int64_t nLength) {
  if (nLength <= 0) return 0;
  if (nLength <= 5 - nPhase) return 1;
  const int64_t nRest = nLength - (4 - nPhase);
  return 1 + (nRest <= 5 ? 1 : (nRest - 2) / 4 + 1);
}

BOOL CodecReadHeader(const char *pszPath, CELFILE *ptHeader, DWORD *pdwOffsets) {
  KOASSERT(ptHeader && pdwOffsets);
  HVELFILE hFile;
  if (!pszPath || !FOpenFile(pszPath, &hFile)) return FALSE;
  BYTE abHeader[KCC_HEADERSIZE];
  DWORD dwRead = 0;
  if (!FReadFile(hFile, abHeader, KCC_HEADERSIZE, &dwRead, nullptr, nullptr, nullptr) || dwRead != KCC_HEADERSIZE ||
      !CodecFillHeader(abHeader, ptHeader, pszPath)) {
    FCloseFile(hFile);
    return FALSE;
  }
  const DWORD dwDirections = ptHeader->dwNumDirections;
  const DWORD dwTableBytes = dwDirections * 4;
  if (dwTableBytes != 0 &&
      (!FReadFile(hFile, pdwOffsets, dwTableBytes, &dwRead, nullptr, nullptr, nullptr) ||
       dwRead != dwTableBytes)) {
    FCloseFile(hFile);
    return FALSE;
  }
  DWORD dwHigh = 0;
  const DWORD dwFileSize = FGetFileSize(hFile, &dwHigh);
  FCloseFile(hFile);
  if (dwHigh != 0) return FALSE;  // offsets are 32-bit: no such sprite is 4 GiB long
  pdwOffsets[dwDirections] = dwFileSize;
  return CodecCheckOffsets(ptHeader, pdwOffsets, pszPath) ? TRUE : FALSE;
}

namespace {

// Sets the main cursor nBytes into the data; false (logged) past its end.
bool sSeek(CODECJOB *ptJob, int64_t nBytes) {
  BitBufferInit(&ptJob->tMain, ptJob->pData, (int32_t)ptJob->nDataBytes);
  bool fOverrun = false;
  return BitBufferSkipChecked(&ptJob->tMain, nBytes * 8, &fOverrun) || sOverrun(ptJob);
}

// Decodes directions nFirst .. nFirst + nDirections - 1 (the caller has checked
// them against the file's count), under the codec lock. Every direction's head
// is read and checked before the output is allocated, so a file never makes
// the decoder reserve more than its cells can fill.
void *sDecode(CODECJOB *ptJob, HKOPOOL hPool, const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirst,
              int nDirections, DWORD *pdwSize) {
  if (ptJob->dwCellsPerDirection > (DWORD)LOCAL_MAX_CELLS) {
    CODEC_REJECT("sprite.cellsPerDirection > LOCAL_MAX_CELLS", "sprite.cellsPerDirection == %lld",
                 (long long)ptJob->dwCellsPerDirection);
    return nullptr;
  }
  if (ptJob->nDataBytes > BITBUFFER_MAX_BYTES) {
    CODEC_REJECT("nDataBytes > BITBUFFER_MAX_BYTES", "nDataBytes == %u", ptJob->nDataBytes);
    return nullptr;
  }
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
    CODECHEAD tHead;
    if (!sSeek(ptJob, anStart[d]) || !sReadHead(ptJob, d, &tHead)) return nullptr;
    pnOffsets[d] = (int32_t)qwTotal;
    qwTotal += tHead.dwDecodedSize;
    aqwDirEnd[d] = qwTotal;
  }
  ptJob->pbOut = static_cast<BYTE *>(KOALLOCPOOL(hPool, qwTotal));

  // One pass over the data: each direction must start where the one before it ended.
  if (!sSeek(ptJob, 0)) return nullptr;
  for (int d = nFirst; d < nFirst + nDirections; ++d) {
    ptJob->qwOutPos = (uint64_t)pnOffsets[d];
    ptJob->qwDirEnd = aqwDirEnd[d];
    const int64_t nAt = BitBufferPosition(&ptJob->tMain);
    if (nAt != anStart[d] * 8) {
      CODEC_REJECT("previous direction end != direction offset", "dir == %d   offset == %lld   end == %lld", d,
                   (long long)anStart[d], (long long)(nAt / 8));
    } else if (sDecodeDirection(ptJob, d)) {
      continue;
    }
    KOFREEPOOL(hPool, ptJob->pbOut);
    return nullptr;
  }
  *pdwSize = (DWORD)qwTotal;
  return ptJob->pbOut;
}

CODECJOB sJob(const BYTE *pData, DWORD nDataBytes, const CELFILE *ptHeader, int nFirst, const char *pszFileName) {
  CODECJOB tJob{};
  tJob.pData = pData;
  tJob.nDataBytes = nDataBytes;
  tJob.pszFileName = pszFileName ? pszFileName : "";
  tJob.dwCellsPerDirection = ptHeader->dwCelsPerDirection;
  tJob.tDims.nDirection = nFirst;
  return tJob;
}

}  // namespace

void *CodecDecompress(const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, const CELFILE *ptHeader,
                      const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection, int nDirections,
                      DWORD *pdwSize, const char *pszFileName) {
  KOASSERT(ptHeader);
  KOASSERT(pdwOffsets);
  KOASSERT(pnOffsets);
  KOASSERT(pdwSize);
  KOASSERT(pData || nDataBytes == 0);
  std::lock_guard<std::mutex> tLock(sgCodecLock);
  *pdwSize = 0;
  CODECJOB tJob = sJob(pData, nDataBytes, ptHeader, nFirstDirection, pszFileName);
  // A sprite of too many cells is refused by the decode itself, whatever the directions asked.
  KOASSERTMSG(tJob.dwCellsPerDirection > (DWORD)LOCAL_MAX_CELLS ||
                  (nFirstDirection >= 0 && nDirections >= 0 &&
                   (int64_t)nFirstDirection + nDirections <= (int64_t)ptHeader->dwNumDirections &&
                   ptHeader->dwNumDirections <= KCC_MAX_DIRECTIONS),
              "dir < sprite->directions");
  return sDecode(&tJob, hPool, pdwOffsets, pnOffsets, nFirstDirection, nDirections, pdwSize);
}

bool CodecReadImageHeader(const BYTE *pData, size_t nBytes, KCCSPRITE *ptSprite, char *pszWhy, size_t nWhy) {
  *ptSprite = KCCSPRITE{};
  if (nBytes < KCC_HEADERSIZE) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, shorter than the %u-byte header", nBytes, KCC_HEADERSIZE);
  }
  if (!CodecFillHeader(pData, &ptSprite->tHeader, nullptr, pszWhy, nWhy)) return false;
  const DWORD dwDirections = ptSprite->tHeader.dwNumDirections;
  if ((uint64_t)KCC_HEADERSIZE + 4ull * dwDirections > nBytes) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, shorter than the table of spriteDirections == %u offsets", nBytes,
                       dwDirections);
  }
  if (nBytes > 0xFFFFFFFFu) {
    return KoCheckFail(pszWhy, nWhy, "size == %zu, past the 32-bit direction offsets", nBytes);
  }
  for (DWORD d = 0; d < dwDirections; ++d) ptSprite->dwOffsets[d] = KoReadLE32(pData + KCC_HEADERSIZE + 4 * d);
  ptSprite->dwOffsets[dwDirections] = (DWORD)nBytes;
  return CodecCheckOffsets(&ptSprite->tHeader, ptSprite->dwOffsets, nullptr, pszWhy, nWhy);
}

KOCMP_API BOOL KoCMPCheckCompressedSprite(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy) {
  char szWhy[512];
  szWhy[0] = 0;
  bool fSound = false;
  KCCSPRITE tCelData;
  if (!pData) {
    std::snprintf(szWhy, sizeof szWhy, "no data");
  } else if (CodecReadImageHeader(static_cast<const BYTE *>(pData), nBytes, &tCelData, szWhy, sizeof szWhy)) {
    const DWORD dwDirections = tCelData.tHeader.dwNumDirections;
    fSound = true;
    if (tCelData.tHeader.dwCelsPerDirection > (DWORD)LOCAL_MAX_CELLS) {
      std::snprintf(szWhy, sizeof szWhy,
                    "sprite.cellsPerDirection == %u (rejected as sprite.cellsPerDirection > LOCAL_MAX_CELLS)",
                    tCelData.tHeader.dwCelsPerDirection);
      fSound = false;
    } else if (dwDirections != 0) {
      // Sound means decodable: the decoder is the one place of its rules.
      const DWORD dwFirst = tCelData.dwOffsets[0];
      std::lock_guard<std::mutex> tLock(sgCodecLock);
      CODECJOB tJob = sJob(static_cast<const BYTE *>(pData) + dwFirst, (DWORD)(nBytes - dwFirst), &tCelData.tHeader,
                           0, nullptr);
      tJob.pszWhy = szWhy;
      tJob.nWhy = sizeof szWhy;
      int32_t anOffsets[KCC_OFFSETS];
      DWORD dwSize = 0;
      void *p = sDecode(&tJob, nullptr, tCelData.dwOffsets, anOffsets, 0, (int)dwDirections, &dwSize);
      fSound = p != nullptr;
      if (p) KOFREEPOOL(nullptr, p);
    }
  }
  if (pszWhy && nWhy) std::snprintf(pszWhy, nWhy, "%s", fSound ? "" : szWhy);
  return fSound ? TRUE : FALSE;
}
