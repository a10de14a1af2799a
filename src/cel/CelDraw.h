// The cel draw calls' own entry points beyond the exported ones.
#pragma once

#include "frame/KoInternal.h"

// CelDrawShadow with the cel's shadow line index (CelShadowIndexBuild of
// draw/FastCmpDraw.h, kept beside the cel by its owner), or without one when
// pdwShadowIndex is NULL: the same checks and pixels, but no control line the
// shadow does not draw is walked. With bMap, pbBlendTable is the 256-byte map
// of CelDrawShadowMapped.
void CelDrawShadowWithIndex(const CELCONTEXT *pCelContext, const DWORD *pdwShadowIndex, int32_t nX, int32_t nY,
                            int32_t nClipLeft, int32_t nClipRight, BYTE *pDestSurface, int32_t nSurfaceHeight,
                            DWORD dwStride, const BYTE *pbBlendTable, DWORD bShadowColor, bool bMap = false);

// Whoever keeps line indexes beside its cels (the sprite cache) installs a
// lookup: the index of pCel (the cel at that address, as it is now), or NULL.
// CelDrawShadow asks it on every draw, from any thread drawing, so it must be
// cheap and take no lock. Installed once; it stays for the process.
typedef const DWORD *(*CELSHADOWINDEXFUNC)(const CEL *pCel);
void CelSetShadowIndexLookup(CELSHADOWINDEXFUNC pfnLookup);
// The installed lookup's answer for pCel, NULL without one.
const DWORD *CelShadowIndexOf(const CEL *pCel);
