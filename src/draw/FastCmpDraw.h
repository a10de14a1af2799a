// Format-0 draw operations behind the cel draw calls, and the draw mode.
#pragma once

#include <atomic>

#include "draw/FastCmp.h"

// 0: the specialised routines (one chosen per call); 1: the general loop that
// tests the tables per run. Both write the same pixels.
extern std::atomic<DWORD> sgdwDrawMode;

// The sgpfnDecodeFunc entry of format 0: draws nLinesToDraw lines after
// passing over nLinesToSkip; pDest is the first drawn line's byte at column nX.
void CelDecodeFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                      int nLinesToSkip, int nLinesToDraw, const BYTE *pbRemapTable, const BYTE *pbBlendTable,
                      const BYTE *pbPreRemapTable);
// The flattened silhouette: every other line, each one row up and one column
// left of the one before; opaque pixels become bShadowColor or blend with it.
// With bMap, pbBlendTable is a 256-byte map of the surface byte instead (the
// blend table's column of the shadow colour) and bShadowColor is not used.
void CelDrawShadowFormat0(const CEL *pCel, BYTE *pDest, int nX, int nClipLeft, int nClipRight, DWORD dwStride,
                          int nLinesToSkip, int nLinesToDraw, const BYTE *pbBlendTable, BYTE bShadowColor,
                          bool bMap = false);
// A shadow's line index: where each line it draws (control lines 0, 2, 4, ...)
// starts in bControlData, CelShadowIndexCount of them (dwHeight / 2). Built by
// one walk of the codes, for whoever keeps the cel (a cache block, say): a
// shadow drawn with it walks no line it does not draw.
DWORD CelShadowIndexCount(const CEL *pCel);
void CelShadowIndexBuild(const CEL *pCel, DWORD *pdwStarts);
// CelDrawShadowFormat0 with the cel's index (its drawn line j starts at
// pdwStarts[j]); the same pixels.
void CelDrawShadowFormat0Indexed(const CEL *pCel, const DWORD *pdwStarts, BYTE *pDest, int nX, int nClipLeft,
                                 int nClipRight, DWORD dwStride, int nLinesToSkip, int nLinesToDraw,
                                 const BYTE *pbBlendTable, BYTE bShadowColor, bool bMap = false);
// Bytes per vector move of the routines in use: 32 from the AVX2 processor
// level up (frame/Cpu.h), else 16. Both write the same pixels.
DWORD CelDrawVectorWidth(void);
