// Output channels, displays (death tests), formatting, performance buckets,
// time, system information and the bit masks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "host/HostTestUtil.h"
#include "vel.h"

using Lines = std::vector<std::pair<int32_t, std::string>>;

// Sends text through the output calls and checks its channel and wording. Calls that return are
// checked in this process with a capturing sink; those that end the process run in a child whose
// exit status and standard error are matched. VelSetOutputSink is called only inside such
// children, so the parent's sink is not disturbed. The remaining tests cover formatting into a
// buffer, performance buckets, system information, the tick count and the bit masks.
TEST(Output, EachCallReachesTheSinkOnItsChannelAsOneLine) {
  CapturedOutput tOut;
  LogMessage("log %d", 1);
  Trace("trace %s\n", "two");
  VelDebugOutput("debug\n");
  DisplayWarning("careful", "file.cpp", 12);
  // Texts passed with and without a final newline arrive alike, without it, and in the order of
  // the calls.
  Lines tExpected = {{VEL_CHANNEL_LOG, "log 1"},
                     {VEL_CHANNEL_TRACE, "trace two"},
                     {VEL_CHANNEL_DEBUG, "debug"},
                     {VEL_CHANNEL_REPORT, "Warning: careful (file.cpp, line 12)"}};
  EXPECT_EQ(tOut.Get(), tExpected);
}

TEST(Output, LongLinesAreNotCut) {
  CapturedOutput tOut;
  std::string sLong(5000, 'x');
  LogMessage("%s!", sLong.c_str());
  ASSERT_EQ(tOut.Get().size(), 1u);
  EXPECT_EQ(tOut.Get()[0].second, sLong + "!");
}

TEST(Output, DefaultWriterSendsLogAndReportsToStandardErrorOnly) {
  // This style starts the test program afresh for the child instead of carrying on from a bare
  // fork, so threads left by other tests do no harm.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's standard error is matched: trace and debugger output must not appear.
  EXPECT_EXIT(
      {
        VelSetOutputSink(nullptr);
        Trace("TRACE-TEXT");
        VelDebugOutput("DEBUG-TEXT");
        LogMessage("log-line");
        DisplayWarning("warned", "w.cpp", 3);
        std::fflush(stderr);
        _exit(0);
      },
      testing::ExitedWithCode(0), "^log-line\nWarning: warned \\(w.cpp, line 3\\)\n$");
}

TEST(Output, DisplaysReportThenEndWithStatus255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The call itself has to end the child: if it returned, the death test would fail. The pattern
  // is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(DisplayAssert("pCel != NULL", "CelCmp.cpp", 77), testing::ExitedWithCode(255),
              "Assertion failed: pCel != NULL \\(CelCmp.cpp, line 77\\)");
  EXPECT_EXIT(DisplayHalt("stopped", "a.cpp", 1), testing::ExitedWithCode(255), "Halt: stopped \\(a.cpp, line 1\\)");
  EXPECT_EXIT(DisplayError(3, "DATA\\X.DAT", "archive.cpp", 9), testing::ExitedWithCode(255),
              "Error 3: DATA\\\\X.DAT \\(archive.cpp, line 9\\)");
}

namespace {
int sgnSinkCalls = 0;
void sRecordingSink(int32_t nChannel, const char *pszText) {
  // Written where the parent can see it after the child ends.
  if (nChannel == VEL_CHANNEL_REPORT) {
    std::fprintf(stderr, "sink:%s\n", pszText);
    ++sgnSinkCalls;
  }
}
}  // namespace

TEST(Output, DisplayReportGoesThroughTheSinkBeforeTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only sRecordingSink writes the "sink:" prefix, so a match proves the report passed through the
  // sink before the process ended.
  EXPECT_EXIT(
      {
        VelSetOutputSink(&sRecordingSink);
        DisplayAssert("hFile", "archive.cpp", 5);
      },
      testing::ExitedWithCode(255), "sink:Assertion failed: hFile \\(archive.cpp, line 5\\)");
}

TEST(Output, CsprintfFormatsIntoTheBufferAndReturnsIt) {
  char szBuf[64];
  // Comparing two char pointers here compares addresses: the result must be szBuf itself. The text
  // is checked on the next line.
  EXPECT_EQ(csprintf(szBuf, "%s\\%02d.%s", "DATA", 7, "KC6"), szBuf);
  EXPECT_STREQ(szBuf, "DATA\\07.KC6");
}

TEST(Perf, BucketsTimeSpansAndCountEntries) {
  PERFBUCKET tBucket = {0, 0};
  PerfCountNewBucket(&tBucket, 2, 0, "TestBucket", "End");
  ASSERT_NE(tBucket.dwBucket, 0u);
  ASSERT_NE(tBucket.dwEntry, 0u);
  // A second structure registered under the same name must share the bucket, which is why one
  // entry counted through each gives 2 below.
  PERFBUCKET tSame = {0, 0};
  PerfCountNewBucket(&tSame, 2, 0, "TestBucket", "End");
  EXPECT_EQ(tSame.dwBucket, tBucket.dwBucket);
  for (int i = 0; i < 3; ++i) {
    PerfCountStart(&tBucket);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    PerfCountEnd(&tBucket);
  }
  PerfCountEnd(&tBucket);  // not open: ignored
  PerfCountEntry(&tBucket, 1);
  PerfCountEntry(&tSame, 1);
  uint64_t qwSpans = 0, qwNs = 0;
  ASSERT_TRUE(PerfCountGetTotals("TestBucket", &qwSpans, &qwNs));
  EXPECT_EQ(qwSpans, 3u);
  // Three sleeps of at least 2 ms make 6,000,000 ns. There is no upper bound, since a sleep may
  // run long on a busy machine.
  EXPECT_GE(qwNs, 6000000u);
  EXPECT_EQ(PerfCountGetEntryCount("TestBucket", 1), 2u);
  EXPECT_FALSE(PerfCountGetTotals("NoSuchBucket", &qwSpans, &qwNs));
}

TEST(System, InfoTickCountAndBitMasks) {
  const VELSYSINFO *ptInfo = VelGetSystemInfo();
  ASSERT_NE(ptInfo, nullptr);
  EXPECT_EQ(ptInfo->dwSize, sizeof(VELSYSINFO));
  uint64_t qwMemory = (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGESIZE);
  // The field has 32 bits, so larger memories are reported as the maximum: 8 GiB gives 0xFFFFFFFF.
  EXPECT_EQ(ptInfo->dwTotalMemory, qwMemory > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)qwMemory);
  EXPECT_GE(ptInfo->dwNumProcessors, 1u);
  EXPECT_EQ(VelGetSystemInfo(), ptInfo);

  struct timespec tNow;
  clock_gettime(CLOCK_MONOTONIC, &tNow);
  // The milliseconds are worked out in 64 bits and only then cut to the low 32, so the value wraps
  // about every 49.7 days.
  DWORD dwExpected = (DWORD)((uint64_t)tNow.tv_sec * 1000u + (uint64_t)tNow.tv_nsec / 1000000u);
  // The tick count is read after tNow, so the difference is small and not negative. Across a wrap
  // it still holds: 5 - 0xFFFFFFFB is 10.
  EXPECT_LE(VelGetTickCount() - dwExpected, 1000u);  // wrapping difference

  // The cast comes before the shift, so bit 31 is set in an unsigned value.
  for (int n = 0; n < 32; ++n) EXPECT_EQ(gdwBitMasks[n], (DWORD)1 << n) << n;
}
