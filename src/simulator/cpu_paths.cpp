#include "simulator/cpu_paths.h"

const char* cpu_path_name(CpuPath path) {
  switch (path) {
    case CpuPath::avx2:
      return "AVX2";
    case CpuPath::avx512:
      return "AVX-512";
    case CpuPath::baseline:
      break;
  }
  return "baseline";
}

bool cpu_supports(CpuPath path) {
  if (path == CpuPath::baseline) return true;
#if PELAGRIN_HAS_CPU_PATHS
  __builtin_cpu_init();
  if (path == CpuPath::avx2) return __builtin_cpu_supports("avx2");
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
#else
  return false;
#endif
}

CpuPath best_cpu_path() {
  static const CpuPath best = [] {
    CpuPath widest = CpuPath::baseline;
    for (const CpuPath path : kCpuPaths) {
      if (cpu_supports(path)) widest = path;
    }
    return widest;
  }();
  return best;
}
