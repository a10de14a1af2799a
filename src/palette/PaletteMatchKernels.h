// The closest-colour search's shared parts: what its kernels need, and the
// kernel tables that each instruction set's source exports (built with that
// set's compiler flags). The helpers are internal to each source that
// includes this, so no copy built with one set of flags stands in for another's.
#pragma once

#include "palette/PaletteMatch.h"

// Axis distances for the slots past the entries: no sum of three real ones
// (at most 3 x 65025 / 8, rounded up) reaches them, and such a slot is never
// kept, even when no entry is eligible.
static constexpr int16_t AXIS_NEVERMAX = 10000;
static constexpr int16_t AXIS_NEVERMIN = AXIS_NEVERMAX + 1;

static inline void sCellAxes(const PALETTEMATCH *ptMatch, uint32_t dwCell, const int16_t *apnMin[3],
                             const int16_t *apnMax[3]) {
  const uint32_t anSlab[3] = {dwCell & 0xF, dwCell >> 4 & 0xF, dwCell >> 8};
  for (int nAxis = 0; nAxis < 3; ++nAxis) {
    apnMin[nAxis] = ptMatch->anAxisMin[nAxis][anSlab[nAxis]];
    apnMax[nAxis] = ptMatch->anAxisMax[nAxis][anSlab[nAxis]];
  }
}

static inline void sEnsureSet(PALETTEMATCH *ptMatch, uint32_t dwCell) {
  if (ptMatch->adwKeepStamp[dwCell] != ptMatch->dwGeneration) ptMatch->pfnBuild(ptMatch, dwCell);
}

static inline uint32_t sPixelColor(const BYTE *pb, const PALETTEPIXELRULES &tRules) {
  if (tRules.bFixBlack && pb[0] <= tRules.bNearBlack && pb[1] <= tRules.bNearBlack && pb[2] <= tRules.bNearBlack)
    return tRules.dwFixColor;
  return PaletteMatchColor(pb[2], pb[1], pb[0]);
}

// The kernels of one processor level.
struct PALETTEKERNELS {
  PALETTEMATCH::MATCHFUNC pfnMatch;
  PALETTEMATCH::BUILDFUNC pfnBuild;
  PALETTEMATCH::CONVERTFUNC pfnConvert;
};
// The queued queries come eight at a time, AVX2's width, at the widest level too.
extern const PALETTEKERNELS gtPaletteKernelsAvx2;
extern const PALETTEKERNELS gtPaletteKernelsAvx512;  // AVX-512 F, BW and VBMI2
