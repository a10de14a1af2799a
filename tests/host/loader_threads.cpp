// Background loads from many requests at once, some released while queued or
// running. Built on its own so that it can run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/HostTestUtil.h"
#include "vel.h"

namespace {

// Requests many background loads from the test's thread and checks that their callbacks run on one
// other thread, see the right bytes, and leave nothing in the pool. File contents come from a
// formula, so the callback and the test can both check a range without keeping the data. The first
// test frees one load in seven straight after requesting it, at whatever stage it has reached. The
// second holds a callback at a gate, so that one load is surely running and another surely queued
// when they are freed.
constexpr int NUM_FILES = 24;
constexpr int NUM_LOADS = 1000;

// The first two terms repeat every 256 bytes; the last one shifts the pattern so that a read 256
// bytes off is noticed. In file 1, position 44 gives 83 and position 300 gives 84.
BYTE sFileByte(int nFile, DWORD dwPos) { return (BYTE)(nFile * 31 + dwPos * 7 + (dwPos >> 8)); }

// One per request, held by unique_ptr so that its address stays put while tResults grows, since
// the callback works through that raw address. The fields are plain, so the test reads them only
// after waiting for the load or draining the loader.
struct LoadResult {
  int nFile = 0;
  DWORD dwOffset = 0;
  DWORD dwBytes = 0;
  bool bDecode = false;
  HKOPOOL hPool = nullptr;
  int nCalls = 0;             // written on the loading thread only
  bool bBytesRight = false;
  std::thread::id tThread;
};

BOOL sCheckCallback(void *pData, DWORD dwBytes, ASYNCRECORD *ptRecord) {
  LoadResult *ptResult = (LoadResult *)ptRecord->pCelData;
  ++ptResult->nCalls;
  ptResult->tThread = std::this_thread::get_id();
  // The length is compared first: a wrong count skips the byte loop altogether.
  bool bRight = dwBytes == ptResult->dwBytes;
  for (DWORD i = 0; bRight && i < dwBytes; ++i)
    bRight = ((BYTE *)pData)[i] == sFileByte(ptResult->nFile, ptResult->dwOffset + i);
  ptResult->bBytesRight = bRight;
  if (ptResult->bDecode) {
    // Hands back the bytes in reverse order.
    BYTE *pDecoded = (BYTE *)KoAllocPool(ptResult->hPool, dwBytes, "loader_threads.cpp", __LINE__, 0);
    // Reversing lets the test tell the decoded block from the bytes read. With dwBytes 0 the loop
    // does not run, so dwBytes - 1 never wraps.
    for (DWORD i = 0; i < dwBytes; ++i) pDecoded[i] = ((BYTE *)pData)[dwBytes - 1 - i];
    ptRecord->pDecoded = pDecoded;
    ptRecord->dwDecodedSize = dwBytes;
  }
  return TRUE;
}

// Every earlier load has finished once a load made after them has (one loading
// thread, loads taken in order).
void sDrainLoader(const char *pszAnyFile) {
  // An empty range at offset 0 is valid even in an empty file, so the name given only has to
  // exist.
  HASYNC hAsync = AsyncDataLoadFileEx(nullptr, pszAnyFile, 1, 0, 0, 0, nullptr, -2, "loader_threads.cpp", __LINE__);
  ASSERT_NE(hAsync, nullptr);
  ASSERT_TRUE(AsyncDataWaitFor(hAsync, LOAD_WAIT_MS)) << "the load did not finish in time";
  AsyncDataFree(hAsync);
}

}  // namespace

TEST(LoaderThreads, ThousandLoadsCompleteOnTheLoadingThreadWithTheRightBytes) {
  TempDataRoot tRoot;
  // The fixed seed repeats the same sizes, ranges and decode choices on each run; only the thread
  // timing varies.
  std::mt19937 tRandom(20240601);
  std::vector<DWORD> tSizes(NUM_FILES);
  for (int f = 0; f < NUM_FILES; ++f) {
    tSizes[f] = (DWORD)(tRandom() % 70000);
    std::string sBytes(tSizes[f], '\0');
    for (DWORD i = 0; i < tSizes[f]; ++i) sBytes[i] = (char)sFileByte(f, i);
    tRoot.Write("data/global/chars/f" + std::to_string(f) + ".kc6", sBytes);
  }
  HKOPOOL hPool = KoPoolCreate("loads");
  std::vector<std::unique_ptr<LoadResult>> tResults;
  std::vector<HASYNC> tLoads;
  std::vector<bool> tFreedEarly;
  for (int n = 0; n < NUM_LOADS; ++n) {
    auto ptResult = std::make_unique<LoadResult>();
    ptResult->nFile = (int)(tRandom() % NUM_FILES);
    DWORD dwSize = tSizes[ptResult->nFile];
    // An empty file is possible, and the test on dwSize keeps the remainder from dividing by zero.
    ptResult->dwOffset = dwSize ? (DWORD)(tRandom() % dwSize) : 0;
    // The + 1 lets a range reach the end of the file: size 100 and offset 90 allow 0 to 10 bytes.
    // An empty file gives % 1, so 0.
    ptResult->dwBytes = (DWORD)(tRandom() % (dwSize - ptResult->dwOffset + 1));
    ptResult->bDecode = tRandom() % 3 == 0;
    ptResult->hPool = hPool;
    // This record is gone at the end of the iteration, while the load may still be queued; the
    // test relies on the loader keeping a copy.
    ASYNCRECORD tRecord = {};
    tRecord.pfnCallback = &sCheckCallback;
    tRecord.pCelData = ptResult.get();
    std::string sName = "DATA\\GLOBAL\\CHARS\\F" + std::to_string(ptResult->nFile) + ".KC6";
    HASYNC hAsync = AsyncDataLoadFileEx(hPool, sName.c_str(), 1, ptResult->dwOffset, ptResult->dwBytes, 0, &tRecord,
                                        -2, "loader_threads.cpp", __LINE__);
    ASSERT_NE(hAsync, nullptr);
    // Every seventh load is released at once, while queued or already running.
    bool bFree = n % 7 == 3;
    if (bFree) AsyncDataFree(hAsync);
    // A null entry keeps tLoads, tFreedEarly and tResults in step, so that n means the same load
    // in all three.
    tLoads.push_back(bFree ? nullptr : hAsync);
    tFreedEarly.push_back(bFree);
    tResults.push_back(std::move(ptResult));
  }
  std::thread::id tLoader;
  for (int n = 0; n < NUM_LOADS; ++n) {
    if (tFreedEarly[n]) continue;
    SCOPED_TRACE(n);
    HASYNC hAsync = tLoads[n];
    // This wait is what orders the callback's writes before the reads of tResult below.
    ASSERT_TRUE(AsyncDataWaitFor(hAsync, LOAD_WAIT_MS)) << "the load did not finish in time";
    ASSERT_TRUE(AsyncDataTestLoaded(hAsync));
    const LoadResult &tResult = *tResults[n];
    EXPECT_EQ(tResult.nCalls, 1);
    EXPECT_TRUE(tResult.bBytesRight);
    // A default id belongs to no thread and so means "not set yet"; the first result fixes the
    // thread that the others must match.
    if (tLoader == std::thread::id()) tLoader = tResult.tThread;
    EXPECT_EQ(tResult.tThread, tLoader);
    ASSERT_EQ(AsyncDataGetBufferSize(hAsync), tResult.dwBytes);
    const BYTE *pBuffer = (const BYTE *)AsyncDataGetBuffer(hAsync);
    ASSERT_TRUE(pBuffer || !tResult.dwBytes);
    bool bRight = true;
    for (DWORD i = 0; bRight && i < tResult.dwBytes; ++i) {
      // Undoes the reversal: with 5 decoded bytes, buffer index 0 is compared with range position
      // 4.
      DWORD dwPos = tResult.bDecode ? tResult.dwBytes - 1 - i : i;
      bRight = pBuffer[i] == sFileByte(tResult.nFile, tResult.dwOffset + dwPos);
    }
    EXPECT_TRUE(bRight);
    AsyncDataFree(hAsync);
  }
  EXPECT_NE(tLoader, std::this_thread::get_id());
  // A load freed early may still be in its callback, writing to its LoadResult and allocating from
  // hPool. It has to be over before either is examined and before the pool is destroyed.
  sDrainLoader("DATA\\GLOBAL\\CHARS\\F0.KC6");
  // Loads released early ran to the end or not at all, and on the same thread.
  for (int n = 0; n < NUM_LOADS; ++n) {
    if (!tFreedEarly[n]) continue;
    EXPECT_LE(tResults[n]->nCalls, 1);
    if (tResults[n]->nCalls) {
      EXPECT_EQ(tResults[n]->tThread, tLoader);
    }
  }
  EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 0u);
  KoPoolDestroy(hPool);
}

namespace {

// tLock guards the two flags, and the one condition variable serves both directions: the callback
// announces bEntered, the test answers with bRelease. hPool is set before the load is requested
// and not changed afterwards.
struct Gate {
  std::mutex tLock;
  std::condition_variable tChanged;
  bool bEntered = false;
  bool bRelease = false;
  HKOPOOL hPool = nullptr;
};

BOOL sGatedCallback(void *, DWORD, ASYNCRECORD *ptRecord) {
  Gate *ptGate = (Gate *)ptRecord->pCelData;
  std::unique_lock<std::mutex> tGuard(ptGate->tLock);
  ptGate->bEntered = true;
  ptGate->tChanged.notify_all();
  // Waiting gives up tLock, which lets the test see bEntered. The predicate is checked before
  // sleeping and after each wake, so an early release is not missed and a spurious wake does not
  // pass the gate.
  ptGate->tChanged.wait(tGuard, [&] { return ptGate->bRelease; });
  // By now the test has freed the handle, so only the loader can release this block; the pool
  // count of 0 at the end depends on it.
  ptRecord->pDecoded = KoAllocPool(ptGate->hPool, 100, "loader_threads.cpp", __LINE__, 0);
  ptRecord->dwDecodedSize = 100;
  return TRUE;
}

}  // namespace

TEST(LoaderThreads, LoadReleasedDuringItsCallbackIsReleasedWhenTheCallbackEnds) {
  TempDataRoot tRoot;
  tRoot.Write("g.bin", std::string(64, 'g'));
  HKOPOOL hPool = KoPoolCreate("gated");
  Gate tGate;
  tGate.hPool = hPool;
  ASYNCRECORD tRecord = {};
  tRecord.pfnCallback = &sGatedCallback;
  tRecord.pCelData = &tGate;
  HASYNC hRunning = AsyncDataLoadFileEx(hPool, "G.BIN", 1, 0, 64, 0, &tRecord, -2, "loader_threads.cpp", __LINE__);
  ASSERT_NE(hRunning, nullptr);
  HASYNC hQueued = AsyncDataLoadFileEx(hPool, "G.BIN", 1, 0, 64, 0, nullptr, -2, "loader_threads.cpp", __LINE__);
  ASSERT_NE(hQueued, nullptr);
  {
    std::unique_lock<std::mutex> tGuard(tGate.tLock);
    // Once this succeeds the loading thread is inside sGatedCallback, so hQueued cannot have
    // started.
    ASSERT_TRUE(tGate.tChanged.wait_for(tGuard, std::chrono::milliseconds(LOAD_WAIT_MS), [&] { return tGate.bEntered; }))
        << "the load's callback did not start in time";
  }
  EXPECT_FALSE(AsyncDataTestLoaded(hRunning));
  EXPECT_FALSE(AsyncDataWaitFor(hRunning, 20));  // held in its callback: the bound ends the wait
  AsyncDataFree(hRunning);  // running: returns at once
  AsyncDataFree(hQueued);   // queued: never runs
  {
    std::lock_guard<std::mutex> tGuard(tGate.tLock);
    // Set under the lock, so the callback cannot find the flag false and then go to sleep after
    // the notification has passed.
    tGate.bRelease = true;
  }
  tGate.tChanged.notify_all();
  sDrainLoader("G.BIN");
  EXPECT_EQ(KoPoolGetAllocated(hPool), 0u);
  EXPECT_EQ(KoPoolGetBlockCount(hPool), 0u);
  KoPoolDestroy(hPool);
}
