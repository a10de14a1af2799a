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
};

// Writes the .kcc image of pFile into a KoAlloc block (*ppOut, *pdwSize).
// 0, or one of the KOCMP_KCC_E_* codes (then *ppOut is NULL).
DWORD CodecWriteCelFile(const CELFILE *pFile, const CODECWRITEOPTIONS *ptOptions, BYTE **ppOut, DWORD *pdwSize);
