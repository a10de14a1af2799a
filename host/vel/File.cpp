// Files under the data root. A game name such as "DATA\GLOBAL\CHARS\AB\X.KC6" is
// split at '\' and '/', and each component is looked up in the directory reached
// so far: an exact match first, then the names that match without regard to
// ASCII case, in byte order; a spelling that leads nowhere gives way to the next.
// Absolute names, ".." components and links that lead out of the root never
// resolve, so no name leaves the data root.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include <strings.h>

#include "VelInternal.h"

struct VELFILE {
  int nFd;
  std::string sName;   // as the caller opened it
};

namespace {

thread_local DWORD sgdwLastError = 0;

// Every root ever set is kept, so that a text VelGetDataRoot returned stays
// readable; the last one is the root. Guarded by sgtRootLock.
std::mutex sgtRootLock;
std::deque<std::string> *sgptDataRoots = nullptr;

void sSetRootLocked(const char *pszDir) {
  if (!sgptDataRoots) sgptDataRoots = new std::deque<std::string>;
  sgptDataRoots->emplace_back(pszDir && *pszDir ? pszDir : ".");
}

const std::string &sRootLocked() {
  if (!sgptDataRoots) sSetRootLocked(std::getenv("KOCMP_DATA_ROOT"));
  return sgptDataRoots->back();
}

std::string sGetRoot() {
  std::lock_guard<std::mutex> tGuard(sgtRootLock);
  return sRootLocked();
}

DWORD sErrorOf(int nErrno) {
  switch (nErrno) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: case ELOOP: return VEL_ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return VEL_ERROR_ACCESS_DENIED;
    case EBADF: return VEL_ERROR_INVALID_HANDLE;
    case EINVAL: return VEL_ERROR_INVALID_PARAMETER;
    case EIO: return VEL_ERROR_READ_FAULT;
    default: return VEL_ERROR_GEN_FAILURE;
  }
}

bool sIsSeparator(char c) { return c == '\\' || c == '/'; }

// True when sPath, with every link followed, lies in the root sRootReal (itself
// a real path) or is it.
bool sIsBeneath(const std::string &sPath, const std::string &sRootReal) {
  char *pszReal = realpath(sPath.c_str(), nullptr);
  if (!pszReal) return false;
  size_t n = sRootReal.size();
  bool bIn = std::strncmp(pszReal, sRootReal.c_str(), n) == 0 &&
             (pszReal[n] == '\0' || pszReal[n] == '/' || sRootReal == "/");
  std::free(pszReal);
  return bIn;
}

// The entries of sDir that sComponent names: the exact spelling first, then the
// other spellings that match without regard to ASCII case, in byte order.
std::vector<std::string> sCandidates(const std::string &sDir, const std::string &sComponent) {
  std::vector<std::string> asNames;
  struct stat tStat;
  bool bExact = lstat((sDir + "/" + sComponent).c_str(), &tStat) == 0;
  if (bExact) asNames.push_back(sComponent);
  if (DIR *ptDir = opendir(sDir.c_str())) {
    std::vector<std::string> asOthers;
    while (struct dirent *ptEntry = readdir(ptDir)) {
      if (strcasecmp(ptEntry->d_name, sComponent.c_str()) == 0 && sComponent != ptEntry->d_name)
        asOthers.emplace_back(ptEntry->d_name);
    }
    closedir(ptDir);
    std::sort(asOthers.begin(), asOthers.end());
    asNames.insert(asNames.end(), asOthers.begin(), asOthers.end());
  }
  return asNames;
}

// Matches asComponents[i..] below sDir. A spelling that leads nowhere is given
// up for the next one, so twins such as DATA/ and data/ are both searched; a
// name whose links lead out of the root is never followed.
bool sWalk(const std::string &sDir, const std::vector<std::string> &asComponents, size_t i,
           const std::string &sRootReal, std::string &sPath) {
  if (i == asComponents.size()) {
    sPath = sDir;
    return true;
  }
  bool bLast = i + 1 == asComponents.size();
  for (const std::string &sName : sCandidates(sDir, asComponents[i])) {
    std::string sNext = sDir + "/" + sName;
    if (!sIsBeneath(sNext, sRootReal)) continue;
    struct stat tStat;
    if (stat(sNext.c_str(), &tStat) != 0) continue;
    if (!bLast && !S_ISDIR(tStat.st_mode)) continue;
    if (sWalk(sNext, asComponents, i + 1, sRootReal, sPath)) return true;
  }
  return false;
}

// The real path of a game name; false when it does not resolve.
bool sResolveName(const char *pszName, std::string &sPath) {
  if (!pszName || !*pszName) return false;
  if (sIsSeparator(pszName[0])) return false;                        // absolute
  if (((pszName[0] | 0x20) >= 'a' && (pszName[0] | 0x20) <= 'z') && pszName[1] == ':') return false;  // drive
  std::vector<std::string> asComponents;
  for (const char *p = pszName; *p;) {
    const char *q = p;
    while (*q && !sIsSeparator(*q)) ++q;
    std::string sComponent(p, (size_t)(q - p));
    p = *q ? q + 1 : q;
    if (sComponent.empty() || sComponent == ".") continue;
    if (sComponent == "..") return false;
    asComponents.push_back(std::move(sComponent));
  }
  if (asComponents.empty()) return false;
  std::string sRoot = sGetRoot();
  char *pszRootReal = realpath(sRoot.c_str(), nullptr);
  if (!pszRootReal) return false;
  std::string sRootReal = pszRootReal;
  std::free(pszRootReal);
  return sWalk(sRoot, asComponents, 0, sRootReal, sPath);
}

// sResolveName, with the last error "not found" when the name does not resolve.
bool sResolve(const char *pszName, std::string &sPath) {
  if (sResolveName(pszName, sPath)) return true;
  VelSetLastError(VEL_ERROR_FILE_NOT_FOUND);
  return false;
}

// Opens a resolved path for reading, refusing anything but a regular file. The
// open does not follow a link in the last component, and where the kernel
// allows it no link at all, so that a name swapped for a link after it was
// resolved cannot lead out of the root.
int sOpenRegular(const std::string &sPath) {
  char *pszReal = realpath(sPath.c_str(), nullptr);
  if (!pszReal) return -1;
  struct open_how tHow = {};
  tHow.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  tHow.resolve = RESOLVE_NO_SYMLINKS;
  int nFd = (int)syscall(SYS_openat2, AT_FDCWD, pszReal, &tHow, sizeof tHow);
  if (nFd < 0 && errno == ENOSYS) nFd = open(pszReal, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  std::free(pszReal);
  if (nFd < 0) return -1;
  struct stat tStat;
  if (fstat(nFd, &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
    close(nFd);
    errno = EISDIR;
    return -1;
  }
  fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
  return nFd;
}

}  // namespace

void VelSetLastError(DWORD dwError) { sgdwLastError = dwError; }

extern "C" {

VEL_API void VelSetDataRoot(const char *pszDir) {
  std::lock_guard<std::mutex> tGuard(sgtRootLock);
  sSetRootLocked(pszDir);
}

VEL_API const char *VelGetDataRoot(void) {
  std::lock_guard<std::mutex> tGuard(sgtRootLock);
  return sRootLocked().c_str();
}

VEL_API BOOL VelResolvePath(const char *pszName, char *pszOut, DWORD dwCapacity) {
  std::string sPath;
  if (!sResolve(pszName, sPath)) return FALSE;
  if (!pszOut || sPath.size() + 1 > dwCapacity) {
    VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(pszOut, sPath.c_str(), sPath.size() + 1);
  VelSetLastError(VEL_ERROR_NONE);
  return TRUE;
}

VEL_API DWORD VelGetLastError(void) { return sgdwLastError; }

VEL_API BOOL FOpenFile(const char *pszName, HVELFILE *phFile) {
  if (phFile) *phFile = nullptr;
  if (!phFile) {
    VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string sPath;
  if (!sResolve(pszName, sPath)) return FALSE;
  int nFd = sOpenRegular(sPath);
  if (nFd < 0) {
    VelSetLastError(sErrorOf(errno));
    return FALSE;
  }
  *phFile = new VELFILE{nFd, pszName};
  VelSetLastError(VEL_ERROR_NONE);
  return TRUE;
}

VEL_API BOOL FReadFile(HVELFILE hFile, void *pDest, DWORD dwBytes, DWORD *pdwRead, void *, void *, void *) {
  if (pdwRead) *pdwRead = 0;
  if (!hFile) {
    VelSetLastError(VEL_ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!pDest && dwBytes) {
    VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Reads until the count or the end of the file, like the platform call.
  size_t nDone = 0;
  while (nDone < dwBytes) {
    ssize_t n = read(hFile->nFd, (BYTE *)pDest + nDone, (size_t)dwBytes - nDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (pdwRead) *pdwRead = (DWORD)nDone;
      VelSetLastError(sErrorOf(errno));
      return FALSE;
    }
    if (n == 0) break;
    nDone += (size_t)n;
  }
  if (pdwRead) *pdwRead = (DWORD)nDone;
  VelSetLastError(VEL_ERROR_NONE);
  return TRUE;
}

VEL_API DWORD FGetFileSize(HVELFILE hFile, DWORD *pdwHigh) {
  struct stat tStat;
  if (!hFile || fstat(hFile->nFd, &tStat) != 0) {
    VelSetLastError(hFile ? sErrorOf(errno) : VEL_ERROR_INVALID_HANDLE);
    if (pdwHigh) *pdwHigh = 0;
    return 0;
  }
  uint64_t qwSize = (uint64_t)tStat.st_size;
  if (pdwHigh) *pdwHigh = (DWORD)(qwSize >> 32);
  VelSetLastError(VEL_ERROR_NONE);
  return (DWORD)qwSize;
}

VEL_API DWORD FSetFilePointer(HVELFILE hFile, int32_t nDistance, int32_t *pnHigh, DWORD dwMethod) {
  if (!hFile) {
    VelSetLastError(VEL_ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  int64_t qwDistance = pnHigh ? (int64_t)(((uint64_t)(uint32_t)*pnHigh << 32) | (uint32_t)nDistance)
                              : (int64_t)nDistance;
  int64_t qwBase;
  struct stat tStat;
  switch (dwMethod) {
    case 0: qwBase = 0; break;
    case 1: qwBase = lseek(hFile->nFd, 0, SEEK_CUR); break;
    case 2: qwBase = fstat(hFile->nFd, &tStat) == 0 ? (int64_t)tStat.st_size : -1; break;
    default:
      VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
      return 0xFFFFFFFFu;
  }
  if (qwBase < 0) {
    VelSetLastError(sErrorOf(errno));
    return 0xFFFFFFFFu;
  }
  // Both terms are below 2^63 in magnitude; the sum is checked before use.
  int64_t qwPos;
  if (__builtin_add_overflow(qwBase, qwDistance, &qwPos) || qwPos < 0) {
    VelSetLastError(VEL_ERROR_NEGATIVE_SEEK);
    return 0xFFFFFFFFu;
  }
  if (!pnHigh && qwPos > (int64_t)0xFFFFFFFEu) {
    // Without a high word the position must fit the result.
    VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
    return 0xFFFFFFFFu;
  }
  if (lseek(hFile->nFd, (off_t)qwPos, SEEK_SET) < 0) {
    VelSetLastError(sErrorOf(errno));
    return 0xFFFFFFFFu;
  }
  if (pnHigh) *pnHigh = (int32_t)(uint32_t)((uint64_t)qwPos >> 32);
  VelSetLastError(VEL_ERROR_NONE);
  return (DWORD)qwPos;
}

VEL_API void FCloseFile(HVELFILE hFile) {
  if (!hFile) return;
  close(hFile->nFd);
  delete hFile;
}

VEL_API const char *FGetFileName(HVELFILE hFile) { return hFile ? hFile->sName.c_str() : nullptr; }

}  // extern "C"
