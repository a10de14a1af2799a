// Palette files.
//
// Raw: 768 bytes, colour i at 3i as blue, green, red.
// PCX: 128-byte header (byte 0 0x0A, byte 1 5, byte 3 8 bits a pixel), the
//   last 769 bytes are 0x0C then 256 colours as red, green, blue.
// Record: 443175 bytes, the first 1024 the colour entries (red, green, blue, x).
#include "PalFile.h"

#include <cstring>

#include "Tool.h"

// Recognizes the three kinds of palette file and brings them to one form, 256 entries of four
// bytes with red first. PaletteParse decides by exact size before it looks at any content, so a
// 768-byte file starting with 0x0A is still raw. PaletteLoad reads a file and fails on the error
// text PaletteParse returns; PaletteRgba turns the entries into image colours. Raw and PCX entries
// keep a fourth byte of 0, while a record's bytes are copied as they are.
std::string PaletteParse(const std::string &sPath, const std::vector<BYTE> &abData, PaletteFile *ptPalette) {
  ptPalette->sPath = sPath;
  ptPalette->abRecord.clear();
  memset(ptPalette->abEntries, 0, sizeof ptPalette->abEntries);
  if (abData.size() == PALETTE_RAW_BYTES) {
    ptPalette->eKind = PALETTEKIND_RAW;
    for (int i = 0; i < 256; i++) {
      ptPalette->abEntries[4 * i + 0] = abData[3 * i + 2];
      ptPalette->abEntries[4 * i + 1] = abData[3 * i + 1];
      ptPalette->abEntries[4 * i + 2] = abData[3 * i + 0];
    }
    return "";
  }
  if (abData.size() == PALETTE_RECORD_BYTES) {
    ptPalette->eKind = PALETTEKIND_RECORD;
    memcpy(ptPalette->abEntries, abData.data(), sizeof ptPalette->abEntries);
    ptPalette->abRecord = abData;
    return "";
  }
  if (!abData.empty() && abData[0] == 0x0A) {
    // The smallest file accepted is 128 + 769 = 897 bytes; testing the size first also keeps the
    // reads of bytes 1 and 3 in bounds.
    if (abData.size() < PALETTE_PCX_HEADER + PALETTE_PCX_TAIL || abData[1] != 5 || abData[3] != 8)
      return "not a valid 256-colour PCX file";
    const BYTE *pbTail = abData.data() + abData.size() - PALETTE_PCX_TAIL;
    if (pbTail[0] != 0x0C) return "PCX file has no 256-colour palette at its end";
    ptPalette->eKind = PALETTEKIND_PCX;
    for (int i = 0; i < 256; i++) {
      // The 1 steps over the 0x0C marker: colour 255 takes tail bytes 766 to 768, the last of the
      // file.
      ptPalette->abEntries[4 * i + 0] = pbTail[1 + 3 * i];
      ptPalette->abEntries[4 * i + 1] = pbTail[2 + 3 * i];
      ptPalette->abEntries[4 * i + 2] = pbTail[3 + 3 * i];
    }
    return "";
  }
  return Format("not a palette (%zu bytes: a palette is a raw file of %zu bytes, a 256-colour PCX file or a "
                "palette record of %zu bytes)",
                abData.size(), PALETTE_RAW_BYTES, PALETTE_RECORD_BYTES);
}

// A looser test than PaletteParse: a PCX file is judged by two header bytes, so one accepted here
// can still be refused there.
bool PaletteSniff(const std::string &, const std::vector<BYTE> &abData) {
  return abData.size() == PALETTE_RAW_BYTES || abData.size() == PALETTE_RECORD_BYTES ||
         (abData.size() >= 4 && abData[0] == 0x0A && abData[3] == 8);
}

PaletteFile PaletteLoad(const std::string &sPath) {
  std::vector<BYTE> abData = ReadWholeFile(sPath);
  PaletteFile tPalette;
  std::string sError = PaletteParse(sPath, abData, &tPalette);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  return tPalette;
}

std::vector<BYTE> PaletteRgba(const PaletteFile &tPalette, bool bIndexZeroClear) {
  std::vector<BYTE> ab(256 * 4);
  for (int i = 0; i < 256; i++) {
    ab[4 * i + 0] = tPalette.abEntries[4 * i + 0];
    ab[4 * i + 1] = tPalette.abEntries[4 * i + 1];
    ab[4 * i + 2] = tPalette.abEntries[4 * i + 2];
    // Alpha is set here, not taken from the entries, whose fourth byte is no opacity.
    ab[4 * i + 3] = (bIndexZeroClear && i == 0) ? 0 : 255;
  }
  return ab;
}
