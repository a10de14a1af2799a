// The one transparency rule of every command that reads art (build, tiles
// build, palette make, unit build): every pixel becomes either transparent or
// opaque, because the cel and tile formats have no partial alpha.
//
// A pixel's alpha is, in this order:
//   indexed PNG with tRNS   its entry's alpha there (255 past the chunk's end)
//   indexed PNG, no tRNS    0 for index 0 (the game's convention) unless
//                           --opaque-index-0, else 255
//   true colour             its own alpha
// then a pixel of the --key-colour is transparent whatever its alpha, and an
// alpha between 1 and 254 is decided: below --alpha-threshold transparent;
// with --no-baked-shadow, one below --shadow-alpha and darker than a quarter
// of full brightness transparent (a shadow drawn into the art); else opaque.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PngFile.h"

// Alpha below this is transparent by default (half of full alpha).
static constexpr int ALPHA_DEFAULT_THRESHOLD = 128;
// --no-baked-shadow takes only soft pixels below this alpha by default.
static constexpr int ALPHA_DEFAULT_SHADOW_ALPHA = 192;
// A soft pixel darker than this (luma 0-255) counts as baked shadow.
static constexpr int ALPHA_SHADOW_LUMA = 64;

struct AlphaOptions {
  int nThreshold = ALPHA_DEFAULT_THRESHOLD;      // 1..255
  bool bNoBakedShadow = false;                   // drop dark soft pixels
  int nShadowAlpha = ALPHA_DEFAULT_SHADOW_ALPHA;  // 1..255: only those below it
  bool bOpaqueIndex0 = false;                    // index 0 of a tRNS-less indexed PNG is a colour
  bool bKeyColour = false;
  uint8_t abKey[3] = {0, 0, 0};                  // red, green, blue of the key colour
};

struct AlphaReport {
  uint64_t qwSoft = 0;     // pixels with alpha 1..254
  uint64_t qwOpaque = 0;   // of those, made opaque
  uint64_t qwCleared = 0;  // made transparent for their alpha
  uint64_t qwShadow = 0;   // made transparent as baked shadow
  uint64_t qwKeyed = 0;    // pixels of the key colour made transparent
};

// The rule over a whole image: its pixels as RGBA (an indexed image through
// its own palette), every alpha 0 or 255, colours unchanged. Only pixels
// where pabCounted is null or non-zero (one byte a pixel: the pixels some
// frame uses) are counted in ptReport.
std::vector<uint8_t> AlphaImageRgba(const PngImage &tImage, const AlphaOptions &tOptions, AlphaReport *ptReport,
                                    const std::vector<uint8_t> *pabCounted = nullptr);
// The same decision without the colours: one byte a pixel, 1 opaque, 0 transparent.
std::vector<uint8_t> AlphaImageOpaque(const PngImage &tImage, const AlphaOptions &tOptions, AlphaReport *ptReport,
                                      const std::vector<uint8_t> *pabCounted = nullptr);

// RGBA in place by the same rule (key colour and soft alpha): alpha ends as 0 or 255.
void AlphaDecide(std::vector<uint8_t> &abRgba, const AlphaOptions &tOptions, AlphaReport *ptReport);
// "N partly transparent pixels decided: ..." for the status line; "" when
// nothing was decided.
std::string AlphaReportText(const AlphaReport &tReport, const AlphaOptions &tOptions);
