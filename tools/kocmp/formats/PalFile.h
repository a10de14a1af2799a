// Palette files: every kind the tool reads and writes, in one place.
//
// A palette is 256 colours; entry 0 is the transparent index of cel pixels in
// this system. Kinds (byte layouts in PalFile.cpp):
//   raw     768 bytes, each colour blue, green, red: the system's own raw file
//   rgb     768 bytes, each colour red, green, blue (--rgb, or a name ending .act)
//   act     768 bytes red, green, blue; or 772 with a colour count and a
//           transparent index (big-endian 16-bit each) after them
//   gpl     a GIMP palette (text: "GIMP Palette", then "R G B name" lines)
//   jasc    a JASC palette (text: "JASC-PAL", "0100", the count, "R G B" lines)
//   png     the PLTE chunk of a PNG file (written as a 16-wide picture of the
//           entries, pixel i showing entry i)
//   pcx     a 256-colour PCX file (its last 769 bytes: 0x0C and 256 colours
//           red, green, blue)
//   record  the 443175-byte palette record, colours in its first 1024 bytes
// A 768-byte file is raw (blue first) unless it is named .act or --rgb is
// given; every other kind is known by its content.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

enum PALETTEKIND {
  PALETTEKIND_RAW,     // blue, green, red
  PALETTEKIND_RAWRGB,  // red, green, blue
  PALETTEKIND_ACT,
  PALETTEKIND_GPL,
  PALETTEKIND_JASC,
  PALETTEKIND_PNG,
  PALETTEKIND_PCX,
  PALETTEKIND_RECORD,
  PALETTEKIND_COUNT
};

struct PaletteFile {
  std::string sPath;
  PALETTEKIND eKind = PALETTEKIND_RAW;
  BYTE abEntries[256 * 4] = {};  // red, green, blue, 0: the colour entries of a palette record
  std::vector<BYTE> abRecord;    // the whole record, for PALETTEKIND_RECORD
  // What some kinds keep beside the colours, so that a file read is written
  // back as it was.
  int nColors = 256;             // entries the file holds (gpl, jasc, png, act with a count); the rest are black
  int nActTransparent = -1;      // act with a count: its transparent index, -1 for none (0xFFFF)
  bool bActCount = false;        // act: the 772-byte form
  std::string sName;             // gpl: the Name line, "" when it has none
  int nColumns = 0;              // gpl: the Columns line, 0 when it has none
  std::vector<std::string> asColorNames;  // gpl: the name after each colour
};

static constexpr size_t PALETTE_RAW_BYTES = 768;
static constexpr size_t PALETTE_ACT_COUNT_BYTES = 772;
static constexpr size_t PALETTE_RECORD_BYTES = 443175;
static constexpr size_t PALETTE_PCX_TAIL = 769;
static constexpr size_t PALETTE_PCX_HEADER = 128;
// Largest text palette read (256 lines of colours and names fit well inside).
static constexpr size_t PALETTE_TEXT_MAX_BYTES = 1 << 20;

// The kind's name as --format takes it ("raw", "rgb", "act", ...); nullptr past the end.
const char *PaletteKindName(PALETTEKIND eKind);
// What the kind is, for people ("raw, blue-green-red", "GIMP palette", ...).
const char *PaletteKindDescription(PALETTEKIND eKind);
// The kind a name stands for; fails (usage) on an unknown one.
PALETTEKIND PaletteKindByName(const std::string &sName);
// Kind of an output: --format when given (sFormat), else by the name's
// extension (.act, .gpl, .png, .pcx, .dat record, anything else raw; raw
// becomes rgb with --rgb).
PALETTEKIND PaletteKindForOutput(const std::string &sPath, const std::string &sFormat);

// True when the bytes look like a palette file of a kind read here.
bool PaletteSniff(const std::string &sPath, const std::vector<BYTE> &abData);
// "" when the bytes are a palette file; the kind by the rules above (--rgb
// from the tool's options).
std::string PaletteParse(const std::string &sPath, const std::vector<BYTE> &abData, PaletteFile *ptPalette);
// Reads and parses, failing with the file's name.
PaletteFile PaletteLoad(const std::string &sPath);
// The file's bytes in kind eKind.
std::vector<BYTE> PaletteEncode(const PaletteFile &tPalette, PALETTEKIND eKind);
// Encodes and writes (atomically, "-" for standard output).
void PaletteSave(const std::string &sPath, const PaletteFile &tPalette, PALETTEKIND eKind);
// A palette of the given colours (red, green, blue, 0 each), no file behind it.
PaletteFile PaletteFromEntries(const BYTE abEntries[256 * 4]);
// The file's colours as RGBA (index 0 transparent when bIndexZeroClear).
std::vector<BYTE> PaletteRgba(const PaletteFile &tPalette, bool bIndexZeroClear);
