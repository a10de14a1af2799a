// What the processor offers beyond the x86-64 baseline: the one place the
// library asks, where a routine table of a wider vector width is chosen.
#pragma once

// True when the processor runs AVX2 instructions.
inline bool KoCpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the constructors that set it up
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// True when the processor runs AVX2 and the AVX-512 subsets the colour search's
// widest kernels use (F, BW, VBMI2), with POPCNT and BMI.
inline bool KoCpuHasAvx512Vbmi2() {
#if defined(__x86_64__) || defined(__i386__)
  return KoCpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#else
  return false;
#endif
}

// True when the processor runs AVX2 and BMI2 and its pdep and pext are fast
// (the first two Zen generations microcode them, hundreds of cycles each).
inline bool KoCpuHasAvx2FastBmi2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") &&
         !__builtin_cpu_is("znver2");
#else
  return false;
#endif
}
