// Stored cel file checks: the library's checkers decide, this file only
// summarizes a sound file for listings.
#include "CelCheck.h"

#include <cstring>

#include "Tool.h"

// Checks stored cel files held in memory and lists the header and cel records of a sound version 6
// file. Both checks return an empty string for a sound file, otherwise the reason. The summary is
// filled only after the library's checker has passed, because the counts and offsets are then
// followed as they stand.
static DWORD sRead32(const BYTE *p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

std::string CelCheckStored(const BYTE *pbData, size_t nBytes, CelFileSummary *ptSummary) {
  char szWhy[256];
  if (!KoCMPCheckCelFile(pbData, nBytes, szWhy, sizeof szWhy)) return szWhy;
  if (!ptSummary) return "";
  CELFILE tHead;
  memcpy(&tHead, pbData, sizeof tHead);
  ptSummary->dwVersion = tHead.dwVersion;
  ptSummary->dwFlags = tHead.dwFlags;
  ptSummary->format = tHead.format;
  ptSummary->dwTransparentColor = tHead.dwTransparentColor;
  ptSummary->dwNumDirections = tHead.dwNumDirections;
  ptSummary->dwCelsPerDirection = tHead.dwCelsPerDirection;
  ptSummary->atCels.clear();
  const DWORD dwSlots = tHead.dwNumDirections * tHead.dwCelsPerDirection;
  for (DWORD i = 0; i < dwSlots; i++) {
    // The offset table follows the header directly, 4 bytes a slot: slot 3 is at sizeof(CELFILE) +
    // 12. Records are copied out, as their offsets need not be aligned.
    const uint64_t qwOff = sRead32(pbData + sizeof(CELFILE) + 4 * (size_t)i);
    CEL tCel;
    memcpy(&tCel, pbData + qwOff, sizeof tCel);
    ptSummary->atCels.push_back({i, tCel.dwFlags, tCel.dwWidth, tCel.dwHeight, tCel.nOffsetX, tCel.nOffsetY,
                                 tCel.dwControlSize, tCel.dwDataSize, qwOff});
  }
  return "";
}

std::string CelCheckVersion5(const BYTE *pbData, size_t nBytes) {
  // The library checks a version 5 image while converting it: convert a copy.
  if (nBytes < sizeof(CELFILE) || nBytes > 0xFFFFFFFFu) return Format("%zu bytes is not a version 5 cel file", nBytes);
  CELFILE *pOld = static_cast<CELFILE *>(KoAlloc((DWORD)nBytes, "kocmp", __LINE__, 0));
  memcpy(pOld, pbData, nBytes);
  CELFILE *pNew = nullptr;
  DWORD dwSize = 0;
  // Cleared first so that a message read after the conversion belongs to it.
  ClearLibraryMessages();
  const BOOL bSound = CelFileConvertOldToNewEx(pOld, nBytes, &pNew, &dwSize);
  std::string sWhy = bSound ? "" : LastLibraryMessage();
  if (bSound) CelFileFreeSerialized(pNew);
  CelFileFreeSerialized(pOld);
  // An empty string would mean a sound file, so a failure without a message gets this text.
  if (!bSound && sWhy.empty()) sWhy = "not a sound version 5 cel file";
  return sWhy;
}
