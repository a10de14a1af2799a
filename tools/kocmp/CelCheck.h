// Checks of stored cel files (.kc6) before the library sees them: the library
// trusts cel files in memory, so every offset, length and run-length line is
// checked here first.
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
static constexpr DWORD CELCHECK_MAX_SIDE = 8192;
// Most directions and cels per direction accepted from a file.
static constexpr DWORD CELCHECK_MAX_DIRECTIONS = 64;
static constexpr DWORD CELCHECK_MAX_CELS = 65536;

// A stored version 6 file: "" when sound, else what is wrong. ptSummary may be NULL.
std::string CelCheckStored(const BYTE *pbData, size_t nBytes, CelFileSummary *ptSummary);
// A version 5 file, as CelFileConvertOldToNew reads it.
std::string CelCheckVersion5(const BYTE *pbData, size_t nBytes);
// Run-length control data of one cel: exactly dwHeight line ends filling
// dwControlSize bytes, no line wider than dwWidth.
std::string CelCheckControlData(const BYTE *pbControl, size_t nBytes, DWORD dwWidth, DWORD dwHeight);
