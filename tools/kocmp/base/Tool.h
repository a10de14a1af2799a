// kocmp, the command-line tool: shared helpers of the subcommands.
//
// Every subcommand is a function over its argument list that returns the exit
// status. Failures are thrown as ToolError inside the tool only (never through
// a library callback) and reported once by main as "kocmp COMMAND: <text>":
// status 1 for a failure, 2 for a UsageError (a wrong command line).
//
// Standard output carries data only (what info prints, an output written to
// "-"); status lines go to standard error through Status, silenced by -q.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "kocmp.h"
#include "vel.h"

struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct UsageError : ToolError {
  using ToolError::ToolError;
};

static constexpr int EXIT_FAILED = 1;
static constexpr int EXIT_USAGE = 2;

[[noreturn]] void Fail(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void FailUsage(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
// A status line on standard error, unless -q was given.
void Status(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
// "warning: ..." on standard error, shown even with -q.
void Warn(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Options every command shares, set by the command line's parser.
struct ToolOptions {
  bool bQuiet = false;   // -q, --quiet
  bool bRawRgb = false;  // --rgb: raw 768-byte palettes are red, green, blue
};
extern ToolOptions gtToolOptions;
std::string Format(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));

// ---- files ------------------------------------------------------------------
// Every input and output goes through these (rules in Files.h): inputs are
// regular files only; outputs are replaced whole by rename, never one of the
// inputs; "-" is standard output. Both fail with the file's name.
std::vector<BYTE> ReadWholeFile(const std::string &sPath);
void WriteWholeFile(const std::string &sPath, const void *pData, size_t nBytes);
// Fails early when sPath could not take an output (it is an input).
void CheckOutputPath(const std::string &sPath);
std::string BaseName(const std::string &sPath);
std::string DirName(const std::string &sPath);
std::string Extension(const std::string &sPath);                        // lower case, with the dot
void MakeDirs(const std::string &sPath);

// Where -o writes. "DIR/" (or a folder that exists) takes sDefaultName inside
// it; missing parent folders are made, the first of them kept in sMadeFolder
// for the status line (Note).
struct OutputTarget {
  std::string sPath;
  std::string sMadeFolder;
  std::string Note() const;  // " (made the folder X)" or ""
};
OutputTarget ResolveOutput(const std::string &sOption, const std::string &sDefaultName);
// sInput's base name with its extension replaced by sExtension (".kc6").
std::string NameWithExtension(const std::string &sInput, const std::string &sExtension);
// The output kinds known by their extension; "" for any other name ("-" too).
// A usage error when -o names a kind the command does not write
// (apszKinds: the extensions it writes, ".kc6", ...).
std::string OutputKind(const std::string &sPath, std::initializer_list<const char *> apszKinds, const char *pszCommand);

// ---- numbers ----------------------------------------------------------------
// Numbers of the command line and of text files; a usage error names pszWhat.
long ParseInt(const std::string &s, const char *pszWhat, long nMin, long nMax);
void ParsePair(const std::string &s, const char *pszWhat, long *pnA, long *pnB);  // "A,B"

// ---- progress -----------------------------------------------------------------
// A progress line on a terminal (standard error is a tty); silent when piped.
struct Progress {
  Progress(const char *pszWhat, size_t nTotal);
  ~Progress();
  void Step(const std::string &sItem);
  const char *pszWhat;
  size_t nTotal, nDone = 0;
  bool bShow;
};

// ---- library output -------------------------------------------------------------
// Log and report lines of the library are kept; the last report is shown with a
// failure. Trace and debugger output are dropped unless KOCMP_TRACE is set.
void InstallOutputSink();
std::string LastLibraryMessage();
void ClearLibraryMessages();

// ---- text out of files ---------------------------------------------------------------
// Names and lines from files reach the terminal only through these.
// Printable: control bytes (and C1 controls) and bytes that are not UTF-8 as
// \xHH, newlines kept when asked. JsonString: a JSON string, always valid
// UTF-8: a byte that is not UTF-8 becomes U+FFFD.
std::string Printable(const std::string &s, bool bKeepNewlines = false);
std::string JsonString(const std::string &s);
