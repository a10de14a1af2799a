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
};

// Reduces one block of nPixels colour indices (0 transparent) in place to at
// most 4 colours, transparency included, keeping every transparent pixel and
// every opaque one opaque: the kept colours are the block's own colours that
// give the least total squared RGB distance through pbPaletteRGB, each other
// colour becoming its nearest kept one. Ties go to the lowest indices. A block
// of at most 4 colours is left as it is.
void CodecReduceBlock(BYTE *pbPixels, int nPixels, const BYTE *pbPaletteRGB);

// Writes the .kcc image of pFile into a KoAlloc block (*ppOut, *pdwSize).
// 0, or one of the KOCMP_KCC_E_* codes (then *ppOut is NULL).
DWORD CodecWriteCelFile(const CELFILE *pFile, const CODECWRITEOPTIONS *ptOptions, BYTE **ppOut, DWORD *pdwSize);
