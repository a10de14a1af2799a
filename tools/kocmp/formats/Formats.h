// Telling the library's file kinds apart, and the header of compressed sprites.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

enum FILEKIND {
  FILEKIND_UNKNOWN,
  FILEKIND_KC6,       // stored cel file, version 6
  FILEKIND_KC6V5,     // stored cel file, version 5
  FILEKIND_KCC,       // compressed sprite
  FILEKIND_TILES,     // tile project
  FILEKIND_PALETTE,   // raw, PCX or palette record
  FILEKIND_PALSHIFT,  // item palette-shift file
};

// By content, never by name: the palette sizes (768 and 443175 bytes), the
// first bytes of sprites and tile projects, the palette kinds' own marks
// (PaletteSniff), and last a palette-shift file (5376 bytes).
FILEKIND DetectFileKind(const std::string &sPath, const std::vector<BYTE> &abData);
const char *FileKindName(FILEKIND eKind);

// Compressed sprite header: byte 0 signature 0x74, 1 version, 2 directions,
// 3 cels per direction (32), 7 flags (32), 11 unused (32); then one 32-bit
// file offset per direction, rising, the last below the file size.
struct KccHeader {
  BYTE bVersion;
  DWORD dwDirections, dwCelsPerDirection, dwFlags;
  std::vector<DWORD> adwOffsets;
};
static constexpr BYTE KCC_SIGNATURE = 0x74;
static constexpr size_t KCC_HEADER_BYTES = 15;
static constexpr DWORD KCC_MAX_DIRECTIONS = 32;
static constexpr DWORD KCC_MAX_CELS = 256;
std::string KccReadHeader(const BYTE *pbData, size_t nBytes, KccHeader *ptHeader);

// Item palette-shift files: 21 tables of 256 bytes (at least 5376 bytes).
static constexpr size_t PALSHIFT_BYTES = 21 * 256;
