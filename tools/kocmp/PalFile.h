// Palette files given to --palette: a raw 768-byte palette (blue, green, red a
// colour), a 256-colour PCX file, or a 443175-byte palette record.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

enum PALETTEKIND { PALETTEKIND_RAW, PALETTEKIND_PCX, PALETTEKIND_RECORD };

struct PaletteFile {
  std::string sPath;
  PALETTEKIND eKind;
  BYTE abEntries[256 * 4];  // red, green, blue, 0: the colour entries of a palette record
  std::vector<BYTE> abRecord;  // the whole record, for PALETTEKIND_RECORD
};

static constexpr size_t PALETTE_RAW_BYTES = 768;
static constexpr size_t PALETTE_RECORD_BYTES = 443175;
static constexpr size_t PALETTE_PCX_TAIL = 769;
static constexpr size_t PALETTE_PCX_HEADER = 128;

// True when the bytes look like a palette file of a kind read here.
bool PaletteSniff(const std::string &sPath, const std::vector<BYTE> &abData);
// "" when the bytes are a palette file of one of the three kinds.
std::string PaletteParse(const std::string &sPath, const std::vector<BYTE> &abData, PaletteFile *ptPalette);
// Reads and parses, failing with the file's name.
PaletteFile PaletteLoad(const std::string &sPath);
// The file's colours as RGBA (index 0 transparent when bIndexZeroClear).
std::vector<BYTE> PaletteRgba(const PaletteFile &tPalette, bool bIndexZeroClear);
