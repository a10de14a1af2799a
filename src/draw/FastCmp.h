// Run-length control data of 8-bit cels: its byte format (described here
// only; every reader and writer refers to this), the encoder, the line skipper
// and the per-format operations on one cel.
//
// A cel's control data holds exactly dwHeight lines; with bit 0 of the cel's
// dwFlags clear the first line is the bottom row of the image, with it set the
// top row. A line is a sequence of codes ended by 0x80:
//   0x01..0x7F  literal run: that many colour bytes (never 0) follow
//   0x80        line end: the rest of the line is transparent
//   0x81..0xFF  skip run of (b & 0x7F) transparent pixels
//   0x00        never written; read as an empty literal run
// A line decodes to at most dwWidth pixels. Canonical form (what EncodeImage
// and the sprite decoder write): runs are maximal, cut greedily at 127 from the
// left, and no skip run precedes a line end (it stands for trailing
// transparency, so a transparent line is the single byte 0x80).
#pragma once

#include "frame/KoInternal.h"

// Encodes dwHeight rows of dwWidth bytes (top row first). The buffer comes from
// KoAlloc, sized for the worst case; the caller frees it with KoFree.
void EncodeImage(const BYTE *pbPixels, DWORD dwWidth, DWORD dwHeight, DWORD dwFlags, BYTE **ppBuffer,
                 DWORD *pdwSize);
// The same over rows dwStride bytes apart.
void EncodeImage(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, DWORD dwFlags,
                 BYTE **ppBuffer, DWORD *pdwSize);
// The same rule over rows dwStride bytes apart, into a caller buffer of
// dwCapacity bytes; returns the bytes written, or -1 when they would not fit.
// Rows 0 pixels wide are a line end each. The one encoder of the format: the
// compressed sprite decoder writes its cels with it too.
int64_t EncodeImageInto(const BYTE *pbTopRow, size_t dwStride, DWORD dwWidth, DWORD dwHeight, bool bTopDown,
                        BYTE *pbOut, size_t dwCapacity);
const BYTE *SkipControlLines(const BYTE *pbControl, int nLines);
// The checker of the format: exactly dwHeight line ends filling nBytes, no line
// wider than dwWidth. TRUE, or FALSE with a one-line reason in pszWhy (may be
// NULL).
BOOL CelCheckControlData(const BYTE *pbControl, size_t nBytes, DWORD dwWidth, DWORD dwHeight, char *pszWhy,
                         size_t nWhy);

// The per-format operations on one cel, indexed by CELFILE::format. The
// operations on whole files and builders (create, convert 24 to 8) are the cel
// files' own, in cel/CelFile.h; each encodes with EncodeImage.
typedef void (*CELDECODEFUNC)(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                              int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable,
                              const BYTE *pbBlendTable, const BYTE *pbPreRemapTable);
typedef void (*CELTRANSFORMFUNC)(CEL *pCel, const BYTE *pbTable);

extern const CELDECODEFUNC sgpfnDecodeFunc[NUM_CELFORMATS];
extern const CELTRANSFORMFUNC sgpfnTransformFunc[NUM_CELFORMATS];
