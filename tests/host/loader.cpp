// Background loads, one at a time: what the completion call sees and what the
// load holds afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "host/HostTestUtil.h"
#include "vel.h"

namespace {

// Runs single loads through AsyncDataLoadFileEx, in the foreground and in the background, and
// checks what the callback was given and what the handle returns later. A test that passes a
// record points its pCelData at a Seen on the stack, and sCallback fills it in from whichever
// thread runs the load. The Seen must therefore outlive the load, and after a background load it
// is read only once AsyncDataWaitFor has returned true. Setting pszDecoded together with hPool
// makes the callback hand back a block of its own in place of the bytes read.
struct Seen {
  int nCalls = 0;
  std::thread::id tThread;
  std::string sBytes;
  const ASYNCRECORD *ptRecord = nullptr;
  HKOPOOL hPool = nullptr;
  const char *pszDecoded = nullptr;  // when set, the callback hands back these bytes
};

BOOL sCallback(void *pData, DWORD dwBytes, ASYNCRECORD *ptRecord) {
  Seen *ptSeen = (Seen *)ptRecord->pCelData;
  ++ptSeen->nCalls;
  ptSeen->tThread = std::this_thread::get_id();
  ptSeen->sBytes.assign((const char *)pData, dwBytes);
  ptSeen->ptRecord = ptRecord;
  if (ptSeen->pszDecoded) {
    // The terminator is neither counted nor copied: "decoded cels" gives a block of 12 bytes, the
    // figure the pool count is checked against.
    DWORD dwSize = (DWORD)std::strlen(ptSeen->pszDecoded);
    ptRecord->pDecoded = KoAllocPool(ptSeen->hPool, dwSize, "loader.cpp", __LINE__, 0);
    std::memcpy(ptRecord->pDecoded, ptSeen->pszDecoded, dwSize);
    ptRecord->dwDecodedSize = dwSize;
  }
  return TRUE;
}

ASYNCRECORD sRecord(Seen *ptSeen) {
  ASYNCRECORD tRecord = {};
  tRecord.pfnCallback = &sCallback;
  tRecord.pCelData = ptSeen;
  // A mark to recognise the record by: the decoding test reads the 3 back through the load's own
  // record.
  tRecord.dwFirstDir = 3;
  tRecord.dwNumDirs = 2;
  return tRecord;
}

std::string sBufferOf(HASYNC hAsync) {
  return std::string((const char *)AsyncDataGetBuffer(hAsync), AsyncDataGetBufferSize(hAsync));
}

}  // namespace

TEST(Loader, ForegroundLoadIsCompleteWhenTheCallReturns) {
  TempDataRoot tRoot;
  tRoot.Write("data/global/monsters/f.kc6", "0123456789");
  HKOPOOL hPool = KoPoolCreate("loads");
  Seen tSeen;
  ASYNCRECORD tRecord = sRecord(&tSeen);
  // Offset 2 and 5 bytes of "0123456789" give "23456". The file was written in lower case with
  // slashes, so the lookup has to bridge both case and separator.
  HASYNC hAsync = AsyncDataLoadFileEx(hPool, "DATA\\GLOBAL\\MONSTERS\\F.KC6", 0, 2, 5, 0, &tRecord, -2,
                                      "loader.cpp", __LINE__);
  ASSERT_NE(hAsync, nullptr);
  EXPECT_TRUE(AsyncDataTestLoaded(hAsync));
  EXPECT_EQ(tSeen.nCalls, 1);
  EXPECT_EQ(tSeen.tThread, std::this_thread::get_id());
  EXPECT_EQ(tSeen.sBytes, "23456");
  EXPECT_NE(tSeen.ptRecord, &tRecord);  // the loader's own copy
  EXPECT_EQ(sBufferOf(hAsync), "23456");
  EXPECT_EQ(KoPoolGetAllocated(hPool), 5u);
  AsyncDataFree(hAsync);
  EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  KoPoolDestroy(hPool);
}

TEST(Loader, DecodedBytesReplaceTheBytesRead) {
  TempDataRoot tRoot;
  tRoot.Write("c.kcc", "compressed");
  HKOPOOL hPool = KoPoolCreate("loads");
  for (BOOL bBackground : {FALSE, TRUE}) {
    Seen tSeen;
    tSeen.hPool = hPool;
    tSeen.pszDecoded = "decoded cels";
    ASYNCRECORD tRecord = sRecord(&tSeen);
    HASYNC hAsync = AsyncDataLoadFileEx(hPool, "C.KCC", bBackground, 0, 10, 0, &tRecord, -2, "loader.cpp", __LINE__);
    ASSERT_NE(hAsync, nullptr);
    // The foreground round waits too, so a load that is already complete must also satisfy the
    // wait.
    ASSERT_TRUE(AsyncDataWaitFor(hAsync, LOAD_WAIT_MS)) << "the load did not finish in time";
    ASSERT_TRUE(AsyncDataTestLoaded(hAsync));
    EXPECT_EQ(tSeen.sBytes, "compressed");
    EXPECT_EQ(sBufferOf(hAsync), "decoded cels");
    // ptRecord points at the loader's copy, so this has to be read before AsyncDataFree.
    EXPECT_EQ(tSeen.ptRecord->dwFirstDir, 3u);  // still the load's, until freed
    // The bytes read were released at once; the decoded block stays with the load.
    EXPECT_EQ(KoPoolGetAllocated(hPool), 12u);
    EXPECT_EQ(KoPoolGetBlockCount(hPool), 1u);
    AsyncDataFree(hAsync);
    EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  }
  KoPoolDestroy(hPool);
}

TEST(Loader, BackgroundLoadWithoutRecordKeepsTheBytes) {
  TempDataRoot tRoot;
  tRoot.Write("b.bin", "abcdefgh");
  HASYNC hAsync = AsyncDataLoadFileEx(nullptr, "b.BIN", 1, 4, 4, 0, nullptr, -2, "loader.cpp", __LINE__);
  ASSERT_NE(hAsync, nullptr);
  ASSERT_TRUE(AsyncDataWaitFor(hAsync, LOAD_WAIT_MS)) << "the load did not finish in time";
  EXPECT_TRUE(AsyncDataTestLoaded(hAsync));
  EXPECT_EQ(sBufferOf(hAsync), "efgh");
  AsyncDataFree(hAsync);
}

TEST(Loader, MissingFilesAndRangesPastTheEndGiveNoLoad) {
  TempDataRoot tRoot;
  tRoot.Write("ten.bin", "0123456789");
  // A range loads when offset plus bytes stays within the 10 bytes of the file: 10+0 is an empty
  // range at the very end, 8+3 and 11+0 go past it. The two rows with 0xFFFFFFFF both add up to 1
  // in 32 bits, so a sum taken in a DWORD would let them through.
  struct Case {
    const char *pszName;
    DWORD dwOffset, dwBytes;
    bool bLoads;
  } tCases[] = {
      {"TEN.BIN", 0, 10, true},   {"TEN.BIN", 10, 0, true},          {"TEN.BIN", 8, 3, false},
      {"TEN.BIN", 11, 0, false},  {"TEN.BIN", 0xFFFFFFFFu, 2, false}, {"TEN.BIN", 2, 0xFFFFFFFFu, false},
      {"NONE.BIN", 0, 1, false},  {"..\\ten.bin", 0, 1, false},
  };
  for (const Case &c : tCases) {
    for (BOOL bBackground : {FALSE, TRUE}) {
      SCOPED_TRACE(testing::Message() << c.pszName << " " << c.dwOffset << "+" << c.dwBytes << " bg " << bBackground);
      HASYNC hAsync =
          AsyncDataLoadFileEx(nullptr, c.pszName, bBackground, c.dwOffset, c.dwBytes, 0, nullptr, -2, "loader.cpp", 1);
      // A bad name or range shows at once as a null handle, even for a background load, so there
      // is nothing to wait for.
      EXPECT_EQ(hAsync != nullptr, c.bLoads);
      if (hAsync) {
        ASSERT_TRUE(AsyncDataWaitFor(hAsync, LOAD_WAIT_MS)) << "the load did not finish in time";
        EXPECT_EQ(AsyncDataGetBufferSize(hAsync), c.dwBytes);
        AsyncDataFree(hAsync);
      }
    }
  }
  AsyncDataFree(nullptr);
  EXPECT_FALSE(AsyncDataTestLoaded(nullptr));
}
