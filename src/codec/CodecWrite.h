// The .kcc writer: cel files of 8-bit run-length cels to compressed sprites.
#pragma once

#include "frame/KoInternal.h"

// Choices of the writer; the exported call uses the defaults (all off). The
// switches exist so that tests can reach every path of the decoder.
struct CODECWRITEOPTIONS {
  bool fNoRepeat = false;              // never repeat a block
  bool fNoMask = false;                // a block with a predecessor always changes all four colours
  bool fNoRaw = false;                 // colour steps only
  bool fPreferRaw = false;             // raw colours wherever they are allowed, whatever the cost
  const DWORD *pdwExtraBytes = nullptr;  // per slot: extra bytes to store with the cell (NULL: none)
  // 256 x (r, g, b): reduce every block of more than 4 colours first (NULL: lossless).
  const BYTE *pbReducePalette = nullptr;
  bool fReduceFromPalette = false;     // kept colours from the palette near the block's (the exported calls' rule)
  // A block may also repeat the block last at its place when the mean over its
  // pixels of the squared RGB distance (through pbRepeatPalette) between what
  // the repeat leaves and the art is at most dwRepeatError, transparency kept
  // exactly (0 or no palette: exact repeats only).
  const BYTE *pbRepeatPalette = nullptr;
  DWORD dwRepeatError = 0;
};

// A palette as the reducer searches it: squared RGB distances between every
// two entries, and each entry's nearest opaque entries (itself among them).
static constexpr int CODEC_NEAR = 8;
struct CODECPALETTE {
  const BYTE *pbRGB;
  int anDist[256][256];
  BYTE aabNear[256][CODEC_NEAR];
};
void CodecPaletteInit(CODECPALETTE *ptPalette, const BYTE *pbPaletteRGB);

// Reduces one block of nPixels colour indices (0 transparent) in place to at
// most 4 colours, transparency included, keeping every transparent pixel and
// every opaque one opaque, each pixel becoming its nearest kept colour (ties:
// the lowest index). The kept colours are the block's own colours of least
// total squared RGB distance (ties: the lowest indices); with fFromPalette,
// the opaque palette entries of least distance among the CODEC_NEAR entries
// nearest each of the block's colours (ties: the first set in index order).
// A block of at most 4 colours is left as it is.
void CodecReduceBlock(BYTE *pbPixels, int nPixels, const CODECPALETTE &tPalette, bool fFromPalette);

// Writes the .kcc image of pFile into a KoAlloc block (*ppOut, *pdwSize).
// 0, or one of the KOCMP_KCC_E_* codes (then *ppOut is NULL).
DWORD CodecWriteCelFile(const CELFILE *pFile, const CODECWRITEOPTIONS *ptOptions, BYTE **ppOut, DWORD *pdwSize);
