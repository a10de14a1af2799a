// Output sink, displays, log, trace and debugger output.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "VelInternal.h"

namespace {

// Recursive: a sink may call back into the library (a display inside a sink).
std::recursive_mutex &sSinkLock() {
  // Allocated once and never deleted, so output written while static objects are being destroyed
  // at exit still finds a working lock.
  static std::recursive_mutex *sgptLock = new std::recursive_mutex;
  return *sgptLock;
}
VELOUTPUTSINK sgpfnSink = nullptr;  // guarded by sSinkLock

std::atomic<VELFATALHOOK> sgpfnFatalHook{nullptr};
std::atomic<bool> sgbEnding{false};   // a thread has begun to end the process
thread_local bool sgbEndingHere = false;

std::string sFormatV(const char *pszFormat, va_list tArgs) {
  char szSmall[512];
  va_list tCopy;
  // The first pass uses up a copy, because a va_list cannot be walked twice and tArgs may be
  // needed again below.
  va_copy(tCopy, tArgs);
  int n = std::vsnprintf(szSmall, sizeof szSmall, pszFormat ? pszFormat : "", tCopy);
  va_end(tCopy);
  if (n < 0) return std::string();
  // n leaves out the terminator, so 511 characters still fit here and 512 take the second pass.
  if ((size_t)n < sizeof szSmall) return std::string(szSmall, (size_t)n);
  // One byte more than the text, since vsnprintf also writes a terminator; the resize below drops
  // it again.
  std::string s((size_t)n + 1, '\0');
  std::vsnprintf(s.data(), s.size(), pszFormat, tArgs);
  s.resize((size_t)n);
  return s;
}

// VelWrite ends its stderr lines itself, so a text such as "done\r\n" would otherwise leave a
// blank line.
void sStripNewlines(std::string &s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

void sWriteLine(int32_t nChannel, const char *pszFormat, va_list tArgs) {
  std::string s = sFormatV(pszFormat, tArgs);
  sStripNewlines(s);
  VelWrite(nChannel, s.c_str());
}

// One report line: "<kind>: <text> (<file>, line <n>)", written and kept in szText.
void sReport(char (&szText)[1024], const char *pszKind, const char *pszText, const char *pszFile, int32_t nLine) {
  std::snprintf(szText, sizeof szText, "%s: %s (%s, line %d)", pszKind, pszText ? pszText : "", pszFile ? pszFile : "?",
                nLine);
  VelWrite(VEL_CHANNEL_REPORT, szText);
}

// The fatal hook runs once, on the first thread that ends the process. A hook
// that fails itself, or a second thread failing meanwhile, does not run it
// again: the first ends here at once, the second waits for the first to end
// the process.
[[noreturn]] void sEndProcess(const char *pszReport) {
  if (!sgbEndingHere) {
    sgbEndingHere = true;
    if (sgbEnding.exchange(true))
      for (;;) pause();
    if (VELFATALHOOK pfnHook = sgpfnFatalHook.load()) pfnHook(pszReport);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(255);
}

}  // namespace

void VelWrite(int32_t nChannel, const char *pszText) {
  // Held during the sink call too, so sink calls from different threads never overlap; a sink that
  // waits for another thread's output would deadlock.
  std::lock_guard<std::recursive_mutex> tGuard(sSinkLock());
  if (sgpfnSink) {
    sgpfnSink(nChannel, pszText ? pszText : "");
    return;
  }
  // With no sink set, text for the other channels, such as trace and debug, is dropped.
  if (nChannel == VEL_CHANNEL_LOG || nChannel == VEL_CHANNEL_REPORT) {
    std::fputs(pszText ? pszText : "", stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

extern "C" {

VEL_API void VelSetOutputSink(VELOUTPUTSINK pfnSink) {
  std::lock_guard<std::recursive_mutex> tGuard(sSinkLock());
  // NULL brings back the stderr output.
  sgpfnSink = pfnSink;
}

VEL_API void VelSetFatalHook(VELFATALHOOK pfnHook) { sgpfnFatalHook.store(pfnHook); }

VEL_API void DisplayAssert(const char *pszExpression, const char *pszFile, int32_t nLine) {
  char szText[1024];
  sReport(szText, "Assertion failed", pszExpression, pszFile, nLine);
  sEndProcess(szText);
}

VEL_API void DisplayHalt(const char *pszMessage, const char *pszFile, int32_t nLine) {
  char szText[1024];
  sReport(szText, "Halt", pszMessage, pszFile, nLine);
  sEndProcess(szText);
}

VEL_API void DisplayError(int32_t nType, const char *pszMessage, const char *pszFile, int32_t nLine) {
  char szKind[32], szText[1024];
  std::snprintf(szKind, sizeof szKind, "Error %d", nType);
  sReport(szText, szKind, pszMessage, pszFile, nLine);
  sEndProcess(szText);
}

VEL_API void DisplayWarning(const char *pszMessage, const char *pszFile, int32_t nLine) {
  char szText[1024];
  sReport(szText, "Warning", pszMessage, pszFile, nLine);
}

VEL_API void LogMessage(const char *pszFormat, ...) {
  va_list tArgs;
  va_start(tArgs, pszFormat);
  sWriteLine(VEL_CHANNEL_LOG, pszFormat, tArgs);
  va_end(tArgs);
}

VEL_API void Trace(const char *pszFormat, ...) {
  va_list tArgs;
  va_start(tArgs, pszFormat);
  sWriteLine(VEL_CHANNEL_TRACE, pszFormat, tArgs);
  va_end(tArgs);
}

VEL_API void VelDebugOutput(const char *pszText) {
  std::string s(pszText ? pszText : "");
  sStripNewlines(s);
  VelWrite(VEL_CHANNEL_DEBUG, s.c_str());
}

// The buffer's size is the caller's to ensure, as with sprintf.
VEL_API char *csprintf(char *pszBuffer, const char *pszFormat, ...) {
  va_list tArgs;
  va_start(tArgs, pszFormat);
  std::vsprintf(pszBuffer, pszFormat, tArgs);
  va_end(tArgs);
  return pszBuffer;
}

}  // extern "C"
