// Checks of stored cel files: the one place where the rules of the stored
// layouts live. Everything later calls rely on is checked here, so a file that
// passes can be normalized, converted, read and drawn without further checks.
//
// Version 6 (stored): 24-byte header, dwNumDirections * dwCelsPerDirection
// 32-bit slot offsets from byte 0, then the records: 32-byte head,
// dwControlSize bytes of pixel data, 3 spare bytes, dwDataSize bytes of
// hardware data (ptHardwareCelData its offset, or 0). Records rise with the
// slot index and never share bytes: normalizing writes into each slot's record.
// Version 5: header words version (0), flags (4), directions (16), cels per
// direction (20), slot offsets from byte 52; cel words flags (4), width (12),
// height (16), x (20), y (24), hardware data length (28) and offset (32),
// control size (36), control data from byte 40.
// Run-length control data: the byte format in draw/FastCmp.h.
#include <cstdio>

#include "cel/CelFile.h"
#include "draw/FastCmp.h"
#include "frame/Check.h"

namespace {

constexpr DWORD OLD_HEADSIZE = 52;
constexpr DWORD OLD_CELHEADSIZE = 40;

// A file of no directions (the decoder writes one for a sprite without any)
// holds no slot and is sound; otherwise a cel's direction is mapped through the
// direction tables, which take a power of two up to 64.
BOOL sCheckDirections(DWORD dwNumDirections, char *pszWhy, size_t nWhy) {
  if (dwNumDirections == 0) return TRUE;
  if (dwNumDirections > CELCHECK_MAX_DIRECTIONS || (dwNumDirections & (dwNumDirections - 1)))
    return KoCheckFail(pszWhy, nWhy, "dwNumDirections %u is not a power of two up to %u", dwNumDirections,
                       CELCHECK_MAX_DIRECTIONS);
  return TRUE;
}

// The fields of one cel, whatever the version it was read from.
struct CELFIELDS {
  DWORD dwWidth, dwHeight;
  int32_t nOffsetX, nOffsetY;
  DWORD dwControlSize;
};

// Size, anchor and pixel data of one cel; pbControl holds dwControlSize bytes.
BOOL sCheckCel(DWORD dwSlot, const CELFIELDS &t, const BYTE *pbControl, BOOL b24Bit, DWORD format, char *pszWhy,
               size_t nWhy) {
  if (t.dwWidth > CELCHECK_MAX_SIDE || t.dwHeight > CELCHECK_MAX_SIDE)
    return KoCheckFail(pszWhy, nWhy, "slot %u: dwWidth %u, dwHeight %u: a side above %u", dwSlot, t.dwWidth, t.dwHeight,
                       CELCHECK_MAX_SIDE);
  if (t.nOffsetX < -CELCHECK_MAX_OFFSET || t.nOffsetX > CELCHECK_MAX_OFFSET || t.nOffsetY < -CELCHECK_MAX_OFFSET ||
      t.nOffsetY > CELCHECK_MAX_OFFSET)
    return KoCheckFail(pszWhy, nWhy, "slot %u: nOffsetX %d, nOffsetY %d: beyond %d", dwSlot, t.nOffsetX, t.nOffsetY,
                       CELCHECK_MAX_OFFSET);
  if (b24Bit) {
    if ((uint64_t)t.dwWidth * t.dwHeight * 3 != t.dwControlSize)
      return KoCheckFail(pszWhy, nWhy, "slot %u: dwControlSize %u is not 3 x %u x %u bytes of 24-bit pixels", dwSlot,
                         t.dwControlSize, t.dwWidth, t.dwHeight);
    return TRUE;
  }
  if (format != 0) return TRUE;  // no operation reads the pixel data of other formats
  char szLine[160];
  if (!CelCheckControlData(pbControl, t.dwControlSize, t.dwWidth, t.dwHeight, szLine, sizeof szLine))
    return KoCheckFail(pszWhy, nWhy, "slot %u: %s", dwSlot, szLine);
  return TRUE;
}

}  // namespace

BOOL CelCheckRecord(DWORD dwSlot, const BYTE *pbRecord, size_t nAvail, DWORD dwFileFlags, DWORD format,
                    size_t *pnRecordSize, char *pszWhy, size_t nWhy) {
  if (nAvail < CEL_HEADSIZE)
    return KoCheckFail(pszWhy, nWhy, "slot %u: %zu bytes left for a %u-byte cel head", dwSlot, nAvail, CEL_HEADSIZE);
  CEL tHead;
  std::memcpy(&tHead, pbRecord, CEL_HEADSIZE);
  const uint64_t qwRecord = (uint64_t)CEL_HEADSIZE + tHead.dwControlSize + CEL_SPARE + tHead.dwDataSize;
  if (qwRecord > nAvail)
    return KoCheckFail(pszWhy, nWhy,
                       "slot %u: record of dwControlSize %u and dwDataSize %u runs %llu bytes past the data", dwSlot,
                       tHead.dwControlSize, tHead.dwDataSize, (unsigned long long)(qwRecord - nAvail));
  const CELFIELDS t = {tHead.dwWidth, tHead.dwHeight, tHead.nOffsetX, tHead.nOffsetY, tHead.dwControlSize};
  if (!sCheckCel(dwSlot, t, pbRecord + CEL_HEADSIZE, (dwFileFlags & CELFILE_24BIT) != 0, format, pszWhy, nWhy))
    return FALSE;
  if (pnRecordSize != nullptr) *pnRecordSize = (size_t)qwRecord;
  return TRUE;
}

BOOL CelCheckOldFile(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy) {
  const BYTE *pbData = static_cast<const BYTE *>(pData);
  if (pbData == nullptr) return KoCheckFail(pszWhy, nWhy, "no data");
  if (nBytes < OLD_HEADSIZE)
    return KoCheckFail(pszWhy, nWhy, "%zu bytes: shorter than the %u-byte version 5 header", nBytes, OLD_HEADSIZE);
  const DWORD dwVersion = KoReadLE32(pbData), dwFlags = KoReadLE32(pbData + 4);
  if (dwVersion != CELFILE_VERSION - 1) return KoCheckFail(pszWhy, nWhy, "dwVersion %u, expected 5", dwVersion);
  if (!(dwFlags & CELFILE_SERIALIZED)) return KoCheckFail(pszWhy, nWhy, "dwFlags 0x%x: not a stored file", dwFlags);
  const DWORD dwDirs = KoReadLE32(pbData + 16), dwCels = KoReadLE32(pbData + 20);
  if (!sCheckDirections(dwDirs, pszWhy, nWhy)) return FALSE;
  const uint64_t qwSlots = (uint64_t)dwDirs * dwCels;
  if (OLD_HEADSIZE + 4 * qwSlots > nBytes)
    return KoCheckFail(pszWhy, nWhy, "slot table of %llu slots runs past the %zu bytes", (unsigned long long)qwSlots,
                       nBytes);
  const bool b24Bit = (dwFlags & 0x4) != 0;
  // The converted file must fit the 32-bit size of a stored file.
  uint64_t qwNewSize = CELFILE_HEADSIZE + 4 * qwSlots;
  for (DWORD i = 0; i < (DWORD)qwSlots; ++i) {
    const uint64_t qwOff = KoReadLE32(pbData + OLD_HEADSIZE + 4 * (size_t)i);
    if (qwOff < OLD_HEADSIZE || qwOff + OLD_CELHEADSIZE > nBytes)
      return KoCheckFail(pszWhy, nWhy, "slot %u: record offset %llu outside the data", i, (unsigned long long)qwOff);
    const BYTE *p = pbData + qwOff;
    const CELFIELDS t = {KoReadLE32(p + 12), KoReadLE32(p + 16), (int32_t)KoReadLE32(p + 20),
                         (int32_t)KoReadLE32(p + 24), KoReadLE32(p + 36)};
    const DWORD dwBlock = KoReadLE32(p + 28), dwBlockOffset = KoReadLE32(p + 32);
    if (qwOff + OLD_CELHEADSIZE + t.dwControlSize > nBytes)
      return KoCheckFail(pszWhy, nWhy, "slot %u: dwControlSize %u runs past the data", i, t.dwControlSize);
    if (dwBlock != 0 && (uint64_t)dwBlockOffset + dwBlock > nBytes)
      return KoCheckFail(pszWhy, nWhy, "slot %u: hardware data of %u bytes at %u runs past the data", i, dwBlock,
                         dwBlockOffset);
    if (!sCheckCel(i, t, p + OLD_CELHEADSIZE, b24Bit, 0, pszWhy, nWhy)) return FALSE;
    qwNewSize += (uint64_t)CEL_HEADSIZE + t.dwControlSize + CEL_SPARE + dwBlock;
  }
  if (qwNewSize > CELFILE_MAXBYTES)
    return KoCheckFail(pszWhy, nWhy, "converted file of %llu bytes exceeds %llu", (unsigned long long)qwNewSize,
                       (unsigned long long)CELFILE_MAXBYTES);
  return TRUE;
}

extern "C" KOCMP_API BOOL KoCMPCheckCelFile(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy) {
  const BYTE *pbData = static_cast<const BYTE *>(pData);
  if (!KoCheckImageBounds(pbData, nBytes, CELFILE_HEADSIZE, CELFILE_MAXBYTES, "a cel file's 32-bit offsets reach",
                          pszWhy, nWhy))
    return FALSE;
  CELFILE tHead;
  std::memcpy(&tHead, pbData, sizeof tHead);
  if (tHead.dwVersion != CELFILE_VERSION)
    return KoCheckFail(pszWhy, nWhy, "dwVersion %u, expected %u", tHead.dwVersion, CELFILE_VERSION);
  if (!(tHead.dwFlags & CELFILE_SERIALIZED) || (tHead.dwFlags & CELFILE_NORMALIZED))
    return KoCheckFail(pszWhy, nWhy, "dwFlags 0x%x: not a stored file", tHead.dwFlags);
  if (tHead.format >= NUM_CELFORMATS)
    return KoCheckFail(pszWhy, nWhy, "format %u: not below %u", tHead.format, NUM_CELFORMATS);
  if (!sCheckDirections(tHead.dwNumDirections, pszWhy, nWhy)) return FALSE;
  const uint64_t qwSlots = (uint64_t)tHead.dwNumDirections * tHead.dwCelsPerDirection;
  const uint64_t qwTableEnd = CELFILE_HEADSIZE + 4 * qwSlots;
  if (qwTableEnd > nBytes)
    return KoCheckFail(pszWhy, nWhy, "dwCelsPerDirection %u: slot table of %llu slots runs past the %zu bytes",
                       tHead.dwCelsPerDirection, (unsigned long long)qwSlots, nBytes);
  // Normalizing gives every slot a hardware record, all in one block.
  if (qwSlots * sizeof(CELHARDWARE) > CELFILE_MAXBYTES)
    return KoCheckFail(pszWhy, nWhy, "%llu slots: more hardware records than one block holds",
                       (unsigned long long)qwSlots);
  // Each record starts at or after the end of the one before.
  uint64_t qwFree = qwTableEnd;
  for (DWORD i = 0; i < (DWORD)qwSlots; ++i) {
    const uint64_t qwOff = KoReadLE32(pbData + CELFILE_HEADSIZE + 4 * (size_t)i);
    if (qwOff < qwFree) {
      if (qwOff < qwTableEnd)
        return KoCheckFail(pszWhy, nWhy, "slot %u: record offset %llu lies inside the header or slot table", i,
                           (unsigned long long)qwOff);
      return KoCheckFail(pszWhy, nWhy, "slot %u: record offset %llu lies before the end of slot %u's record at %llu", i,
                         (unsigned long long)qwOff, i - 1, (unsigned long long)qwFree);
    }
    if (qwOff >= nBytes)
      return KoCheckFail(pszWhy, nWhy, "slot %u: record offset %llu lies past the %zu bytes", i,
                         (unsigned long long)qwOff, nBytes);
    size_t nRecord = 0;
    if (!CelCheckRecord(i, pbData + qwOff, nBytes - (size_t)qwOff, tHead.dwFlags, tHead.format, &nRecord, pszWhy, nWhy))
      return FALSE;
    qwFree = qwOff + nRecord;
  }
  return TRUE;
}
