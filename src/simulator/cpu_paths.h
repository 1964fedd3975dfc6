#pragma once

// Code paths for wider vector units, chosen at run time so the build itself
// stays portable (plain x86-64, or any other processor) and a wheel built once
// runs everywhere.
//
// A kernel is written once as an always-inlined function without any target
// and wrapped three times: plain, PELAGRIN_TARGET_AVX2 and
// PELAGRIN_TARGET_AVX512. The compiler vectorises each wrapper for its own
// instruction set. Every path does the same arithmetic in the same order on
// each element (vector lanes are separate elements, and the build never fuses a
// multiply with an add), so all paths give the same bits.

#include <array>

enum class CpuPath { baseline = 0, avx2 = 1, avx512 = 2 };

constexpr std::array<CpuPath, 3> kCpuPaths = {CpuPath::baseline, CpuPath::avx2, CpuPath::avx512};

const char* cpu_path_name(CpuPath path);
// Whether this processor (and this build) can run `path`.
bool cpu_supports(CpuPath path);
// The widest path this processor runs; decided once.
CpuPath best_cpu_path();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PELAGRIN_HAS_CPU_PATHS 1
#define PELAGRIN_TARGET_AVX2 __attribute__((target("avx2")))
#define PELAGRIN_TARGET_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
#else
#define PELAGRIN_HAS_CPU_PATHS 0
#define PELAGRIN_TARGET_AVX2
#define PELAGRIN_TARGET_AVX512
#endif

#if defined(__GNUC__) || defined(__clang__)
#define PELAGRIN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define PELAGRIN_ALWAYS_INLINE inline
#endif

// Defines name_baseline, name_avx2 and name_avx512, each running the inlined
// `name` for its instruction set.
#define PELAGRIN_CPU_PATH_VARIANTS(name, parameters, arguments)            \
  void name##_baseline parameters { name arguments; }                      \
  PELAGRIN_TARGET_AVX2 void name##_avx2 parameters { name arguments; }     \
  PELAGRIN_TARGET_AVX512 void name##_avx512 parameters { name arguments; }

// The variant for `path`.
template <typename Function>
Function for_cpu_path(CpuPath path, Function baseline, Function avx2, Function avx512) {
  switch (path) {
    case CpuPath::avx512:
      return avx512;
    case CpuPath::avx2:
      return avx2;
    case CpuPath::baseline:
      break;
  }
  return baseline;
}
