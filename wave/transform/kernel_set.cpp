#include "transform/kernel_set.hpp"

#include <cstdlib>
#include <cstring>

#if defined(WAVE_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace wave::kernels {

namespace {

#if defined(WAVE_SIMD_AVX2)
bool CpuHasAvx2Fma() {
  // Checks the OS's support of the 256-bit registers as well.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
bool CpuHasAvx512() {
  static const bool has = CpuHasAvx2Fma() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512dq");
  return has;
}

// Round to nearest (bits 13-14 zero), flush-to-zero (bit 15) and
// denormals-are-zero (bit 6) off: the state the fast kernels' error bounds
// assume. Exception masks may be anything.
bool SseInDefaultMode() { return (_mm_getcsr() & 0xE040u) == 0; }
#endif

bool ReferenceForced() {
  const char* value = std::getenv("WAVE_NO_SIMD");
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

bool KernelSetAvailable(KernelSet set) {
  switch (set) {
    case KernelSet::Reference: return true;
    case KernelSet::Avx2:
#if defined(WAVE_SIMD_AVX2)
      return CpuHasAvx2Fma();
#else
      return false;
#endif
    case KernelSet::Avx512:
#if defined(WAVE_SIMD_AVX2)
      return CpuHasAvx512();
#else
      return false;
#endif
  }
  return false;
}

KernelSet DefaultKernelSet() {
  if (ReferenceForced()) return KernelSet::Reference;
#if defined(WAVE_SIMD_AVX2)
  if (!SseInDefaultMode()) return KernelSet::Reference;
  if (KernelSetAvailable(KernelSet::Avx512)) return KernelSet::Avx512;
  if (KernelSetAvailable(KernelSet::Avx2)) return KernelSet::Avx2;
#endif
  return KernelSet::Reference;
}

}  // namespace wave::kernels
