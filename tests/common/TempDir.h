// Temporary folders of the tests, made under $TMPDIR (else /tmp). CTest points
// TMPDIR at a folder of the build tree that it removes when the run ends, so
// that folders made by death-test children, which end without unwinding, do
// not pile up in /tmp.
#pragma once

#include <stdlib.h>

#include <string>

// A fresh folder whose name starts with pszPrefix; "" if none could be made.
inline std::string TestMakeTempDir(const char *pszPrefix) {
  const char *pszBase = getenv("TMPDIR");
  std::string sTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/" + pszPrefix + "XXXXXX";
  return mkdtemp(sTemplate.data()) ? sTemplate : std::string();
}
