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
    SpriteSpec s;
    s.dirs = 2;
    s.frames = 8;
    s.nSize = 16 + 4 * j;
    s.seed = (uint32_t)j + 3;
    aJob[j].cels = GenerateSprite(s);
    const Bytes kc6 = MakeStoredCelFile(aJob[j].cels, s.dirs, s.frames);
    BYTE *p = nullptr;
    DWORD dwSize = 0;
    ASSERT_EQ(KoCMPCompressCelFile(reinterpret_cast<const CELFILE *>(kc6.data()), &p, &dwSize), 0u);
    aJob[j].kcc.assign(p, p + dwSize);
    KoFree(p, __FILE__, __LINE__, 0);
  }
  std::vector<std::thread> vThreads;
  for (Job &j : aJob) {
    vThreads.emplace_back([&j] {
      for (int k = 0; k < 20; ++k) {
        CELFILE *pFile = nullptr;
        DWORD dwSize = 0;
        if (KoCMPDecompressToCelFile(j.kcc.data(), (DWORD)j.kcc.size(), &pFile, &dwSize) != 0) continue;
        j.nGood += SameCels(CelsOfStoredFile(reinterpret_cast<const uint8_t *>(pFile), dwSize), j.cels);
        KoFree(pFile, __FILE__, __LINE__, 0);
      }
    });
  }
  for (std::thread &t : vThreads) t.join();
  for (const Job &j : aJob) EXPECT_EQ(j.nGood, 20);
  CodecLockDestroy();
  CodecLockDestroy();  // nothing left to destroy
}

}  // namespace
