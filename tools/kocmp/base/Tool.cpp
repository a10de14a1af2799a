// Shared helpers of the tool: errors, files, numbers, progress, output.
#include "Tool.h"

#include "Files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// ---- errors -------------------------------------------------------------------------

static std::string sVFormat(const char *pszFormat, va_list ap) {
  va_list ap2;
  // Formatting uses up a va_list, so the measuring pass works on a copy and leaves ap for the real
  // one.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, pszFormat, ap2);
  va_end(ap2);
  // A negative n means the format failed; the result is then an empty string.
  std::string s(n > 0 ? (size_t)n : 0, '\0');
  // The extra byte is the terminating null, which lands on the one the string already keeps after
  // its n characters.
  if (n > 0) vsnprintf(s.data(), (size_t)n + 1, pszFormat, ap);
  return s;
}

std::string Format(const char *pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  std::string s = sVFormat(pszFormat, ap);
  va_end(ap);
  return s;
}

// Never returns. The message is formatted into its own string before the throw, so arguments may
// point into locals that unwinding destroys.
void Fail(const char *pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  std::string s = sVFormat(pszFormat, ap);
  va_end(ap);
  throw ToolError(s);
}

// Same as Fail but throws UsageError, which lets a handler tell a bad option or argument from a
// failed operation.
void FailUsage(const char *pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  std::string s = sVFormat(pszFormat, ap);
  va_end(ap);
  throw UsageError(s);
}

ToolOptions gtToolOptions;

// Adds no line end of its own: the caller's newlines are kept, while other control characters are
// escaped.
void Status(const char *pszFormat, ...) {
  if (gtToolOptions.bQuiet) return;
  va_list ap;
  va_start(ap, pszFormat);
  std::string s = sVFormat(pszFormat, ap);
  va_end(ap);
  fputs(Printable(s, true).c_str(), stderr);
}

// Printed even when bQuiet is set. Newlines inside the text are escaped, so a warning stays on one
// line.
void Warn(const char *pszFormat, ...) {
  va_list ap;
  va_start(ap, pszFormat);
  std::string s = sVFormat(pszFormat, ap);
  va_end(ap);
  fprintf(stderr, "warning: %s\n", Printable(s).c_str());
}

// ---- files -----------------------------------------------------------------------------

std::vector<BYTE> ReadWholeFile(const std::string &sPath) {
  std::vector<BYTE> abData;
  std::string sError = FileReadInput(sPath, &abData);
  if (!sError.empty()) Fail("%s: %s", sPath.c_str(), sError.c_str());
  return abData;
}

void WriteWholeFile(const std::string &sPath, const void *pData, size_t nBytes) {
  std::string sError = FileWriteOutput(sPath, pData, nBytes);
  if (!sError.empty()) Fail("%s: %s", FileIsStdout(sPath) ? "standard output" : sPath.c_str(), sError.c_str());
}

// Lets a caller find a clash with an input before doing the work; FileWriteOutput repeats the
// check when it writes.
void CheckOutputPath(const std::string &sPath) {
  std::string sError = FileCheckOutput(sPath);
  if (!sError.empty()) Fail("%s: %s", FileIsStdout(sPath) ? "standard output" : sPath.c_str(), sError.c_str());
}

std::string BaseName(const std::string &sPath) {
  size_t n = sPath.find_last_of('/');
  return n == std::string::npos ? sPath : sPath.substr(n + 1);
}

std::string DirName(const std::string &sPath) {
  size_t n = sPath.find_last_of('/');
  if (n == std::string::npos) return ".";
  if (n == 0) return "/";
  return sPath.substr(0, n);
}

// Lower-cased and with its dot: "a.b/HERO.PNG" gives ".png". Going through BaseName keeps a dot in
// a folder's name from counting.
std::string Extension(const std::string &sPath) {
  std::string sBase = BaseName(sPath);
  size_t n = sBase.find_last_of('.');
  if (n == std::string::npos) return "";
  std::string s = sBase.substr(n);
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

void MakeDirs(const std::string &sPath) {
  std::string s;
  for (size_t i = 0; i <= sPath.size(); i++) {
    // Each slash, and the end of the path, completes a prefix: "a/b/c" tries a, a/b, then a/b/c.
    // EEXIST is accepted, so folders already there, or made meanwhile by another process, are no
    // error.
    if (i == sPath.size() || sPath[i] == '/') {
      if (!s.empty() && s != "/" && mkdir(s.c_str(), 0777) != 0 && errno != EEXIST)
        Fail("%s: cannot create folder: %s", s.c_str(), strerror(errno));
    }
    if (i < sPath.size()) s += sPath[i];
  }
}

OutputTarget ResolveOutput(const std::string &sOption, const std::string &sDefaultName) {
  OutputTarget t;
  t.sPath = sOption;
  if (FileIsStdout(sOption)) return t;
  struct stat st;
  // A trailing slash means a folder even when none exists yet; without one, the path must already
  // be a folder to be taken as such.
  if (!sOption.empty() && (sOption.back() == '/' || (stat(sOption.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
    std::string sDir = sOption;
    while (sDir.size() > 1 && sDir.back() == '/') sDir.pop_back();
    // The root becomes "" here so that the result is "/name" and not "//name".
    t.sPath = (sDir == "/" ? "" : sDir) + "/" + sDefaultName;
  }
  // The first missing folder on the way, then all of them.
  std::string sDir = DirName(t.sPath), sPrefix;
  for (size_t i = 0; i <= sDir.size(); i++) {
    // For "a/b/c/x.png" with only a present, a/b is the first missing prefix: it is what the note
    // reports, and MakeDirs then makes a/b and a/b/c.
    if ((i == sDir.size() || sDir[i] == '/') && !sPrefix.empty() && sPrefix != "/" && stat(sPrefix.c_str(), &st) != 0) {
      t.sMadeFolder = sPrefix;
      MakeDirs(sDir);
      break;
    }
    if (i < sDir.size()) sPrefix += sDir[i];
  }
  return t;
}

std::string OutputTarget::Note() const { return sMadeFolder.empty() ? "" : " (made the folder " + sMadeFolder + ")"; }

std::string NameWithExtension(const std::string &sInput, const std::string &sExtension) {
  std::string s = BaseName(sInput);
  size_t n = s.find_last_of('.');
  // A dot in first place is part of the name, so ".png" is kept whole. "art/hero.png" becomes
  // "hero" plus the new extension.
  if (n != std::string::npos && n > 0) s = s.substr(0, n);
  return (s.empty() || s == "-" ? std::string("out") : s) + sExtension;
}

// Returns the extension if the command can write it, or "" when the path does not settle the kind:
// standard output, a folder, or an extension not in the known list. A known kind the command
// cannot write is a usage error, which throws, so the end of the function is not reached.
std::string OutputKind(const std::string &sPath, std::initializer_list<const char *> apszKinds, const char *pszCommand) {
  static const char *const apszKnown[] = {".kc6", ".kcc", ".png", ".gif", ".kt"};
  if (FileIsStdout(sPath) || (!sPath.empty() && sPath.back() == '/')) return "";
  std::string sExt = Extension(sPath);
  bool bKnown = false;
  for (const char *p : apszKnown) bKnown = bKnown || sExt == p;
  if (!bKnown) return "";
  std::string sList;
  for (const char *p : apszKinds) {
    if (sExt == p) return sExt;
    sList += (sList.empty() ? "" : " or ") + std::string(p);
  }
  FailUsage("-o %s: %s writes %s, not %s", sPath.c_str(), pszCommand, sList.c_str(), sExt.c_str());
}

// ---- numbers ---------------------------------------------------------------------------

long ParseInt(const std::string &s, const char *pszWhat, long nMin, long nMax) {
  char *pEnd = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  // Base 0 reads prefixes: "0x10" is 16 and "010" is 8.
  long n = strtol(s.c_str(), &pEnd, 0);
  if (s.empty() || *pEnd || errno) FailUsage("%s: '%s' is not a number", pszWhat, s.c_str());
  if (n < nMin || n > nMax) FailUsage("%s: %ld is outside %ld to %ld", pszWhat, n, nMin, nMax);
  return n;
}

void ParsePair(const std::string &s, const char *pszWhat, long *pnA, long *pnB) {
  // Splits at the first comma only; "1,2,3" leaves "2,3" for the second number, which ParseInt
  // refuses.
  size_t n = s.find(',');
  if (n == std::string::npos) FailUsage("%s: '%s' is not X,Y", pszWhat, s.c_str());
  *pnA = ParseInt(s.substr(0, n), pszWhat, -1000000, 1000000);
  *pnB = ParseInt(s.substr(n + 1), pszWhat, -1000000, 1000000);
}

// ---- progress -------------------------------------------------------------------------

Progress::Progress(const char *pszWhat_, size_t nTotal_)
    : pszWhat(pszWhat_), nTotal(nTotal_), bShow(nTotal_ > 1 && !gtToolOptions.bQuiet && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
  // Erases the progress line so that later output starts on a clean one; if no step was shown
  // there is nothing to erase.
  if (bShow && nDone) fprintf(stderr, "\r\033[K");
}

void Progress::Step(const std::string &sItem) {
  nDone++;
  if (!bShow) return;
  std::string s = Printable(sItem);
  // Keeps the end of a long item, usually the file name: 3 dots and 47 bytes make 50.
  if (s.size() > 50) s = "..." + s.substr(s.size() - 47);
  fprintf(stderr, "\r\033[K%s %zu/%zu %s", pszWhat, nDone, nTotal, s.c_str());
  fflush(stderr);
}

// ---- library output -------------------------------------------------------------------

static std::mutex sgMessageLock;
static std::string sgsLastMessage;
static bool sgbTrace = false;

// Trace and debug text is shown only when tracing is on and is never remembered. Any other text
// becomes the last message, with its trailing line ends removed.
static void sOutputSink(int32_t nChannel, const char *pszText) {
  if (!pszText) return;
  if (nChannel == VEL_CHANNEL_TRACE || nChannel == VEL_CHANNEL_DEBUG) {
    if (sgbTrace) fputs(Printable(pszText, true).c_str(), stderr);
    return;
  }
  std::string s = pszText;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  {
    // The lock covers only the assignment, so it is not held while printing.
    std::lock_guard<std::mutex> tLock(sgMessageLock);
    sgsLastMessage = s;
  }
  // A report ends the process right after the sink returns (except warnings):
  // say so where the user sees it.
  if (nChannel == VEL_CHANNEL_REPORT || sgbTrace) fprintf(stderr, "kocmp: library: %s\n", Printable(s).c_str());
}

void InstallOutputSink() {
  // Set before the sink is installed, so the first message already obeys it. The variable only has
  // to exist; its value is not looked at.
  sgbTrace = getenv("KOCMP_TRACE") != nullptr;
  VelSetOutputSink(sOutputSink);
}

std::string LastLibraryMessage() {
  // The string is copied out under the lock, so a message arriving on another thread cannot change
  // it midway.
  std::lock_guard<std::mutex> tLock(sgMessageLock);
  return sgsLastMessage;
}

// Called before a library operation, this keeps an older message from being taken for that
// operation's own.
void ClearLibraryMessages() {
  std::lock_guard<std::mutex> tLock(sgMessageLock);
  sgsLastMessage.clear();
}

// ---- text out of files ------------------------------------------------------------

namespace {

// Bytes of the well-formed UTF-8 character at p (shortest form, no
// surrogates, at most U+10FFFF), or 0.
size_t sUtf8Length(const unsigned char *p, size_t nLeft) {
  // Reads p[0] at once, so nLeft must be at least 1.
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  uint32_t u, uMin;
  // C0 and C1 could only begin overlong forms, and F5 and up only values past U+10FFFF, so neither
  // is accepted as a first byte.
  if (c >= 0xC2 && c <= 0xDF) n = 2, u = c & 0x1Fu, uMin = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, u = c & 0x0Fu, uMin = 0x800;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, u = c & 0x07u, uMin = 0x10000;
  else return 0;
  if (nLeft < n) return 0;
  for (size_t i = 1; i < n; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each following byte adds 6 bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    u = u << 6 | (p[i] & 0x3Fu);
  }
  // Catches what the first byte cannot show: E0 80 80 decodes to 0, below 0x800, and ED A0 80 to
  // the surrogate 0xD800.
  if (u < uMin || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string Printable(const std::string &s, bool bKeepNewlines) {
  std::string o;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t n = sUtf8Length(p + i, s.size() - i);
    // Controls (C0, DEL and the C1 range U+0080 to U+009F) and bytes that are
    // not UTF-8 are shown as \xHH.
    const bool bControl = n == 1 ? (p[i] < 0x20 || p[i] == 0x7F) && !(bKeepNewlines && p[i] == '\n')
                                 : n == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0;
    if (n == 0 || bControl) {
      // A C1 control shows both its bytes, as in \xC2\x85. A malformed byte is escaped alone, and
      // decoding resumes at the very next byte.
      for (size_t k = 0; k < (n ? n : 1); k++) o += Format("\\x%02X", p[i + k]);
      i += n ? n : 1;
    } else {
      o.append(s, i, n);
      i += n;
    }
  }
  return o;
}

// Returns the text with its surrounding quotes. Well-formed non-ASCII characters are copied as
// they are.
std::string JsonString(const std::string &s) {
  std::string o = "\"";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    const size_t n = sUtf8Length(p + i, s.size() - i);
    if (n == 0) {
      // Each malformed byte becomes one replacement character, so different bad inputs can give
      // the same JSON text.
      o += "\\ufffd";
      i++;
    } else if (c == '"' || c == '\\') {
      o += '\\';
      o += (char)c;
      i++;
    } else if (c < 0x20) {
      o += Format("\\u%04x", c);
      i++;
    } else {
      o.append(s, i, n);
      i += n;
    }
  }
  return o + "\"";
}
