// PNG reading and writing (libpng) for the tool and its tests.
//
// An image is either 8-bit indexed (one byte a pixel, with its palette) or
// true colour (four bytes a pixel, red, green, blue, alpha). The oFFs chunk, in
// pixels, carries a sprite frame's position: the offset of the image's top-left
// pixel from the sprite's origin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
  int nWidth = 0, nHeight = 0;
  bool bIndexed = false;
  std::vector<uint8_t> abPixels;      // nWidth * nHeight * (bIndexed ? 1 : 4), rows top first
  std::vector<uint8_t> abPalette;     // indexed: 4 bytes (r, g, b, a) per entry
  bool bHasOffset = false;
  int32_t nOffsetX = 0, nOffsetY = 0;
};

// Largest image side the tool reads or writes.
static constexpr int PNG_MAX_SIDE = 16384;

// Both return an empty string on success, else what went wrong (without the path).
std::string PngRead(const std::string &sPath, PngImage *ptImage);
std::string PngWrite(const std::string &sPath, const PngImage &tImage);
