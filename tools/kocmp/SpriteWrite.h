// Writing cel files the library made (built, normalized or decoded forms).
#pragma once

#include <string>

#include "kocmp.h"

// Serializes the file (CelFileSerialize), checks the result and writes it; the size.
DWORD SpriteWriteStored(const std::string &sPath, const CELFILE *pFile);
// Writes the cels as a compressed sprite with the library's writer; the size.
// With pbPaletteRGB (256 x r, g, b) blocks of more than 4 colours are reduced.
DWORD SpriteWriteCompressed(const std::string &sPath, const CELFILE *pFile, const BYTE *pbPaletteRGB = nullptr);
// What a result of KoCMPCompressCelFile(Ex) means.
std::string SpriteCompressError(DWORD dwResult);
// Releases a built-form file: its header block and every cel record (the
// slot table holds their addresses, 8 bytes each, from byte 24).
void SpriteFreeBuilt(CELFILE *pBuilt);
