// Soft alpha to transparent or opaque.
#include "SpriteAlpha.h"

#include <cstddef>

// The shadow test comes before the threshold, so with bNoBakedShadow a dark pixel is dropped even
// at alpha 200. Counts are added to the report, never reset.
void AlphaDecide(std::vector<uint8_t> &abRgba, const AlphaOptions &tOptions, AlphaReport *ptReport) {
  for (size_t i = 0; i + 3 < abRgba.size(); i += 4) {
    uint8_t &a = abRgba[i + 3];
    if (a == 0 || a == 255) continue;
    ptReport->qwSoft++;
    // The weights sum to 1000, which keeps luma within 0 to 255: a grey of 63 gives 63 and counts
    // as shadow, 64 does not.
    int nLuma = (299 * abRgba[i] + 587 * abRgba[i + 1] + 114 * abRgba[i + 2]) / 1000;
    if (tOptions.bNoBakedShadow && nLuma < ALPHA_SHADOW_LUMA) {
      a = 0, ptReport->qwShadow++;
    } else if (a < tOptions.nThreshold) {
      a = 0, ptReport->qwCleared++;
    } else {
      a = 255, ptReport->qwOpaque++;
    }
  }
}

std::string AlphaReportText(const AlphaReport &tReport, const AlphaOptions &tOptions) {
  std::string s = std::to_string(tReport.qwSoft) + " partly transparent pixels decided: " +
                  std::to_string(tReport.qwOpaque) + " opaque, " + std::to_string(tReport.qwCleared) +
                  " transparent (alpha below " + std::to_string(tOptions.nThreshold) + ")";
  // With this count the parts add up to qwSoft.
  if (tOptions.bNoBakedShadow) s += ", " + std::to_string(tReport.qwShadow) + " dropped as baked shadow";
  return s;
}
