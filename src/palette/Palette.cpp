// Palette records: one 443175-byte block (KoPalette in kocmp.h) holding the 256
// colour entries (red, green, blue, unused) followed by the colour tables
// derived from them, every one at a fixed offset:
//   0x00000 entries 4 x 256       0x43500 multiply 65536
//   0x00400 shade 32 x 256        0x53500 colour tables 128 x 256
//   0x02400 light 16 x 256        0x5B500 glow 65536
//   0x03400 bright 256            0x6B500 dim 256
//   0x03500 alpha 3 x 65536       0x6B600 tint colours 13 x 3 (red, green, blue)
//   0x33500 add 65536             0x6B627 tint tables 13 x 256
// A 65536-byte table is indexed by 256 * surface index + source index. The
// block holds no pointers and is its own byte stream.
#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "palette/PaletteMatch.h"

static_assert(sizeof(KOPALENTRY) == 4);
static_assert(sizeof(KoPalette) == KOPALETTE_SIZE);
static_assert(offsetof(KoPalette, bShadeTables) == 0x400);
static_assert(offsetof(KoPalette, bLightTables) == 0x2400);
static_assert(offsetof(KoPalette, bBrightTable) == 0x3400);
static_assert(offsetof(KoPalette, bAlphaTables) == 0x3500);
static_assert(offsetof(KoPalette, bAddTable) == 0x33500);
static_assert(offsetof(KoPalette, bMultiplyTable) == 0x43500);
static_assert(offsetof(KoPalette, bColorTables) == 0x53500);
static_assert(offsetof(KoPalette, bGlowTable) == 0x5B500);
static_assert(offsetof(KoPalette, bDimTable) == 0x6B500);
static_assert(offsetof(KoPalette, bTintColors) == 0x6B600);
static_assert(offsetof(KoPalette, bTintTables) == 0x6B627);

// Single-precision constants of the colour tables, widened to double.
static constexpr double sgdTenth = (double)0.1f;       // 0.10000000149011612
static constexpr double sgdFifth = (double)0.2f;       // 0.20000000298023224
static constexpr double sgdSixFifths = (double)1.2f;   // 1.2000000476837158

static constexpr int sganAlphaWeights[KOPALETTE_NUMALPHAS] = {191, 127, 63};

static const BYTE sgbTintColors[KOPALETTE_NUMTINTS][3] = {
    {255, 255, 255},  // 0, no table
    {255, 77, 77},    // 1
    {0, 255, 0},      // 2
    {105, 105, 255},  // 3
    {199, 179, 119},  // 4
    {105, 105, 105},  // 5
    {0, 0, 0},        // 6
    {208, 194, 125},  // 7
    {255, 168, 0},    // 8
    {255, 255, 100},  // 9
    {0, 128, 0},      // 10
    {174, 0, 255},    // 11
    {0, 200, 0},      // 12
};

// Colour tables 111 to 113 measure an entry by its length; lengths above 255
// are clamped so that the component asked for stays a colour value.
static constexpr int32_t PALETTE_MAXLENGTH = 255;

struct HSL {
  double dHue;  // degrees, 0 to below 360
  double dSat;  // 0 to 1
  double dLum;  // 0 to 1
};

static HSL sRGBToHSL(const KOPALENTRY &tEntry) {
  const double r = tEntry.bRed / 255.0;
  const double g = tEntry.bGreen / 255.0;
  const double b = tEntry.bBlue / 255.0;
  const double dMax = std::fmax(r, std::fmax(g, b));
  const double dMin = std::fmin(r, std::fmin(g, b));
  double dHue = 0.0, dSat = 0.0;
  const double dLum = (dMax + dMin) / 2;
  if (dMax != dMin) {
    const double d = dMax - dMin;
    dSat = dLum <= 0.5 ? d / (dMax + dMin) : d / (2 - dMax - dMin);
    if (r == dMax)
      dHue = (g - b) / d;
    else if (g == dMax)
      dHue = 2 + (b - r) / d;
    else
      dHue = 4 + (r - g) / d;
    dHue *= 60;
    if (dHue < 0) dHue += 360;
  }
  KOASSERT(dLum >= 0.0f && dLum <= 1.0f);
  KOASSERT(dSat >= 0.0f && dSat <= 1.0f);
  KOASSERT(dHue >= 0.0f && dHue < 360.0f);
  return {dHue, dSat, dLum};
}

static double sHueValue(double m1, double m2, double h) {
  if (h > 360)
    h -= 360;
  else if (h < 0)
    h += 360;
  if (h < 60) return m1 + (m2 - m1) * h / 60;
  if (h < 180) return m2;
  if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
  return m1;
}

static void sHSLToRGB(const HSL &t, int32_t *pnRed, int32_t *pnGreen, int32_t *pnBlue) {
  if (t.dSat == 0) {
    *pnRed = *pnGreen = *pnBlue = (int32_t)(t.dLum * 255);
    return;
  }
  const double m2 = t.dLum <= 0.5 ? t.dLum * (1 + t.dSat) : t.dLum + t.dSat - t.dLum * t.dSat;
  const double m1 = 2 * t.dLum - m2;
  *pnRed = (int32_t)(255 * sHueValue(m1, m2, t.dHue + 120));
  *pnGreen = (int32_t)(255 * sHueValue(m1, m2, t.dHue));
  *pnBlue = (int32_t)(255 * sHueValue(m1, m2, t.dHue - 120));
}

static double sShiftHue(double dHue, double dBy) {
  dHue += dBy;
  if (dHue > 360) dHue -= 360;
  return dHue;
}

// The change each HSL-based colour table makes to an entry's HSL form; false
// for the tables not built from it.
static bool sColorTableChange(int k, HSL *pt) {
  if (k < 24) {
    pt->dHue = sShiftHue(pt->dHue, 15.0 * k);
  } else if (k < 48) {
    pt->dHue = sShiftHue(pt->dHue, 15.0 * (k - 24));
    pt->dSat = 0.5;
    pt->dLum -= sgdTenth;
    if (pt->dLum < 0) pt->dLum = 0;
  } else if (k < 72) {
    pt->dHue = sShiftHue(pt->dHue, 15.0 * (k - 48));
    pt->dSat = 0.5;
    pt->dLum += sgdFifth;
    if (pt->dLum > 1) pt->dLum = 1;
  } else if (k == 72) {
    pt->dSat = 0;
    pt->dLum /= 2;
  } else if (k == 73) {
    pt->dSat = 0;
    pt->dLum = (pt->dLum + sgdFifth) / sgdSixFifths;
  } else if (k < 98) {
    if (pt->dHue > 45 && pt->dHue < 315) pt->dHue = sShiftHue(pt->dHue, 15.0 * (k - 74));
  } else if (k >= 99 && k <= 110) {
    pt->dHue = 30.0 * (k - 99);
    pt->dSat = 1;
  } else {
    return false;
  }
  return true;
}

// A table builder is given each query as fnClosest(r, g, b, pb), or a row of
// packed colours (PaletteMatchColor) as fnClosest.Row(pdwColors, n, pb): the
// closest entry to each goes to pb onwards, at the latest when
// fnClosest.Finish() returns.

// A 256 x 256 table whose row d, column s is the closest of fnMix(c(s), c(d), s)
// on each component c. Symmetric tables ask each pair once.
template <typename CLOSEST, typename MIX>
static void sBuildBlendTable(BYTE *pbTable, CLOSEST &fnClosest, const KOPALENTRY *e, bool bSymmetric, MIX fnMix) {
  uint32_t adwRed[256], adwGreen[256], adwBlue[256], adwRow[256];
  for (int i = 0; i < 256; ++i) adwRed[i] = e[i].bRed, adwGreen[i] = e[i].bGreen, adwBlue[i] = e[i].bBlue;
  for (uint32_t d = 0; d < 256; ++d) {
    const uint32_t nFirst = bSymmetric ? d : 0;
    for (uint32_t s = nFirst; s < 256; ++s)
      adwRow[s - nFirst] = PaletteMatchColor(fnMix(adwRed[s], adwRed[d], s), fnMix(adwGreen[s], adwGreen[d], s),
                                             fnMix(adwBlue[s], adwBlue[d], s));
    fnClosest.Row(adwRow, 256 - nFirst, pbTable + 256 * d + nFirst);
  }
  if (!bSymmetric) return;
  fnClosest.Finish();
  for (int d = 0; d < 256; ++d)
    for (int s = d + 1; s < 256; ++s) pbTable[256 * s + d] = pbTable[256 * d + s];
}

template <typename CLOSEST>
static void sBuildAddTable(KoPalette *p, CLOSEST &fnClosest) {
  sBuildBlendTable(p->bAddTable, fnClosest, p->tEntries, true,
                   [](uint32_t cs, uint32_t cd, uint32_t) { return std::min(cs + cd, 255u); });
}

// Builds every table of a record whose entries are set, in the documented order.
template <typename CLOSEST>
static void sBuildTables(KoPalette *p, CLOSEST &fnClosest) {
  const KOPALENTRY *e = p->tEntries;
  HSL atHSL[256];
  for (int i = 0; i < 256; ++i) atHSL[i] = sRGBToHSL(e[i]);

  for (int k = 0; k < KOPALETTE_NUMALPHAS; ++k) {
    const uint32_t a = (uint32_t)sganAlphaWeights[k];
    sBuildBlendTable(p->bAlphaTables[k], fnClosest, e, false,
                     [a](uint32_t cs, uint32_t cd, uint32_t) { return (cs * a + cd * (255 - a)) / 255; });
  }
  for (int k = 0; k < KOPALETTE_NUMSHADES; ++k)
    for (int i = 0; i < 256; ++i)
      fnClosest(e[i].bRed * (k + 1) / 32, e[i].bGreen * (k + 1) / 32, e[i].bBlue * (k + 1) / 32,
                &p->bShadeTables[k][i]);
  for (int k = 0; k < KOPALETTE_NUMLIGHTS; ++k)
    for (int i = 0; i < 256; ++i)
      fnClosest(e[i].bRed + (255 - e[i].bRed) * (k + 1) / 16, e[i].bGreen + (255 - e[i].bGreen) * (k + 1) / 16,
                e[i].bBlue + (255 - e[i].bBlue) * (k + 1) / 16, &p->bLightTables[k][i]);
  sBuildAddTable(p, fnClosest);
  sBuildBlendTable(p->bMultiplyTable, fnClosest, e, true,
                   [](uint32_t cs, uint32_t cd, uint32_t) { return cs * cd / 255; });
  for (int k = 0; k < KOPALETTE_NUMCOLORTABLES; ++k) {
    for (int i = 0; i < 256; ++i) {
      int32_t r, g, b;
      if (k >= 111 && k <= 113) {
        const int32_t nSum = e[i].bRed * e[i].bRed + e[i].bGreen * e[i].bGreen + e[i].bBlue * e[i].bBlue;
        const int32_t v = std::min((int32_t)std::sqrt((double)nSum), PALETTE_MAXLENGTH);
        r = k == 111 ? v : 0;
        g = k == 112 ? v : 0;
        b = k == 113 ? v : 0;
      } else {
        HSL t = atHSL[i];
        if (!sColorTableChange(k, &t)) break;
        sHSLToRGB(t, &r, &g, &b);
      }
      fnClosest(r, g, b, &p->bColorTables[k][i]);
    }
  }
  for (int i = 0; i < 256; ++i) {
    HSL t = atHSL[i];
    if (t.dLum != 0) {
      t.dLum += sgdFifth;
      if (t.dLum > 1) t.dLum = 1;
    }
    int32_t r, g, b;
    sHSLToRGB(t, &r, &g, &b);
    fnClosest(r, g, b, &p->bBrightTable[i]);
  }
  for (int i = 0; i < 256; ++i)
    fnClosest(e[i].bRed - e[i].bRed / 3, e[i].bGreen - e[i].bGreen / 3, e[i].bBlue - e[i].bBlue / 3,
              &p->bDimTable[i]);
  // The source's largest component is its weight.
  uint32_t adwWeight[256];
  for (int s = 0; s < 256; ++s) adwWeight[s] = std::max(e[s].bRed, std::max(e[s].bGreen, e[s].bBlue));
  sBuildBlendTable(p->bGlowTable, fnClosest, e, false, [&adwWeight](uint32_t cs, uint32_t cd, uint32_t s) {
    return (cs * adwWeight[s] + cd * (255 - adwWeight[s])) / 255;
  });
  for (int k = 0; k < KOPALETTE_NUMTINTS; ++k)
    for (int c = 0; c < 3; ++c) p->bTintColors[3 * k + c] = sgbTintColors[k][c];
  for (int k = 1; k < KOPALETTE_NUMTINTS; ++k)
    for (int i = 0; i < 256; ++i)
      fnClosest(e[i].bRed * sgbTintColors[k][0] / 255, e[i].bRed * sgbTintColors[k][1] / 255,
                e[i].bRed * sgbTintColors[k][2] / 255, &p->bTintTables[k][i]);
  fnClosest.Finish();
}

// The cell search, in batches. Every query made while building lies in 0 to
// 255 on each component, its domain; answers are placed by their offset in
// the record.
struct FASTCLOSEST {
  PALETTEMATCH *ptMatch;
  KoPalette *pPalette;
  FASTCLOSEST(PALETTEMATCH *ptMatchIn, KoPalette *pPaletteIn) : ptMatch(ptMatchIn), pPalette(pPaletteIn) {
    PaletteMatchInitEntries(ptMatch, pPalette->tEntries);
    PaletteMatchBegin(ptMatch, reinterpret_cast<BYTE *>(pPalette));
  }
  void operator()(int32_t r, int32_t g, int32_t b, BYTE *pb) {
    KOASSERT((uint32_t)r <= 255 && (uint32_t)g <= 255 && (uint32_t)b <= 255);
    PaletteMatchQueue(ptMatch, PaletteMatchColor((uint32_t)r, (uint32_t)g, (uint32_t)b),
                      (uint32_t)(pb - reinterpret_cast<BYTE *>(pPalette)));
  }
  void Row(const uint32_t *pdwColors, uint32_t n, BYTE *pb) {
    const uint32_t dwPos = (uint32_t)(pb - reinterpret_cast<BYTE *>(pPalette));
    for (uint32_t i = 0; i < n; ++i) PaletteMatchQueue(ptMatch, pdwColors[i], dwPos + i);
  }
  void Finish() { PaletteMatchFlush(ptMatch); }
};

struct NAIVECLOSEST {
  const KOPALENTRY *ptEntries;
  void operator()(int32_t r, int32_t g, int32_t b, BYTE *pb) const {
    *pb = PaletteClosestNaive(ptEntries, 256, r, g, b);
  }
  void Row(const uint32_t *pdwColors, uint32_t n, BYTE *pb) const {
    for (uint32_t i = 0; i < n; ++i)
      pb[i] = PaletteClosestNaive(ptEntries, 256, pdwColors[i] & 0xFF, pdwColors[i] >> 8 & 0xFF, pdwColors[i] >> 16);
  }
  void Finish() const {}
};

void PaletteBuildTablesNaive(KoPalette *pPalette) {
  NAIVECLOSEST tNaive{pPalette->tEntries};
  sBuildTables(pPalette, tNaive);
}

// The search's working memory is the only allocation besides the record;
// without it the plain search builds the same tables.
template <typename BUILD>
static void sWithSearch(KoPalette *p, BUILD &&fnBuild) {
  try {
    auto ptMatch = std::make_unique<PALETTEMATCH>();
    FASTCLOSEST tFast(ptMatch.get(), p);
    fnBuild(tFast);
  } catch (const std::bad_alloc &) {
    NAIVECLOSEST tNaive{p->tEntries};
    fnBuild(tNaive);
  }
}

static KoPalette *sCreate(const KOPALENTRY *pPal) {
  KOASSERT(pPal);
  // Anonymous mappings come zero-filled: the tables that are not computed stay 0.
  void *pBlock = mmap(nullptr, KOPALETTE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pBlock == MAP_FAILED) return nullptr;
  KoPalette *p = static_cast<KoPalette *>(pBlock);
  std::memcpy(p->tEntries, pPal, sizeof(p->tEntries));
  sWithSearch(p, [p](auto &fnClosest) { sBuildTables(p, fnClosest); });
  return p;
}

// The closest (or, with bFurthest, the furthest) of the first nEntries entries;
// the lowest index on ties.
static BYTE sSearch(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen, int32_t nBlue,
                    bool bFurthest) {
  // Unsigned arithmetic: components far outside 0 to 255 wrap as 32-bit values
  // instead of overflowing.
  uint32_t dwBest = bFurthest ? 0 : 0xFFFFFFFFu;
  BYTE bBest = 0;
  for (int32_t i = 0; i < nEntries; ++i) {
    const uint32_t dwR = (uint32_t)pPalette[i].bRed - (uint32_t)nRed;
    const uint32_t dwG = (uint32_t)pPalette[i].bGreen - (uint32_t)nGreen;
    const uint32_t dwB = (uint32_t)pPalette[i].bBlue - (uint32_t)nBlue;
    const uint32_t dwDist = dwR * dwR + dwG * dwG + dwB * dwB;
    if (bFurthest ? dwDist > dwBest : dwDist < dwBest) {
      dwBest = dwDist;
      bBest = (BYTE)i;
    }
  }
  return bBest;
}

BYTE PaletteClosestNaive(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen, int32_t nBlue) {
  return sSearch(pPalette, nEntries, nRed, nGreen, nBlue, false);
}

extern "C" {

KOCMP_API KoPalette *CreateKoPalette(const KOPALENTRY *pPal) {
  return sCreate(pPal);
}

KOCMP_API KoPalette *CreateKoPaletteByteStream(const KOPALENTRY *pPal, DWORD *pdwSize) {
  *pdwSize = KOPALETTE_SIZE;
  return sCreate(pPal);
}

KOCMP_API void DestroyKoPalette(KoPalette *pPalette) {
  if (pPalette) munmap(pPalette, KOPALETTE_SIZE);
}

KOCMP_API void UpdateKoTransparencyTable(KoPalette *pPalette, DWORD /*dwUnused*/) {
  sWithSearch(pPalette, [pPalette](auto &fnClosest) { sBuildAddTable(pPalette, fnClosest); });
}

KOCMP_API BYTE GetClosestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                               int32_t nBlue) {
  return sSearch(pPalette, nEntries, nRed, nGreen, nBlue, false);
}

KOCMP_API BYTE GetFurthestColor(const KOPALENTRY *pPalette, int32_t nEntries, int32_t nRed, int32_t nGreen,
                                int32_t nBlue) {
  return sSearch(pPalette, nEntries, nRed, nGreen, nBlue, true);
}

}  // extern "C"
