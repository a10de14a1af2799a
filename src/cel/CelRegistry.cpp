// The registry of cel compression builders: 32-bit handles, lookup under one
// lock, and the containers' reports through the base library.
#include "cel/CelRegistry.h"

template <>
const char *KoContainerName<CELLIST>() {
  return "CELLIST";
}
template <>
const char *KoContainerName<TCELENTRY>() {
  return "TCELENTRY";
}
template <>
const char *KoContainerName<ExplicitList<CELLIST>>() {
  return "ExplicitList<CELLIST>";
}

void ListReportInvalidLinkType(DWORD dwLinkType) {
  PylonErrorLocation(__FILE_NAME__, __LINE__);
  PylonErrorFormat("Invalid case: %s=%u", "linktype", dwLinkType);
}

void ArrayReportCount(const char *pszFile, int nLine) {
  PylonReportError(PYLON_ERROR_ASSERT, pszFile, nLine, "m_alloc >= m_count", 0, 1);
}

void ArrayReportIndex(const char *pszTypeName) { PylonReportError(PYLON_ERROR_INDEX, pszTypeName, -2, nullptr, 1, 1); }

// A builder's image entries are left to CelCompressDestroy; here they are only
// unlinked.
template <>
void HashObjectDestroy<CELLIST>(CELLIST *ptRecord) {
  ListUnlinkAll(&ptRecord->tImageList);
}

CELLISTREGISTRY::CELLISTREGISTRY() : dwLastHandle(0), fWrapped(FALSE) {
  HashInitialize(&tTable);
  dwLastHandle = ~(DWORD)reinterpret_cast<uintptr_t>(this) & 0x0FFFFFFFu;
}

CELLISTREGISTRY::~CELLISTREGISTRY() { HashDestroy(&tTable); }

// Built when the library is loaded, destroyed when it is unloaded.
CELLISTREGISTRY sgtCelListRegistry;

// Until the counter has wrapped once no lookup is needed; 0 is never issued.
static DWORD sNewHandle() {
  CELLISTREGISTRY *r = &sgtCelListRegistry;
  for (;;) {
    DWORD dwHandle = ++r->dwLastHandle;
    if (dwHandle == 0) {
      r->fWrapped = TRUE;
      continue;
    }
    if (r->fWrapped && HashFind(&r->tTable, dwHandle)) continue;
    return dwHandle;
  }
}

CELLIST *RegistryNew(DWORD *pdwHandle, int32_t *pnToken) {
  sgtCelListRegistry.tLock.lock();
  DWORD dwHandle = sNewHandle();
  CELLIST *ptRecord = HashNew(&sgtCelListRegistry.tTable, dwHandle, 0, 0);
  ListSetLinkOffset(&ptRecord->tImageList, offsetof(TCELENTRY, tLink));
  *pdwHandle = dwHandle;
  *pnToken = 1;
  return ptRecord;
}

CELLIST *RegistryLock(DWORD dwHandle, int32_t *pnToken, BOOL fExclusive) {
  sgtCelListRegistry.tLock.lock();
  CELLIST *ptRecord = HashFind(&sgtCelListRegistry.tTable, dwHandle);
  if (!ptRecord) {
    sgtCelListRegistry.tLock.unlock();
    *pnToken = 0;
    return nullptr;
  }
  *pnToken = fExclusive ? 1 : -1;
  return ptRecord;
}

void RegistryUnlock(int32_t nToken) {
  if (nToken) sgtCelListRegistry.tLock.unlock();
}

void RegistryDeleteUnlock(CELLIST *ptRecord, int32_t nToken) {
  HashDelete(&sgtCelListRegistry.tTable, ptRecord);
  RegistryUnlock(nToken);
}

void RegistrySetLastHandle(DWORD dwLastHandle) {
  std::lock_guard<std::mutex> tGuard(sgtCelListRegistry.tLock);
  sgtCelListRegistry.dwLastHandle = dwLastHandle;
}

DWORD RegistryGetLastHandle() {
  std::lock_guard<std::mutex> tGuard(sgtCelListRegistry.tLock);
  return sgtCelListRegistry.dwLastHandle;
}
