// Run-length control data of 8-bit cels, its encoder and the per-format
// operation tables. Byte format of one line (lines follow bit 0 of the cel's
// dwFlags: clear = bottom row first):
//   0x01..0x7F  literal run: that many colour bytes follow
//   0x80        line end: the rest of the line is transparent
//   0x81..0xFF  skip run of (b & 0x7F) transparent pixels
//   0x00        never written; read as an empty literal run
#pragma once

#include "frame/KoInternal.h"

// Encodes dwHeight rows of dwWidth bytes (top row first). The buffer comes from
// KoAlloc, sized for the worst case; the caller frees it with KoFree.
void EncodeImage(const BYTE *pbPixels, DWORD dwWidth, DWORD dwHeight, DWORD dwFlags, BYTE **ppBuffer,
                 DWORD *pdwSize);
// The same rule over rows dwStride bytes apart, into a caller buffer of
// dwCapacity bytes; returns the bytes written, or -1 when they would not fit.
// Rows 0 pixels wide are a line end each. The one encoder of the format: the
// compressed sprite decoder writes its cels with it too.
int64_t EncodeImageInto(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, bool bTopDown,
                        BYTE *pbOut, size_t dwCapacity);
const BYTE *SkipControlLines(const BYTE *pbControl, int nLines);

// The per-format operations on one cel, indexed by CELFILE::format. The
// operations on whole files and builders (create, convert 24 to 8) are the cel
// files' own, in cel/CelFile.h; each encodes with EncodeImage.
typedef void (*CELDECODEFUNC)(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                              int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable,
                              const BYTE *pbBlendTable, const BYTE *pbPreRemapTable);
typedef void (*CELTRANSFORMFUNC)(CEL *pCel, const BYTE *pbTable);

extern const CELDECODEFUNC sgpfnDecodeFunc[NUM_CELFORMATS];
extern const CELTRANSFORMFUNC sgpfnTransformFunc[NUM_CELFORMATS];
