// What the processor offers beyond the x86-64 baseline, as one level: the one
// place the library asks. Each subsystem keeps a table of its kernels indexed
// by this level and takes the row of KoCpuLevel() when it runs one; all rows
// give the same bytes.
#pragma once

#include <atomic>

// Levels in order: each takes what the ones below it take.
enum KOCPULEVEL {
  KOCPU_PORTABLE = 0,      // the x86-64 baseline, or any other processor
  KOCPU_AVX2 = 1,          // AVX2
  KOCPU_AVX2_FASTBMI2 = 2, // AVX2, and BMI2 whose pdep and pext are fast
  KOCPU_AVX512_VBMI2 = 3,  // the above, and AVX-512 F, BW and VBMI2 (with POPCNT)
  KOCPU_NUMLEVELS
};

// The level the processor has, asked once.
int KoCpuDetectedLevel(void);

// The level the kernels use now: the processor's unless a test forced a lower one.
extern std::atomic<int> sgnKoCpuLevel;  // -1 until first asked
int KoCpuLevelSlow(void);
inline int KoCpuLevel(void) {
  const int n = sgnKoCpuLevel.load(std::memory_order_relaxed);
  return __builtin_expect(n >= 0, 1) ? n : KoCpuLevelSlow();
}

// For tests and benchmarks: makes the kernels use nLevel, or the processor's
// level when that is lower (KOCPU_NUMLEVELS: the processor's), and returns the
// level in use before. Takes effect for every kernel run after it.
int KoCpuForceLevel(int nLevel);

// A short name for the level, for test names and output ("avx2_fastbmi2").
const char *KoCpuLevelName(int nLevel);

// Forces a level for the life of the guard, then gives back the one before.
class KOCPUFORCE {
 public:
  explicit KOCPUFORCE(int nLevel) : nBefore_(KoCpuForceLevel(nLevel)) {}
  ~KOCPUFORCE() { KoCpuForceLevel(nBefore_); }
  KOCPUFORCE(const KOCPUFORCE &) = delete;
  KOCPUFORCE &operator=(const KOCPUFORCE &) = delete;

 private:
  int nBefore_;
};
