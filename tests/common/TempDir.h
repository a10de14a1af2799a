// Temporary folders of the tests, made under $TMPDIR (else /tmp). CTest points
// TMPDIR at a folder of the build tree that it removes when the run ends, so
// that folders made by death-test children, which end without unwinding, do
// not pile up in /tmp.
#pragma once

#include <stdlib.h>

#include <string>

// The folder the tests make their temporary folders and files in.
inline std::string TestTempBase() {
  const char *pszBase = getenv("TMPDIR");
  return pszBase && *pszBase ? pszBase : "/tmp";
}

// A fresh folder whose name starts with pszPrefix; "" if none could be made.
inline std::string TestMakeTempDir(const char *pszPrefix) {
  std::string sTemplate = TestTempBase() + "/" + pszPrefix + "XXXXXX";
  return mkdtemp(sTemplate.data()) ? sTemplate : std::string();
}

// A fresh empty file whose name starts with pszPrefix, open for writing in
// *pnFd; "" (and -1) if none could be made.
inline std::string TestMakeTempFile(const char *pszPrefix, int *pnFd) {
  std::string sTemplate = TestTempBase() + "/" + pszPrefix + "XXXXXX";
  *pnFd = mkstemp(sTemplate.data());
  return *pnFd >= 0 ? sTemplate : std::string();
}
