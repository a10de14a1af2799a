// Writing cel files the library made (built, normalized or decoded forms).
#pragma once

#include <string>

#include "kocmp.h"

// Serializes the file (CelFileSerialize), checks the result and writes it; the size.
DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile);
// Limits of the compressed format on one direction: its image (the box of all
// its cels) in pixels, and the positions of the 4-pixel grid over that image.
static constexpr uint64_t KCC_MAX_DIRECTION_PIXELS = 120000;
static constexpr uint64_t KCC_MAX_GRID_POSITIONS = 5625;
static constexpr uint64_t KCC_MAX_BLOCKS = 65536;

// Writes the cels as a compressed sprite with the library's writer; the size.
// With pbPaletteRGB (256 x r, g, b) blocks of more than 4 colours are reduced.
// A refusal names sInput (the cel file given) and, for too many colours or a
// direction too large, the direction, cel and block or the sizes.
DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB = nullptr,
                            const std::string &sInput = "");
// Why the lossless writer refused a normalized cel file: which direction (in
// circular order), cel and block, or which direction passes a limit.
std::string SpriteCompressWhy(const CELFILE *pFile, DWORD dwResult);
// What a result of KoCMPCompressCelFile(Ex) means.
std::string SpriteCompressError(DWORD dwResult);
// Releases a built-form file: its header block and every cel record (the
// slot table holds their addresses, 8 bytes each, from byte 24).
void SpriteFreeBuilt(CELFILE *pBuilt);
