// True-colour images to palette indices with the library's quantizer.
#pragma once

#include <string>
#include <vector>

#include "PalFile.h"
#include "PngFile.h"

// Loads the palette into the library's conversion palette (PaletteInit); a
// palette record is handed over as a raw palette file of its colours.
void QuantizerInit(const PaletteFile &tPalette);
// RGBA pixels to indices: alpha 0 becomes 0, every other pixel the closest of
// entries 1 to 255 (Palette24BitTo8BitImage).
std::vector<BYTE> QuantizeRgba(const std::vector<BYTE> &abRgba);
// An image's pixels as indices: indexed PNGs as they are, true colour through
// the quantizer (QuantizerInit first).
std::vector<BYTE> ImageIndices(const PngImage &tImage, bool bQuantizerReady, const std::string &sPath);
// Three bytes a pixel (blue, green, red), the layout of the library's 24-bit data;
// alpha-0 pixels become dwTransparent (low byte blue).
std::vector<BYTE> ImageBgr(const PngImage &tImage, const PaletteFile *ptPalette, DWORD dwTransparent);
