// Registry containers: lists, the growable array, the hash table's fullness
// rule and doubling, and the registry's handles.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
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

TEST(Registry, FirstHandleFollowsTheRegistryAddressAndHandlesAreConsecutive) {
  const DWORD dwBase = ~(DWORD)reinterpret_cast<uintptr_t>(&sgtCelListRegistry) & 0x0FFFFFFFu;
  ASSERT_EQ(RegistryGetLastHandle(), dwBase) << "no handle may be issued before this test";
  std::vector<DWORD> tHandles;
  for (int i = 0; i < 5; ++i) tHandles.push_back(CelCompressCreate(0, 8, nullptr, FALSE));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tHandles[i], dwBase + 1 + i);
  for (DWORD h : tHandles) CelCompressDestroy(h);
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

// Counter after each insert into one bucket of a fresh table: 0, 1, 2, 3, 4,
// 6, 9, 13; the 9th insert pushes it over 13 and doubles the table.
TEST(Registry, NinthInsertIntoOneBucketDoublesTheTable) {
  HashObjectChunk<CELLIST> t;
  HashInitialize(&t);
  const DWORD dwExpected[8] = {0, 1, 2, 3, 4, 6, 9, 13};
  for (DWORD i = 0; i < 8; ++i) {
    HashNew(&t, 4 * i, 0, 0);
    EXPECT_EQ(t.dwFullness, dwExpected[i]) << "insert " << i + 1;
    EXPECT_EQ(HashBucketCount(&t), 4u);
  }
  HashNew(&t, 32, 0, 0);
  EXPECT_EQ(HashBucketCount(&t), 8u);
  EXPECT_EQ(t.dwFullness, 0u);
  for (DWORD i = 0; i <= 8; ++i) {
    CELLIST *p = HashFind(&t, 4 * i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dwHash, 4 * i);
  }
  EXPECT_EQ(HashFind(&t, 1), nullptr);
  HashDestroy(&t);
}

TEST(Registry, ConsecutiveHandlesDoubleAtThe24th42ndAnd75thInsert) {
  HashObjectChunk<CELLIST> t;
  HashInitialize(&t);
  const DWORD dwFirst = (~(DWORD)reinterpret_cast<uintptr_t>(&sgtCelListRegistry) & 0x0FFFFFFFu) + 1;
  std::vector<std::pair<DWORD, DWORD>> tDoublings;  // (insert number, new bucket count)
  for (DWORD i = 1; i <= 80; ++i) {
    DWORD dwBefore = HashBucketCount(&t);
    HashNew(&t, dwFirst + i - 1, 0, 0);
    if (HashBucketCount(&t) != dwBefore) tDoublings.emplace_back(i, HashBucketCount(&t));
  }
  const std::vector<std::pair<DWORD, DWORD>> tExpected = {{24, 8}, {42, 16}, {75, 32}};
  EXPECT_EQ(tDoublings, tExpected);
  // Every record still found, and the all-records list keeps creation order.
  DWORD i = 0;
  for (CELLIST *p = ListHead(&t.tAllRecords); p; p = ListNext(&t.tAllRecords, p), ++i) {
    EXPECT_EQ(p->dwHash, dwFirst + i);
    EXPECT_EQ(HashFind(&t, p->dwHash), p);
  }
  EXPECT_EQ(i, 80u);
  HashDestroy(&t);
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

TEST(Registry, ArrayGrowsByItsChunkRuleTryingInPlaceFirst) {
  struct STEP {
    DWORD dwSetCount, dwMore, dwAlloc, dwChunk;
  };
  // Chunk: the largest power of two not above count + more, fixed at 21 once
  // a request reaches 21; the capacity is count + more rounded up to it.
  const STEP tSteps[] = {{0, 1, 1, 1},   {1, 2, 4, 2},  {4, 1, 8, 4},   {8, 9, 32, 16},
                         {8, 13, 32, 21}, {2, 1, 32, 21}, {32, 1, 42, 21}};
  GrowableArray<ExplicitList<CELLIST>> tArray;
  for (const STEP &c : tSteps) {
    ArraySetCount(&tArray, c.dwSetCount);
    ArrayReserve(&tArray, c.dwMore);
    EXPECT_EQ(tArray.dwAlloc, c.dwAlloc) << c.dwSetCount << "+" << c.dwMore;
    EXPECT_EQ(tArray.dwChunk, c.dwChunk) << c.dwSetCount << "+" << c.dwMore;
  }
  ArrayFree(&tArray);

  // Growth asks for the block in place first; refused, the elements move.
  GrowableArray<DWORD> tWords;
  ArraySetCount(&tWords, 3);
  for (DWORD i = 0; i < 3; ++i) tWords.ptData[i] = 100 + i;
  void *pOld = tWords.ptData;
  sgtReAllocs.clear();
  ArraySetCount(&tWords, 5);
  ASSERT_EQ(sgtReAllocs.size(), 1u);
  EXPECT_EQ(sgtReAllocs[0].pBlock, pOld);
  EXPECT_EQ(sgtReAllocs[0].dwBytes, 8 * sizeof(DWORD));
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
