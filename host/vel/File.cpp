// Files under the data root. A game name such as "DATA\GLOBAL\CHARS\AB\X.KC6" is
// split at '\' and '/', and each component is looked up in the directory reached
// so far: an exact match first, then the names that match without regard to
// ASCII case, in byte order; a spelling that leads nowhere gives way to the next.
// The walk holds each folder open and takes every step relative to it, so an
// open reads a file inside the root or fails, whatever happens to the tree
// meanwhile. Links are followed by the walk itself: a relative target step by
// step from the link's folder, never above the root; an absolute target only
// when, as written, it lies under the root's own path, and then from the root.
// Absolute names and ".." components never resolve.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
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

// Most links a name may pass through, as the kernel allows.
constexpr int VEL_MAX_LINKS = 40;

// An open folder of a walk, shared by the places that pass through it.
struct DIRREF {
  int nFd;
  bool bListed = false;   // its entries were read once: rewind before reading again
  explicit DIRREF(int n) : nFd(n) {}
  DIRREF(const DIRREF &) = delete;
  DIRREF &operator=(const DIRREF &) = delete;
  ~DIRREF() { close(nFd); }
};

// A place reached below the root: the folders from the root (first, named "")
// down to the current one, each held open. Nothing is ever looked up by a path
// string below the root: each step is relative to the folder before it, so a
// folder renamed or swapped meanwhile cannot lead the walk out of the root.
struct LEVEL {
  std::shared_ptr<DIRREF> ptDir;
  std::string sName;
};
using PLACE = std::vector<LEVEL>;

struct WALK {
  bool bOpen;              // open what the name names (else only find it)
  int nLinks = 0;          // links followed so far
  int nError = ENOENT;     // the failure to report when nothing is found
  std::string sRoot;       // the root as set
  bool bHaveRootPath = false;
  std::string sRootPath;   // the root folder's own path, for absolute links
};

// What a walk found: the folders it lies in (when only found), its name there
// ("" when the place itself is the result) and, when opened, its descriptor.
struct FOUND {
  PLACE tPlace;
  std::string sName;
  int nFd = -1;
};

int sDirFd(const PLACE &tPlace) { return tPlace.back().ptDir->nFd; }

bool sEnter(WALK &tWalk, PLACE &tPlace, const std::string &sName, bool bLast, FOUND &tFound);

// The root's own path, as its descriptor names it (the root may be reached
// through links of its own), else as the root's name resolves now. It only
// decides whether an absolute link is followed; the walk stays below the
// root's descriptor either way.
const std::string &sRootPath(WALK &tWalk, const PLACE &tPlace) {
  if (!tWalk.bHaveRootPath) {
    tWalk.bHaveRootPath = true;
    char szProc[64], szPath[4096];
    std::snprintf(szProc, sizeof szProc, "/proc/self/fd/%d", tPlace.front().ptDir->nFd);
    ssize_t n = readlink(szProc, szPath, sizeof szPath - 1);
    if (n > 0 && szPath[0] == '/') {
      tWalk.sRootPath.assign(szPath, (size_t)n);
    } else if (char *pszReal = realpath(tWalk.sRoot.c_str(), nullptr)) {
      tWalk.sRootPath = pszReal;
      std::free(pszReal);
    }
  }
  return tWalk.sRootPath;
}

// Follows the link sName of the current folder. Its target is walked step by
// step from that folder (a relative target) or from the root (an absolute
// target that names a place under the root's own path); ".." never climbs
// above the root, and any other absolute target is refused.
bool sFollow(WALK &tWalk, PLACE &tPlace, const std::string &sName, bool bLast, FOUND &tFound) {
  if (++tWalk.nLinks > VEL_MAX_LINKS) return false;
  char szTarget[4096];
  ssize_t n = readlinkat(sDirFd(tPlace), sName.c_str(), szTarget, sizeof szTarget - 1);
  if (n <= 0 || n >= (ssize_t)sizeof szTarget - 1) return false;
  std::string sTarget(szTarget, (size_t)n);
  if (sTarget[0] == '/') {
    const std::string &sRoot = sRootPath(tWalk, tPlace);
    if (sRoot.empty()) return false;
    size_t nRoot = sRoot == "/" ? 0 : sRoot.size();
    if (sTarget.compare(0, nRoot, sRoot, 0, nRoot) != 0 || (sTarget.size() > nRoot && sTarget[nRoot] != '/'))
      return false;
    sTarget.erase(0, nRoot);
    tPlace.resize(1);
  }
  std::vector<std::string> asSteps;
  for (size_t i = 0; i < sTarget.size();) {
    size_t j = sTarget.find('/', i);
    if (j == std::string::npos) j = sTarget.size();
    if (j > i) asSteps.emplace_back(sTarget, i, j - i);
    i = j + 1;
  }
  // Steps after the last name ("x/.", "x/..") leave a folder as the result.
  size_t nLastName = asSteps.size();
  while (nLastName > 0 && (asSteps[nLastName - 1] == "." || asSteps[nLastName - 1] == "..")) --nLastName;
  for (size_t i = 0; i < asSteps.size(); ++i) {
    const std::string &sStep = asSteps[i];
    if (sStep == ".") continue;
    if (sStep == "..") {
      if (tPlace.size() == 1) return false;
      tPlace.pop_back();
      continue;
    }
    bool bFinal = bLast && i + 1 == nLastName && nLastName == asSteps.size();
    if (!sEnter(tWalk, tPlace, sStep, bFinal, tFound)) return false;
    if (bFinal) return true;
  }
  if (!bLast) return true;
  // The link names a folder of the walk itself.
  if (tWalk.bOpen) {
    tWalk.nError = EISDIR;
    return false;
  }
  tFound.tPlace = tPlace;
  tFound.sName.clear();
  return true;
}

// One step into sName of the current folder: a folder, which is added to the
// place, or, for the last step, what the name names (opened when asked).
bool sEnter(WALK &tWalk, PLACE &tPlace, const std::string &sName, bool bLast, FOUND &tFound) {
  int nDir = sDirFd(tPlace);
  if (!bLast) {
    int nFd = openat(nDir, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that may be passed through but not listed.
    if (nFd < 0 && errno == EACCES) nFd = openat(nDir, sName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd >= 0) {
      tPlace.push_back({std::make_shared<DIRREF>(nFd), sName});
      return true;
    }
    if (errno != ELOOP && errno != ENOTDIR) return false;
    return sFollow(tWalk, tPlace, sName, false, tFound);
  }
  if (tWalk.bOpen) {
    int nFd = openat(nDir, sName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nFd < 0) {
      if (errno == ELOOP) return sFollow(tWalk, tPlace, sName, true, tFound);
      if (errno != ENOENT && errno != ENOTDIR) tWalk.nError = errno;
      return false;
    }
    tFound.nFd = nFd;
  } else {
    struct stat tStat;
    if (fstatat(nDir, sName.c_str(), &tStat, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(tStat.st_mode)) return sFollow(tWalk, tPlace, sName, true, tFound);
    tFound.tPlace = tPlace;   // only a found name needs its folders, for its path
  }
  tFound.sName = sName;
  return true;
}

// The entries of the current folder that match sComponent without regard to
// ASCII case, other than sComponent itself, in byte order.
std::vector<std::string> sOtherSpellings(const PLACE &tPlace, const std::string &sComponent) {
  std::vector<std::string> asNames;
  DIRREF &tDir = *tPlace.back().ptDir;
  if (tDir.bListed && lseek(tDir.nFd, 0, SEEK_SET) != 0) return asNames;
  tDir.bListed = true;
  alignas(8) char abBuffer[8192];
  for (;;) {
    ssize_t n = getdents64(tDir.nFd, abBuffer, sizeof abBuffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const struct dirent64 *ptEntry = (const struct dirent64 *)(abBuffer + i);
      i += ptEntry->d_reclen;
      if (strcasecmp(ptEntry->d_name, sComponent.c_str()) == 0 && sComponent != ptEntry->d_name)
        asNames.emplace_back(ptEntry->d_name);
    }
  }
  std::sort(asNames.begin(), asNames.end());
  return asNames;
}

// Matches asComponents[i..] below tPlace: the exact spelling first, then the
// others in byte order. A spelling that leads nowhere gives way to the next,
// so twins such as DATA/ and data/ are both searched.
bool sWalk(WALK &tWalk, const PLACE &tPlace, const std::vector<std::string> &asComponents, size_t i,
           FOUND &tFound) {
  bool bLast = i + 1 == asComponents.size();
  auto sTry = [&](const std::string &sName) {
    PLACE tNext = tPlace;
    if (!sEnter(tWalk, tNext, sName, bLast, tFound)) return false;
    return bLast || sWalk(tWalk, tNext, asComponents, i + 1, tFound);
  };
  if (sTry(asComponents[i])) return true;
  for (const std::string &sName : sOtherSpellings(tPlace, asComponents[i]))
    if (sTry(sName)) return true;
  return false;
}

// Finds (and, with bOpen, opens) a game name below the root. On failure the
// last error is set and false returned.
bool sResolve(const char *pszName, bool bOpen, FOUND &tFound, std::string *psRoot) {
  std::vector<std::string> asComponents;
  bool bValid = pszName && *pszName && !sIsSeparator(pszName[0]) &&
                !(((pszName[0] | 0x20) >= 'a' && (pszName[0] | 0x20) <= 'z') && pszName[1] == ':');  // drive
  for (const char *p = bValid ? pszName : ""; *p;) {
    const char *q = p;
    while (*q && !sIsSeparator(*q)) ++q;
    std::string sComponent(p, (size_t)(q - p));
    p = *q ? q + 1 : q;
    if (sComponent.empty() || sComponent == ".") continue;
    if (sComponent == "..") bValid = false;
    asComponents.push_back(std::move(sComponent));
  }
  if (!bValid || asComponents.empty()) {
    VelSetLastError(VEL_ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::string sRoot = sGetRoot();
  int nRoot = open(sRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (nRoot < 0) {
    VelSetLastError(VEL_ERROR_FILE_NOT_FOUND);
    return false;
  }
  WALK tWalk;
  tWalk.bOpen = bOpen;
  tWalk.sRoot = sRoot;
  PLACE tRoot;
  tRoot.push_back({std::make_shared<DIRREF>(nRoot), std::string()});
  if (!sWalk(tWalk, tRoot, asComponents, 0, tFound)) {
    VelSetLastError(sErrorOf(tWalk.nError));
    return false;
  }
  if (psRoot) *psRoot = std::move(sRoot);
  return true;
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
  FOUND tFound;
  std::string sPath;
  if (!sResolve(pszName, false, tFound, &sPath)) return FALSE;
  for (size_t i = 1; i < tFound.tPlace.size(); ++i) (sPath += '/') += tFound.tPlace[i].sName;
  if (!tFound.sName.empty()) (sPath += '/') += tFound.sName;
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
  FOUND tFound;
  if (!sResolve(pszName, true, tFound, nullptr)) return FALSE;
  int nFd = tFound.nFd;
  // Only a regular file is read; the open did not wait on a pipe.
  struct stat tStat;
  if (fstat(nFd, &tStat) != 0 || !S_ISREG(tStat.st_mode)) {
    close(nFd);
    VelSetLastError(VEL_ERROR_ACCESS_DENIED);
    return FALSE;
  }
  fcntl(nFd, F_SETFL, fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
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
