// The cel draw calls' own entry points beyond the exported ones.
#pragma once

#include "frame/KoInternal.h"

// CelDrawShadow with the cel's shadow line index (CelShadowIndexBuild of
// draw/FastCmpDraw.h, kept beside the cel by its owner), or without one when
// pdwShadowIndex is NULL: the same checks and pixels, but no control line the
// shadow does not draw is walked.
void CelDrawShadowWithIndex(const CELCONTEXT *pCelContext, const DWORD *pdwShadowIndex, int32_t nX, int32_t nY,
                            int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight,
                            DWORD dwStride, const BYTE *pbBlendTable, DWORD bShadowColor);
