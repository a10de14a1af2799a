// Inputs read whole from regular files only; outputs written by rename.
#include "Files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct InputFile {
  dev_t dev;
  ino_t ino;
  struct timespec tChanged;  // a deleted input's inode may be reused: this tells them apart
  std::string sPath;  // absolute, as resolved when read
};

std::mutex sgLock;
std::vector<InputFile> sgatInputs;
bool sgbStdoutTaken = false;

std::string sErrno(const char *pszWhat) { return std::string(pszWhat) + ": " + strerror(errno); }

// The absolute form of a path, with its links resolved where it exists.
std::string sResolved(const std::string &sPath) {
  char sz[PATH_MAX];
  if (realpath(sPath.c_str(), sz)) return sz;
  // Not there yet: resolve its folder and keep the name.
  size_t n = sPath.find_last_of('/');
  std::string sDir = n == std::string::npos ? "." : n == 0 ? "/" : sPath.substr(0, n);
  std::string sName = n == std::string::npos ? sPath : sPath.substr(n + 1);
  if (realpath(sDir.c_str(), sz)) return std::string(sz) + (sz[1] ? "/" : "") + sName;
  return sPath;
}

const char *sKindOf(mode_t m) {
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  return "not a regular file";
}

// The temporary file being written, removed when a signal ends the process
// before the rename (only async-signal-safe calls in the handler).
char sgszTemp[PATH_MAX + 16];
volatile sig_atomic_t sgbTempSet = 0;

void sOnSignal(int nSignal) {
  if (sgbTempSet) unlink(sgszTemp);
  signal(nSignal, SIG_DFL);
  raise(nSignal);
}

void sWatchTemp(const char *pszTemp) {
  static bool sbHandlers = false;
  if (!sbHandlers) {
    for (int n : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
      if (signal(n, sOnSignal) == SIG_IGN) signal(n, SIG_IGN);  // keep what the caller ignores
    sbHandlers = true;
  }
  sgbTempSet = 0;
  if (pszTemp && strlen(pszTemp) < sizeof sgszTemp) {
    strcpy(sgszTemp, pszTemp);
    sgbTempSet = 1;
  }
}

bool sWriteAll(int fd, const uint8_t *pb, size_t n) {
  while (n) {
    ssize_t k = write(fd, pb, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    pb += k, n -= (size_t)k;
  }
  return true;
}

}  // namespace

bool FileIsStdout(const std::string &sPath) { return sPath == "-"; }

std::string FileReadInput(const std::string &sPath, std::vector<uint8_t> *pabData, uint64_t qwMaxBytes) {
  pabData->clear();
  // Non-blocking open: a FIFO without a writer would otherwise wait forever.
  int fd = open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return sErrno("cannot open");
  struct stat st;
  if (fstat(fd, &st) != 0) {
    std::string s = sErrno("cannot read");
    close(fd);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return std::string("cannot read: ") + sKindOf(st.st_mode) + ", not a regular file";
  }
  if ((uint64_t)st.st_size > qwMaxBytes) {
    close(fd);
    return "cannot read: " + std::to_string((long long)st.st_size) + " bytes is more than the " +
           std::to_string((unsigned long long)qwMaxBytes) + " an input may have";
  }
  pabData->resize((size_t)st.st_size);
  size_t nDone = 0;
  while (nDone < pabData->size()) {
    ssize_t k = read(fd, pabData->data() + nDone, pabData->size() - nDone);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      std::string s = sErrno("cannot read");
      close(fd);
      pabData->clear();
      return s;
    }
    if (k == 0) break;
    nDone += (size_t)k;
  }
  close(fd);
  if (nDone != pabData->size()) {
    pabData->clear();
    return "short read: the file shrank while it was read";
  }
  std::lock_guard<std::mutex> tLock(sgLock);
  sgatInputs.push_back(InputFile{st.st_dev, st.st_ino, st.st_ctim, sResolved(sPath)});
  return "";
}

std::string FileCheckOutput(const std::string &sPath) {
  if (FileIsStdout(sPath)) {
    std::lock_guard<std::mutex> tLock(sgLock);
    return sgbStdoutTaken ? "standard output already takes another output of this run" : "";
  }
  struct stat st;
  bool bExists = stat(sPath.c_str(), &st) == 0;
  std::string sAbsolute = sResolved(sPath);
  std::lock_guard<std::mutex> tLock(sgLock);
  for (const InputFile &t : sgatInputs)
    if ((bExists && t.dev == st.st_dev && t.ino == st.st_ino && t.tChanged.tv_sec == st.st_ctim.tv_sec &&
         t.tChanged.tv_nsec == st.st_ctim.tv_nsec) ||
        t.sPath == sAbsolute)
      return "is also an input: refusing to write over it";
  return "";
}

std::string FileWriteOutput(const std::string &sPath, const void *pData, size_t nBytes) {
  std::string sError = FileCheckOutput(sPath);
  if (!sError.empty()) return sError;
  const uint8_t *pb = static_cast<const uint8_t *>(pData);
  if (FileIsStdout(sPath)) {
    {
      std::lock_guard<std::mutex> tLock(sgLock);
      sgbStdoutTaken = true;
    }
    fflush(stdout);
    if (!sWriteAll(STDOUT_FILENO, pb, nBytes)) return sErrno("cannot write to standard output");
    return "";
  }
  // Write over the file a link names, not over the link.
  std::string sTarget = sPath;
  struct stat st;
  bool bExists = stat(sPath.c_str(), &st) == 0;
  if (bExists) {
    if (S_ISDIR(st.st_mode)) return "is a folder";
    char sz[PATH_MAX];
    if (realpath(sPath.c_str(), sz)) sTarget = sz;
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO (/dev/null, a pipe) is written into, never replaced.
      int fd = open(sTarget.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return sErrno("cannot open");
      bool bOk = sWriteAll(fd, pb, nBytes);
      bOk = close(fd) == 0 && bOk;
      return bOk ? "" : sErrno("cannot write");
    }
  }
  size_t nSlash = sTarget.find_last_of('/');
  std::string sDir = nSlash == std::string::npos ? "" : sTarget.substr(0, nSlash + 1);
  std::string sName = nSlash == std::string::npos ? sTarget : sTarget.substr(nSlash + 1);
  std::string sTemp = sDir + "." + sName + ".XXXXXX";
  std::vector<char> acTemp(sTemp.begin(), sTemp.end());
  acTemp.push_back('\0');
  int fd = mkostemp(acTemp.data(), O_CLOEXEC);
  if (fd < 0) return sErrno("cannot create a file in its folder");
  sWatchTemp(acTemp.data());
  // The new file gets the old one's permissions, or those of a new file.
  mode_t nMode;
  if (bExists) {
    nMode = st.st_mode & 07777;
  } else {
    mode_t nMask = umask(0);
    umask(nMask);
    nMode = 0666 & ~nMask;
  }
  bool bOk = fchmod(fd, nMode) == 0;
  bOk = bOk && sWriteAll(fd, pb, nBytes);
  bOk = bOk && fsync(fd) == 0;
  std::string sWhy = bOk ? "" : sErrno("cannot write");
  if (close(fd) != 0 && bOk) bOk = false, sWhy = sErrno("cannot write");
  if (bOk && rename(acTemp.data(), sTarget.c_str()) != 0) bOk = false, sWhy = sErrno("cannot replace");
  if (!bOk) unlink(acTemp.data());
  sWatchTemp(nullptr);
  return sWhy;
}
