// Performance buckets, the tick count, system information and the bit masks.
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "VelInternal.h"

namespace {

constexpr DWORD VEL_MAX_BUCKETS = 256;      // bucket ids 1..VEL_MAX_BUCKETS
constexpr DWORD VEL_MAX_ENTRIES = 16;       // entries counted per bucket

// The objects live in static storage and start zeroed, so the counters begin at 0 and the names,
// copied with one byte held back, stay terminated.
struct BUCKET {
  char szName[64];
  char szEntryName[64];
  DWORD dwNumEntries;
  std::atomic<uint64_t> qwSpans;
  std::atomic<uint64_t> qwNanoseconds;
  std::atomic<uint64_t> qwEntries[VEL_MAX_ENTRIES];
};

BUCKET sgtBuckets[VEL_MAX_BUCKETS];
// Buckets are only appended, so an index below this count stays valid for the life of the process.
std::atomic<DWORD> sgdwNumBuckets{0};   // published with release once a bucket is filled
std::mutex sgtBucketLock;               // guards making buckets

// Start times of the spans open on this thread, by bucket id.
thread_local uint64_t sgqwStart[VEL_MAX_BUCKETS + 1];

// The monotonic clock does not jump when the wall clock is set, so differences between two
// readings are usable as durations.
uint64_t sNowNs() {
  struct timespec tNow;
  clock_gettime(CLOCK_MONOTONIC, &tNow);
  return (uint64_t)tNow.tv_sec * 1000000000u + (uint64_t)tNow.tv_nsec;
}

BUCKET *sFind(const char *pszName) {
  if (!pszName) return nullptr;
  // The acquire load pairs with the release store in PerfCountNewBucket: names below this count
  // are fully written and can be read without the lock.
  DWORD dwCount = sgdwNumBuckets.load(std::memory_order_acquire);
  for (DWORD i = 0; i < dwCount; ++i)
    if (std::strcmp(sgtBuckets[i].szName, pszName) == 0) return &sgtBuckets[i];
  return nullptr;
}

// Rejects id 0, which marks an unregistered bucket, and ids not yet published, so callers may
// index sgtBuckets with dwBucket - 1.
bool sValid(const PERFBUCKET *ptBucket) {
  return ptBucket && ptBucket->dwBucket >= 1 &&
         ptBucket->dwBucket <= sgdwNumBuckets.load(std::memory_order_acquire);
}

VELSYSINFO sgtSysInfo;
std::once_flag sgtSysInfoOnce;

// Clamps instead of wrapping: 5 GiB (5368709120) becomes 0xFFFFFFFF, where a plain cast would
// leave 1 GiB.
DWORD sSaturate(uint64_t q) { return q > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)q; }

}  // namespace

extern "C" {

// A second bucket of the same name shares the first's counters.
VEL_API void PerfCountNewBucket(PERFBUCKET *ptBucket, DWORD dwNumEntries, DWORD, const char *pszName,
                                const char *pszEntryName) {
  // A non-zero id means already registered, so repeated calls are harmless. The caller must zero
  // dwBucket before the first one.
  if (!ptBucket || ptBucket->dwBucket) return;
  std::lock_guard<std::mutex> tGuard(sgtBucketLock);
  const char *pszKey = pszName ? pszName : "";
  // The search runs under the lock so that two threads registering one name cannot both append it.
  BUCKET *ptFound = sFind(pszKey);
  if (!ptFound) {
    DWORD dwCount = sgdwNumBuckets.load(std::memory_order_relaxed);
    if (dwCount >= VEL_MAX_BUCKETS) return;    // stays 0: spans are not timed
    ptFound = &sgtBuckets[dwCount];
    std::strncpy(ptFound->szName, pszKey, sizeof ptFound->szName - 1);
    std::strncpy(ptFound->szEntryName, pszEntryName ? pszEntryName : "", sizeof ptFound->szEntryName - 1);
    ptFound->dwNumEntries = dwNumEntries;
    // Must come after the fields are filled, because lock-free readers use the bucket as soon as
    // the count covers it.
    sgdwNumBuckets.store(dwCount + 1, std::memory_order_release);
  }
  // Ids are index plus one: the bucket at index 2 gets id 3.
  ptBucket->dwBucket = (DWORD)(ptFound - sgtBuckets) + 1;
  ptBucket->dwEntry = 1;
}

VEL_API void PerfCountStart(PERFBUCKET *ptBucket) {
  // A second start on the same thread before the end replaces the earlier start time.
  if (sValid(ptBucket)) sgqwStart[ptBucket->dwBucket] = sNowNs();
}

VEL_API void PerfCountEnd(PERFBUCKET *ptBucket) {
  // An end without a start on this thread is ignored, so a span must begin and end on the same
  // thread.
  if (!sValid(ptBucket) || !sgqwStart[ptBucket->dwBucket]) return;
  BUCKET &tBucket = sgtBuckets[ptBucket->dwBucket - 1];
  tBucket.qwNanoseconds.fetch_add(sNowNs() - sgqwStart[ptBucket->dwBucket], std::memory_order_relaxed);
  tBucket.qwSpans.fetch_add(1, std::memory_order_relaxed);
  sgqwStart[ptBucket->dwBucket] = 0;
}

VEL_API void PerfCountEntry(PERFBUCKET *ptBucket, DWORD dwEntry) {
  if (!sValid(ptBucket) || dwEntry >= VEL_MAX_ENTRIES) return;
  sgtBuckets[ptBucket->dwBucket - 1].qwEntries[dwEntry].fetch_add(1, std::memory_order_relaxed);
}

// Counts finished spans from all threads. Either output may be null, and the two values are loaded
// separately, so a span ending meanwhile may show in just one.
VEL_API BOOL PerfCountGetTotals(const char *pszName, uint64_t *pqwSpans, uint64_t *pqwNanoseconds) {
  BUCKET *ptBucket = sFind(pszName);
  if (!ptBucket) return FALSE;
  if (pqwSpans) *pqwSpans = ptBucket->qwSpans.load(std::memory_order_relaxed);
  if (pqwNanoseconds) *pqwNanoseconds = ptBucket->qwNanoseconds.load(std::memory_order_relaxed);
  return TRUE;
}

// Returns 0 for an unknown name or an entry above 15, the same as for an entry never counted.
VEL_API uint64_t PerfCountGetEntryCount(const char *pszName, DWORD dwEntry) {
  BUCKET *ptBucket = sFind(pszName);
  if (!ptBucket || dwEntry >= VEL_MAX_ENTRIES) return 0;
  return ptBucket->qwEntries[dwEntry].load(std::memory_order_relaxed);
}

// Wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction still gives short intervals
// across the wrap: 0x10 - 0xFFFFFFF0 is 32 ms.
VEL_API DWORD VelGetTickCount(void) { return (DWORD)(sNowNs() / 1000000u); }

VEL_API const VELSYSINFO *VelGetSystemInfo(void) {
  // Filled once, with concurrent first callers waiting, so the available memory stays as it was at
  // the first call.
  std::call_once(sgtSysInfoOnce, [] {
    long nPage = sysconf(_SC_PAGESIZE);
    long nPages = sysconf(_SC_PHYS_PAGES);
    long nAvail = sysconf(_SC_AVPHYS_PAGES);
    long nCpus = sysconf(_SC_NPROCESSORS_ONLN);
    sgtSysInfo.dwSize = sizeof(VELSYSINFO);
    // sysconf returns -1 on failure, hence the fallback values.
    sgtSysInfo.dwNumProcessors = nCpus > 0 ? (DWORD)nCpus : 1;
    sgtSysInfo.dwPageSize = nPage > 0 ? (DWORD)nPage : 4096;
    sgtSysInfo.dwProcessorType = 8664;   // x86-64
    // Needs dwPageSize set above. The product is 64-bit: 2097152 pages of 4096 bytes make 8 GiB,
    // which saturates.
    sgtSysInfo.dwTotalMemory = sSaturate(nPages > 0 ? (uint64_t)nPages * sgtSysInfo.dwPageSize : 0);
    sgtSysInfo.dwAvailableMemory = sSaturate(nAvail > 0 ? (uint64_t)nAvail * sgtSysInfo.dwPageSize : 0);
  });
  return &sgtSysInfo;
}

// Entry i has only bit i set, so entry 5 is 32. The unsigned literals keep the shift by 31 out of
// the sign bit.
const DWORD gdwBitMasks[32] = {  // exported by its declaration in vel.h
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
    1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15,
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23,
    1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31,
};

}  // extern "C"
