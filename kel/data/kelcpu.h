#pragma once

// The processor's vector instructions, asked once a process.  A path that takes them is chosen at
// run time by these; the functions of the path carry their own target attributes.

// The 256-bit instructions (AVX2).
inline bool kel_cpu_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

// The 512-bit instructions the wide paths take: the foundation with the double and quad words,
// the bytes and words, and the shorter vectors' forms (AVX-512 F, DQ, BW, VL).
inline bool kel_cpu_avx512() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return has;
#else
  return false;
#endif
}
