// Archive file access: thin wrappers over the host's file calls that report
// every failure with the file's name.
#pragma once

#include <cstdio>

#include "frame/KoInternal.h"

// Opens a file under the data root. On failure: returns FALSE when bAllowMissing
// is set and the file does not exist; otherwise reports the name through
// DisplayError and the process ends.
BOOL ArchiveOpenFile(const char *pszName, HVELFILE *phFile, BOOL bAllowMissing);
DWORD ArchiveSetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod);
void ArchiveReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes);
void ArchiveCloseFile(HVELFILE hFile);

// The same calls for loaders that must survive a damaged data file: each
// failure is reported (named, in the log) and returned as FALSE / 0xFFFFFFFF
// instead of ending the process.
BOOL ArchiveTryOpenFile(const char *pszName, HVELFILE *phFile);
// As ArchiveTryOpenFile, but a file that does not exist is not logged.
BOOL ArchiveOpenFileOrLog(const char *pszName, HVELFILE *phFile);
DWORD ArchiveTrySetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod);
BOOL ArchiveTryReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes);

// Opens a caller's own path (not a game name) for reading as a stdio stream.
// Anything but a regular file is refused, without blocking on a pipe: NULL,
// errno set.
FILE *ArchiveOpenCallerFile(const char *pszPath);
