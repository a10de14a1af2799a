// The colour and blend tables of a palette record, by name, and a palette
// record for a palette file.
#pragma once

#include <memory>
#include <string>

#include "PalFile.h"
#include "kocmp.h"

// A palette record: the file's own bytes for a record, else built by the library.
struct PaletteRecord {
  explicit PaletteRecord(const PaletteFile &tFile);
  ~PaletteRecord();
  PaletteRecord(const PaletteRecord &) = delete;
  PaletteRecord &operator=(const PaletteRecord &) = delete;
  KoPalette *pPalette = nullptr;
  bool bOwnedByLibrary = false;
};

// "shade0".."shade31", "light0".."light15", "bright", "dim", "color0".."color127",
// "tint1".."tint12": 256-byte colour tables. Fails on an unknown name.
const BYTE *PaletteRemapTable(const KoPalette *pPalette, const std::string &sName);
// "alpha0".."alpha2" (source weight 191, 127, 63), "add", "multiply", "glow":
// 65536-byte blend tables.
const BYTE *PaletteBlendTable(const KoPalette *pPalette, const std::string &sName);
// The names, for help texts.
extern const char gszRemapNames[];
extern const char gszBlendNames[];
