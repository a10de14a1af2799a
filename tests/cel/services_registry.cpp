// Registry containers as their callers see them: lists, the growable array,
// the hash table growing under its records, and the registry's handles (issued,
// found, freed, reused after the counter wraps, and the first one of a process).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include "cel/CelRegistry.h"

// ---- base library calls seen by this binary ------------------------------------
// Defined here, these take the place of the base library's own for the code
// linked into this test, so that the arguments can be checked.
namespace {
struct REPORT {
  DWORD dwCode;
  std::string sName;
  int32_t nLine;
  std::string sExpression;
  BOOL f1, f2;
};
struct REALLOCCALL {
  void *pBlock;
  DWORD dwBytes;
  std::string sName;
  int32_t nLine;
  DWORD dwFlags;
};
std::vector<REPORT> sgtReports;
std::vector<std::string> sgtFormatted;
std::vector<REALLOCCALL> sgtReAllocs;
std::string sgsErrorFile;
int32_t sgnErrorLine = 0;
}  // namespace

extern "C" {
void *PylonReAlloc(void *pBlock, DWORD dwBytes, const char *pszName, int32_t nLine, DWORD dwFlags) {
  sgtReAllocs.push_back({pBlock, dwBytes, pszName ? pszName : "", nLine, dwFlags});
  return nullptr;  // never in place: growth must then move the elements
}
void PylonReportError(DWORD dwCode, const char *pszName, int32_t nLine, const char *pszExpression, BOOL f1,
                      BOOL f2) {
  sgtReports.push_back({dwCode, pszName ? pszName : "", nLine, pszExpression ? pszExpression : "", f1, f2});
}
void PylonErrorLocation(const char *pszFile, int32_t nLine) {
  sgsErrorFile = pszFile ? pszFile : "";
  sgnErrorLine = nLine;
}
void PylonErrorFormat(const char *pszFormat, ...) {
  char szText[256];
  va_list tArgs;
  va_start(tArgs, pszFormat);
  std::vsnprintf(szText, sizeof szText, pszFormat, tArgs);
  va_end(tArgs);
  sgtFormatted.push_back(std::string(pszFormat) + "|" + szText);
}
}

struct ITEM {
  DWORD dwValue;
  LISTLINK tLink;
};
template <>
const char *KoContainerName<DWORD>() {
  return "DWORD";
}
template <>
const char *KoContainerName<ITEM>() {
  return "ITEM";
}
namespace {

std::vector<DWORD> sValues(const ExplicitList<ITEM> *ptList) {
  std::vector<DWORD> v;
  for (ITEM *p = ListHead(ptList); p; p = ListNext(ptList, p)) v.push_back(p->dwValue);
  return v;
}

// The first handle of a process, checked in a process of its own (a re-run of
// this binary for this test alone), so that no other test's handles count.
void sFirstHandlesOfAFreshProcess() {
  const DWORD dwBase = ~(DWORD)reinterpret_cast<uintptr_t>(&sgtCelListRegistry) & 0x0FFFFFFFu;
  std::vector<DWORD> tHandles;
  for (int i = 0; i < 5; ++i) tHandles.push_back(CelCompressCreate(0, 8, nullptr, FALSE));
  for (int i = 0; i < 5; ++i)
    if (tHandles[i] != dwBase + 1 + i) std::exit(1 + i);
  for (DWORD h : tHandles) CelCompressDestroy(h);
  std::exit(0);
}

TEST(Registry, FirstHandleFollowsTheRegistryAddressAndHandlesAreConsecutive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sFirstHandlesOfAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

TEST(Registry, HandlesAreFoundUntilFreedAndFreedOnesAreReusedAfterTheWrap) {
  RegistrySetLastHandle(0x40000000);
  std::vector<DWORD> tHandles;
  for (int i = 0; i < 200; ++i) tHandles.push_back(CelCompressCreate(0, 1, nullptr, FALSE));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(tHandles[i], 0x40000001u + i);
  int32_t nToken = 0;
  for (DWORD h : tHandles) {
    EXPECT_NE(RegistryLock(h, &nToken, FALSE), nullptr) << h;
    RegistryUnlock(nToken);
  }
  // Free every other one: those are gone, the rest are still found.
  for (size_t i = 0; i < tHandles.size(); i += 2) CelCompressDestroy(tHandles[i]);
  for (size_t i = 0; i < tHandles.size(); ++i) {
    CELLIST *p = RegistryLock(tHandles[i], &nToken, FALSE);
    EXPECT_EQ(p != nullptr, i % 2 == 1) << i;
    if (p) RegistryUnlock(nToken);
  }
  // Once the counter has wrapped, new handles skip those in use: counting again
  // from below the freed ones gives exactly the freed ones, in order.
  RegistrySetLastHandle(0xFFFFFFFF);
  const DWORD hWrapped = CelCompressCreate(0, 1, nullptr, FALSE);
  RegistrySetLastHandle(0x40000000);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(CelCompressCreate(0, 1, nullptr, FALSE), tHandles[2 * i]) << i;
  for (DWORD h : tHandles) CelCompressDestroy(h);
  CelCompressDestroy(hWrapped);
}

TEST(Registry, CounterWrapsToOneAndSkipsHandlesInUse) {
  RegistrySetLastHandle(0);
  const DWORD h1 = CelCompressCreate(0, 1, nullptr, FALSE);
  const DWORD h2 = CelCompressCreate(0, 1, nullptr, FALSE);
  EXPECT_EQ(h1, 1u);
  EXPECT_EQ(h2, 2u);
  RegistrySetLastHandle(0xFFFFFFFE);
  const DWORD hTop = CelCompressCreate(0, 1, nullptr, FALSE);
  EXPECT_EQ(hTop, 0xFFFFFFFFu);
  const DWORD hWrapped = CelCompressCreate(0, 1, nullptr, FALSE);
  EXPECT_EQ(hWrapped, 3u);  // 0 is never issued, 1 and 2 are in use
  CelCompressDestroy(h1);
  RegistrySetLastHandle(0);
  const DWORD hReused = CelCompressCreate(0, 1, nullptr, FALSE);
  EXPECT_EQ(hReused, 1u);
  for (DWORD h : {h2, hTop, hWrapped, hReused}) CelCompressDestroy(h);
}

TEST(Registry, LockOfAnUnknownHandleReleasesTheLock) {
  int32_t nToken = 5;
  EXPECT_EQ(RegistryLock(0x12345, &nToken, TRUE), nullptr);
  EXPECT_EQ(nToken, 0);
  ASSERT_TRUE(sgtCelListRegistry.tLock.try_lock());
  sgtCelListRegistry.tLock.unlock();

  DWORD h;
  CELLIST *p = RegistryNew(&h, &nToken);
  EXPECT_EQ(nToken, 1);
  RegistryUnlock(nToken);
  EXPECT_EQ(RegistryLock(h, &nToken, FALSE), p);
  EXPECT_EQ(nToken, -1);
  EXPECT_FALSE(sgtCelListRegistry.tLock.try_lock());  // held from lookup to unlock
  RegistryUnlock(nToken);
  RegistryLock(h, &nToken, TRUE);
  RegistryDeleteUnlock(p, nToken);
  EXPECT_EQ(RegistryLock(h, &nToken, TRUE), nullptr);
}

TEST(Registry, DeletingABuilderLeavesItsImageEntriesAllocatedButUnlinked) {
  DWORD h;
  int32_t nToken;
  CELLIST *p = RegistryNew(&h, &nToken);
  TCELENTRY *ptA = ListNewElement(&p->tImageList, LINKTYPE_BEFORE, (TCELENTRY *)nullptr, 0, 0);
  TCELENTRY *ptB = ListNewElement(&p->tImageList, LINKTYPE_BEFORE, (TCELENTRY *)nullptr, 0, 0);
  ptB->dwPixelWidth = 77;
  RegistryDeleteUnlock(p, nToken);
  for (TCELENTRY *pt : {ptA, ptB}) {
    EXPECT_EQ(pt->tLink.ptPrev, nullptr);
    EXPECT_EQ(pt->tLink.uNext, 0u);
  }
  EXPECT_EQ(ptB->dwPixelWidth, 77u);
  PylonFree(ptA, "TCELENTRY", -2, 0);
  PylonFree(ptB, "TCELENTRY", -2, 0);
}

// Records keep being found while the table grows under them, whether their
// hash values crowd one bucket or come one after another as handles do; the
// table grows in powers of two up to 1024 buckets and keeps creation order in
// its list of all records.
TEST(Registry, RecordsAreFoundWhileTheTableGrows) {
  struct CASE {
    const char *pszName;
    DWORD dwCount;
    std::function<DWORD(DWORD)> fnHash;
  };
  const CASE atCases[] = {
      {"one bucket", 300, [](DWORD i) { return 4096 * i; }},
      {"consecutive", 5000, [](DWORD i) { return 0x0ABCDEF0 + i; }},
  };
  for (const CASE &c : atCases) {
    HashObjectChunk<CELLIST> t;
    HashInitialize(&t);
    for (DWORD i = 0; i < c.dwCount; ++i) {
      HashNew(&t, c.fnHash(i), 0, 0);
      const DWORD dwBuckets = HashBucketCount(&t);
      ASSERT_TRUE(dwBuckets >= 4 && dwBuckets <= 1024 && (dwBuckets & (dwBuckets - 1)) == 0) << c.pszName << i;
    }
    EXPECT_GT(HashBucketCount(&t), 4u) << c.pszName;
    DWORD i = 0;
    for (CELLIST *p = ListHead(&t.tAllRecords); p; p = ListNext(&t.tAllRecords, p), ++i) {
      EXPECT_EQ(p->dwHash, c.fnHash(i)) << c.pszName;
      EXPECT_EQ(HashFind(&t, p->dwHash), p) << c.pszName;
    }
    EXPECT_EQ(i, c.dwCount) << c.pszName;
    EXPECT_EQ(HashFind(&t, c.fnHash(c.dwCount)), nullptr) << c.pszName;  // one more than was added
    // Deleting a record leaves the others found.
    CELLIST *pFirst = HashFind(&t, c.fnHash(0));
    HashDelete(&t, pFirst);
    EXPECT_EQ(HashFind(&t, c.fnHash(0)), nullptr) << c.pszName;
    EXPECT_NE(HashFind(&t, c.fnHash(c.dwCount - 1)), nullptr) << c.pszName;
    HashDestroy(&t);
  }
}

TEST(Registry, LinkTypesPlaceElementsAndRelinkingUnlinksFirst) {
  ExplicitList<ITEM> tList;
  ListSetLinkOffset(&tList, offsetof(ITEM, tLink));
  ITEM t[5] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}};
  EXPECT_TRUE(ListIsEmpty(&tList));
  ListLink(&tList, &t[0], LINKTYPE_BEFORE, (ITEM *)nullptr);  // tail
  ListLink(&tList, &t[1], LINKTYPE_BEFORE, (ITEM *)nullptr);  // tail
  ListLink(&tList, &t[2], LINKTYPE_AFTER, (ITEM *)nullptr);   // head
  ListLink(&tList, &t[3], LINKTYPE_AFTER, &t[0]);             // after 0
  ListLink(&tList, &t[4], LINKTYPE_BEFORE, &t[0]);            // before 0
  EXPECT_EQ(sValues(&tList), (std::vector<DWORD>{2, 4, 0, 3, 1}));
  ListLink(&tList, &t[2], LINKTYPE_BEFORE, (ITEM *)nullptr);  // moved to the tail
  EXPECT_EQ(sValues(&tList), (std::vector<DWORD>{4, 0, 3, 1, 2}));
  LinkUnlink(&t[3].tLink);
  LinkUnlink(&t[3].tLink);  // not in a list: nothing happens
  EXPECT_EQ(sValues(&tList), (std::vector<DWORD>{4, 0, 1, 2}));
  ListUnlinkAll(&tList);
  EXPECT_TRUE(ListIsEmpty(&tList));
  for (ITEM &r : t) EXPECT_FALSE(LinkIsLinked(&r.tLink));
}

TEST(Registry, InvalidLinkTypeIsReportedAndLeavesTheElementUnlinked) {
  ExplicitList<ITEM> tList;
  ListSetLinkOffset(&tList, offsetof(ITEM, tLink));
  ITEM tA{1, {}}, tB{2, {}};
  ListLink(&tList, &tA, LINKTYPE_BEFORE, (ITEM *)nullptr);
  ListLink(&tList, &tB, LINKTYPE_BEFORE, (ITEM *)nullptr);
  sgtFormatted.clear();
  sgsErrorFile.clear();
  ListLink(&tList, &tB, 3, (ITEM *)nullptr);
  ASSERT_EQ(sgtFormatted.size(), 1u);
  EXPECT_EQ(sgtFormatted[0], "Invalid case: %s=%u|Invalid case: linktype=3");
  EXPECT_EQ(sgsErrorFile, "CelRegistry.cpp");
  EXPECT_GT(sgnErrorLine, 0);
  EXPECT_EQ(tB.tLink.ptPrev, nullptr);
  EXPECT_EQ(tB.tLink.uNext, 0u);
  EXPECT_EQ(sValues(&tList), (std::vector<DWORD>{1}));
  ListUnlinkAll(&tList);
}

TEST(Registry, ArrayKeepsItsElementsAsItGrowsTryingInPlaceFirst) {
  GrowableArray<DWORD> tGrown;
  for (DWORD n = 1; n <= 300; ++n) {
    ArraySetCount(&tGrown, n);
    ASSERT_GE(tGrown.dwAlloc, n);
    tGrown.ptData[n - 1] = 7 * n;
  }
  for (DWORD n = 1; n <= 300; ++n) ASSERT_EQ(tGrown.ptData[n - 1], 7 * n) << n;
  ArrayReserve(&tGrown, 50);
  EXPECT_GE(tGrown.dwAlloc, 350u);
  ArrayFree(&tGrown);

  // Growth asks for the block in place first; refused, the elements move.
  GrowableArray<DWORD> tWords;
  ArraySetCount(&tWords, 3);
  for (DWORD i = 0; i < 3; ++i) tWords.ptData[i] = 100 + i;
  void *pOld = tWords.ptData;
  sgtReAllocs.clear();
  ArraySetCount(&tWords, 5);
  ASSERT_EQ(sgtReAllocs.size(), 1u);
  EXPECT_EQ(sgtReAllocs[0].pBlock, pOld);
  EXPECT_GE(sgtReAllocs[0].dwBytes, 5 * sizeof(DWORD));
  EXPECT_EQ(sgtReAllocs[0].nLine, -2);
  EXPECT_EQ(sgtReAllocs[0].dwFlags, 0x10u);
  EXPECT_EQ(sgtReAllocs[0].sName, "DWORD");
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(tWords.ptData[i], 100 + i);
  ArrayFree(&tWords);
}

TEST(Registry, IndexBeyondTheCountIsReported) {
  GrowableArray<ExplicitList<CELLIST>> tArray;
  ArraySetCount(&tArray, 4);
  sgtReports.clear();
  EXPECT_NE(ArrayAt(&tArray, 3), nullptr);
  EXPECT_EQ(ArrayAt(&tArray, 4), nullptr);
  ASSERT_EQ(sgtReports.size(), 1u);
  EXPECT_EQ(sgtReports[0].dwCode, 0x85100080u);
  EXPECT_EQ(sgtReports[0].sName, "ExplicitList<CELLIST>");
  EXPECT_EQ(sgtReports[0].nLine, -2);
  EXPECT_EQ(sgtReports[0].sExpression, "");
  EXPECT_TRUE(sgtReports[0].f1 && sgtReports[0].f2);
  ArrayFree(&tArray);
}

}  // namespace
