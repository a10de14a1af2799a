// Tables of damaged images for the whole-file checkers: each case spoils a
// copy of a sound image, and the checker must refuse it with the reason given.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "kocmp.h"

using CHECKERFUNC = BOOL (*)(const void *pData, size_t nBytes, char *pszWhy, size_t nWhy);

// "TRUE:" and what the reason buffer holds after a pass, the reason after a refusal.
inline std::string CheckerWhy(CHECKERFUNC pfnCheck, const std::vector<BYTE> &v) {
  char sz[256] = "unchanged";
  const BOOL b = pfnCheck(v.data(), v.size(), sz, sizeof sz);
  return b ? std::string("TRUE:") + sz : sz;
}

struct DAMAGECASE {
  const char *pszName;
  std::function<void(std::vector<BYTE> &)> fnDamage;
  const char *pszWhy;
};

// Every case refused with its reason, and refused as well with no reason buffer.
template <size_t N>
void ExpectDamageRefused(CHECKERFUNC pfnCheck, const std::vector<BYTE> &tSound, const DAMAGECASE (&atCases)[N]) {
  for (const DAMAGECASE &c : atCases) {
    std::vector<BYTE> v = tSound;
    c.fnDamage(v);
    char sz[256] = "unchanged";
    EXPECT_FALSE(pfnCheck(v.data(), v.size(), sz, sizeof sz)) << c.pszName;
    EXPECT_STREQ(sz, c.pszWhy) << c.pszName;
    EXPECT_FALSE(pfnCheck(v.data(), v.size(), nullptr, 0)) << c.pszName;
  }
}
