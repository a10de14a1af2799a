// Tile project file checks.
//
// Layout (little-endian): header 276 bytes: 0 version (7), 4 flags (0x1 24-bit,
// 0x2 offsets, 0x4 one block, 0x8 few blocks), 8 file name (260), 268 tile
// count, 272 tile array offset (276). Tile records, 96 bytes each: 0 light,
// 4 roof height (16), 6 tile flags (16), 8 total height, 12 width, 16 height to
// bottom, 20 type, 24 style, 28 sequence, 32 rarity, 36 transparent colour,
// 40 collision (25), 70 type flag, 72 sub-tile block offset, 76 its size,
// 80 sub-tile count, 84 sub-tile array (0 in files), 88 file name (unused),
// 92 cache block (0 in files). Each block: count records of 20 bytes (0 x,
// 2 y, 6 grid x, 7 grid y, 8 flags, 10 length, 16 data offset in the block),
// then the data.
#include "TileCheck.h"

#include <cstring>

#include "Tool.h"

namespace {

// Validates a tile project held in memory, so that a bad file is turned away before it is loaded.
// TileCheckProject works inward from the header to the tile records, then to each tile's block and
// its sub-tiles, and tests offsets before reading through them. Flag words are looked up in one
// table of permitted forms, and coded data goes on to TileCheckRunLength. The first problem found
// ends the walk and comes back as text; an empty string means success.
constexpr size_t HEADER_BYTES = 276, TILE_BYTES = 96, SUBTILE_BYTES = 20;
constexpr DWORD VERSION = 7, FLAG_24BIT = 0x1, FLAG_OFFSETS = 0x2;
constexpr WORD COMP_DATA = 0x0001, COMP_RLE = 0x0004, COMP_WALL = 0x1000, COMP_FLOOR = 0x2000;
constexpr int WALL_ROWS = 32, FLOOR_ROWS = 15, ROW_PIXELS = 32;
constexpr WORD WALL24_BYTES = 3072, FLOOR24_BYTES = 1536, PACKED_BYTES = 256;

// Copies the bytes because a record may start at an unaligned address. The value is taken in host
// byte order, which fits the little-endian file only on a little-endian host.
DWORD sRead32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}
WORD sRead16(const BYTE *p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}

// The data forms a sub-tile may take: flag word, 24-bit project or not, rows of
// run-length code (0: fixed length below), fixed length.
struct SUBTILEFORM {
  WORD wFlags;
  bool b24Bit;
  int nRows;
  WORD wLength;
  const char *pszKind;
};
// Each pair of flag word and depth occurs once, so the order of the rows does not matter. The
// empty forms have neither rows nor a fixed length, so they accept only a length of 0.
constexpr SUBTILEFORM sgatForms[] = {
    {COMP_WALL | COMP_DATA, true, 0, WALL24_BYTES, "wall 24-bit"},                 // raw wall block
    {COMP_FLOOR | COMP_DATA, true, 0, FLOOR24_BYTES, "floor 24-bit"},              // raw floor square
    {COMP_WALL | COMP_DATA, false, WALL_ROWS, 0, "wall run-length"},               // coded wall block
    {COMP_FLOOR | COMP_RLE | COMP_DATA, false, FLOOR_ROWS, 0, "floor run-length"},  // coded diamond with holes
    {COMP_DATA, false, 0, PACKED_BYTES, "floor packed"},                           // full diamond, packed
    {COMP_WALL, true, 0, 0, "wall empty"},                                         // empty on conversion
    {COMP_FLOOR, true, 0, 0, "floor empty"},
    {COMP_WALL, false, 0, 0, "wall empty"},
    {COMP_FLOOR, false, 0, 0, "floor empty"},
};

// Compares the whole flag word, so one extra bit is enough to find nothing. 0x2001 is a raw floor
// in a 24-bit project but has no form in an 8-bit one.
const SUBTILEFORM *sFindForm(WORD wFlags, bool b24Bit) {
  for (const SUBTILEFORM &t : sgatForms)
    if (t.wFlags == wFlags && t.b24Bit == b24Bit) return &t;
  return nullptr;
}

}  // namespace

const char *TileSubTileKind(WORD wFlags, bool b24Bit) {
  const SUBTILEFORM *pt = sFindForm(wFlags, b24Bit);
  return pt ? pt->pszKind : "unknown";
}

// A row such as 4, 2, a, b, 0, 0 skips four pixels, draws two and ends at column 6. A row of just
// 0, 0 is blank and valid.
std::string TileCheckRunLength(const BYTE *pbData, size_t nBytes, int nRows) {
  size_t nPos = 0;
  for (int nRow = 0; nRow < nRows; nRow++) {
    int nColumn = 0;
    for (;;) {
      if (nPos + 2 > nBytes) return Format("coded data ends inside row %d of %d", nRow, nRows);
      BYTE bSkip = pbData[nPos], bCount = pbData[nPos + 1];
      nPos += 2;
      // Must come before the empty-run test, since the end mark also has a count of 0.
      if (bSkip == 0 && bCount == 0) break;
      if (bCount == 0) return Format("empty run in row %d", nRow);
      nColumn += bSkip + bCount;
      // Skipped and drawn pixels both count: skip 30 with count 2 just fits, skip 30 with count 3
      // reaches 33 and is refused.
      if (nColumn > ROW_PIXELS) return Format("row %d is wider than %d pixels", nRow, ROW_PIXELS);
      if (nPos + bCount > nBytes) return Format("run in row %d runs past the coded data", nRow);
      nPos += bCount;
    }
  }
  // The checks above keep nPos within nBytes, so the subtraction cannot wrap.
  if (nPos != nBytes) return Format("%zu bytes after the last of %d rows", nBytes - nPos, nRows);
  return "";
}

// ptSummary may be null. It stays untouched when the header or the tile array fails; after a later
// failure it holds the tiles that passed before the bad one.
std::string TileCheckProject(const BYTE *pbData, size_t nBytes, TileProjectSummary *ptSummary) {
  if (nBytes < HEADER_BYTES) return Format("%zu bytes is too short for a tile project header", nBytes);
  DWORD dwVersion = sRead32(pbData), dwFlags = sRead32(pbData + 4);
  if (dwVersion != VERSION) return Format("tile project version %u, expected %u", dwVersion, VERSION);
  if (!(dwFlags & FLAG_OFFSETS)) return Format("flags 0x%x lack the stored-offsets flag", dwFlags);
  // Read as signed, so a stored 0xFFFFFFFF becomes -1 and is refused.
  int32_t nTiles = (int32_t)sRead32(pbData + 268);
  if (nTiles < 0 || nTiles > TILECHECK_MAX_TILES) return Format("tile count %d is out of range", nTiles);
  if (sRead32(pbData + 272) != HEADER_BYTES) return Format("tile array offset %u, expected %zu", sRead32(pbData + 272), HEADER_BYTES);
  // Two tiles end at 276 + 2 * 96 = 468.
  uint64_t qwTilesEnd = HEADER_BYTES + (uint64_t)TILE_BYTES * (uint64_t)nTiles;
  if (qwTilesEnd > nBytes) return Format("tile array of %d tiles runs past the end of the file", nTiles);
  bool b24 = (dwFlags & FLAG_24BIT) != 0;
  if (ptSummary) {
    ptSummary->dwVersion = dwVersion;
    ptSummary->dwFlags = dwFlags;
    ptSummary->atTiles.clear();
  }
  for (int32_t i = 0; i < nTiles; i++) {
    const BYTE *p = pbData + HEADER_BYTES + TILE_BYTES * (size_t)i;
    TileSummary t{};
    t.dwTileLight = sRead32(p);
    t.wRoofHeight = sRead16(p + 4);
    t.wTileFlags = sRead16(p + 6);
    t.nTotalHeight = (int32_t)sRead32(p + 8);
    t.nWidth = (int32_t)sRead32(p + 12);
    t.nHeightToBottom = (int32_t)sRead32(p + 16);
    t.nType = (int32_t)sRead32(p + 20);
    t.nStyle = (int32_t)sRead32(p + 24);
    t.nSequence = (int32_t)sRead32(p + 28);
    t.nRarity = (int32_t)sRead32(p + 32);
    t.dwTransparentColor = sRead32(p + 36);
    t.nCompOffset = (int32_t)sRead32(p + 72);
    t.nCompSize = (int32_t)sRead32(p + 76);
    t.nCompCount = (int32_t)sRead32(p + 80);
    if (sRead32(p + 84) != 0 || sRead32(p + 92) != 0) return Format("tile %d: sub-tile or cache reference set in the file", i);
    if (t.nCompCount < 0 || t.nCompCount > TILECHECK_MAX_SUBTILES) return Format("tile %d: sub-tile count %d is out of range", i, t.nCompCount);
    // Negative values must go before the casts below, which would turn them into huge unsigned
    // numbers.
    if (t.nCompOffset < 0 || t.nCompSize < 0) return Format("tile %d: negative sub-tile block offset or size", i);
    uint64_t qwBlock = (uint64_t)t.nCompOffset, qwBlockSize = (uint64_t)t.nCompSize;
    if (qwBlock + qwBlockSize > nBytes) return Format("tile %d: sub-tile block runs past the end of the file", i);
    // A tile without sub-tiles may store an offset inside the array, for example 0, because
    // nothing is read from its block.
    if (t.nCompCount > 0 && qwBlock < qwTilesEnd) return Format("tile %d: sub-tile block overlaps the tile array", i);
    uint64_t qwRecords = SUBTILE_BYTES * (uint64_t)t.nCompCount, qwSum = qwRecords;
    if (qwRecords > qwBlockSize) return Format("tile %d: %d sub-tile records do not fit its block", i, t.nCompCount);
    for (int32_t k = 0; k < t.nCompCount; k++) {
      const BYTE *q = pbData + qwBlock + SUBTILE_BYTES * (size_t)k;
      SubTileSummary s{};
      s.wOffsetX = sRead16(q);
      s.wOffsetY = sRead16(q + 2);
      s.bGridX = q[6];
      s.bGridY = q[7];
      s.wFlags = sRead16(q + 8);
      s.wLength = sRead16(q + 10);
      // Relative to the block, and held in 64 bits so that adding the length cannot wrap.
      uint64_t qwData = sRead32(q + 16);
      const SUBTILEFORM *ptForm = sFindForm(s.wFlags, b24);
      if (!ptForm) return Format("tile %d sub-tile %d: flags 0x%04x name no %s sub-tile", i, k, s.wFlags, b24 ? "24-bit" : "8-bit");
      if (ptForm->wLength != s.wLength && (ptForm->nRows == 0 || s.wLength == 0))
        return Format("tile %d sub-tile %d: %u bytes of data for a %s sub-tile", i, k, s.wLength, ptForm->pszKind);
      if (s.wLength) {
        // Data may not start inside the records: with three of them the lowest offset is 60.
        if (qwData < qwRecords || qwData + s.wLength > qwBlockSize)
          return Format("tile %d sub-tile %d: data lies outside its block", i, k);
        if (ptForm->nRows) {
          std::string sErr = TileCheckRunLength(pbData + qwBlock + qwData, s.wLength, ptForm->nRows);
          if (!sErr.empty()) return Format("tile %d sub-tile %d: %s", i, k, sErr.c_str());
        }
      }
      qwSum += s.wLength;
      // An empty sub-tile skips the range test above, so its offset here must not be used for
      // reading.
      s.qwData = qwBlock + qwData;
      t.atSubTiles.push_back(s);
    }
    // Records and data together must account for the block exactly. Two packed floor sub-tiles
    // need 2 * 20 + 2 * 256 = 552 bytes.
    if (qwSum != qwBlockSize) return Format("tile %d: sub-tile sizes add up to %llu, not the block's %d bytes", i, (unsigned long long)qwSum, t.nCompSize);
    if (ptSummary) ptSummary->atTiles.push_back(std::move(t));
  }
  return "";
}
