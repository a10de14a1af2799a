// The base library: tagged memory, error reports, settings from the
// environment, strings, hashing and formatting.
#include <malloc.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pylon.h"

namespace {

std::atomic<DWORD> sgdwErrorCount{0};

// The place PylonErrorLocation set for this thread's next PylonErrorFormat.
thread_local const char *sgpszErrorFile = nullptr;
thread_local int32_t sgnErrorLine = 0;

}  // namespace

extern "C" {

PYLON_API void *PylonAlloc(DWORD dwBytes, const char *pszName, int32_t nLine, DWORD dwFlags) {
  void *pBlock = (dwFlags & PYLON_ALLOC_CLEAR) ? std::calloc(1, dwBytes ? dwBytes : 1)
                                               : std::malloc(dwBytes ? dwBytes : 1);
  if (!pBlock) {
    char szText[160];
    std::snprintf(szText, sizeof szText, "PylonAlloc: out of memory allocating %u bytes", dwBytes);
    DisplayHalt(szText, pszName ? pszName : "Pylon.cpp", nLine);
  }
  return pBlock;
}

PYLON_API void PylonFree(void *pBlock, const char *, int32_t, DWORD) { std::free(pBlock); }

// In place only: the block is kept when the new size fits what the allocator
// gave it; otherwise NULL and the block is left as it was.
PYLON_API void *PylonReAlloc(void *pBlock, DWORD dwBytes, const char *, int32_t, DWORD) {
  if (!pBlock) return nullptr;
  return (size_t)dwBytes <= malloc_usable_size(pBlock) ? pBlock : nullptr;
}

PYLON_API void PylonReportError(DWORD dwCode, const char *pszName, int32_t nLine, const char *pszExpression,
                                BOOL, BOOL) {
  sgdwErrorCount.fetch_add(1, std::memory_order_relaxed);
  if (pszExpression)
    LogMessage("Error 0x%08X: %s (%s, line %d)", dwCode, pszExpression, pszName ? pszName : "?", nLine);
  else
    LogMessage("Error 0x%08X (%s, line %d)", dwCode, pszName ? pszName : "?", nLine);
}

PYLON_API void PylonErrorLocation(const char *pszFile, int32_t nLine) {
  sgpszErrorFile = pszFile;
  sgnErrorLine = nLine;
}

PYLON_API void PylonErrorFormat(const char *pszFormat, ...) {
  char szText[2048];
  va_list tArgs;
  va_start(tArgs, pszFormat);
  if (pszFormat)
    std::vsnprintf(szText, sizeof szText, pszFormat, tArgs);
  else
    szText[0] = '\0';
  va_end(tArgs);
  sgdwErrorCount.fetch_add(1, std::memory_order_relaxed);
  if (sgpszErrorFile)
    LogMessage("Error: %s (%s, line %d)", szText, sgpszErrorFile, sgnErrorLine);
  else
    LogMessage("Error: %s", szText);
  sgpszErrorFile = nullptr;
  sgnErrorLine = 0;
}

PYLON_API DWORD PylonGetErrorCount(void) { return sgdwErrorCount.load(std::memory_order_relaxed); }

// Type 1 is a 32-bit number, decimal or 0x-prefixed hexadecimal.
PYLON_API BOOL PylonReadSetting(const char *pszApp, const char *pszName, DWORD dwType, DWORD *pdwValue) {
  if (!pszApp || !pszName || !pdwValue || dwType != 1) return FALSE;
  std::string sVar;
  for (const char *p = pszApp; *p; ++p) sVar += (char)std::toupper((unsigned char)*p);
  sVar += '_';
  for (const char *p = pszName; *p; ++p) sVar += (char)std::toupper((unsigned char)*p);
  const char *pszValue = std::getenv(sVar.c_str());
  if (!pszValue) return FALSE;
  while (std::isspace((unsigned char)*pszValue)) ++pszValue;
  if (!std::isdigit((unsigned char)*pszValue)) return FALSE;   // no sign, no empty value
  errno = 0;
  char *pszEnd = nullptr;
  unsigned long long qwValue = std::strtoull(pszValue, &pszEnd, 0);
  while (pszEnd && std::isspace((unsigned char)*pszEnd)) ++pszEnd;
  if (errno || !pszEnd || *pszEnd || qwValue > 0xFFFFFFFFull) return FALSE;
  *pdwValue = (DWORD)qwValue;
  return TRUE;
}

PYLON_API char *PylonStrCopy(char *pszDest, const char *pszSrc, DWORD dwCapacity) {
  if (!pszDest || !dwCapacity) return pszDest;
  size_t nLen = pszSrc ? std::strlen(pszSrc) : 0;
  if (nLen > dwCapacity - 1) nLen = dwCapacity - 1;
  if (nLen) std::memmove(pszDest, pszSrc, nLen);
  pszDest[nLen] = '\0';
  return pszDest;
}

// FNV-1a over the bytes (case-sensitive), the seed mixed into the start value,
// then the 32-bit finalizer of MurmurHash3 so that every input bit reaches every
// output bit. dwFlags is not used.
PYLON_API DWORD PylonStrHash(const char *pszName, DWORD, DWORD dwSeed) {
  DWORD h = 2166136261u ^ dwSeed;
  if (pszName)
    for (const unsigned char *p = (const unsigned char *)pszName; *p; ++p) h = (h ^ *p) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Returns the characters stored (at most dwCapacity - 1); the text is always
// terminated when dwCapacity is non-zero.
PYLON_API int32_t PylonFormat(char *pszBuffer, DWORD dwCapacity, const char *pszFormat, ...) {
  if (!pszBuffer || !dwCapacity) return 0;
  va_list tArgs;
  va_start(tArgs, pszFormat);
  int n = pszFormat ? std::vsnprintf(pszBuffer, dwCapacity, pszFormat, tArgs) : 0;
  if (!pszFormat) pszBuffer[0] = '\0';
  va_end(tArgs);
  if (n < 0) {
    pszBuffer[0] = '\0';
    return 0;
  }
  return (DWORD)n < dwCapacity ? n : (int32_t)(dwCapacity - 1);
}

PYLON_API BOOL PylonGetFileName(HVELFILE hFile, char *pszBuffer, DWORD dwCapacity) {
  const char *pszName = FGetFileName(hFile);
  if (!pszName || !pszBuffer || !dwCapacity) return FALSE;
  PylonStrCopy(pszBuffer, pszName, dwCapacity);
  return TRUE;
}

}  // extern "C"
