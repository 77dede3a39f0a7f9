#include "kernels/kernel_set.hpp"

#include <array>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(WAVE_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace wave {

namespace {

constexpr CpuSet kAllSets[] = {CpuSet::Reference, CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon};

// What this processor has, probed once.
struct Features {
  bool avx2 = false, fma = false, avx512f = false, avx512dq = false;
};
const Features& ProcessorFeatures() {
  static const Features features = [] {
    Features f;
#if defined(WAVE_SIMD_AVX2)
    // These also check that the operating system saves the wide registers.
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.fma = __builtin_cpu_supports("fma");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512dq = __builtin_cpu_supports("avx512dq");
#endif
    return f;
  }();
  return features;
}

// What the environment asks for, read once: nothing, a set, or a name that
// is no set.
struct Request {
  bool given = false;
  bool known = true;
  CpuSet set = CpuSet::Reference;
  std::string text;
};
const Request& EnvironmentRequest() {
  static const Request request = [] {
    Request r;
    const char* noSimd = std::getenv("WAVE_NO_SIMD");
    if (noSimd != nullptr && noSimd[0] != '\0' && std::strcmp(noSimd, "0") != 0) {
      r.given = true;
      return r;
    }
    const char* cpu = std::getenv("WAVE_CPU");
    if (cpu == nullptr || cpu[0] == '\0') return r;
    r.given = true;
    r.text = cpu;
    if (const auto set = ParseCpuSet(cpu)) r.set = *set;
    else r.known = false;
    return r;
  }();
  return request;
}

// The level a program chose, or -1 where none has (the environment then
// decides). The only state of the choice.
std::atomic<int> chosen{-1};

std::string CannotRun(CpuSet set, const std::string& why) {
  return std::string(CpuSetTitle(set)) + " kernels cannot run here: " + why;
}

}  // namespace

const char* CpuSetName(CpuSet set) {
  switch (set) {
    case CpuSet::Reference: return "reference";
    case CpuSet::Avx2: return "avx2";
    case CpuSet::Avx512: return "avx512";
    case CpuSet::Neon: return "neon";
  }
  return "?";
}

const char* CpuSetTitle(CpuSet set) {
  switch (set) {
    case CpuSet::Reference: return "reference";
    case CpuSet::Avx2: return "AVX2";
    case CpuSet::Avx512: return "AVX-512";
    case CpuSet::Neon: return "NEON";
  }
  return "?";
}

std::optional<CpuSet> ParseCpuSet(std::string_view name) {
  for (const CpuSet set : kAllSets)
    if (name == CpuSetName(set)) return set;
  return std::nullopt;
}

std::string CpuSetMissing(CpuSet set) {
  [[maybe_unused]] const Features& f = ProcessorFeatures();
  switch (set) {
    case CpuSet::Reference: return {};
    case CpuSet::Avx2:
#if defined(WAVE_SIMD_AVX2)
      if (!f.avx2) return "this processor lacks AVX2";
      if (!f.fma) return "this processor lacks FMA";
      return {};
#else
      return "this build has no AVX2 kernels (x86-64 builds with GCC or Clang have them)";
#endif
    case CpuSet::Avx512:
#if defined(WAVE_SIMD_AVX2)
      if (!f.avx2 || !f.fma) return CpuSetMissing(CpuSet::Avx2);
      if (!f.avx512f) return "this processor lacks AVX-512F";
      if (!f.avx512dq) return "this processor lacks AVX-512DQ";
      return {};
#else
      return "this build has no AVX-512 kernels (x86-64 builds with GCC or Clang have them)";
#endif
    case CpuSet::Neon:
#if defined(WAVE_SIMD_NEON)
      return {};  // every ARM64 processor has NEON
#else
      return "this build has no NEON kernels (ARM64 builds with GCC or Clang have them)";
#endif
  }
  return "no such set";
}

bool CpuSetAvailable(CpuSet set) {
  static const auto available = [] {
    std::array<bool, std::size(kAllSets)> runs{};
    for (const CpuSet each : kAllSets) runs[static_cast<int>(each)] = CpuSetMissing(each).empty();
    return runs;
  }();
  const auto at = static_cast<std::size_t>(set);
  return at < available.size() && available[at];
}

CpuSet BestCpuSet() {
  for (const CpuSet set : {CpuSet::Avx512, CpuSet::Avx2, CpuSet::Neon})
    if (CpuSetAvailable(set)) return set;
  return CpuSet::Reference;
}

CpuSet ActiveCpuSet() {
  const int set = chosen.load(std::memory_order_relaxed);
  if (set >= 0) return static_cast<CpuSet>(set);
  const Request& request = EnvironmentRequest();
  if (!request.given) return BestCpuSet();
  if (!request.known)
    throw CpuSetError("WAVE_CPU=" + request.text +
                      " names no kernel set (reference, avx2, avx512 or neon)");
  if (const std::string why = CpuSetMissing(request.set); !why.empty())
    throw CpuSetError(CannotRun(request.set, why));
  return request.set;
}

void SetCpuSet(CpuSet set) {
  if (const std::string why = CpuSetMissing(set); !why.empty())
    throw CpuSetError(CannotRun(set, why));
  chosen.store(static_cast<int>(set), std::memory_order_relaxed);
}

void RestrictCpu(CpuSet ceiling) {
  CpuSet set = CpuSet::Reference;
  if (ceiling == CpuSet::Neon) {
    if (CpuSetAvailable(CpuSet::Neon)) set = CpuSet::Neon;
  } else {
    for (const CpuSet below : {CpuSet::Avx512, CpuSet::Avx2})
      if (static_cast<int>(below) <= static_cast<int>(ceiling) && CpuSetAvailable(below)) {
        set = below;
        break;
      }
  }
  chosen.store(static_cast<int>(set), std::memory_order_relaxed);
}

namespace kernels {

namespace {
#if defined(WAVE_SIMD_AVX2)
// Round to nearest (bits 13-14 zero), flush-to-zero (bit 15) and
// denormals-are-zero (bit 6) off: the state the fast kernels' error bounds
// assume. Exception masks may be anything.
bool VectorUnitInDefaultMode() { return (_mm_getcsr() & 0xE040u) == 0; }
#elif defined(WAVE_SIMD_NEON)
// FPCR as the NEON kernels' error bounds assume it: round to nearest
// (RMode, bits 22-23, zero), flush-to-zero (bit 24), default NaN (bit 25)
// and, where the processor has them, input flush (FIZ, bit 0) and the
// alternate handling of NaNs, zeros and flushing (AH, bit 1) off. Trap
// enables may be anything.
bool VectorUnitInDefaultMode() {
  std::uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  return (fpcr & 0x3C00003u) == 0;
}
#else
bool VectorUnitInDefaultMode() { return true; }
#endif
}  // namespace

CpuSet ActiveKernelSet() {
  const CpuSet set = ActiveCpuSet();
  if (set != CpuSet::Reference && !VectorUnitInDefaultMode()) return CpuSet::Reference;
  return set;
}

}  // namespace kernels

}  // namespace wave
