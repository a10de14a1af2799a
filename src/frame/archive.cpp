// Archive file access: every host file failure becomes a report naming the file.
#include "frame/archive.h"

#include <cstdio>

namespace {

constexpr DWORD ARCHIVE_NAME_CAPACITY = 260;

}  // namespace

BOOL ArchiveOpenFile(const char *pszName, HVELFILE *phFile, BOOL bAllowMissing) {
  if (FOpenFile(pszName, phFile)) return TRUE;
  if (bAllowMissing && VelGetLastError() == 2) return FALSE;
  DisplayError(3, pszName, __FILE_NAME__, __LINE__);
}

DWORD ArchiveSetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod) {
  KOASSERT(hFile);
  DWORD dwPos = FSetFilePointer(hFile, nDistance, pnHigh, dwMethod);
  if (dwPos == 0xFFFFFFFFu && (!pnHigh || VelGetLastError() != 0)) {
    char szName[ARCHIVE_NAME_CAPACITY];
    if (!PylonGetFileName(hFile, szName, ARCHIVE_NAME_CAPACITY)) szName[0] = '\0';
    DisplayError(3, szName, __FILE_NAME__, __LINE__);
  }
  return dwPos;
}

void ArchiveReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes) {
  KOASSERT(hFile);
  DWORD dwBytesToRead = 0;
  if (!FReadFile(hFile, pDest, dwBytes, &dwBytesToRead, nullptr, nullptr, nullptr)) {
    char szName[ARCHIVE_NAME_CAPACITY];
    if (!PylonGetFileName(hFile, szName, ARCHIVE_NAME_CAPACITY)) szName[0] = '\0';
    DisplayError(3, szName, __FILE_NAME__, __LINE__);
  }
  KOASSERT(dwBytesToRead == dwBytes);
}

void ArchiveCloseFile(HVELFILE hFile) {
  KOASSERT(hFile);
  FCloseFile(hFile);
}

BOOL ArchiveTryOpenFile(const char *pszName, HVELFILE *phFile) {
  if (FOpenFile(pszName, phFile)) return TRUE;
  LogMessage("Cannot open %s (error %u)", pszName ? pszName : "", VelGetLastError());
  return FALSE;
}

DWORD ArchiveTrySetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod) {
  KOASSERT(hFile);
  DWORD dwPos = FSetFilePointer(hFile, nDistance, pnHigh, dwMethod);
  if (dwPos == 0xFFFFFFFFu && (!pnHigh || VelGetLastError() != 0)) {
    char szName[ARCHIVE_NAME_CAPACITY];
    if (!PylonGetFileName(hFile, szName, ARCHIVE_NAME_CAPACITY)) szName[0] = '\0';
    LogMessage("Cannot seek in %s (error %u)", szName, VelGetLastError());
    return 0xFFFFFFFFu;
  }
  return dwPos;
}

BOOL ArchiveTryReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes) {
  KOASSERT(hFile);
  DWORD dwBytesToRead = 0;
  BOOL bRead = FReadFile(hFile, pDest, dwBytes, &dwBytesToRead, nullptr, nullptr, nullptr);
  if (bRead && dwBytesToRead == dwBytes) return TRUE;
  char szName[ARCHIVE_NAME_CAPACITY];
  if (!PylonGetFileName(hFile, szName, ARCHIVE_NAME_CAPACITY)) szName[0] = '\0';
  if (!bRead)
    LogMessage("Cannot read %u bytes from %s (error %u)", dwBytes, szName, VelGetLastError());
  else
    LogMessage("Short read from %s: %u of %u bytes", szName, dwBytesToRead, dwBytes);
  return FALSE;
}
