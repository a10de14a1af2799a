// Helpers shared by the cel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cel/CelFile.h"
#include "common/LittleEndian.h"
#include "kocmp.h"

namespace celtest {

// A literal text as a death-test pattern.
inline std::string Regex(const std::string &sText) {
  std::string s;
  for (char ch : sText) {
    if (std::strchr("\\^$.|?*+()[]{}", ch)) s += '\\';
    s += ch;
  }
  return s;
}

// Records of stored and normalized files lie at any byte offset: their heads
// are read through copies.
inline CEL CelAt(const CELFILE *pFile, DWORD dwSlot) {
  CEL tHead;
  std::memcpy(&tHead, CelFileGetSlot(pFile, dwSlot), CEL_HEADSIZE);
  return tHead;
}

// A call that must stop the process, and the text it stops with.
struct STOPCASE {
  void (*pfn)();
  const char *pszText;
};

template <size_t N>
void ExpectAllStop(const STOPCASE (&atCases)[N]) {
  for (const STOPCASE &c : atCases) EXPECT_EXIT(c.pfn(), ::testing::ExitedWithCode(255), Regex(c.pszText));
}

}  // namespace celtest
