// Output channels, displays (death tests), formatting, performance buckets,
// time, system information and the bit masks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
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

// Fatal hooks: each writes what it was given to standard error, which the
// death test matches whole, so a second call or a wrong order shows.
namespace {
void sPlainHook(const char *pszReport) { std::fprintf(stderr, "hook:%s\n", pszReport); }
void sFailingHook(const char *pszReport) {
  std::fprintf(stderr, "hook:%s\n", pszReport);
  DisplayAssert("again", "hook.cpp", 2);
}
// A second thread fails while the hook runs; the hook waits (bounded) for its
// report, then returns.
std::atomic<int> sgnReports{0};
void sCountingSink(int32_t nChannel, const char *pszText) {
  sRecordingSink(nChannel, pszText);
  if (nChannel == VEL_CHANNEL_REPORT) sgnReports.fetch_add(1);
}
void sRacedHook(const char *pszReport) {
  std::fprintf(stderr, "hook:%s\n", pszReport);
  std::thread([] { DisplayHalt("second", "b.cpp", 3); }).detach();
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sgnReports.load() < 2 && std::chrono::steady_clock::now() < tEnd)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::fprintf(stderr, "hook returns\n");
}
}  // namespace

TEST(Output, FatalHookRunsOnceAfterTheSinkThenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    VELFATALHOOK pfnHook;
    VELOUTPUTSINK pfnSink;
    void (*pfnFail)();
    const char *pszOutput;  // the child's whole standard error
  } tCases[] = {
      {sPlainHook, sRecordingSink, [] { DisplayAssert("pCel", "a.cpp", 1); },
       "^sink:Assertion failed: pCel \\(a.cpp, line 1\\)\nhook:Assertion failed: pCel \\(a.cpp, line 1\\)\n$"},
      {sPlainHook, nullptr, [] { DisplayHalt("Out of memory", "b.cpp", 2); },
       "^Halt: Out of memory \\(b.cpp, line 2\\)\nhook:Halt: Out of memory \\(b.cpp, line 2\\)\n$"},
      {sPlainHook, sRecordingSink, [] { DisplayError(3, "X.DAT", "c.cpp", 3); },
       "^sink:Error 3: X.DAT \\(c.cpp, line 3\\)\nhook:Error 3: X.DAT \\(c.cpp, line 3\\)\n$"},
      // A hook that fails itself is not called again.
      {sFailingHook, sRecordingSink, [] { DisplayAssert("first", "d.cpp", 4); },
       "^sink:Assertion failed: first \\(d.cpp, line 4\\)\nhook:Assertion failed: first \\(d.cpp, line 4\\)\n"
       "sink:Assertion failed: again \\(hook.cpp, line 2\\)\n$"},
      // Nor by a second thread failing meanwhile, which does not end the process under the hook.
      {sRacedHook, sCountingSink, [] { DisplayAssert("first", "e.cpp", 5); },
       "^sink:Assertion failed: first \\(e.cpp, line 5\\)\nhook:Assertion failed: first \\(e.cpp, line 5\\)\n"
       "sink:Halt: second \\(b.cpp, line 3\\)\nhook returns\n$"},
  };
  for (const Case &c : tCases) {
    SCOPED_TRACE(c.pszOutput);
    EXPECT_EXIT(
        {
          VelSetOutputSink(c.pfnSink);
          VelSetFatalHook(c.pfnHook);
          c.pfnFail();
        },
        testing::ExitedWithCode(255), c.pszOutput);
  }
}

TEST(Output, CsprintfFormatsIntoTheBufferAndReturnsIt) {
  char szBuf[64];
  // Comparing two char pointers here compares addresses: the result must be szBuf itself. The text
  // is checked on the next line.
  EXPECT_EQ(csprintf(szBuf, "%s\\%02d.%s", "DATA", 7, "KC6"), szBuf);
  EXPECT_STREQ(szBuf, "DATA\\07.KC6");
}

TEST(Perf, BucketsTimeSpansAndCountEntries) {
  // Buckets live as long as the process: count from what a run of this test
  // before in the same process left.
  uint64_t qwSpans0 = 0, qwNs0 = 0;
  PerfCountGetTotals("TestBucket", &qwSpans0, &qwNs0);
  const uint64_t qwEntries0 = PerfCountGetEntryCount("TestBucket", 1);
  PERFBUCKET tBucket = {0, 0};
  PerfCountNewBucket(&tBucket, 2, 0, "TestBucket", "End");
  ASSERT_NE(tBucket.dwBucket, 0u);
  ASSERT_NE(tBucket.dwEntry, 0u);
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
  EXPECT_EQ(qwSpans - qwSpans0, 3u);
  EXPECT_GE(qwNs - qwNs0, 6000000u);
  EXPECT_EQ(PerfCountGetEntryCount("TestBucket", 1) - qwEntries0, 2u);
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
