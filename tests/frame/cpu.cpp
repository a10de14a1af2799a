// The processor level: a forced level is clamped to the processor's, the call
// returns the level before, and the guard gives it back.
#include <gtest/gtest.h>

#include "frame/Cpu.h"

// Walks the levels that can be forced, through the guard and through the plain call, then checks
// the level names and the range limits. A forced level outlasts the call that set it, so each
// round has to end at the detected level.
TEST(CpuLevel, ForcedLevelsAreClampedAndGivenBack) {
  const int nDetected = KoCpuDetectedLevel();
  ASSERT_GE(nDetected, KOCPU_PORTABLE);
  ASSERT_LT(nDetected, KOCPU_NUMLEVELS);
  EXPECT_EQ(KoCpuLevel(), nDetected);  // nothing forced yet
  // KOCPU_NUMLEVELS is included: it lies above the detected level, so the clamp turns it into
  // nDetected.
  for (int nLevel = 0; nLevel <= KOCPU_NUMLEVELS; ++nLevel) {
    const int nWant = nLevel < nDetected ? nLevel : nDetected;
    {
      const KOCPUFORCE tForce(nLevel);
      EXPECT_EQ(KoCpuLevel(), nWant) << KoCpuLevelName(nWant);
      {
        const KOCPUFORCE tInner(KOCPU_PORTABLE);
        EXPECT_EQ(KoCpuLevel(), KOCPU_PORTABLE);
      }
      EXPECT_EQ(KoCpuLevel(), nWant);
    }
    EXPECT_EQ(KoCpuLevel(), nDetected);
    EXPECT_EQ(KoCpuForceLevel(nLevel), nDetected);
    // Returns nWant, left by the call above, and puts nDetected back for the next round.
    EXPECT_EQ(KoCpuForceLevel(KOCPU_NUMLEVELS), nWant);
  }
}

TEST(CpuLevel, NamesEveryLevel) {
  EXPECT_STREQ(KoCpuLevelName(KOCPU_PORTABLE), "portable");
  EXPECT_STREQ(KoCpuLevelName(KOCPU_AVX2), "avx2");
  EXPECT_STREQ(KoCpuLevelName(KOCPU_AVX2_FASTBMI2), "avx2_fastbmi2");
  EXPECT_STREQ(KoCpuLevelName(KOCPU_AVX512_VBMI2), "avx512_vbmi2");
}

TEST(CpuLevelDeathTest, RefusesALevelOutOfRange) {
  const auto exits = ::testing::ExitedWithCode(255);
  EXPECT_EXIT(KoCpuForceLevel(-1), exits, "nLevel >= 0");
  EXPECT_EXIT(KoCpuForceLevel(KOCPU_NUMLEVELS + 1), exits, "nLevel >= 0");
  // Forcing accepts KOCPU_NUMLEVELS, but it has no name, so the limit here is one lower.
  EXPECT_EXIT(KoCpuLevelName(KOCPU_NUMLEVELS), exits, "nLevel >= 0");
}
