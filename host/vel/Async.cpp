// Background loads: one loading thread, started on the first background load,
// takes loads from a queue in the order they were made. A load's file is opened
// and checked on the caller's thread; the read and the completion call run on
// the loading thread (or before AsyncDataLoadFileEx returns, for background 0).
// The read goes in pieces, so that a load released while it reads stops at the
// next piece and its releaser can wait for that (a bounded wait) instead of
// leaving the loading thread to use the load's pool after the release.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <chrono>
#include <mutex>
#include <string>
#include <algorithm>

#include "VelInternal.h"

namespace {

// RUNNING: reading; CALLING: in the completion call.
enum : int { ASYNC_QUEUED = 0, ASYNC_RUNNING = 1, ASYNC_CALLING = 2, ASYNC_DONE = 3 };

constexpr DWORD ASYNC_PIECE = 1u << 20;  // bytes read between two looks at the cancel flag

}  // namespace

struct VELASYNC {
  HKOPOOL hPool;
  HVELFILE hFile;             // open until the read is done
  DWORD dwOffset;
  DWORD dwBytes;
  bool bHasRecord;
  ASYNCRECORD tRecord;        // the loader's own copy
  std::string sFile;          // the caller's source file, for tagging the buffer
  int32_t nLine;
  void *pBuffer;              // written before nState becomes ASYNC_DONE
  DWORD dwSize;
  std::atomic<int> nState;
  std::atomic<bool> bCancel;  // released while reading: stop at the next piece
  bool bFreeWhenDone;         // guarded by the loader lock
};

namespace {

struct LOADER {
  std::mutex tLock;
  std::condition_variable tWork;
  std::condition_variable tDone;
  std::deque<VELASYNC *> tQueue;
  bool bStarted = false;
};

// Lives for the whole process, like its thread.
LOADER &sLoader() {
  static LOADER *sgptLoader = new LOADER;
  return *sgptLoader;
}

thread_local bool sgbOnLoader = false;

void sDestroy(VELASYNC *ptLoad) {
  if (ptLoad->hFile) FCloseFile(ptLoad->hFile);
  if (ptLoad->pBuffer) KoFreePool(ptLoad->hPool, ptLoad->pBuffer, ptLoad->sFile.c_str(), ptLoad->nLine, 0);
  delete ptLoad;
}

// Reads the load's bytes piece by piece; false when a read fails or the load
// was released meanwhile (bCancelled).
bool sRead(VELASYNC *ptLoad, BYTE *pbBuffer, bool *pbCancelled) {
  int32_t nHigh = 0;
  if (FSetFilePointer(ptLoad->hFile, (int32_t)ptLoad->dwOffset, &nHigh, 0) != ptLoad->dwOffset || nHigh != 0)
    return false;
  for (DWORD dwDone = 0; dwDone < ptLoad->dwBytes;) {
    if (ptLoad->bCancel.load(std::memory_order_relaxed)) {
      *pbCancelled = true;
      return false;
    }
    DWORD dwPiece = std::min(ASYNC_PIECE, ptLoad->dwBytes - dwDone), dwRead = 0;
    if (!FReadFile(ptLoad->hFile, pbBuffer + dwDone, dwPiece, &dwRead, nullptr, nullptr, nullptr) || dwRead != dwPiece)
      return false;
    dwDone += dwPiece;
  }
  return true;
}

// The read and the completion call; on a failed or cut-short read the buffer
// stays NULL and no call is made.
void sRun(VELASYNC *ptLoad) {
  BYTE *pBuffer = (BYTE *)KoAllocPool(ptLoad->hPool, ptLoad->dwBytes, ptLoad->sFile.c_str(), ptLoad->nLine, 0);
  bool bCancelled = false;
  bool bOk = sRead(ptLoad, pBuffer, &bCancelled);
  if (!bOk && !bCancelled) {
    LogMessage("Background load of %u bytes at %u from %s failed", ptLoad->dwBytes, ptLoad->dwOffset,
               FGetFileName(ptLoad->hFile));
  }
  FCloseFile(ptLoad->hFile);
  ptLoad->hFile = nullptr;
  if (!bOk) {
    KoFreePool(ptLoad->hPool, pBuffer, ptLoad->sFile.c_str(), ptLoad->nLine, 0);
    ptLoad->pBuffer = nullptr;
    ptLoad->dwSize = 0;
    return;
  }
  ptLoad->pBuffer = pBuffer;
  ptLoad->dwSize = ptLoad->dwBytes;
  if (ptLoad->bHasRecord && ptLoad->tRecord.pfnCallback) {
    LOADER &tLoader = sLoader();
    {
      // From here a release no longer waits: the call runs to its end.
      std::lock_guard<std::mutex> tGuard(tLoader.tLock);
      ptLoad->nState.store(ASYNC_CALLING, std::memory_order_relaxed);
    }
    tLoader.tDone.notify_all();
    ptLoad->tRecord.pDecoded = nullptr;
    ptLoad->tRecord.dwDecodedSize = 0;
    ptLoad->tRecord.pfnCallback(pBuffer, ptLoad->dwBytes, &ptLoad->tRecord);
    if (ptLoad->tRecord.pDecoded) {
      KoFreePool(ptLoad->hPool, pBuffer, ptLoad->sFile.c_str(), ptLoad->nLine, 0);
      ptLoad->pBuffer = ptLoad->tRecord.pDecoded;
      ptLoad->dwSize = ptLoad->tRecord.dwDecodedSize;
    }
  }
}

void *sLoaderMain(void *) {
  sgbOnLoader = true;
  LOADER &tLoader = sLoader();
  for (;;) {
    VELASYNC *ptLoad;
    {
      std::unique_lock<std::mutex> tGuard(tLoader.tLock);
      tLoader.tWork.wait(tGuard, [&] { return !tLoader.tQueue.empty(); });
      ptLoad = tLoader.tQueue.front();
      tLoader.tQueue.pop_front();
      ptLoad->nState.store(ASYNC_RUNNING, std::memory_order_relaxed);
    }
    sRun(ptLoad);
    bool bFree;
    {
      std::lock_guard<std::mutex> tGuard(tLoader.tLock);
      bFree = ptLoad->bFreeWhenDone;
      ptLoad->nState.store(ASYNC_DONE, std::memory_order_release);
    }
    tLoader.tDone.notify_all();
    if (bFree) sDestroy(ptLoad);
  }
}

}  // namespace

extern "C" {

VEL_API HASYNC AsyncDataLoadFileEx(HKOPOOL hPool, const char *pszName, BOOL bBackground, DWORD dwOffset,
                                   DWORD dwBytes, DWORD, const ASYNCRECORD *ptRecord, int32_t,
                                   const char *pszFile, int32_t nLine) {
  HVELFILE hFile;
  if (!FOpenFile(pszName, &hFile)) return nullptr;
  DWORD dwHigh = 0;
  DWORD dwLow = FGetFileSize(hFile, &dwHigh);
  uint64_t qwSize = ((uint64_t)dwHigh << 32) | dwLow;
  if ((uint64_t)dwOffset + dwBytes > qwSize) {
    // The bytes asked for lie past the end of the file.
    FCloseFile(hFile);
    VelSetLastError(VEL_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  VELASYNC *ptLoad = new VELASYNC;
  ptLoad->hPool = hPool;
  ptLoad->hFile = hFile;
  ptLoad->dwOffset = dwOffset;
  ptLoad->dwBytes = dwBytes;
  ptLoad->bHasRecord = ptRecord != nullptr;
  if (ptRecord) ptLoad->tRecord = *ptRecord;
  else std::memset(&ptLoad->tRecord, 0, sizeof ptLoad->tRecord);
  ptLoad->sFile = pszFile ? pszFile : "Async.cpp";
  ptLoad->nLine = nLine;
  ptLoad->pBuffer = nullptr;
  ptLoad->dwSize = 0;
  ptLoad->bFreeWhenDone = false;
  ptLoad->bCancel.store(false, std::memory_order_relaxed);
  if (!bBackground) {
    ptLoad->nState.store(ASYNC_RUNNING, std::memory_order_relaxed);
    sRun(ptLoad);
    ptLoad->nState.store(ASYNC_DONE, std::memory_order_release);
    return ptLoad;
  }
  ptLoad->nState.store(ASYNC_QUEUED, std::memory_order_relaxed);
  LOADER &tLoader = sLoader();
  {
    std::lock_guard<std::mutex> tGuard(tLoader.tLock);
    if (!tLoader.bStarted) {
      // A plain thread keeps the library's exports to its own names.
      pthread_t tThread;
      if (pthread_create(&tThread, nullptr, &sLoaderMain, nullptr) != 0)
        DisplayHalt("Cannot start the loading thread", "Async.cpp", __LINE__);
      pthread_detach(tThread);
      tLoader.bStarted = true;
    }
    tLoader.tQueue.push_back(ptLoad);
  }
  tLoader.tWork.notify_one();
  return ptLoad;
}

VEL_API BOOL AsyncDataTestLoaded(HASYNC hAsync) {
  return hAsync && hAsync->nState.load(std::memory_order_acquire) == ASYNC_DONE;
}

// On the loading thread itself (inside a completion call) there is nothing to
// wait for that could finish, so this returns at once.
VEL_API void AsyncDataWait(HASYNC hAsync) {
  if (!hAsync || sgbOnLoader || AsyncDataTestLoaded(hAsync)) return;
  LOADER &tLoader = sLoader();
  std::unique_lock<std::mutex> tGuard(tLoader.tLock);
  tLoader.tDone.wait(tGuard, [&] { return hAsync->nState.load(std::memory_order_acquire) == ASYNC_DONE; });
}

VEL_API BOOL AsyncDataWaitFor(HASYNC hAsync, DWORD dwMilliseconds) {
  if (!hAsync) return FALSE;
  if (AsyncDataTestLoaded(hAsync)) return TRUE;
  if (sgbOnLoader) return FALSE;
  LOADER &tLoader = sLoader();
  std::unique_lock<std::mutex> tGuard(tLoader.tLock);
  return tLoader.tDone.wait_for(tGuard, std::chrono::milliseconds(dwMilliseconds), [&] {
    return hAsync->nState.load(std::memory_order_acquire) == ASYNC_DONE;
  });
}

// Waits for the load to finish (except on the loading thread, where an
// unfinished load gives NULL).
VEL_API void *AsyncDataGetBuffer(HASYNC hAsync) {
  if (!hAsync) return nullptr;
  AsyncDataWait(hAsync);
  return AsyncDataTestLoaded(hAsync) ? hAsync->pBuffer : nullptr;
}

VEL_API DWORD AsyncDataGetBufferSize(HASYNC hAsync) {
  if (!hAsync) return 0;
  AsyncDataWait(hAsync);
  return AsyncDataTestLoaded(hAsync) ? hAsync->dwSize : 0;
}

// A queued load is taken off the queue; a load still reading is cut short at
// its next piece, waited for and released; one in its completion call finishes
// the call and is then released by the loading thread.
VEL_API void AsyncDataFree(HASYNC hAsync) {
  if (!hAsync) return;
  LOADER &tLoader = sLoader();
  {
    std::unique_lock<std::mutex> tGuard(tLoader.tLock);
    int nState = hAsync->nState.load(std::memory_order_acquire);
    if (nState == ASYNC_QUEUED) {
      auto it = std::find(tLoader.tQueue.begin(), tLoader.tQueue.end(), hAsync);
      if (it != tLoader.tQueue.end()) tLoader.tQueue.erase(it);
    } else if (nState == ASYNC_RUNNING && !sgbOnLoader) {
      hAsync->bCancel.store(true, std::memory_order_relaxed);
      tLoader.tDone.wait(tGuard, [&] { return hAsync->nState.load(std::memory_order_acquire) != ASYNC_RUNNING; });
      nState = hAsync->nState.load(std::memory_order_acquire);
    }
    if (nState == ASYNC_RUNNING || nState == ASYNC_CALLING) {
      hAsync->bFreeWhenDone = true;
      return;
    }
  }
  sDestroy(hAsync);
}

}  // extern "C"
