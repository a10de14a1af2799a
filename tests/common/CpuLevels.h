// Kernel tests run once per processor level (frame/Cpu.h), the level in the
// test's name; a level the processor lacks is skipped, and says so:
//   INSTANTIATE_TEST_SUITE_P(Levels, MyTest, KoCpuAllLevels(), KoCpuLevelTestName);
//   TEST_P(MyTest, Case) { KOCPU_SKIP_UNLESS(GetParam()); const KOCPUFORCE t(GetParam()); ... }
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "frame/Cpu.h"

inline auto KoCpuAllLevels() { return ::testing::Range(0, (int)KOCPU_NUMLEVELS); }

inline std::string KoCpuLevelTestName(const ::testing::TestParamInfo<int> &tInfo) {
  return KoCpuLevelName(tInfo.param);
}

// What the skip message says a level needs.
inline const char *KoCpuLevelNeeds(int nLevel) {
  static const char *const asz[KOCPU_NUMLEVELS] = {"nothing", "AVX2", "AVX2 with fast BMI2", "AVX-512 VBMI2"};
  return asz[nLevel];
}

#define KOCPU_SKIP_UNLESS(nLevel)                                                              \
  do {                                                                                         \
    if ((nLevel) > KoCpuDetectedLevel())                                                       \
      GTEST_SKIP() << "no " << KoCpuLevelNeeds(nLevel) << " on this processor: the "           \
                   << KoCpuLevelName(nLevel) << " kernels are built but not run here";         \
  } while (0)
