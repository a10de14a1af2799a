// Deciding partly transparent pixels before quantizing: every pixel becomes
// either transparent or opaque (the cel formats have no partial alpha).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Alpha below this is transparent by default (half of full alpha).
static constexpr int ALPHA_DEFAULT_THRESHOLD = 128;
// A soft pixel darker than this (luma 0-255) counts as baked shadow.
static constexpr int ALPHA_SHADOW_LUMA = 64;

struct AlphaOptions {
  int nThreshold = ALPHA_DEFAULT_THRESHOLD;  // 1..255
  bool bNoBakedShadow = false;               // drop dark soft pixels
};

struct AlphaReport {
  uint64_t qwSoft = 0;     // pixels with alpha 1..254
  uint64_t qwOpaque = 0;   // of those, made opaque
  uint64_t qwCleared = 0;  // made transparent for their alpha
  uint64_t qwShadow = 0;   // made transparent as baked shadow
};

// RGBA in place: alpha ends as 0 or 255, colours unchanged.
void AlphaDecide(std::vector<uint8_t> &abRgba, const AlphaOptions &tOptions, AlphaReport *ptReport);
// "N partly transparent pixels decided: ..." for the status line.
std::string AlphaReportText(const AlphaReport &tReport, const AlphaOptions &tOptions);
