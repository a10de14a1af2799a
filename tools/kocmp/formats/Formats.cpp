// File kinds and the compressed sprite header (layout in Formats.h).
#include "Formats.h"

#include <cstring>

#include "PalFile.h"
#include "Tool.h"

// Tells which kind of file a buffer holds and reads the header of a compressed sprite.
// DetectFileKind returns at the first test that matches, so the order of its tests is part of the
// result. KccReadHeader fills its output as it goes and returns an empty string or the reason for
// refusal; after a refusal the output may be partly filled. Words are copied with memcpy because
// they can lie at odd offsets, such as 3 and 7.
static DWORD sRead32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

FILEKIND DetectFileKind(const std::string &sPath, const std::vector<BYTE> &abData) {
  // Sizes that fix a palette's kind come first: a raw palette may start with
  // any bytes.
  if (abData.size() == PALETTE_RAW_BYTES || abData.size() == PALETTE_RECORD_BYTES) return FILEKIND_PALETTE;
  // Files under 4 bytes have no first word; the filler keeps sRead32 from reading past their end.
  DWORD dwWord0 = abData.size() >= 4 ? sRead32(abData.data()) : 0xFFFFFFFF;
  if (!abData.empty() && abData[0] == KCC_SIGNATURE) return FILEKIND_KCC;
  if (dwWord0 == CELFILE_VERSION) return FILEKIND_KC6;
  if (dwWord0 == CELFILE_VERSION - 1) return FILEKIND_KC6V5;
  if (dwWord0 == TILEPROJECT_VERSION) return FILEKIND_TILES;
  // The path matters here because the 772-byte act form is known only by its extension.
  if (PaletteSniff(sPath, abData)) return FILEKIND_PALETTE;
  // Palette-shift files have no mark but their size: 21 tables of any bytes.
  if (abData.size() == PALSHIFT_BYTES) return FILEKIND_PALSHIFT;
  return FILEKIND_UNKNOWN;
}

const char *FileKindName(FILEKIND eKind) {
  switch (eKind) {
    case FILEKIND_KC6: return "kc6";
    case FILEKIND_KC6V5: return "kc6 version 5";
    case FILEKIND_KCC: return "kcc";
    case FILEKIND_TILES: return "tile project";
    case FILEKIND_PALETTE: return "palette";
    case FILEKIND_PALSHIFT: return "palette shift";
    default: return "unknown";
  }
}

std::string KccReadHeader(const BYTE *pbData, size_t nBytes, KccHeader *ptHeader) {
  if (nBytes < KCC_HEADER_BYTES) return Format("%zu bytes is too short for a compressed sprite header", nBytes);
  if (pbData[0] != KCC_SIGNATURE) return Format("signature 0x%02x, expected 0x%02x", pbData[0], KCC_SIGNATURE);
  ptHeader->bVersion = pbData[1];
  ptHeader->dwDirections = pbData[2];
  ptHeader->dwCelsPerDirection = sRead32(pbData + 3);
  ptHeader->dwFlags = sRead32(pbData + 7);
  DWORD n = ptHeader->dwDirections;
  // n & (n - 1) is 0 for a power of two: 8 & 7 is 0, 6 & 5 is 4. Zero would pass that test, hence
  // its own.
  if (n == 0 || n > KCC_MAX_DIRECTIONS || (n & (n - 1)))
    return Format("%u directions (a power of two up to %u is needed)", n, KCC_MAX_DIRECTIONS);
  if (ptHeader->dwCelsPerDirection == 0 || ptHeader->dwCelsPerDirection > KCC_MAX_CELS)
    return Format("%u cels per direction (1 to %u)", ptHeader->dwCelsPerDirection, KCC_MAX_CELS);
  // With 8 directions the table ends at 15 + 32 = 47, the lowest offset a direction may have.
  uint64_t qwTableEnd = KCC_HEADER_BYTES + 4ull * n;
  if (qwTableEnd > nBytes) return "direction table runs past the end of the file";
  ptHeader->adwOffsets.resize(n);
  for (DWORD i = 0; i < n; i++) {
    DWORD dw = sRead32(pbData + KCC_HEADER_BYTES + 4 * i);
    if (dw < qwTableEnd || dw >= nBytes) return Format("direction %u starts at %u, outside the file's data", i, dw);
    // Equal offsets are refused too, so no two directions share a start.
    if (i && dw <= ptHeader->adwOffsets[i - 1]) return Format("direction offsets do not rise at direction %u", i);
    ptHeader->adwOffsets[i] = dw;
  }
  return "";
}
