// PNG reading and writing (libpng) for the tool and its tests.
//
// An image is either 8-bit indexed (one byte a pixel, with its palette) or
// true colour (four bytes a pixel, red, green, blue, alpha). The oFFs chunk, in
// pixels, carries a sprite frame's position: the offset of the image's top-left
// pixel from the sprite's origin. Some image editors write the same position
// in a private chunk instead (canvas chunks "caNv" and "vpAg"): those are
// reported too, so that they are never silently dropped.
//
// A PNG file starts with an 8-byte signature and its image header chunk
// (length 13, "IHDR", width and height as big-endian 32-bit words at file
// bytes 16 and 20): the size is checked there, before anything is decoded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
  int nWidth = 0, nHeight = 0;
  bool bIndexed = false;
  std::vector<uint8_t> abPixels;      // nWidth * nHeight * (bIndexed ? 1 : 4), rows top first
  std::vector<uint8_t> abPalette;     // indexed: 4 bytes (r, g, b, a) per entry
  int nPaletteEntries = 0;            // indexed: entries the file's PLTE holds
  bool bHasTransparency = false;      // indexed: the file has a tRNS chunk
  bool bHasOffset = false;
  int32_t nOffsetX = 0, nOffsetY = 0;
  // A canvas chunk: the image's top-left pixel at (nCanvasX, nCanvasY) of a
  // page of nCanvasWidth x nCanvasHeight ("caNv" or "vpAg"; vpAg has no offset).
  std::string sCanvasChunk;
  int32_t nCanvasX = 0, nCanvasY = 0;
  uint32_t nCanvasWidth = 0, nCanvasHeight = 0;
};

// Largest image side the tool reads or writes.
static constexpr int PNG_MAX_SIDE = 16384;
// Most pixels of an image the tool decodes (256 MiB as RGBA).
static constexpr uint64_t PNG_MAX_PIXELS = 1ull << 26;

// What the image is for, and how large it may be; checked on the header.
struct PngLimits {
  const char *pszWhat = "an image";
  uint32_t nMaxWidth = PNG_MAX_SIDE, nMaxHeight = PNG_MAX_SIDE;
  uint64_t qwMaxPixels = PNG_MAX_PIXELS;
};

// Width and height from the image header; "" or what is wrong.
std::string PngPeekSize(const uint8_t *pbData, size_t nBytes, uint32_t *pnWidth, uint32_t *pnHeight);
// All return an empty string on success, else what went wrong (without the path).
std::string PngDecode(const uint8_t *pbData, size_t nBytes, PngImage *ptImage, const PngLimits &tLimits = PngLimits{});
std::string PngRead(const std::string &sPath, PngImage *ptImage, const PngLimits &tLimits = PngLimits{});
std::string PngEncode(const PngImage &tImage, std::vector<uint8_t> *pabOut);
std::string PngWrite(const std::string &sPath, const PngImage &tImage);
