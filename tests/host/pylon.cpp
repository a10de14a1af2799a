// The base library: settings, hashing, in-place resizing, strings, formatting,
// error reports and file names.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <cstring>
#include <set>
#include <vector>

#include "host/HostTestUtil.h"
#include "pylon.h"

// Checks the base library mostly at its edges: values just out of range, buffers one byte too
// small, null arguments. Tests that touch state shared by the whole process allow for it: the
// environment variable is unset again, the error count is compared with its earlier value, and log
// output is captured.
TEST(Pylon, SettingsComeFromTheUpperCaseEnvironmentName) {
  // The whole text must be a number that fits a DWORD, with surrounding spaces and a 0x prefix
  // allowed. 4294967295 is the largest; one more is refused and does not wrap to 0.
  struct Case {
    const char *pszValue;  // NULL: unset
    BOOL bStored;
    DWORD dwResult;
  } tCases[] = {
      {"1", TRUE, 1}, {"0", TRUE, 0}, {" 42 ", TRUE, 42}, {"0x10", TRUE, 16}, {"4294967295", TRUE, 0xFFFFFFFFu},
      {nullptr, FALSE, 77}, {"", FALSE, 77}, {"yes", FALSE, 77}, {"12abc", FALSE, 77}, {"-1", FALSE, 77},
      {"4294967296", FALSE, 77},
  };
  for (const Case &c : tCases) {
    SCOPED_TRACE(c.pszValue ? c.pszValue : "(unset)");
    if (c.pszValue) setenv("OSTRAVINE_COMPRESSEDDATA", c.pszValue, 1);
    else unsetenv("OSTRAVINE_COMPRESSEDDATA");
    // Reset for each row, so a 77 afterwards shows that a refused setting left the caller's
    // default alone.
    DWORD dwValue = 77;
    EXPECT_EQ(PylonReadSetting("Ostravine", "CompressedData", 1, &dwValue), c.bStored);
    EXPECT_EQ(dwValue, c.dwResult);
  }
  unsetenv("OSTRAVINE_COMPRESSEDDATA");
}

TEST(Pylon, StrHashIsStableCaseSensitiveAndSpreads) {
  // FNV-1a (32-bit) then the MurmurHash3 finalizer, worked out by hand.
  EXPECT_EQ(PylonStrHash("", 1, 0), 0xAB3E7C0Bu);
  // Exact values pin the algorithm: a different hash might spread just as well below, yet would
  // fail here.
  EXPECT_EQ(PylonStrHash("a", 1, 0), 0x1A80B1B3u);
  EXPECT_EQ(PylonStrHash("Hello", 1, 0), 0xFF1BD622u);
  EXPECT_EQ(PylonStrHash("DATA\\GLOBAL\\CHARS\\AB\\X.KC6", 1, 0), 0xD9FEB930u);
  EXPECT_NE(PylonStrHash("hello", 1, 0), PylonStrHash("Hello", 1, 0));
  // Names that differ in one character spread over the 8192 buckets of the
  // graphics hash (folded as it folds them).
  std::vector<int> tBuckets(0x2000);
  for (int i = 0; i < 8192; ++i) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "HVTR%04dHTH", i);
    DWORD h = PylonStrHash(szName, 1, 0);
    // The shifts bind tighter than ^, so all four bytes of the hash are folded together before the
    // mask keeps 13 bits, giving a bucket from 0 to 8191.
    ++tBuckets[(h ^ h >> 8 ^ h >> 16 ^ h >> 24) & 0x1FFF];
  }
  int nMax = 0, nEmpty = 0;
  for (int n : tBuckets) {
    nMax = std::max(nMax, n);
    nEmpty += n == 0;
  }
  EXPECT_LE(nMax, 9);          // a random spread peaks around 7
  // 8192 names in 8192 buckets leave about 3014 empty when spread at random; the limit of 4096
  // leaves room above that.
  EXPECT_LT(nEmpty, 8192 / 2); // about 1/e of the buckets stay empty
}

TEST(Pylon, ReAllocOnlyInPlace) {
  BYTE *p = (BYTE *)PylonAlloc(40, "ELEMENT", -2, PYLON_ALLOC_CLEAR);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0) << i;
  // The heap may hand out more than the 40 bytes asked for, so the limit for growing in place is
  // this size.
  size_t nUsable = malloc_usable_size(p);
  EXPECT_EQ(PylonReAlloc(p, 40, "ELEMENT", -2, PYLON_REALLOC_INPLACE), p);
  // Shrinking keeps the address and gives up no room: the next call grows the same block back to
  // its full usable size.
  EXPECT_EQ(PylonReAlloc(p, 8, "ELEMENT", -2, PYLON_REALLOC_INPLACE), p);
  EXPECT_EQ(PylonReAlloc(p, (DWORD)nUsable, "ELEMENT", -2, PYLON_REALLOC_INPLACE), p);
  EXPECT_EQ(PylonReAlloc(p, (DWORD)nUsable + 1, "ELEMENT", -2, PYLON_REALLOC_INPLACE), nullptr);
  EXPECT_EQ(PylonReAlloc(p, 1u << 30, "ELEMENT", -2, PYLON_REALLOC_INPLACE), nullptr);
  p[39] = 5;  // still the caller's block
  PylonFree(p, "ELEMENT", -2, 0);
  PylonFree(nullptr, "ELEMENT", -2, 0);
}

TEST(Pylon, StrCopyAndFormatStayWithinCapacity) {
  char szBuf[8];
  std::memset(szBuf, 'z', sizeof szBuf);
  // The capacity includes the terminator: 5 stores four characters and a zero at index 4, and
  // index 5 keeps its 'z'.
  EXPECT_EQ(PylonStrCopy(szBuf, "abcdefghijk", 5), szBuf);
  EXPECT_STREQ(szBuf, "abcd");
  EXPECT_EQ(szBuf[5], 'z');
  PylonStrCopy(szBuf, "ab", 8);
  EXPECT_STREQ(szBuf, "ab");
  EXPECT_EQ(PylonFormat(szBuf, 8, "%d-%s", 12, "xy"), 5);
  EXPECT_STREQ(szBuf, "12-xy");
  // The result is the number of characters stored, 3, where snprintf would return the 6 it wanted
  // to write.
  EXPECT_EQ(PylonFormat(szBuf, 4, "%d", 123456), 3);
  EXPECT_STREQ(szBuf, "123");
}

TEST(Pylon, ErrorReportsAreLoggedAndCounted) {
  CapturedOutput tOut;
  DWORD dwBefore = PylonGetErrorCount();
  PylonReportError(PYLON_ERROR_ASSERT, "Registry.cpp", 40, "pNode != NULL", 0, 1);
  // Without a text, the report leaves out the colon and goes straight to the location.
  PylonReportError(PYLON_ERROR_INDEX, "CELBUILDER", -2, nullptr, 1, 1);
  // Logs nothing itself; it supplies the file and line that the next PylonErrorFormat prints.
  PylonErrorLocation("Registry.cpp", 99);
  PylonErrorFormat("Invalid case: %s=%u", "linktype", 7u);
  EXPECT_EQ(PylonGetErrorCount(), dwBefore + 3);
  std::vector<std::pair<int32_t, std::string>> tExpected = {
      {VEL_CHANNEL_LOG, "Error 0x85100000: pNode != NULL (Registry.cpp, line 40)"},
      {VEL_CHANNEL_LOG, "Error 0x85100080 (CELBUILDER, line -2)"},
      {VEL_CHANNEL_LOG, "Error: Invalid case: linktype=7 (Registry.cpp, line 99)"},
  };
  EXPECT_EQ(tOut.Get(), tExpected);
}

TEST(Pylon, GetFileNameGivesTheNameItWasOpenedBy) {
  TempDataRoot tRoot;
  tRoot.Write("tiles/act1.dt1", "t");
  HVELFILE hFile = nullptr;
  ASSERT_TRUE(FOpenFile("TILES\\ACT1.DT1", &hFile));
  char szName[260];
  ASSERT_TRUE(PylonGetFileName(hFile, szName, sizeof szName));
  EXPECT_STREQ(szName, "TILES\\ACT1.DT1");
  // Six bytes hold "TILES" and its terminator. A name cut short still counts as success.
  char szShort[6];
  ASSERT_TRUE(PylonGetFileName(hFile, szShort, sizeof szShort));
  EXPECT_STREQ(szShort, "TILES");
  FCloseFile(hFile);
  EXPECT_FALSE(PylonGetFileName(nullptr, szName, sizeof szName));
}
