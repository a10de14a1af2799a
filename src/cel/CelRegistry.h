// Registry containers of the cel compression builders: an intrusive doubly
// linked list, a growable array, a hash table of objects keyed by a 32-bit
// hash, and the registry of builder records built from them.
//
// Link (two native words): the previous element's link (or the terminator),
// then the next element's address. The last element's next word holds the
// terminator's own address tagged with LISTLINK_END (bit 0; links are
// pointer-aligned), so the end test is one bit, whatever the address range.
// An element in no list has both words 0.
//
// Hash table: a list of all records in creation order, a bucket array of lists
// (bucket = hash AND mask, mask starts at 3), and a fullness counter that
// doubles the table when one bucket walk pushes it over 13 (while the mask is
// below 0x3FF).
#pragma once

#include <cstddef>
#include <mutex>
#include <new>

#include "frame/KoInternal.h"

static constexpr uintptr_t LISTLINK_END = 1;
static constexpr size_t LISTOFFSET_UNSET = 0xDDDDDDDD;

enum { LINKTYPE_AFTER = 1, LINKTYPE_BEFORE = 2 };

struct LISTLINK {
  LISTLINK *ptPrev;
  uintptr_t uNext;
};

template <class T>
struct ExplicitList {
  size_t dwLinkOffset = LISTOFFSET_UNSET;
  LISTLINK tTerminator;
  ExplicitList() { tTerminator = {&tTerminator, reinterpret_cast<uintptr_t>(&tTerminator) | LISTLINK_END}; }
};

// Element type names: the tags of container memory.
template <class T>
const char *KoContainerName();

// ---- links and lists -------------------------------------------------------

static inline bool LinkIsLinked(const LISTLINK *ptLink) { return ptLink->ptPrev != nullptr; }

// The link that follows ptLink; the element offset is derived from the
// previous link, whose next word holds this link's element.
static inline LISTLINK *LinkNextLink(const LISTLINK *ptLink, size_t dwOffset) {
  if (ptLink->uNext & LISTLINK_END) return reinterpret_cast<LISTLINK *>(ptLink->uNext & ~LISTLINK_END);
  return reinterpret_cast<LISTLINK *>(ptLink->uNext + dwOffset);
}

static inline void LinkUnlink(LISTLINK *ptLink) {
  if (!LinkIsLinked(ptLink)) return;
  size_t dwOffset = reinterpret_cast<uintptr_t>(ptLink) - ptLink->ptPrev->uNext;
  LISTLINK *ptNext = LinkNextLink(ptLink, dwOffset);
  ptLink->ptPrev->uNext = ptLink->uNext;
  ptNext->ptPrev = ptLink->ptPrev;
  ptLink->ptPrev = nullptr;
  ptLink->uNext = 0;
}

// Puts ptLink (of the element at uElement) just before ptAt.
static inline void LinkInsertBefore(LISTLINK *ptLink, uintptr_t uElement, LISTLINK *ptAt) {
  ptLink->ptPrev = ptAt->ptPrev;
  ptLink->uNext = ptAt->ptPrev->uNext;
  ptAt->ptPrev->uNext = uElement;
  ptAt->ptPrev = ptLink;
}

template <class T>
LISTLINK *ListLinkOf(const ExplicitList<T> *ptList, const T *ptElement) {
  return reinterpret_cast<LISTLINK *>(reinterpret_cast<uintptr_t>(ptElement) + ptList->dwLinkOffset);
}

template <class T>
bool ListIsEmpty(const ExplicitList<T> *ptList) {
  return (ptList->tTerminator.uNext & LISTLINK_END) != 0;
}

template <class T>
T *ListHead(const ExplicitList<T> *ptList) {
  uintptr_t u = ptList->tTerminator.uNext;
  return (u & LISTLINK_END) ? nullptr : reinterpret_cast<T *>(u);
}

template <class T>
T *ListNext(const ExplicitList<T> *ptList, const T *ptElement) {
  uintptr_t u = ListLinkOf(ptList, ptElement)->uNext;
  return (u & LISTLINK_END) ? nullptr : reinterpret_cast<T *>(u);
}

// Unlinks every element (their memory stays where it is).
template <class T>
void ListUnlinkAll(ExplicitList<T> *ptList) {
  while (T *p = ListHead(ptList)) LinkUnlink(ListLinkOf(ptList, p));
}

// An empty list over the link at dwOffset (no element is touched).
template <class T>
void ListInitialize(ExplicitList<T> *ptList, size_t dwOffset) {
  ptList->dwLinkOffset = dwOffset;
  ptList->tTerminator = {&ptList->tTerminator, reinterpret_cast<uintptr_t>(&ptList->tTerminator) | LISTLINK_END};
}

// Setting a different offset first empties the list.
template <class T>
void ListSetLinkOffset(ExplicitList<T> *ptList, size_t dwOffset) {
  if (ptList->dwLinkOffset == dwOffset) return;
  if (ptList->dwLinkOffset != LISTOFFSET_UNSET) ListUnlinkAll(ptList);
  ListInitialize(ptList, dwOffset);
}

void ListReportInvalidLinkType(DWORD dwLinkType);

// Links ptElement relative to ptRef (linktype 1: after it, or at the head when
// there is none; 2: before it, or at the tail). An element already in a list
// is unlinked first; any other linktype is reported and leaves it unlinked.
template <class T>
void ListLink(ExplicitList<T> *ptList, T *ptElement, DWORD dwLinkType, T *ptRef) {
  LISTLINK *ptLink = ListLinkOf(ptList, ptElement);
  LinkUnlink(ptLink);
  LISTLINK *ptAt = ptRef ? ListLinkOf(ptList, ptRef) : &ptList->tTerminator;
  switch (dwLinkType) {
    case LINKTYPE_AFTER:
      LinkInsertBefore(ptLink, reinterpret_cast<uintptr_t>(ptElement), LinkNextLink(ptAt, ptList->dwLinkOffset));
      break;
    case LINKTYPE_BEFORE:
      LinkInsertBefore(ptLink, reinterpret_cast<uintptr_t>(ptElement), ptAt);
      break;
    default:
      ListReportInvalidLinkType(dwLinkType);
      break;
  }
}

// Allocates T plus dwExtra bytes (cleared), constructs it and links it.
template <class T>
T *ListNewElement(ExplicitList<T> *ptList, DWORD dwLinkType, T *ptRef, DWORD dwExtra, DWORD dwFlags) {
  void *p = PylonAlloc((DWORD)(sizeof(T) + dwExtra), KoContainerName<T>(), -2, dwFlags | PYLON_ALLOC_CLEAR);
  T *ptElement = new (p) T();
  ListLink(ptList, ptElement, dwLinkType, ptRef);
  return ptElement;
}

template <class T>
void ListDeleteElement(ExplicitList<T> *ptList, T *ptElement) {
  LinkUnlink(ListLinkOf(ptList, ptElement));
  ptElement->~T();
  PylonFree(ptElement, KoContainerName<T>(), -2, 0);
}

template <class T>
void ListDeleteAll(ExplicitList<T> *ptList) {
  while (T *p = ListHead(ptList)) ListDeleteElement(ptList, p);
}

// ---- growable array --------------------------------------------------------

static constexpr DWORD ARRAY_FIXEDCHUNK = 21;

template <class T>
struct GrowableArray {
  DWORD dwAlloc = 0;
  DWORD dwCount = 0;
  T *ptData = nullptr;
  DWORD dwChunk = 0;  // ARRAY_FIXEDCHUNK once a request reached it, else the last request's chunk
};

static inline DWORD ArrayChunkFor(DWORD dwNeed) {
  DWORD dwChunk = 1;
  while (dwChunk <= dwNeed / 2) dwChunk <<= 1;
  return dwChunk;
}

// Room for dwMore elements beyond the count: the capacity rises to count +
// dwMore rounded up to the chunk; in place first, else moved to a new block.
template <class T>
void ArrayReserve(GrowableArray<T> *ptArray, DWORD dwMore) {
  DWORD dwNeed = ptArray->dwCount + dwMore;
  if (ptArray->dwChunk != ARRAY_FIXEDCHUNK)
    ptArray->dwChunk = dwNeed >= ARRAY_FIXEDCHUNK ? ARRAY_FIXEDCHUNK : ArrayChunkFor(dwNeed);
  if (dwNeed <= ptArray->dwAlloc) return;
  DWORD dwAlloc = (dwNeed + ptArray->dwChunk - 1) / ptArray->dwChunk * ptArray->dwChunk;
  KOASSERT((uint64_t)dwAlloc * sizeof(T) <= 0xFFFFFFFFu);
  DWORD dwBytes = (DWORD)(dwAlloc * sizeof(T));
  void *p = ptArray->ptData ? PylonReAlloc(ptArray->ptData, dwBytes, KoContainerName<T>(), -2, PYLON_REALLOC_INPLACE)
                            : nullptr;
  if (!p) {
    p = PylonAlloc(dwBytes, KoContainerName<T>(), -2, 0);
    if (ptArray->ptData) {
      std::memcpy(p, static_cast<void *>(ptArray->ptData), (size_t)ptArray->dwCount * sizeof(T));
      PylonFree(ptArray->ptData, KoContainerName<T>(), -2, 0);
    }
  }
  ptArray->ptData = static_cast<T *>(p);
  ptArray->dwAlloc = dwAlloc;
}

void ArrayReportCount(const char *pszFile, int nLine);
void ArrayReportIndex(const char *pszTypeName);

// Sets the count; new elements are default-constructed in place.
template <class T>
void ArraySetCount(GrowableArray<T> *ptArray, DWORD dwCount) {
  if (dwCount > ptArray->dwCount) {
    ArrayReserve(ptArray, dwCount - ptArray->dwCount);
    for (DWORD i = ptArray->dwCount; i < dwCount; ++i) new (&ptArray->ptData[i]) T();
  }
  ptArray->dwCount = dwCount;
  if (ptArray->dwAlloc < ptArray->dwCount) ArrayReportCount(__FILE_NAME__, __LINE__);
}

// The element at dwIndex; an index at or beyond the count is reported and
// yields none.
template <class T>
T *ArrayAt(GrowableArray<T> *ptArray, DWORD dwIndex) {
  if (dwIndex >= ptArray->dwCount) {
    ArrayReportIndex(KoContainerName<T>());
    return nullptr;
  }
  return &ptArray->ptData[dwIndex];
}

template <class T>
void ArrayFree(GrowableArray<T> *ptArray) {
  if (ptArray->ptData) PylonFree(ptArray->ptData, KoContainerName<T>(), -2, 0);
  *ptArray = GrowableArray<T>();
}

// ---- hash table of objects --------------------------------------------------

static constexpr DWORD HASH_INITIALMASK = 3;
static constexpr DWORD HASH_MAXDOUBLINGMASK = 0x3FF;  // no doubling from 1024 buckets on
static constexpr DWORD HASH_FULLNESSLIMIT = 13;
static constexpr DWORD HASH_FULLNESSDECAY = 3;
static constexpr BYTE HASHKEY_NONE = 0;  // the empty key: equal to every key

// T starts with the hash object head: dwHash, tBucketLink, tAllLink, bKey.
template <class T>
struct HashObjectChunk {
  ExplicitList<T> tAllRecords;
  DWORD dwFullness = 0;
  GrowableArray<ExplicitList<T>> tBuckets;
  DWORD dwMask = HASH_INITIALMASK;
};

// Called when a record is deleted; records define it beside their type.
template <class T>
void HashObjectDestroy(T *ptRecord);

template <class T>
void HashInitialize(HashObjectChunk<T> *ptTable) {
  ListSetLinkOffset(&ptTable->tAllRecords, offsetof(T, tAllLink));
  ptTable->dwFullness = 0;
  ptTable->dwMask = HASH_INITIALMASK;
  ArraySetCount(&ptTable->tBuckets, HASH_INITIALMASK + 1);
  for (DWORD i = 0; i <= HASH_INITIALMASK; ++i) ListInitialize(&ptTable->tBuckets.ptData[i], offsetof(T, tBucketLink));
}

template <class T>
DWORD HashBucketCount(const HashObjectChunk<T> *ptTable) {
  return ptTable->dwMask + 1;
}

template <class T>
void HashDouble(HashObjectChunk<T> *ptTable) {
  DWORD dwNewCount = 2 * (ptTable->dwMask + 1);
  ExplicitList<T> tTemp;
  ListInitialize(&tTemp, offsetof(T, tBucketLink));
  for (DWORD b = 0; b <= ptTable->dwMask; ++b) {
    ExplicitList<T> *ptBucket = &ptTable->tBuckets.ptData[b];
    while (T *p = ListHead(ptBucket)) ListLink(&tTemp, p, LINKTYPE_BEFORE, (T *)nullptr);
  }
  // Empty lists point at themselves, so every bucket is made afresh once the
  // array has (possibly) moved.
  ArraySetCount(&ptTable->tBuckets, dwNewCount);
  for (DWORD b = 0; b < dwNewCount; ++b) ListInitialize(&ptTable->tBuckets.ptData[b], offsetof(T, tBucketLink));
  ptTable->dwMask = dwNewCount - 1;
  while (T *p = ListHead(&tTemp))
    ListLink(ArrayAt(&ptTable->tBuckets, p->dwHash & ptTable->dwMask), p, LINKTYPE_BEFORE, (T *)nullptr);
}

// A new cleared record under hash dwHash.
template <class T>
T *HashNew(HashObjectChunk<T> *ptTable, DWORD dwHash, DWORD dwExtra, DWORD dwFlags) {
  DWORD b = dwHash & ptTable->dwMask;
  if (ptTable->dwMask < HASH_MAXDOUBLINGMASK) {
    ptTable->dwFullness = ptTable->dwFullness > HASH_FULLNESSDECAY ? ptTable->dwFullness - HASH_FULLNESSDECAY : 0;
    ExplicitList<T> *ptBucket = ArrayAt(&ptTable->tBuckets, b);
    for (T *p = ListHead(ptBucket); p; p = ListNext(ptBucket, p)) {
      if (++ptTable->dwFullness > HASH_FULLNESSLIMIT) {
        ptTable->dwFullness = 0;
        HashDouble(ptTable);
        b = dwHash & ptTable->dwMask;
        break;
      }
    }
  }
  void *pBlock = PylonAlloc((DWORD)(sizeof(T) + dwExtra), KoContainerName<T>(), -2, dwFlags | PYLON_ALLOC_CLEAR);
  T *ptRecord = new (pBlock) T();
  ListLink(ArrayAt(&ptTable->tBuckets, b), ptRecord, LINKTYPE_AFTER, (T *)nullptr);
  ListLink(&ptTable->tAllRecords, ptRecord, LINKTYPE_BEFORE, (T *)nullptr);
  ptRecord->dwHash = dwHash;
  ptRecord->bKey = HASHKEY_NONE;
  return ptRecord;
}

template <class T>
T *HashFind(HashObjectChunk<T> *ptTable, DWORD dwHash) {
  ExplicitList<T> *ptBucket = ArrayAt(&ptTable->tBuckets, dwHash & ptTable->dwMask);
  for (T *p = ListHead(ptBucket); p; p = ListNext(ptBucket, p))
    if (p->dwHash == dwHash) return p;
  return nullptr;
}

template <class T>
void HashDelete(HashObjectChunk<T> *ptTable, T *ptRecord) {
  (void)ptTable;
  LinkUnlink(&ptRecord->tBucketLink);
  LinkUnlink(&ptRecord->tAllLink);
  HashObjectDestroy(ptRecord);
  ptRecord->~T();
  PylonFree(ptRecord, KoContainerName<T>(), -2, 0);
}

// Deletes every record and releases the bucket array.
template <class T>
void HashDestroy(HashObjectChunk<T> *ptTable) {
  while (T *p = ListHead(&ptTable->tAllRecords)) HashDelete(ptTable, p);
  ArrayFree(&ptTable->tBuckets);
  ptTable->dwMask = HASH_INITIALMASK;
  ptTable->dwFullness = 0;
}

// ---- builder records ----------------------------------------------------------

// One added image.
struct TCELENTRY {
  LISTLINK tLink;
  DWORD dwFlags;
  DWORD dwPixelWidth;
  DWORD dwPixelHeight;
  DWORD dwPixelCount;
  int32_t nOffsetX;
  int32_t nOffsetY;
  BYTE *pbPixels;  // KoAlloc: rows of dwPixelWidth (x3 for 24-bit) bytes, top first; an 8-bit image of format 0 its encoded CEL record
};

// One cel compression builder.
struct CELLIST {
  DWORD dwHash;  // the builder's handle
  LISTLINK tBucketLink;
  LISTLINK tAllLink;
  BYTE bKey;
  DWORD dwFlags;  // CELFILE_24BIT or 0
  DWORD format;
  DWORD dwTransparentColor;
  DWORD nNumImages;
  DWORD dwNumDirections;
  ExplicitList<TCELENTRY> tImageList;
};

template <>
void HashObjectDestroy<CELLIST>(CELLIST *ptRecord);
template <>
const char *KoContainerName<CELLIST>();
template <>
const char *KoContainerName<TCELENTRY>();
template <>
const char *KoContainerName<ExplicitList<CELLIST>>();

// ---- the registry -------------------------------------------------------------

struct CELLISTREGISTRY {
  HashObjectChunk<CELLIST> tTable;
  DWORD dwLastHandle;
  BOOL fWrapped;
  std::mutex tLock;
  CELLISTREGISTRY();
  ~CELLISTREGISTRY();
};

extern CELLISTREGISTRY sgtCelListRegistry;

// Locked and creates a new record under a new handle; the token is 1.
CELLIST *RegistryNew(DWORD *pdwHandle, int32_t *pnToken);
// Locked and the record of dwHandle (token 1 exclusive, -1 shared); none, with
// the lock released and the token 0, when there is no such record.
CELLIST *RegistryLock(DWORD dwHandle, int32_t *pnToken, BOOL fExclusive);
void RegistryUnlock(int32_t nToken);
// Removes and releases the record (its image list only unlinked), then unlocks.
void RegistryDeleteUnlock(CELLIST *ptRecord, int32_t nToken);
// The handle the next RegistryNew continues from (for tests).
void RegistrySetLastHandle(DWORD dwLastHandle);
DWORD RegistryGetLastHandle();
