// Cel handles, hardware records and their leak records.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cel/CelFile.h"
#include "cel/CelTestUtil.h"

namespace {

using celtest::CelAt;


// A stored file in a KoAlloc block: cel i is 1 x 1 with x offset i and one
// literal pixel i + 1.
CELFILE *sStoredFile(DWORD dwDirections, DWORD dwCels) {
  const DWORD dwSlots = dwDirections * dwCels;
  const DWORD dwRecord = CEL_HEADSIZE + 3 + CEL_SPARE;
  // The block holds the file head, then one 4-byte slot for each cel, then the cel records, all of
  // equal size.
  std::vector<BYTE> v(CELFILE_HEADSIZE + 4 * dwSlots + dwRecord * dwSlots);
  const DWORD dwHead[6] = {6, CELFILE_SERIALIZED, 0, 0, dwDirections, dwCels};
  std::memcpy(v.data(), dwHead, sizeof dwHead);
  for (DWORD i = 0; i < dwSlots; ++i) {
    const size_t dwAt = CELFILE_HEADSIZE + 4 * dwSlots + (size_t)dwRecord * i;
    // In a stored file a slot holds the cel's byte offset from the start of the file, not a
    // pointer.
    Put32(v, CELFILE_HEADSIZE + 4 * i, (DWORD)dwAt);
    // The fourth word is the x offset, which lets tests recognise a cel by its slot number, and
    // the last is the count of control bytes that follow the 32-byte header.
    const DWORD dwCel[8] = {0, 1, 1, i, 0, 0, 0, 3};
    std::memcpy(&v[dwAt], dwCel, sizeof dwCel);
    v[dwAt + 32] = 1;
    v[dwAt + 33] = (BYTE)(i + 1);
    v[dwAt + 34] = 0x80;
  }
  // The file has to live in a KoAlloc block because CelFileFree later gives that block back; the
  // vector's memory could not be released that way.
  void *p = KoAlloc((DWORD)v.size(), __FILE__, __LINE__, 0);
  std::memcpy(p, v.data(), v.size());
  return static_cast<CELFILE *>(p);
}

CELFILE *sNormalized(DWORD dwDirections, DWORD dwCels, const char *pszSource = "caller.cpp", int32_t nLine = 1,
                     const char *pszArchive = nullptr) {
  CELFILE *pFile = sStoredFile(dwDirections, dwCels);
  CELFILE *pOut = nullptr;
  // Normalizing works in place: the file handed out is the one passed in, so there is one block to
  // free. The source name, line and archive are what the leak report shows later.
  CelFileNormalize(pFile, &pOut, pszSource, nLine, -1, pszArchive);
  EXPECT_EQ(pOut, pFile);
  return pOut;
}

// The free callback receives nothing but the record, so its results collect in a variable of the
// file; a test has to clear it first.
std::vector<void *> sgtFreed;
void sRecordFree(void *pRecord) { sgtFreed.push_back(pRecord); }

std::vector<std::string> sgtLog;
void sSink(int32_t nChannel, const char *pszText) {
  if (nChannel == VEL_CHANNEL_LOG) sgtLog.push_back(pszText);
}

TEST(Hardware, NormalizeGivesEachSlotAClearedRecordAndFreeHandsThemBackInSlotOrder) {
  CelFileFree(sNormalized(1, 1));  // the leak records are made on first use and kept
  // The totals taken here are compared at the end, to show that the records and the file both went
  // back to the pool.
  const uint64_t qwBytes = KoPoolGetAllocated(nullptr), qwBlocks = KoPoolGetBlockCount(nullptr);
  CELFILE *pFile = sNormalized(2, 3);
  EXPECT_EQ(pFile->dwFlags, CELFILE_SERIALIZED | CELFILE_NORMALIZED);
  std::vector<void *> tRecords;
  for (DWORD i = 0; i < 6; ++i) {
    EXPECT_NE(CelAt(pFile, i).ptHardwareCelData, 0u);
    void *pRecord = CelGetHardwareData(CelFileGetSlot(pFile, i));
    ASSERT_NE(pRecord, nullptr);
    tRecords.push_back(pRecord);
    // One block, record i for slot i, cleared.
    EXPECT_EQ(static_cast<BYTE *>(pRecord), static_cast<BYTE *>(tRecords[0]) + sizeof(CELHARDWARE) * i);
    const CELHARDWARE *ptRecord = static_cast<const CELHARDWARE *>(pRecord);
    for (BYTE b : ptRecord->bCaller) EXPECT_EQ(b, 0);
    EXPECT_EQ(ptRecord->pHardwareData, nullptr);
    std::memset(pRecord, 0x5A, 40);  // the caller's bytes
  }
  // The first record's address is also the start of the pool block, which holds exactly one record
  // for each of the 6 slots.
  EXPECT_EQ(KoPoolGetMemSize(tRecords[0]), 6 * sizeof(CELHARDWARE));

  sgtFreed.clear();
  // The callback has to be in place before the release, which then passes it each record in slot
  // order.
  CelSetHardwareFreeCallback(sRecordFree);
  EXPECT_EQ(CelGetHardwareFreeCallback(), &sRecordFree);
  EXPECT_EQ(CelFileFreeHardware(pFile), 1);
  EXPECT_EQ(sgtFreed, tRecords);
  for (DWORD i = 0; i < 6; ++i) EXPECT_EQ(CelAt(pFile, i).ptHardwareCelData, 0u);
  // Released hardware: the file is a stored file again and can be freed.
  EXPECT_EQ(pFile->dwFlags, CELFILE_SERIALIZED);
  CelCheckHardwareMemory();
  CelFileFree(pFile);
  EXPECT_EQ(KoPoolGetAllocated(nullptr), qwBytes);
  EXPECT_EQ(KoPoolGetBlockCount(nullptr), qwBlocks);
  // The callback is global state and would otherwise go on recording in later tests.
  CelSetHardwareFreeCallback(nullptr);
}

TEST(Hardware, WithoutACallbackRecordsAreStillClearedAndReleased) {
  CelSetHardwareFreeCallback(nullptr);
  EXPECT_EQ(CelFileFreeHardware(nullptr), 0);
  CELFILE *pFile = sNormalized(1, 4);
  // The handle is read before the file is freed, since the cel that holds it goes away with the
  // block. Afterwards the handle must resolve to nothing.
  const DWORD dwFirst = CelAt(pFile, 0).ptHardwareCelData;
  CelFileFree(pFile);  // releases the records, then the block
  EXPECT_EQ(CelHardwareHandleResolve(dwFirst), nullptr);
  CelCheckHardwareMemory();
}

TEST(Hardware, GetHandleFindsTheSlotOfTheGameDirection) {
  CELFILE *pFile = sNormalized(8, 5);
  CELCONTEXT tContext{};
  tContext.pCelFile = pFile;
  // Slot 4 * 5 + 2 = 22 is expected, and the x offset checked below confirms that it is the 22nd
  // counting from 0.
  tContext.dwDirection = 0;  // file direction 4 of 8
  tContext.dwCel = 2;
  EXPECT_EQ(CelGetHandle(&tContext), CelFileGetSlot(pFile, 4 * 5 + 2));
  EXPECT_EQ(CelAt(pFile, 22).nOffsetX, 22);
  // Game direction 8 is normal direction 1 of 8, whose file direction is 0, so cel 4 is in slot 0
  // * 5 + 4 = 4.
  tContext.dwDirection = 8;  // file direction 0
  tContext.dwCel = 4;
  EXPECT_EQ(CelGetHandle(&tContext), CelFileGetSlot(pFile, 4));
  EXPECT_EQ(CelAt(pFile, 4).nOffsetX, 4);
  CelFileFree(pFile);
  CelCheckHardwareMemory();
}

TEST(Hardware, InvalidContextsAndFilesStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const celtest::STOPCASE tCases[] = {
      {[] {
         CELCONTEXT t{};
         t.pCelFile = sStoredFile(8, 5);
         t.dwCel = 5;  // == cels per direction
         CelGetHandle(&t);
       },
       "ValidCelContext( pCelContext )"},
      {[] {
         CELCONTEXT t{};
         t.pCelFile = sStoredFile(8, 5);
         // 64 is the first value beyond the game directions 0 to 63.
         t.dwDirection = 64;
         CelGetHandle(&t);
       },
       "ValidCelContext( pCelContext )"},
      {[] {
         CELCONTEXT t{};
         t.pCelFile = sStoredFile(8, 5);
         t.pCelFile->dwVersion = 5;
         CelGetHandle(&t);
       },
       "ValidCelContext( pCelContext )"},
      {[] { CelGetHandle(nullptr); }, "pCelContext"},
      {[] {
         // A context without a file stops on a check of its own, not on the one for an invalid
         // context.
         CELCONTEXT t{};
         CelGetHandle(&t);
       },
       "pFile"},
      {[] { CelGetHardwareData(nullptr); }, "ptCel"},
      {[] { CelFileFreeHardware(sStoredFile(1, 2)); }, "lpParent"},
      {[] {
         CELFILE *p = sNormalized(1, 2);
         // The version is spoilt only after normalizing, so that the stop comes from the release
         // and not from an earlier step.
         p->dwVersion = 5;
         CelFileFreeHardware(p);
       },
       "ptFile->dwVersion == CELFILE_VERSION"},
  };
  celtest::ExpectAllStop(tCases);
}

TEST(Hardware, CheckHaltsWithTheOutstandingBytesAndTheCallersPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A file that was already released must leave nothing behind in the report that follows.
  CELFILE *pReleased = sNormalized(1, 1, "first.cpp", 5, "first.arc");
  CelFileFree(pReleased);
  CelCheckHardwareMemory();  // everything released: returns
  // 2 directions of 3 cels make 6 records, and 288 bytes are 48 for each. The gaps in the pattern
  // also match line ends, so the caller, its line and the archive may be printed on separate lines
  // but must come in this order.
  EXPECT_EXIT(
      {
        sNormalized(2, 3, "leaky.cpp", 77, "data/global/x.arc");
        CelCheckHardwareMemory();
      },
      ::testing::ExitedWithCode(255),
      celtest::Regex("288 bytes of CEL hardware memory have not been released!") + "(.|\n)*leaky\\.cpp(.|\n)*77(.|\n)*" +
          celtest::Regex("data/global/x.arc"));
}

// 8191 files fill the leak records; with some released, the next one logs the
// restart once, reuses the freed records and keeps the outstanding ones.
TEST(Hardware, LeakRecordsRestartAt8191AndKeepOutstandingRecords) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<CELFILE *> tFiles;
  for (int i = 0; i < 8191; ++i) {
    // The names are static so that they outlive the loop and are still there when the report
    // prints them.
    static char szNames[8191][16];
    std::snprintf(szNames[i], sizeof szNames[i], "src%d.cpp", i);
    tFiles.push_back(sNormalized(1, 1, szNames[i], 1000 + i, szNames[i]));
  }
  for (int i = 0; i < 8191; i += 3) {
    CelFileFree(tFiles[i]);
    // The cleared entry keeps the cleanup at the end from freeing this file twice.
    tFiles[i] = nullptr;
  }
  sgtLog.clear();
  VelSetOutputSink(sSink);
  tFiles.push_back(sNormalized(1, 1, "after.cpp", 1, nullptr));
  // The second file after the restart must find room without another message, hence exactly one
  // log line below.
  tFiles.push_back(sNormalized(1, 1, "after2.cpp", 2, nullptr));
  VelSetOutputSink(nullptr);
  ASSERT_EQ(sgtLog.size(), 1u);
  EXPECT_TRUE(sgtLog[0].starts_with("In CelHardware.cpp at line ")) << sgtLog[0];
  EXPECT_TRUE(sgtLog[0].ends_with(", exceeded maximum capacity for leak detection :8191, restarting logging"))
      << sgtLog[0];
  // The first outstanding record is still file 1's.
  EXPECT_EXIT(CelCheckHardwareMemory(), ::testing::ExitedWithCode(255),
              "have not been released!(.|\n)*src1\\.cpp(.|\n)*1001(.|\n)*src1\\.cpp");
  for (CELFILE *p : tFiles)
    if (p) CelFileFree(p);
  CelCheckHardwareMemory();
}

TEST(Hardware, MoreThan8191NormalizedFilesAtOnceStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 8192; ++i) sNormalized(1, 1);
      },
      ::testing::ExitedWithCode(255), celtest::Regex("sgdwHardwareMemoryIndex < MAX_LEAK_ALLOCS"));
}

TEST(Hardware, HandleRunsAreNeverZeroAndFreedRunsAreReused) {
  CELHARDWARE tRecords[10];
  // A run is a row of consecutive handles: hA + i stands for record i of the array given. Only the
  // records' addresses matter here, so they stay unfilled.
  const DWORD hA = CelHardwareHandleAlloc(tRecords, 4);
  const DWORD hB = CelHardwareHandleAlloc(tRecords + 4, 6);
  ASSERT_NE(hA, 0u);
  ASSERT_NE(hB, 0u);
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(CelHardwareHandleResolve(hA + i), tRecords + i);
  for (DWORD i = 0; i < 6; ++i) EXPECT_EQ(CelHardwareHandleResolve(hB + i), tRecords + 4 + i);
  EXPECT_EQ(CelHardwareHandleResolve(0), nullptr);
  // Freeing takes the first handle and the length of the run, and every handle of it stops
  // resolving.
  CelHardwareHandleFree(hA, 4);
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(CelHardwareHandleResolve(hA + i), nullptr);
  const DWORD hC = CelHardwareHandleAlloc(tRecords, 3);  // fits the freed run
  // A run of 3 fits into the 4 handles just freed, so it starts at the same number.
  EXPECT_EQ(hC, hA);
  CelHardwareHandleFree(hC, 3);
  CelHardwareHandleFree(hB, 6);
  EXPECT_EQ(CelHardwareHandleResolve(hB), nullptr);
}

// The sprite cache issues and releases handles on its loading thread while the
// caller's thread resolves its own.
TEST(Hardware, HandleTableIsSafeAcrossThreads) {
  std::vector<CELHARDWARE> tRecords(64);
  // Both threads may set the flag, so it is atomic.
  std::atomic<bool> fBad{false};
  auto fnWork = [&](int nThread) {
    for (int n = 0; n < 2000; ++n) {
      // Each thread keeps to its own 32 records: the largest start is 15 and the longest run 16,
      // so the last index within a half is 30.
      CELHARDWARE *p = &tRecords[(size_t)nThread * 32 + n % 16];
      const DWORD dwCount = 1 + n % 16;
      const DWORD h = CelHardwareHandleAlloc(p, dwCount);
      // The run is checked while it is still held; if the other thread had been given an
      // overlapping one, a handle would resolve to the wrong record.
      for (DWORD i = 0; i < dwCount; ++i)
        if (h == 0 || CelHardwareHandleResolve(h + i) != p + i) fBad = true;
      CelHardwareHandleFree(h, dwCount);
    }
  };
  std::thread tA(fnWork, 0), tB(fnWork, 1);
  tA.join();
  tB.join();
  EXPECT_FALSE(fBad);
}

}  // namespace
