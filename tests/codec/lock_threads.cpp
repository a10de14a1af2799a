// Decodes running on several threads at once share the module's work areas;
// the codec lock serialises them, so each still gets its own sprite back.
#include <gtest/gtest.h>

#include <thread>

#include "codec/Codec.h"
#include "codec/CodecTestUtil.h"

using namespace codectest;

namespace {

TEST(CodecLock, ConcurrentDecodesEachGetTheirOwnSprite) {
  CodecLockInit();
  CodecLockInit();  // a second init keeps the one lock
  struct Job {
    std::vector<TCel> cels;
    Bytes kcc;
    int nGood = 0;
  } aJob[4];
  for (int j = 0; j < 4; ++j) {
    const TSprite t = MakeSprite({.dirs = 2, .frames = 8, .nSize = 16 + 4 * j, .seed = (uint32_t)j + 3});
    const Written w = WriteLossless(t.kc6);
    ASSERT_EQ(w.dwResult, 0u);
    aJob[j].cels = t.cels;
    aJob[j].kcc = w.kcc;
  }
  std::vector<std::thread> vThreads;
  for (Job &j : aJob) {
    vThreads.emplace_back([&j] {
      for (int k = 0; k < 20; ++k) {
        j.nGood += SameCels(DecodeWhole(j.kcc), j.cels);
      }
    });
  }
  for (std::thread &t : vThreads) t.join();
  for (const Job &j : aJob) EXPECT_EQ(j.nGood, 20);
  CodecLockDestroy();
  CodecLockDestroy();  // nothing left to destroy
}

}  // namespace
