// libkocmp.so is the subsystem libraries linked whole; this unit anchors the
// target and holds the calls that belong to the library as a whole: its
// version and the bounded form of the sprite file name builder.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kocmp.h"

#define KOASSERT(expr) ((expr) ? (void)0 : DisplayAssert(#expr, "kocmp.cpp", __LINE__))

extern "C" KOCMP_API DWORD KoCMPGetVersion(void) {
  return (DWORD)KOCMP_VERSION_MAJOR << 16 | (DWORD)KOCMP_VERSION_MINOR << 8 | (DWORD)KOCMP_VERSION_PATCH;
}

extern "C" KOCMP_API BOOL KoCMPBuildFileNameEx(char *pszDest, size_t nDest, BOOL bCompressed, const char *pszFormat,
                                               ...) {
  KOASSERT(pszDest || nDest == 0);
  KOASSERT(pszFormat);
  if (nDest == 0) return FALSE;
  va_list args;
  va_start(args, pszFormat);
  const int nName = vsnprintf(pszDest, nDest, pszFormat, args);
  va_end(args);
  const char *pszExtension = KoCMPGetGfxFileExtension(bCompressed);
  const size_t nExtension = strlen(pszExtension);
  if (nName < 0 || (size_t)nName >= nDest || nExtension >= nDest - (size_t)nName) {
    pszDest[0] = '\0';
    return FALSE;
  }
  memcpy(pszDest + nName, pszExtension, nExtension + 1);
  return TRUE;
}
