/*
 * pylon.h - the base library: tagged memory, error reports, stored settings,
 * strings, hashing and formatting. Error reports go to the host's log channel.
 * Each export X is also exported as _Pylon_X, the entry point the system's
 * library calls; programs call the plain names.
 */
#ifndef PYLON_H
#define PYLON_H

#include "vel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PYLON_API __attribute__((visibility("default")))

#define PYLON_ERROR_ASSERT 0x85100000u  /* a failed check, with its expression */
#define PYLON_ERROR_INDEX  0x85100080u  /* an index beyond a container's count */
#define PYLON_ALLOC_CLEAR  0x8u         /* PylonAlloc: clear the block */
#define PYLON_REALLOC_INPLACE 0x10u     /* PylonReAlloc: only where the block lies */

PYLON_API void *PylonAlloc(DWORD dwBytes, const char *pszName, int32_t nLine, DWORD dwFlags);
PYLON_API void PylonFree(void *pBlock, const char *pszName, int32_t nLine, DWORD dwFlags);
/* Resizes where the block lies, or returns NULL (the block is unchanged). */
PYLON_API void *PylonReAlloc(void *pBlock, DWORD dwBytes, const char *pszName, int32_t nLine, DWORD dwFlags);
PYLON_API void PylonReportError(DWORD dwCode, const char *pszName, int32_t nLine, const char *pszExpression,
                                BOOL f1, BOOL f2);
PYLON_API void PylonErrorLocation(const char *pszFile, int32_t nLine);
PYLON_API void PylonErrorFormat(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
PYLON_API DWORD PylonGetErrorCount(void);          /* reports made so far, for diagnosis */
/* Reads the environment variable APP_NAME (upper case); leaves *pdwValue alone
 * when it is missing or not a number. Returns TRUE when a value was stored. */
PYLON_API BOOL PylonReadSetting(const char *pszApp, const char *pszName, DWORD dwType, DWORD *pdwValue);
PYLON_API char *PylonStrCopy(char *pszDest, const char *pszSrc, DWORD dwCapacity);
/* FNV-1a over the bytes (case-sensitive, seed mixed into the start value) with a
 * final avalanche; stable across runs and builds. dwFlags is not used. */
PYLON_API DWORD PylonStrHash(const char *pszName, DWORD dwFlags, DWORD dwSeed);
/* Returns the characters stored (at most dwCapacity - 1); always terminated. */
PYLON_API int32_t PylonFormat(char *pszBuffer, DWORD dwCapacity, const char *pszFormat, ...)
    __attribute__((format(printf, 3, 4)));
PYLON_API BOOL PylonGetFileName(HVELFILE hFile, char *pszBuffer, DWORD dwCapacity); /* as opened, cut to fit */

#ifdef __cplusplus
}
#endif
#endif /* PYLON_H */
