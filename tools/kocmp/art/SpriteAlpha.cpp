// The transparency rule.
#include "SpriteAlpha.h"

#include <cstddef>

#include "Tool.h"

namespace {

// The decision for one pixel; counts when bCount.
bool sOpaque(const uint8_t *pbRgb, int a, const AlphaOptions &tOptions, AlphaReport *ptReport, bool bCount) {
  // Tested before the key colour, so a pixel that is already clear is never counted as keyed.
  if (a == 0) return false;
  // The key must match exactly and applies at any alpha above 0, so it has to come before the
  // early return for 255; a soft pixel of the key colour counts as keyed, not as soft.
  if (tOptions.bKeyColour && pbRgb[0] == tOptions.abKey[0] && pbRgb[1] == tOptions.abKey[1] &&
      pbRgb[2] == tOptions.abKey[2]) {
    if (bCount) ptReport->qwKeyed++;
    return false;
  }
  if (a == 255) return true;
  // Alpha is 1 to 254 from here on, and each counted pixel also lands in exactly one of qwCleared,
  // qwShadow and qwOpaque, so those three add up to qwSoft.
  if (bCount) ptReport->qwSoft++;
  if (a < tOptions.nThreshold) {
    if (bCount) ptReport->qwCleared++;
    return false;
  }
  // The weights sum to 1000, so the result stays within 0 to 255, rounded down: 200, 100, 50 gives
  // 124200 / 1000 = 124.
  int nLuma = (299 * pbRgb[0] + 587 * pbRgb[1] + 114 * pbRgb[2]) / 1000;
  // Only alphas of at least nThreshold get here, so a shadow limit at or below the threshold drops
  // nothing.
  if (tOptions.bNoBakedShadow && a < tOptions.nShadowAlpha && nLuma < ALPHA_SHADOW_LUMA) {
    if (bCount) ptReport->qwShadow++;
    return false;
  }
  if (bCount) ptReport->qwOpaque++;
  return true;
}

// fn(i, rgb, opaque) for every pixel of the image.
template <typename FN>
void sEachPixel(const PngImage &tImage, const AlphaOptions &tOptions, AlphaReport *ptReport,
                const std::vector<uint8_t> *pabCounted, FN fn) {
  AlphaReport tIgnored;
  // sOpaque writes its counts without a null check, so a caller that wants no report gets a local
  // one.
  if (!ptReport) ptReport = &tIgnored;
  const size_t nPixels = (size_t)tImage.nWidth * (size_t)tImage.nHeight;
  // An indexed image's alpha by entry: tRNS, or index 0 clear without it.
  int anAlpha[256];
  if (tImage.bIndexed)
    for (int k = 0; k < 256; k++) {
      const size_t n = 4 * (size_t)k + 3;
      anAlpha[k] = tImage.bHasTransparency ? (n < tImage.abPalette.size() ? tImage.abPalette[n] : 255)
                   : k == 0 && !tOptions.bOpaqueIndex0 ? 0 : 255;
    }
  static const uint8_t abBlack[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < nPixels; i++) {
    // The mask limits only the counting: a masked-out pixel is still decided and passed to fn. It
    // needs one element per pixel.
    const bool bCount = !pabCounted || (*pabCounted)[i];
    const uint8_t *p;
    int a;
    if (tImage.bIndexed) {
      const uint8_t b = tImage.abPixels[i];
      // An index past the end of a short palette reads as black; its alpha still comes from
      // anAlpha.
      p = 4 * (size_t)b + 3 < tImage.abPalette.size() ? &tImage.abPalette[4 * (size_t)b] : abBlack;
      a = anAlpha[b];
    } else {
      p = &tImage.abPixels[4 * i];
      a = p[3];
    }
    fn(i, p, sOpaque(p, a, tOptions, ptReport, bCount));
  }
}

}  // namespace

std::vector<uint8_t> AlphaImageRgba(const PngImage &tImage, const AlphaOptions &tOptions, AlphaReport *ptReport,
                                    const std::vector<uint8_t> *pabCounted) {
  std::vector<uint8_t> ab((size_t)tImage.nWidth * (size_t)tImage.nHeight * 4);
  sEachPixel(tImage, tOptions, ptReport, pabCounted, [&ab](size_t i, const uint8_t *p, bool bOpaque) {
    // Cleared pixels keep their colour; only alpha changes.
    ab[4 * i] = p[0], ab[4 * i + 1] = p[1], ab[4 * i + 2] = p[2], ab[4 * i + 3] = bOpaque ? 255 : 0;
  });
  return ab;
}

std::vector<uint8_t> AlphaImageOpaque(const PngImage &tImage, const AlphaOptions &tOptions, AlphaReport *ptReport,
                                      const std::vector<uint8_t> *pabCounted) {
  std::vector<uint8_t> ab((size_t)tImage.nWidth * (size_t)tImage.nHeight);
  sEachPixel(tImage, tOptions, ptReport, pabCounted,
             [&ab](size_t i, const uint8_t *, bool bOpaque) { ab[i] = bOpaque ? 1 : 0; });
  return ab;
}

// Works in place and counts every pixel, so ptReport must not be null here. The counters are only
// added to, so one report can total several images.
void AlphaDecide(std::vector<uint8_t> &abRgba, const AlphaOptions &tOptions, AlphaReport *ptReport) {
  for (size_t i = 0; i + 3 < abRgba.size(); i += 4)
    abRgba[i + 3] = sOpaque(&abRgba[i], abRgba[i + 3], tOptions, ptReport, true) ? 255 : 0;
}

// Empty when no soft pixel was counted and no key colour is set; with a key set, its clause
// appears even for 0 pixels.
std::string AlphaReportText(const AlphaReport &tReport, const AlphaOptions &tOptions) {
  std::string s;
  if (tReport.qwSoft) {
    s = std::to_string(tReport.qwSoft) + " partly transparent pixels decided: " + std::to_string(tReport.qwOpaque) +
        " opaque, " + std::to_string(tReport.qwCleared) + " transparent (alpha below " +
        std::to_string(tOptions.nThreshold) + ")";
    if (tOptions.bNoBakedShadow)
      s += ", " + std::to_string(tReport.qwShadow) + " dropped as baked shadow (alpha below " +
           std::to_string(tOptions.nShadowAlpha) + ")";
  }
  if (tOptions.bKeyColour) {
    if (!s.empty()) s += "; ";
    s += Format("%llu pixels of the key colour %02x%02x%02x made transparent", (unsigned long long)tReport.qwKeyed,
                tOptions.abKey[0], tOptions.abKey[1], tOptions.abKey[2]);
  }
  return s;
}
