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
int64_t EncodeImageInto(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, bool bTopDown,
                        BYTE *pbOut, size_t dwCapacity);
const BYTE *SkipControlLines(const BYTE *pbControl, int nLines);
// A new cel record in built form (KoAlloc): the given head fields, no hardware
// data, dwControlSize bytes copied from pbControl, 3 cleared spare bytes.
CEL *NewCelRecord(DWORD dwFlags, DWORD dwWidth, DWORD dwHeight, int32_t nOffsetX, int32_t nOffsetY,
                  const BYTE *pbControl, size_t dwControlSize);

struct CELLIST;
typedef void (*CELCREATEFUNC)(CELLIST *ptBuilder, CELFILE *ptCelFile);
typedef void (*CELDECODEFUNC)(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                              int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable,
                              const BYTE *pbBlendTable, const BYTE *pbPreRemapTable);
typedef void (*CELCONVERTFUNC)(CELFILE *ptSource24, CELFILE *ptTarget8, PALETTEQUANTIZEFUNC pfnQuantize,
                               DWORD dwTransparentColor);
typedef void (*CELTRANSFORMFUNC)(CEL *pCel, const BYTE *pbTable);

extern const CELCREATEFUNC sgpfnCreateFunc[NUM_CELFORMATS];
extern const CELDECODEFUNC sgpfnDecodeFunc[NUM_CELFORMATS];
extern const CELCONVERTFUNC sgpfnConvert24To8Func[NUM_CELFORMATS];
extern const CELTRANSFORMFUNC sgpfnTransformFunc[NUM_CELFORMATS];
