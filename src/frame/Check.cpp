/*
 * Formats refusal reasons for the checkers; the bounds test stops at its first failure, so the
 * null test precedes the size tests and one reason is reported.
 */
#include "frame/Check.h"

#include <cstdarg>
#include <cstdio>

BOOL KoCheckFail(char *pszWhy, size_t nWhy, const char *pszFormat, ...) {
  if (pszWhy != nullptr && nWhy > 0) {
    va_list args;
    va_start(args, pszFormat);
    // Longer text is cut to nWhy - 1 characters and still terminated.
    std::vsnprintf(pszWhy, nWhy, pszFormat, args);
    va_end(args);
  }
  return FALSE;
}

BOOL KoCheckImageBounds(const void *pData, size_t nBytes, size_t nHeader, uint64_t qwMax, const char *pszLimit,
                        char *pszWhy, size_t nWhy) {
  if (pszWhy != nullptr && nWhy > 0) pszWhy[0] = 0;
  if (pData == nullptr) return KoCheckFail(pszWhy, nWhy, "no data");
  if (nBytes < nHeader)
    return KoCheckFail(pszWhy, nWhy, "%zu bytes: shorter than the %zu-byte header", nBytes, nHeader);
  // The limit is inclusive: nBytes equal to qwMax passes.
  if (nBytes > qwMax) return KoCheckFail(pszWhy, nWhy, "%zu bytes: longer than %s", nBytes, pszLimit);
  return TRUE;
}
