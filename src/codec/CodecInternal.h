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

// The kernels of the decoder's passes: portable, or AVX2 and BMI2 (where those
// are fast). Both give the same bytes; the first decode picks the best the
// processor has. Tests force one: a kernel the processor lacks (or
// CODEC_KERNEL_AUTO) goes back to the automatic choice.
enum { CODEC_KERNEL_AUTO = 0, CODEC_KERNEL_SCALAR = 1, CODEC_KERNEL_FAST = 2 };
void CodecForceKernel(int nKernel);
int CodecKernel(void);
