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
#include "codec/CodecDecode.h"
#include "codec/CodecInternal.h"
#include "draw/FastCmp.h"
#include "frame/Check.h"
#include "frame/Cpu.h"

// A rejection: to the log in the decoder's message form, or (for the checker)
// as one line naming the value and the rule it breaks.
bool sReject(CODECJOB *ptJob, const char *pszExp, int nLine, const char *pszValueFmt, ...) {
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

bool sOverrun(CODECJOB *ptJob) {
  CODEC_REJECT("bit cursor past the end of the data", "dir == %d   nDataBytes == %u", ptJob->tDims.nDirection,
               ptJob->nDataBytes);
  return false;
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

// The portable passes; those for AVX2 and BMI2 are built in
// CodecPassesFast.cpp with their own flags.
namespace {
namespace portable {
#define KCC_FAST 0
#include "codec/CodecPasses.inc"
#undef KCC_FAST
}  // namespace portable
}  // namespace

const CODECPASSES gtCodecPassesPortable = {portable::sColorPass, portable::sPixelPass};

namespace {

// [KoCpuLevel()]: where pdep and pext are slow the portable passes are faster.
constexpr const CODECPASSES *sgaptPasses[KOCPU_NUMLEVELS] = {&gtCodecPassesPortable, &gtCodecPassesPortable,
                                                             &gtCodecPassesFast, &gtCodecPassesFast};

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
  return sgtThreadWork.p;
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
  return sDecode(&tJob, sgaptPasses[KoCpuLevel()], hPool, pdwOffsets, pnOffsets, nFirstDirection, nDirections, pdwSize);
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
