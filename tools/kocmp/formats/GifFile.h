// Animated GIFs (giflib) of 8-bit frames: the frames' indices are the GIF's
// indices, the palette is its one global colour map, index 0 is transparent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GifFrames {
  int nWidth = 0, nHeight = 0;
  std::vector<std::vector<uint8_t>> aabFrames;  // nWidth * nHeight indices each, rows top first
  uint8_t abRgb[256 * 3] = {};                  // the colour map
  int nDelayCs = 10;                            // per frame, hundredths of a second
};

// "" on success, else what went wrong. Loops forever; every frame replaces
// the one before (disposal to background).
std::string GifEncode(const GifFrames &tFrames, std::vector<uint8_t> *pabOut);
