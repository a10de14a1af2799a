// Archive file access: every host file failure becomes a report naming the file.
#include "frame/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr DWORD ARCHIVE_NAME_CAPACITY = 260;

// Wrapping the array lets sFileName return it by value; the temporary lasts until the end of the
// calling statement, so its sz can be passed straight to a report.
struct FILENAME {
  char sz[ARCHIVE_NAME_CAPACITY];
};

// The name an open file was opened under, for reports ("" when unknown).
FILENAME sFileName(HVELFILE hFile) {
  FILENAME tName;
  if (!PylonGetFileName(hFile, tName.sz, ARCHIVE_NAME_CAPACITY)) tName.sz[0] = '\0';
  return tName;
}

}  // namespace

BOOL ArchiveOpenFile(const char *pszName, HVELFILE *phFile, BOOL bAllowMissing) {
  if (FOpenFile(pszName, phFile)) return TRUE;
  if (bAllowMissing && VelGetLastError() == 2) return FALSE;
  DisplayError(3, pszName, __FILE_NAME__, __LINE__);
}

DWORD ArchiveSetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod) {
  KOASSERT(hFile);
  DWORD dwPos = FSetFilePointer(hFile, nDistance, pnHigh, dwMethod);
  // 0xFFFFFFFF is also a valid low half when pnHigh is given: position 0x1FFFFFFFF returns it with
  // *pnHigh 1. Only a nonzero last error then means failure; without pnHigh the value alone does.
  if (dwPos == 0xFFFFFFFFu && (!pnHigh || VelGetLastError() != 0)) {
    DisplayError(3, sFileName(hFile).sz, __FILE_NAME__, __LINE__);
  }
  return dwPos;
}

void ArchiveReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes) {
  KOASSERT(hFile);
  DWORD dwBytesToRead = 0;
  if (!FReadFile(hFile, pDest, dwBytes, &dwBytesToRead, nullptr, nullptr, nullptr)) {
    DisplayError(3, sFileName(hFile).sz, __FILE_NAME__, __LINE__);
  }
  // A read that succeeds but delivers fewer bytes, as at the end of the file, stops here.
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

BOOL ArchiveOpenFileOrLog(const char *pszName, HVELFILE *phFile) {
  if (FOpenFile(pszName, phFile)) return TRUE;
  // Error 2 returns FALSE without a log line, unlike in ArchiveTryOpenFile, so callers can probe
  // for optional files quietly.
  if (VelGetLastError() == 2) return FALSE;
  LogMessage("Cannot open %s (error %u)", pszName ? pszName : "", VelGetLastError());
  return FALSE;
}

DWORD ArchiveTrySetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod) {
  KOASSERT(hFile);
  DWORD dwPos = FSetFilePointer(hFile, nDistance, pnHigh, dwMethod);
  if (dwPos == 0xFFFFFFFFu && (!pnHigh || VelGetLastError() != 0)) {
    LogMessage("Cannot seek in %s (error %u)", sFileName(hFile).sz, VelGetLastError());
    return 0xFFFFFFFFu;
  }
  return dwPos;
}

BOOL ArchiveTryReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes) {
  KOASSERT(hFile);
  DWORD dwBytesToRead = 0;
  BOOL bRead = FReadFile(hFile, pDest, dwBytes, &dwBytesToRead, nullptr, nullptr, nullptr);
  // Success needs the full count; a failed read logs the error code, a short one logs both counts.
  if (bRead && dwBytesToRead == dwBytes) return TRUE;
  const FILENAME tName = sFileName(hFile);
  if (!bRead)
    LogMessage("Cannot read %u bytes from %s (error %u)", dwBytes, tName.sz, VelGetLastError());
  else
    LogMessage("Short read from %s: %u of %u bytes", tName.sz, dwBytesToRead, dwBytes);
  return FALSE;
}

FILE *ArchiveOpenCallerFile(const char *pszPath) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before its type can be
  // checked.
  int nFd = open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (nFd < 0) return nullptr;
  struct stat tStat;
  // Testing the descriptor, not the path, ensures that the file checked is the one read.
  if (fstat(nFd, &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
    close(nFd);
    // Set after close, which may change errno; every refusal here reports EISDIR, whatever the
    // file's kind.
    errno = EISDIR;
    return nullptr;
  }
  fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
  FILE *pf = fdopen(nFd, "rb");
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close.
  if (!pf) close(nFd);
  return pf;
}
