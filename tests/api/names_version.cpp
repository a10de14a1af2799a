// The bounded sprite file name builder and the library's version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kocmp.h"

namespace {

// nDest is the size the builder is told, not the size of the real buffer, and must stay below the
// 300 bytes of sz because the test reads sz[nDest].
struct NAMECASE {
  size_t nDest;
  BOOL bCompressed;
  BOOL bFits;
  const char *pszExpected;  // what pszDest holds afterwards
};

// "X\Y.kcc" and "X\Y.kc6" are 7 characters: they fit 8 bytes and not 7.
TEST(BuildFileNameEx, FitsAtTheExactSizeAndIsEmptyOneByteShort) {
  // Size 3 has no room even for "X\Y" and its zero, which need 4 bytes; it too must give an empty
  // string, not a cut name.
  const NAMECASE atCases[] = {
      {8, TRUE, TRUE, "X\\Y.kcc"}, {7, TRUE, FALSE, ""}, {8, FALSE, TRUE, "X\\Y.kc6"},
      {7, FALSE, FALSE, ""},       {3, TRUE, FALSE, ""},  {260, TRUE, TRUE, "X\\Y.kcc"},
  };
  for (const NAMECASE &t : atCases) {
    SCOPED_TRACE(std::to_string(t.nDest) + (t.bCompressed ? " compressed" : " plain"));
    char sz[300];
    // The fill leaves no zero in sz, so the empty string expected of a refused call has to be
    // written by the call itself.
    std::memset(sz, '#', sizeof sz);
    EXPECT_EQ(KoCMPBuildFileNameEx(sz, t.nDest, t.bCompressed, "%s\\%s", "X", "Y"), t.bFits);
    EXPECT_STREQ(sz, t.pszExpected);
    EXPECT_EQ(sz[t.nDest], '#');  // nothing past the buffer
  }
}

TEST(BuildFileNameEx, ANoRoomBufferIsLeftAlone) {
  char c = '#';
  // With size 0 even the terminating zero has no room, so a refusal here may not write the empty
  // string.
  EXPECT_FALSE(KoCMPBuildFileNameEx(&c, 0, TRUE, "%s", "X"));
  EXPECT_EQ(c, '#');
}

TEST(BuildFileNameExDeathTest, AMissingFormatOrBufferIsACallerError) {
  char sz[8];
  EXPECT_EXIT(KoCMPBuildFileNameEx(sz, sizeof sz, TRUE, nullptr), testing::ExitedWithCode(255), "pszFormat");
  EXPECT_EXIT(KoCMPBuildFileNameEx(nullptr, 8, TRUE, "%s", "X"), testing::ExitedWithCode(255), "pszDest");
}

TEST(Version, IsThePackagesVersion) {
  const std::string sHeader = std::to_string(KOCMP_VERSION_MAJOR) + "." + std::to_string(KOCMP_VERSION_MINOR) + "." +
                              std::to_string(KOCMP_VERSION_PATCH);
  EXPECT_EQ(sHeader, KOCMP_PACKAGE_VERSION);
}

TEST(Version, IsTheHeadersOneNumber) {
  // The literal pins the packing, 1 << 16 | 1 << 8 | 0, and has to change with each new version
  // number.
  EXPECT_EQ(KoCMPGetVersion(), 0x010100u);  // 1.1.0
  EXPECT_EQ(KoCMPGetVersion(),
            (DWORD)KOCMP_VERSION_MAJOR << 16 | (DWORD)KOCMP_VERSION_MINOR << 8 | (DWORD)KOCMP_VERSION_PATCH);
}

}  // namespace
