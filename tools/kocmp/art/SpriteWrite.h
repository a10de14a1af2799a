// Writing cel files the library made (built, normalized or decoded forms).
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

// Serializes the file (CelFileSerialize), checks the result and writes it; the size.
DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile);
// The same bytes in memory (sName for messages).
std::vector<BYTE> SpriteSerializeStored(const std::string &sName, const CELFILE *pFile);
// Limits of the compressed format on one direction: its image (the box of all
// its cels) in pixels, and the positions of the 4-pixel grid over that image.
static constexpr uint64_t KCC_MAX_DIRECTION_PIXELS = 120000;
static constexpr uint64_t KCC_MAX_GRID_POSITIONS = 5625;
static constexpr uint64_t KCC_MAX_BLOCKS = 65536;

// Writes the cels as a compressed sprite with the library's writer; the size.
// With pbPaletteRGB (256 x r, g, b) blocks of more than 4 colours are reduced.
// A refusal names sInput (the cel file given) and, for too many colours or a
// direction too large, the direction, cel and block or the sizes.
// pabWritten, when given, receives the bytes written. nRepeatTolerance of 0
// or more (with a palette) takes the writer that picks a block's colours from
// the whole palette and lets a block repeat the one before it when that costs
// at most that mean squared RGB error a pixel (KoCMPCompressCelFileLossy).
DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB = nullptr,
                            const std::string &sInput = "", std::vector<BYTE> *pabWritten = nullptr,
                            long nRepeatTolerance = -1);
// Largest --repeat-tolerance: every pixel as far off as can be (3 x 255^2).
static constexpr long KCC_MAX_REPEAT_TOLERANCE = 3 * 255 * 255;

// What a lossy sprite kept of its source, over the source's opaque pixels.
struct FidelityFigures {
  uint64_t qwOpaque = 0;  // opaque pixels of the source
  uint64_t qwExact = 0;   // of those, the same index in the result
  double dSquares = 0;    // their squared error in red, green and blue
  double Psnr() const;    // dB: 10 log10(255^2 x 3 x pixels / squares); +inf when exact
  double ExactShare() const;  // qwExact / qwOpaque, 1 with no opaque pixel
};
struct SpriteFidelity {
  std::vector<FidelityFigures> atDirections;  // in circular order
  FidelityFigures tTotal;
};
// The figures of pResult (normalized, say a compressed sprite decoded) against
// pSource (normalized) through the palette (256 x red, green, blue): pixels at
// the same place relative to the origin, cel by cel; a source pixel made
// transparent counts as 255 off in each channel. Fails when the two do not
// have the same directions and cels.
SpriteFidelity SpriteMeasureFidelity(const CELFILE *pSource, const CELFILE *pResult, const BYTE *pbPaletteRGB);
// One line a direction and one for the total, each starting with sIndent:
// "direction D: 31.20 dB PSNR, 56.1% of 1200 opaque pixels kept exactly".
std::string SpriteFidelityText(const SpriteFidelity &tFidelity, const std::string &sIndent);
// {"directions":[{"psnr":..,"exact":..,"opaque":..},...],"total":{...}}; psnr null when exact.
std::string SpriteFidelityJson(const SpriteFidelity &tFidelity);
// Why the lossless writer refused a normalized cel file: which direction (in
// circular order), cel and block, or which direction passes a limit.
std::string SpriteCompressWhy(const CELFILE *pFile, DWORD dwResult);
// What a result of KoCMPCompressCelFile(Ex) means.
std::string SpriteCompressError(DWORD dwResult);
// Releases a built-form file: its header block and every cel record (the
// slot table holds their addresses, 8 bytes each, from byte 24).
void SpriteFreeBuilt(CELFILE *pBuilt);
