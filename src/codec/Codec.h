// Compressed sprite (.kcc) codec: header reader and block decoder.
#pragma once

#include "cache/CelData.h"

void CodecLockInit(void);
void CodecLockDestroy(void);
// Reads the header and direction table of the file at pszPath (under the data
// root) into ptCelData. FALSE when the file is missing or not a valid sprite.
BOOL CodecReadHeader(const char *pszPath, CELDATA *ptCelData);
// Decodes directions nFirstDirection .. nFirstDirection + nDirections - 1 from
// pData (nDataBytes bytes starting at the first of them) into cel records in a
// buffer from hPool. Writes each direction's offset into ptGfxBlock->nOffsets.
// NULL when the sprite is rejected (message in the log).
void *CodecDecompress(const BYTE *pData, HKOPOOL hPool, DWORD nDataBytes, CELDATA *ptCelData,
                      GFXBLOCK *ptGfxBlock, int nFirstDirection, int nDirections, DWORD *pdwSize,
                      const char *pszFileName);
