// Stored cel file checks.
//
// Version 6 layout (little-endian 32-bit words):
//   0 version (6), 4 flags (0x1 stored, 0x2 normalized, 0x4 24-bit), 8 format,
//   12 transparent colour, 16 directions, 20 cels per direction,
//   24 slot table: directions * cels words, each a record's offset from byte 0.
//   Record: 0 flags, 4 width, 8 height, 12 offset x, 16 offset y, 20 hardware
//   data size, 24 hardware data offset (0 none), 28 control size, 32 control
//   data, 3 spare bytes, then (stored files) the hardware data.
// Version 5: header words 0 version (5), 4 flags, 16 directions, 20 cels, slot
//   table at 52; record 4 flags, 12 width, 16 height, 20 x, 24 y, 28 hardware
//   block length, 32 its offset, 36 control size, 40 control data.
// Run-length control data: the byte format in src/draw/FastCmp.h.
#include "CelCheck.h"

#include <cstring>

#include "Tool.h"

// Walks a stored cel file held in memory and returns "" when the checks pass, or a message for the
// first problem met. CelCheckStored takes version 6 and CelCheckVersion5 the older layout; both go
// from header to slot table to records, and a later step reads through a count or offset only
// after an earlier one has bounded it. Both hand run-length data to CelCheckControlData, whose
// message they prefix with the cel number. Words are copied out with memcpy because a record may
// start at an unaligned offset.
static DWORD sRead32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

// Steps through the bytes as a decoder would, without drawing. With width 4 and height 1, the
// bytes 82 02 11 12 80 skip 2 pixels, copy 2, then end the line at column 4 with 5 bytes used. A
// line may end short of the width. Height 0 accepts just an empty block.
std::string CelCheckControlData(const BYTE *pbControl, size_t nBytes, DWORD dwWidth, DWORD dwHeight) {
  size_t nPos = 0;
  for (DWORD dwLine = 0; dwLine < dwHeight; dwLine++) {
    uint64_t qwColumn = 0;
    for (;;) {
      if (nPos >= nBytes) return Format("control data ends inside line %u of %u", dwLine, dwHeight);
      BYTE b = pbControl[nPos++];
      // Must come before the skip test: 0x80 also has the high bit set and would otherwise count
      // as a skip of 0, so no line would ever end.
      if (b == 0x80) break;
      if (b & 0x80) {
        qwColumn += b & 0x7F;
      } else {
        // Tested before nPos moves past the pixels. A run that ends exactly at nBytes passes here,
        // and the next turn of the loop then reports the missing line end.
        if (nPos + b > nBytes) return Format("literal run of %u bytes runs past the control data (line %u)", b, dwLine);
        nPos += b;
        qwColumn += b;
      }
      if (qwColumn > dwWidth) return Format("line %u is wider than the cel's %u pixels", dwLine, dwWidth);
    }
  }
  // Leftover bytes are an error too, so the stated control size has to match the lines exactly.
  if (nPos != nBytes) return Format("%zu bytes of control data after the last of %u lines", nBytes - nPos, dwHeight);
  return "";
}

// ptSummary is filled along the way, so after a failure in the cel loop it holds the cels before
// the bad one. Use it only when "" comes back.
std::string CelCheckStored(const BYTE *pbData, size_t nBytes, CelFileSummary *ptSummary) {
  if (nBytes < sizeof(CELFILE)) return Format("%zu bytes is too short for a cel file header", nBytes);
  CELFILE tHead;
  memcpy(&tHead, pbData, sizeof tHead);
  if (tHead.dwVersion != CELFILE_VERSION) return Format("cel file version %u, expected %u", tHead.dwVersion, CELFILE_VERSION);
  if (!(tHead.dwFlags & CELFILE_SERIALIZED) || (tHead.dwFlags & CELFILE_NORMALIZED))
    return Format("flags 0x%x do not describe a stored file", tHead.dwFlags);
  if (tHead.format >= NUM_CELFORMATS) return Format("cel format %u is unknown", tHead.format);
  DWORD n = tHead.dwNumDirections;
  // n & (n - 1) clears the lowest set bit: 8 gives 0 and passes, 6 gives 4 and is refused. 0 would
  // pass that test, hence its own check.
  if (n == 0 || n > CELCHECK_MAX_DIRECTIONS || (n & (n - 1)))
    return Format("%u directions (a power of two up to %u is needed)", n, CELCHECK_MAX_DIRECTIONS);
  if (tHead.dwCelsPerDirection == 0 || tHead.dwCelsPerDirection > CELCHECK_MAX_CELS)
    return Format("%u cels per direction (1 to %u)", tHead.dwCelsPerDirection, CELCHECK_MAX_CELS);
  uint64_t qwSlots = (uint64_t)n * tHead.dwCelsPerDirection;
  // End of the slot table, and the lowest offset a record may have. With the 24-byte header, 8
  // directions of 10 cels give 24 + 4 * 80 = 344.
  uint64_t qwTableEnd = sizeof(CELFILE) + 4 * qwSlots;
  if (qwTableEnd > nBytes) return Format("slot table of %llu cels runs past the end of the file", (unsigned long long)qwSlots);
  bool b24 = (tHead.dwFlags & CELFILE_24BIT) != 0;
  if (ptSummary) {
    ptSummary->dwVersion = tHead.dwVersion;
    ptSummary->dwFlags = tHead.dwFlags;
    ptSummary->format = tHead.format;
    ptSummary->dwTransparentColor = tHead.dwTransparentColor;
    ptSummary->dwNumDirections = n;
    ptSummary->dwCelsPerDirection = tHead.dwCelsPerDirection;
    // A summary that is used again must not keep the cels of an earlier file.
    ptSummary->atCels.clear();
  }
  for (uint64_t i = 0; i < qwSlots; i++) {
    // Widened to 64 bits so that adding the record size to an offset near 4 GiB cannot wrap round
    // and pass the test below.
    uint64_t qwOff = sRead32(pbData + sizeof(CELFILE) + 4 * i);
    if (qwOff < qwTableEnd || qwOff + 32 > nBytes)
      return Format("cel %llu: record offset %llu lies outside the file's records", (unsigned long long)i,
                    (unsigned long long)qwOff);
    CEL tCel;
    // Fills just the 32 fixed bytes of tCel. The control data after them is read from pbData,
    // never through tCel.
    memcpy(&tCel, pbData + qwOff, 32);
    // 35 is the 32 fixed bytes plus the 3 spare ones; a record with 100 control bytes and no
    // hardware data needs 135.
    uint64_t qwEnd = qwOff + 35 + (uint64_t)tCel.dwControlSize + tCel.dwDataSize;
    if (qwEnd > nBytes) return Format("cel %llu: record of %llu bytes runs past the end of the file", (unsigned long long)i,
                                      (unsigned long long)(qwEnd - qwOff));
    if (tCel.dwWidth > CELCHECK_MAX_SIDE || tCel.dwHeight > CELCHECK_MAX_SIDE)
      return Format("cel %llu: %ux%u pixels is too large", (unsigned long long)i, tCel.dwWidth, tCel.dwHeight);
    // The hardware data has its own offset from the start of the file, so the record length test
    // above does not cover it. With size 0 the offset is not looked at.
    if (tCel.dwDataSize && (uint64_t)tCel.ptHardwareCelData + tCel.dwDataSize > nBytes)
      return Format("cel %llu: hardware data runs past the end of the file", (unsigned long long)i);
    // Allows -32768 to 32768. The cast to int32_t comes before the minus because negating the
    // unsigned constant would wrap to a huge positive number.
    if (tCel.nOffsetX < -(int32_t)CELCHECK_MAX_SIDE * 4 || tCel.nOffsetX > (int32_t)CELCHECK_MAX_SIDE * 4 ||
        tCel.nOffsetY < -(int32_t)CELCHECK_MAX_SIDE * 4 || tCel.nOffsetY > (int32_t)CELCHECK_MAX_SIDE * 4)
      return Format("cel %llu: offsets %d,%d are out of range", (unsigned long long)i, tCel.nOffsetX, tCel.nOffsetY);
    const BYTE *pbControl = pbData + qwOff + 32;
    // The 24-bit flag decides before the format does: such cels hold 3 plain bytes per pixel, so
    // 10x4 needs exactly 120. The run-length walk is for format 0 without that flag.
    if (b24) {
      if ((uint64_t)tCel.dwWidth * tCel.dwHeight * 3 != tCel.dwControlSize)
        return Format("cel %llu: 24-bit data of %u bytes for %ux%u pixels", (unsigned long long)i, tCel.dwControlSize,
                      tCel.dwWidth, tCel.dwHeight);
    } else if (tHead.format == 0) {
      std::string s = CelCheckControlData(pbControl, tCel.dwControlSize, tCel.dwWidth, tCel.dwHeight);
      if (!s.empty()) return Format("cel %llu: %s", (unsigned long long)i, s.c_str());
    }
    // Reached once the cel has passed its checks, one entry per slot in order, so an index into
    // atCels equals dwSlot.
    if (ptSummary)
      ptSummary->atCels.push_back({(DWORD)i, tCel.dwFlags, tCel.dwWidth, tCel.dwHeight, tCel.nOffsetX, tCel.nOffsetY,
                                   tCel.dwControlSize, tCel.dwDataSize, qwOff});
  }
  return "";
}

// Same order of checks as CelCheckStored with the fields at their version 5 places. It gives no
// summary, and the control data starts 40 bytes into the record.
std::string CelCheckVersion5(const BYTE *pbData, size_t nBytes) {
  static constexpr size_t V5_HEADER = 52, V5_CELHEAD = 40;
  if (nBytes < V5_HEADER) return Format("%zu bytes is too short for a version 5 cel file", nBytes);
  // The 5 is derived from CELFILE_VERSION, so changing that constant also changes which files are
  // accepted here.
  if (sRead32(pbData) != CELFILE_VERSION - 1) return "not a version 5 cel file";
  if (!(sRead32(pbData + 4) & 0x1)) return "version 5 file is not in stored form";
  DWORD n = sRead32(pbData + 16), dwCels = sRead32(pbData + 20);
  if (n == 0 || n > CELCHECK_MAX_DIRECTIONS || (n & (n - 1))) return Format("%u directions", n);
  if (dwCels == 0 || dwCels > CELCHECK_MAX_CELS) return Format("%u cels per direction", dwCels);
  uint64_t qwSlots = (uint64_t)n * dwCels;
  if (V5_HEADER + 4 * qwSlots > nBytes) return "slot table runs past the end of the file";
  bool b24 = (sRead32(pbData + 4) & 0x4) != 0;
  for (uint64_t i = 0; i < qwSlots; i++) {
    uint64_t qwOff = sRead32(pbData + V5_HEADER + 4 * i);
    if (qwOff + V5_CELHEAD > nBytes) return Format("cel %llu: record lies outside the file", (unsigned long long)i);
    const BYTE *p = pbData + qwOff;
    DWORD dwW = sRead32(p + 12), dwH = sRead32(p + 16), dwBlock = sRead32(p + 28), dwBlockOff = sRead32(p + 32),
          dwControl = sRead32(p + 36);
    if (dwW > CELCHECK_MAX_SIDE || dwH > CELCHECK_MAX_SIDE) return Format("cel %llu: too large", (unsigned long long)i);
    // Has to precede the call to CelCheckControlData, which trusts dwControl as the number of
    // readable bytes.
    if (qwOff + V5_CELHEAD + dwControl > nBytes) return Format("cel %llu: control data runs past the end", (unsigned long long)i);
    if (dwBlock && (uint64_t)dwBlockOff + dwBlock > nBytes)
      return Format("cel %llu: hardware data runs past the end", (unsigned long long)i);
    if (b24) {
      if ((uint64_t)dwW * dwH * 3 != dwControl) return Format("cel %llu: 24-bit data size", (unsigned long long)i);
    } else {
      // The format word is not consulted for version 5: without the 24-bit flag a cel is walked as
      // run-length data.
      std::string s = CelCheckControlData(p + V5_CELHEAD, dwControl, dwW, dwH);
      if (!s.empty()) return Format("cel %llu: %s", (unsigned long long)i, s.c_str());
    }
  }
  return "";
}
