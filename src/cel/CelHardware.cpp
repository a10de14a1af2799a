// Cel handles, per-cel hardware records and their leak records.
//
// Hardware record (CELHARDWARE, 48 bytes): 40 caller bytes, then the address
// of the cel's hardware data block. A normalized file's records are one KoAlloc
// block, record i for slot i; each cel's ptHardwareCelData holds a 32-bit
// handle from the handle table below (a run of consecutive handles per file).
//
// Leak record: block address (NULL = free), byte count, caller's line, caller's
// source file name (kept by the caller), archive name (260 bytes, NUL-ended).
#include <map>
#include <mutex>
#include <vector>

#include "cel/CelFile.h"

typedef void *LPVOID;

namespace {

constexpr DWORD MAX_LEAK_ALLOCS = 8192;
constexpr DWORD LEAK_RESTARTINDEX = MAX_LEAK_ALLOCS - 1;
constexpr size_t LEAK_ARCHIVENAME = 260;

struct LEAKRECORD {
  void *pBlock;
  DWORD dwBytes;
  DWORD dwLine;
  const char *pszSourceFile;
  char szArchive[LEAK_ARCHIVENAME];
};

CELHARDWAREFREEFUNC sgpfnHardwareFreeCallback = nullptr;
LEAKRECORD *sgtHardwareMemoryAlloc = nullptr;
DWORD sgdwHardwareMemoryIndex = 0;
DWORD sgdwHardwareMemoryTotal = 0;

// ---- hardware-record handles --------------------------------------------------
// Handle h addresses entry h - 1 of one array, so a lookup is one index. Runs
// are taken best-fit from the free ranges (kept merged, by start and by
// length) or from the end of the array.
constexpr DWORD HWHANDLE_MAX = 0xFFFFFFF0u;

struct HWHANDLETABLE {
  std::mutex tLock;
  std::vector<CELHARDWARE *> tEntries;
  std::map<DWORD, DWORD> tFreeByStart;        // first index -> count
  std::multimap<DWORD, DWORD> tFreeByLength;  // count -> first index
};

HWHANDLETABLE &sHandles() {
  static HWHANDLETABLE *ptTable = new HWHANDLETABLE;  // lives to the end of the process
  return *ptTable;
}

void sEraseFreeLength(HWHANDLETABLE &t, DWORD dwStart, DWORD dwCount) {
  auto tRange = t.tFreeByLength.equal_range(dwCount);
  for (auto it = tRange.first; it != tRange.second; ++it)
    if (it->second == dwStart) {
      t.tFreeByLength.erase(it);
      return;
    }
}

void sAddFree(HWHANDLETABLE &t, DWORD dwStart, DWORD dwCount) {
  auto itNext = t.tFreeByStart.lower_bound(dwStart);
  if (itNext != t.tFreeByStart.begin()) {
    auto itPrev = std::prev(itNext);
    if (itPrev->first + itPrev->second == dwStart) {
      sEraseFreeLength(t, itPrev->first, itPrev->second);
      dwStart = itPrev->first;
      dwCount += itPrev->second;
      t.tFreeByStart.erase(itPrev);
    }
  }
  if (itNext != t.tFreeByStart.end() && dwStart + dwCount == itNext->first) {
    sEraseFreeLength(t, itNext->first, itNext->second);
    dwCount += itNext->second;
    t.tFreeByStart.erase(itNext);
  }
  if (dwStart + dwCount == t.tEntries.size()) {
    t.tEntries.resize(dwStart);  // a free tail gives the memory back
    return;
  }
  t.tFreeByStart.emplace(dwStart, dwCount);
  t.tFreeByLength.emplace(dwCount, dwStart);
}

}  // namespace

DWORD CelHardwareHandleAlloc(CELHARDWARE *pRecords, DWORD dwCount) {
  KOASSERT(dwCount > 0);
  HWHANDLETABLE &t = sHandles();
  std::lock_guard<std::mutex> tGuard(t.tLock);
  DWORD dwStart;
  auto it = t.tFreeByLength.lower_bound(dwCount);
  if (it != t.tFreeByLength.end()) {
    DWORD dwFree = it->first;
    dwStart = it->second;
    t.tFreeByLength.erase(it);
    t.tFreeByStart.erase(dwStart);
    if (dwFree > dwCount) {
      t.tFreeByStart.emplace(dwStart + dwCount, dwFree - dwCount);
      t.tFreeByLength.emplace(dwFree - dwCount, dwStart + dwCount);
    }
  } else {
    KOASSERTMSG((uint64_t)t.tEntries.size() + dwCount <= HWHANDLE_MAX, "hardware record handles exhausted");
    dwStart = (DWORD)t.tEntries.size();
    t.tEntries.resize((size_t)dwStart + dwCount);
  }
  for (DWORD i = 0; i < dwCount; ++i) t.tEntries[(size_t)dwStart + i] = pRecords + i;
  return dwStart + 1;
}

void CelHardwareHandleFree(DWORD dwFirst, DWORD dwCount) {
  if (dwFirst == 0 || dwCount == 0) return;
  HWHANDLETABLE &t = sHandles();
  std::lock_guard<std::mutex> tGuard(t.tLock);
  const size_t dwStart = dwFirst - 1;
  KOASSERTMSG(dwStart + dwCount <= t.tEntries.size(), "hardware record handles not issued");
  for (DWORD i = 0; i < dwCount; ++i) t.tEntries[dwStart + i] = nullptr;
  sAddFree(t, (DWORD)dwStart, dwCount);
}

CELHARDWARE *CelHardwareHandleResolve(DWORD dwHandle) {
  if (dwHandle == 0) return nullptr;
  HWHANDLETABLE &t = sHandles();
  std::lock_guard<std::mutex> tGuard(t.tLock);
  return dwHandle - 1 < t.tEntries.size() ? t.tEntries[dwHandle - 1] : nullptr;
}

// ---- leak records -------------------------------------------------------------

// Allocates and records a file's cleared record block (dwCels records) and
// returns the first handle of its run (called by CelFileNormalize).
DWORD CelHardwareCreateBlock(DWORD dwCels, const char *pszSourceFile, int32_t nLine, const char *pszArchive) {
  KOASSERT(dwCels > 0);
  KOASSERT((uint64_t)dwCels * sizeof(CELHARDWARE) <= 0xFFFFFFFFu);
  const DWORD dwTotalSize = (DWORD)(dwCels * sizeof(CELHARDWARE));
  CELHARDWARE *ptHardwareCelData = static_cast<CELHARDWARE *>(KOALLOC(dwTotalSize));
  KOASSERT(dwTotalSize == KoPoolGetMemSize((LPVOID)ptHardwareCelData));
  sgdwHardwareMemoryTotal += dwTotalSize;
  if (!sgtHardwareMemoryAlloc) {
    sgtHardwareMemoryAlloc = static_cast<LEAKRECORD *>(KOALLOC(sizeof(LEAKRECORD) * MAX_LEAK_ALLOCS));
    std::memset(sgtHardwareMemoryAlloc, 0, sizeof(LEAKRECORD) * MAX_LEAK_ALLOCS);
  }
  if (sgdwHardwareMemoryIndex >= LEAK_RESTARTINDEX) {
    LogMessage("In %s at line %d, exceeded maximum capacity for leak detection :%d, restarting logging",
               __FILE_NAME__, __LINE__, (int)sgdwHardwareMemoryIndex);
    DWORD dwInUse = 0;
    for (DWORD i = 0; i < MAX_LEAK_ALLOCS; ++i) {
      if (!sgtHardwareMemoryAlloc[i].pBlock) continue;
      if (i != dwInUse) {
        sgtHardwareMemoryAlloc[dwInUse] = sgtHardwareMemoryAlloc[i];
        std::memset(&sgtHardwareMemoryAlloc[i], 0, sizeof(LEAKRECORD));
      }
      ++dwInUse;
    }
    sgdwHardwareMemoryIndex = dwInUse;
  }
  KOASSERT(sgdwHardwareMemoryIndex <= MAX_LEAK_ALLOCS);
  KOASSERT(sgdwHardwareMemoryIndex < MAX_LEAK_ALLOCS);
  LEAKRECORD *ptLeak = &sgtHardwareMemoryAlloc[sgdwHardwareMemoryIndex];
  std::memset(ptLeak, 0, sizeof(LEAKRECORD));
  ptLeak->pBlock = ptHardwareCelData;
  ptLeak->dwBytes = dwTotalSize;
  ptLeak->dwLine = (DWORD)nLine;
  ptLeak->pszSourceFile = pszSourceFile;
  if (pszArchive) PylonStrCopy(ptLeak->szArchive, pszArchive, LEAK_ARCHIVENAME);
  ++sgdwHardwareMemoryIndex;
  KOASSERT(sgdwHardwareMemoryIndex < MAX_LEAK_ALLOCS);
  std::memset(ptHardwareCelData, 0, dwTotalSize);
  return CelHardwareHandleAlloc(ptHardwareCelData, dwCels);
}

// ---- exports ------------------------------------------------------------------

static bool sValidCelContext(const CELCONTEXT *pCelContext) {
  KOASSERTMSG(pCelContext, "pCelContext");
  const CELFILE *pFile = pCelContext->pCelFile;
  KOASSERT(pFile);
  return pFile->dwVersion == CELFILE_VERSION && pCelContext->dwDirection < CELFILE_NUMGAMEDIRECTIONS &&
         pCelContext->dwCel < pFile->dwCelsPerDirection;
}

CEL *CelGetHandle(CELCONTEXT *pCelContext) {
  KOASSERTMSG(sValidCelContext(pCelContext), "ValidCelContext( pCelContext )");
  const CELFILE *pFile = pCelContext->pCelFile;
  DWORD dwFileDir = CelGameDirToFileDir((int32_t)pCelContext->dwDirection, (int32_t)pFile->dwNumDirections);
  return CelFileGetSlot(pFile, dwFileDir * pFile->dwCelsPerDirection + pCelContext->dwCel);
}

void *CelGetHardwareData(const CEL *ptCel) {
  KOASSERT(ptCel);
  return CelHardwareHandleResolve(ptCel->ptHardwareCelData);
}

void CelSetHardwareFreeCallback(CELHARDWAREFREEFUNC pfnFree) { sgpfnHardwareFreeCallback = pfnFree; }

CELHARDWAREFREEFUNC CelGetHardwareFreeCallback(void) { return sgpfnHardwareFreeCallback; }

// The flag CELFILE_NORMALIZED is cleared at the end, so that the file (now in
// stored form without hardware records) can still be released by CelFileFree.
// A file without cels has no record block.
BOOL CelFileFreeHardware(CELFILE *ptFile) {
  if (!ptFile) return 0;
  KOASSERT(ptFile->dwVersion == CELFILE_VERSION);
  const DWORD dwSlots = CelFileNumSlots(ptFile);
  if (dwSlots == 0) {
    ptFile->dwFlags &= ~CELFILE_NORMALIZED;
    return 1;
  }
  const DWORD dwFirst = CelFileGetSlot(ptFile, 0)->ptHardwareCelData;
  LPVOID lpParent = CelHardwareHandleResolve(dwFirst);
  KOASSERT(lpParent);
  for (DWORD i = 0; i < dwSlots; ++i) {
    CEL *pCel = CelFileGetSlot(ptFile, i);
    const DWORD dwHandle = pCel->ptHardwareCelData;
    if (!dwHandle) continue;
    CELHARDWARE *ptRecord = CelHardwareHandleResolve(dwHandle);
    if (sgpfnHardwareFreeCallback && ptRecord) sgpfnHardwareFreeCallback(ptRecord);
    pCel->ptHardwareCelData = 0;
  }
  CelHardwareHandleFree(dwFirst, dwSlots);

  const DWORD dwSize = KoPoolGetMemSize(lpParent);
  sgdwHardwareMemoryTotal -= dwSize;
  KOASSERT(sgtHardwareMemoryAlloc != NULL);
  BOOL fFound = FALSE;
  for (DWORD i = 0; i < MAX_LEAK_ALLOCS; ++i) {
    if (sgtHardwareMemoryAlloc[i].pBlock == lpParent) {
      sgtHardwareMemoryAlloc[i].dwBytes -= dwSize;
      sgtHardwareMemoryAlloc[i].pBlock = nullptr;
      fFound = TRUE;
      break;
    }
  }
  KOASSERT(fFound);
  KOFREE(lpParent);
  ptFile->dwFlags &= ~CELFILE_NORMALIZED;
  return 1;
}

void CelCheckHardwareMemory(void) {
  if (sgdwHardwareMemoryTotal == 0) return;
  KOASSERT(sgtHardwareMemoryAlloc != NULL);
  char szMessage[512 + LEAK_ARCHIVENAME];
  for (DWORD i = 0; i < MAX_LEAK_ALLOCS; ++i) {
    const LEAKRECORD *ptLeak = &sgtHardwareMemoryAlloc[i];
    if (!ptLeak->pBlock && !ptLeak->dwBytes) continue;
    PylonFormat(szMessage, sizeof(szMessage),
                "%d bytes of CEL hardware memory have not been released!\nFile: %s\nLine: %d\nArchive: %s",
                (int)sgdwHardwareMemoryTotal, ptLeak->pszSourceFile ? ptLeak->pszSourceFile : "",
                (int)ptLeak->dwLine, ptLeak->szArchive);
    DisplayHalt(szMessage, __FILE_NAME__, __LINE__);
  }
  PylonFormat(szMessage, sizeof(szMessage), "%d bytes of CEL hardware memory have not been released!",
              (int)sgdwHardwareMemoryTotal);
  DisplayHalt(szMessage, __FILE_NAME__, __LINE__);
}
