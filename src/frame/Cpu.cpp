/*
 * Probes the processor once and turns its features into one level. The detected level stays fixed,
 * while the shared current level starts at -1, is filled from it on first use and can be forced
 * lower.
 */
#include "frame/Cpu.h"

#include "frame/KoInternal.h"

std::atomic<int> sgnKoCpuLevel{-1};

namespace {

int sDetect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the constructors that set it up
  if (!__builtin_cpu_supports("avx2")) return KOCPU_PORTABLE;
  // The first two Zen generations microcode pdep and pext, hundreds of cycles each.
  if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2") || __builtin_cpu_is("znver1") ||
      __builtin_cpu_is("znver2"))
    return KOCPU_AVX2;
  // Lacking any one of these four stops at level 2, as levels are cumulative.
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
      !__builtin_cpu_supports("avx512vbmi2") || !__builtin_cpu_supports("popcnt"))
    return KOCPU_AVX2_FASTBMI2;
  return KOCPU_AVX512_VBMI2;
#else
  return KOCPU_PORTABLE;
#endif
}

}  // namespace

int KoCpuDetectedLevel(void) {
  static const int snLevel = sDetect();
  return snLevel;
}

int KoCpuLevelSlow(void) {
  int nExpected = -1;
  // Succeeds only while the level is still -1, so one forced meanwhile by another thread survives
  // and is returned below.
  sgnKoCpuLevel.compare_exchange_strong(nExpected, KoCpuDetectedLevel(), std::memory_order_relaxed);
  return sgnKoCpuLevel.load(std::memory_order_relaxed);
}

int KoCpuForceLevel(int nLevel) {
  KOASSERT(nLevel >= 0 && nLevel <= KOCPU_NUMLEVELS);
  const int nDetected = KoCpuDetectedLevel();
  // Read before the store; it resolves -1 first, so the returned level can be passed back here.
  const int nBefore = KoCpuLevel();
  // With level 1 detected, asking for 3 stores 1.
  sgnKoCpuLevel.store(nLevel < nDetected ? nLevel : nDetected, std::memory_order_relaxed);
  return nBefore;
}

const char *KoCpuLevelName(int nLevel) {
  // Indexed by level, so the order must follow KOCPULEVEL.
  static const char *const aszNames[KOCPU_NUMLEVELS] = {"portable", "avx2", "avx2_fastbmi2", "avx512_vbmi2"};
  KOASSERT(nLevel >= 0 && nLevel < KOCPU_NUMLEVELS);
  return aszNames[nLevel];
}
