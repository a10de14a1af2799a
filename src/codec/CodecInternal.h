// Limits and helpers shared by the .kcc decoder and writer.
#pragma once

#include "codec/Codec.h"

// Header of a .kcc file: signature, version, direction count (1 byte each),
// cells per direction, flags word, an unused word; then the direction table.
static constexpr BYTE KCC_SIGNATURE = 0x74;
static constexpr DWORD KCC_HEADERSIZE = 15;

// The decoder's work areas, and so the largest direction it takes.
static constexpr int LOCAL_MAX_CELLS = 256;            // cells per direction
static constexpr int LOCAL_BLOCK_CACHE = 5625;         // grid positions of a direction image
static constexpr int LOCAL_MAX_BLOCKS_TOTAL = 65536;   // blocks of all cells of a direction
static constexpr int LOCAL_IMAGE_CACHE = 120000;       // pixels of a direction image
// Rows of a direction image: what its grid allows, also for an image 0 pixels
// wide (whose grid has no blocks to limit it).
static constexpr int64_t LOCAL_MAX_ROWS = 4ll * LOCAL_BLOCK_CACHE;
// A direction image has at most 16 * LOCAL_BLOCK_CACHE pixels; a cel of h rows
// and w columns encodes to at most h + 2 * w * h bytes.
static constexpr uint64_t LOCAL_MAX_CELL_BYTES = LOCAL_MAX_ROWS + 2ull * 16 * LOCAL_BLOCK_CACHE;
// No valid direction decodes to more than this (records of 35 bytes + control data).
static constexpr uint64_t LOCAL_MAX_DIRECTION_BYTES = LOCAL_MAX_CELLS * (35 + LOCAL_MAX_CELL_BYTES);

// The direction image: the smallest rectangle that holds every cell of a
// direction (empty ones included) placed by its offsets, and its 4-pixel grid.
// The decoder and the writer lay directions out through these alone.
struct CODECIMAGE {
  int64_t nLeft, nTop, nWidth, nHeight;
  int64_t nBlocksPerRow, nBlocksPerFrame;
};
// A cell's top row: yOffset is the row below a bottom-up cell and the top row
// of a top-down one.
static inline int64_t CodecCellTop(int32_t nOffsetY, DWORD dwHeight, bool fTopDown) {
  return fTopDown ? (int64_t)nOffsetY : (int64_t)nOffsetY - dwHeight;
}
// Where a cell goes: its offsets, size and line order.
struct CODECPLACE {
  int32_t nOffsetX, nOffsetY;
  DWORD dwWidth, dwHeight;
  bool fTopDown;
};
// The image of nCells cells, c(i) giving the place of cell i.
template <class F>
CODECIMAGE CodecImageOf(int64_t nCells, F &&c) {
  int64_t nLeft = 0, nTop = 0, nRight = 0, nBottom = 0;
  for (int64_t i = 0; i < nCells; ++i) {
    const CODECPLACE t = c(i);
    const int64_t nCellTop = CodecCellTop(t.nOffsetY, t.dwHeight, t.fTopDown);
    const int64_t nCellRight = (int64_t)t.nOffsetX + t.dwWidth, nCellBottom = nCellTop + t.dwHeight;
    if (i == 0 || t.nOffsetX < nLeft) nLeft = t.nOffsetX;
    if (i == 0 || nCellTop < nTop) nTop = nCellTop;
    if (i == 0 || nCellRight > nRight) nRight = nCellRight;
    if (i == 0 || nCellBottom > nBottom) nBottom = nCellBottom;
  }
  CODECIMAGE r{nLeft, nTop, nRight - nLeft, nBottom - nTop, 0, 0};
  r.nBlocksPerRow = (r.nWidth + 3) / 4;
  r.nBlocksPerFrame = ((r.nHeight + 3) / 4) * r.nBlocksPerRow;
  return r;
}
// The first limit of the work areas that a direction of nCells cells and
// nBlockCount blocks breaks, in the order the decoder reports them. Each test
// keeps the next from overflowing: a grid within its limit bounds both sides
// unless one is 0.
enum { CODEC_FITS = 0, CODEC_TOO_MANY_CELLS, CODEC_GRID_TOO_LARGE, CODEC_TOO_MANY_BLOCKS, CODEC_TOO_MANY_ROWS,
       CODEC_IMAGE_TOO_LARGE };
static inline int CodecDirectionLimit(int64_t nCells, const CODECIMAGE &t, int64_t nBlockCount) {
  if (nCells > LOCAL_MAX_CELLS) return CODEC_TOO_MANY_CELLS;
  if (t.nBlocksPerFrame > LOCAL_BLOCK_CACHE) return CODEC_GRID_TOO_LARGE;
  if (nBlockCount > LOCAL_MAX_BLOCKS_TOTAL) return CODEC_TOO_MANY_BLOCKS;
  // A direction image 0 pixels wide has no grid to limit its height, yet each
  // of its rows is a line end in every cell.
  if (t.nHeight > LOCAL_MAX_ROWS) return CODEC_TOO_MANY_ROWS;
  if (t.nWidth * t.nHeight > LOCAL_IMAGE_CACHE) return CODEC_IMAGE_TOO_LARGE;
  return CODEC_FITS;
}

// Stream sizes in the direction data are 20-bit fields.
static constexpr int KCC_STREAMSIZE_BITS = 20;
static constexpr int KCC_COLORS = 256;

// Fills ptHeader from the 15 header bytes. FALSE when the signature is
// wrong or the file has more than 32 directions: logged under pszName when it
// is set, described in pszWhy when that is set.
bool CodecFillHeader(const BYTE *pbHeader, CELFILE *ptHeader, const char *pszName, char *pszWhy = nullptr,
                     size_t nWhy = 0);
// Checks that the direction offsets start past the direction table and rise
// strictly up to pdwOffsets[directions] (the file size). FALSE otherwise
// (logged and described as above).
bool CodecCheckOffsets(const CELFILE *ptHeader, const DWORD *pdwOffsets, const char *pszName, char *pszWhy = nullptr,
                       size_t nWhy = 0);
// The header and direction table of a whole .kcc image in memory; FALSE with
// the reason in pszWhy (not logged).
bool CodecReadImageHeader(const BYTE *pData, size_t nBytes, KCCSPRITE *ptSprite, char *pszWhy, size_t nWhy);
// The blocks that a cell side of nLength pixels, starting nPhase (0..3) pixels
// into a grid cell, is cut into; and the length of the piece at nPos.
int64_t CodecBlockPieces(int nPhase, int64_t nLength);
static inline int CodecBlockPiece(int nPhase, int nLength, int nPos) {
  if (nPos == 0) return nLength > 5 - nPhase ? 4 - nPhase : nLength;
  const int nRest = nLength - nPos;
  return nRest > 5 ? 4 : nRest;
}

// The decoder's passes come in a portable kernel and one for AVX2 and BMI2
// (from the processor level with fast BMI2 up, frame/Cpu.h); both give the same
// bytes. A decode takes the kernel of the level in use when it starts.
// The calling thread's own record (see CodecDecompress).
CODECWORK *CodecThreadWork(void);
// CodecDecompressWith; with pszWhy set, a rejection is described there (one
// line naming the value and the rule it breaks) instead of logged.
void *CodecDecode(CODECWORK *ptWork, const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, const CELFILE *ptHeader,
                  const DWORD *pdwOffsets, int32_t *pnOffsets, int nFirstDirection, int nDirections, DWORD *pdwSize,
                  const char *pszFileName, char *pszWhy, size_t nWhy);
