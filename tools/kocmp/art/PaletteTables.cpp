// Palette record tables by name.
#include "PaletteTables.h"

#include <cstddef>
#include <cstring>

#include "Tool.h"

namespace {

// Finds a table inside a palette record from a name such as "shade5", and builds or copies the
// record itself. Each list entry gives a name, an offset into KoPalette, a table size and the
// numbers allowed; sFind matches a name against one list and returns a pointer into the record.
// That pointer is good only as long as the record, which PaletteRecord frees.
struct TABLENAME {
  const char *pszName;  // name, followed by the table number when nCount > 1
  size_t nOffset;       // of table 0 in the record
  size_t nSize;         // of one table
  int nFirst, nCount;   // numbers allowed: nFirst to nCount - 1
};

constexpr TABLENAME sgatRemaps[] = {
    {"shade", offsetof(KoPalette, bShadeTables), 256, 0, KOPALETTE_NUMSHADES},     // darker by (k + 1) / 32
    {"light", offsetof(KoPalette, bLightTables), 256, 0, KOPALETTE_NUMLIGHTS},     // towards white by (k + 1) / 16
    {"bright", offsetof(KoPalette, bBrightTable), 256, 0, 1},                       // luminance + 0.2
    {"dim", offsetof(KoPalette, bDimTable), 256, 0, 1},                             // two thirds
    {"color", offsetof(KoPalette, bColorTables), 256, 0, KOPALETTE_NUMCOLORTABLES}, // hue and saturation changes
    {"tint", offsetof(KoPalette, bTintTables), 256, 1, KOPALETTE_NUMTINTS},         // red channel through a tint
};

constexpr TABLENAME sgatBlends[] = {
    {"alpha", offsetof(KoPalette, bAlphaTables), 65536, 0, KOPALETTE_NUMALPHAS},  // source 191, 127, 63 of 255
    {"add", offsetof(KoPalette, bAddTable), 65536, 0, 1},                          // sum, saturated
    {"multiply", offsetof(KoPalette, bMultiplyTable), 65536, 0, 1},                // product
    {"glow", offsetof(KoPalette, bGlowTable), 65536, 0, 1},                        // source weighted by its brightest
};

template <size_t N>
const BYTE *sFind(const TABLENAME (&atNames)[N], const KoPalette *pPalette, const std::string &sName, const char *pszWhat) {
  for (const TABLENAME &t : atNames) {
    size_t nLen = strlen(t.pszName);
    if (sName.compare(0, nLen, t.pszName) != 0) continue;
    std::string sNumber = sName.substr(nLen);
    long n = 0;
    // A single table needs no number but accepts 0: "dim" and "dim0" are the same, while "dim1" is
    // out of range.
    if (t.nCount > 1 || !sNumber.empty()) {
      // Admitting digits only keeps signs and spaces from strtol. Other endings fall through to
      // the unknown-table message.
      if (sNumber.empty() || sNumber.find_first_not_of("0123456789") != std::string::npos) continue;
      n = strtol(sNumber.c_str(), nullptr, 10);
      if (n < t.nFirst || n >= t.nCount)
        Fail("%s table %s: %s takes %d to %d", pszWhat, sName.c_str(), t.pszName, t.nFirst, t.nCount - 1);
    }
    // "shade5" lies 5 * 256 = 1280 bytes after the first shade table.
    return reinterpret_cast<const BYTE *>(pPalette) + t.nOffset + (size_t)n * t.nSize;
  }
  Fail("unknown %s table '%s'", pszWhat, sName.c_str());
}

}  // namespace

const char gszRemapNames[] = "shade0-31, light0-15, bright, dim, color0-127, tint1-12";
const char gszBlendNames[] = "alpha0-2 (source 75%, 50%, 25%), add, multiply, glow";

const BYTE *PaletteRemapTable(const KoPalette *pPalette, const std::string &sName) {
  return sFind(sgatRemaps, pPalette, sName, "colour");
}

const BYTE *PaletteBlendTable(const KoPalette *pPalette, const std::string &sName) {
  return sFind(sgatBlends, pPalette, sName, "blend");
}

PaletteRecord::PaletteRecord(const PaletteFile &tFile) {
  if (tFile.eKind == PALETTEKIND_RECORD) {
    // A stored record is copied as it is, so abRecord must hold at least sizeof(KoPalette) bytes.
    pPalette = static_cast<KoPalette *>(operator new(sizeof(KoPalette)));
    memcpy(pPalette, tFile.abRecord.data(), sizeof(KoPalette));
  } else {
    pPalette = CreateKoPalette(reinterpret_cast<const KOPALENTRY *>(tFile.abEntries));
    if (!pPalette) Fail("no memory for a palette record");
    // Tells the destructor which way to free, as a record must go back to the allocator it came
    // from.
    bOwnedByLibrary = true;
  }
}

PaletteRecord::~PaletteRecord() {
  if (bOwnedByLibrary)
    DestroyKoPalette(pPalette);
  else
    operator delete(pPalette);
}
