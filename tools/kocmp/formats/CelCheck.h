// Checks of stored cel files (.kc6) before the library sees them, through the
// library's own checker, and a summary of what a sound file holds.
#pragma once

#include <string>
#include <vector>

#include "kocmp.h"

struct CelSummary {
  DWORD dwSlot;
  DWORD dwFlags, dwWidth, dwHeight;
  int32_t nOffsetX, nOffsetY;
  DWORD dwControlSize, dwDataSize;
  uint64_t qwOffset;  // of the record in the file
};

struct CelFileSummary {
  DWORD dwVersion, dwFlags, format, dwTransparentColor, dwNumDirections, dwCelsPerDirection;
  std::vector<CelSummary> atCels;  // by slot
};

// Largest cel side accepted from a file.
static constexpr DWORD CELCHECK_MAX_SIDE = CELFILE_MAXSIDE;

// A stored version 6 file: "" when sound (KoCMPCheckCelFile), else what is
// wrong. ptSummary may be NULL.
std::string CelCheckStored(const BYTE *pbData, size_t nBytes, CelFileSummary *ptSummary);
// A version 5 file, as CelFileConvertOldToNewEx checks it.
std::string CelCheckVersion5(const BYTE *pbData, size_t nBytes);
