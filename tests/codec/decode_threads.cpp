// Decodes on several threads at once: each thread's own record (the old entry
// point) and records the callers own, with both kernels side by side, never
// meet, so each decode gets its own sprite back. Run under the thread
// sanitizer, which sees any state two decodes share.
#include <gtest/gtest.h>

#include <thread>

#include "codec/Codec.h"
#include "codec/CodecInternal.h"
#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

struct Job {
  std::vector<TCel> cels;
  Bytes kcc;
  int nGood = 0;
};

// The records of every direction of j's sprite, decoded on ptWork (NULL: the
// thread's own record), compared with the cels it was written from.
bool DecodesToItsCels(const Job &j, CODECWORK *ptWork) {
  KCCSPRITE tSprite{};
  char szWhy[256];
  if (!CodecReadImageHeader(j.kcc.data(), j.kcc.size(), &tSprite, szWhy, sizeof szWhy)) return false;
  const DWORD dwFirst = tSprite.dwOffsets[0];
  const int nDirs = (int)tSprite.tHeader.dwNumDirections;
  TBlock tBlock{};
  DWORD dwSize = 0;
  void *p = ptWork ? CodecDecompressWith(ptWork, j.kcc.data() + dwFirst, nullptr, (DWORD)(j.kcc.size() - dwFirst),
                                         &tSprite.tHeader, tSprite.dwOffsets, tBlock.nOffsets, 0, nDirs, &dwSize,
                                         "t.kcc")
                   : Decompress(j.kcc.data() + dwFirst, nullptr, (DWORD)(j.kcc.size() - dwFirst), &tSprite, &tBlock,
                                0, nDirs, &dwSize, "t.kcc");
  if (!p) return false;
  const bool f = SameCels(ParseRecords(static_cast<const BYTE *>(p), dwSize, j.cels.size()), j.cels);
  KoFreePool(nullptr, p, __FILE__, __LINE__, 0);
  return f;
}

TEST(CodecThreads, ConcurrentDecodesEachGetTheirOwnSprite) {
  Job aJob[6];
  for (int j = 0; j < 6; ++j) {
    const TSprite t = MakeSprite({.dirs = 2, .frames = 8, .nSize = 16 + 4 * j, .seed = (uint32_t)j + 3});
    const Written w = WriteLossless(t.kc6);
    ASSERT_EQ(w.dwResult, 0u);
    aJob[j].cels = t.cels;
    aJob[j].kcc = w.kcc;
  }
  std::vector<std::thread> vThreads;
  for (int j = 0; j < 6; ++j) {
    vThreads.emplace_back([j, &aJob] {
      Job &t = aJob[j];
      // Threads 0 and 1 on their own records; the others on records of theirs.
      CODECWORK *ptWork = j < 2 ? nullptr : CodecWorkCreate();
      for (int k = 0; k < 20; ++k) t.nGood += DecodesToItsCels(t, ptWork);
      CodecWorkDestroy(ptWork);
    });
  }
  for (std::thread &t : vThreads) t.join();
  for (const Job &j : aJob) EXPECT_EQ(j.nGood, 20);
}

}  // namespace
