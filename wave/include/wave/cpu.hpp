// Which kernels the numeric operations run.
//
// Every numeric operation (transforms, colour conversions, quantiser,
// dequantiser, packing) has a scalar extended-precision reference and, per
// instruction set, fast kernels that give the same doubles and bytes bit
// for bit. A set is a level: the reference, then AVX2 + FMA, then AVX-512
// on x86-64, or NEON on ARM64. Each level starts from the one below and
// replaces what it has kernels for.
//
// The library runs the best level that this build has and this processor
// runs, unless the program restricts it:
//  - SetCpuSet / RestrictCpu here (zeq --cpu SET);
//  - for programs without options, the environment, read once when the
//    first numeric operation starts: WAVE_CPU=reference|avx2|avx512|neon
//    asks for that set (a set that cannot run here makes every numeric
//    operation fail with CpuSetError), and WAVE_NO_SIMD set to anything but
//    "" or "0" asks for the reference.
// The choice is the library's only state: set it before starting threads
// that decode or encode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wave/errors.hpp"

namespace wave {

enum class CpuSet { Reference, Avx2, Avx512, Neon };

// "reference", "avx2", "avx512", "neon".
const char* CpuSetName(CpuSet set);
// "reference", "AVX2", "AVX-512", "NEON": how messages and tables name it.
const char* CpuSetTitle(CpuSet set);
// The set of a name as CpuSetName gives it; nothing for any other text.
std::optional<CpuSet> ParseCpuSet(std::string_view name);

// True when this build has the set's kernels and this processor runs them.
bool CpuSetAvailable(CpuSet set);
// Why a set cannot run here ("this processor lacks AVX-512F", "this build
// has no NEON kernels"); empty where it can.
std::string CpuSetMissing(CpuSet set);

// The best set that can run here.
CpuSet BestCpuSet();
// The set the numeric operations use now (reading the environment first
// where no program has chosen yet). Throws CpuSetError where the
// environment asks for a set that cannot run here.
CpuSet ActiveCpuSet();

// Runs exactly `set` from now on; throws CpuSetError (and changes nothing)
// where it cannot run here. Overrides the environment.
void SetCpuSet(CpuSet set);
// Runs the best set that can run here and is not above `ceiling` (the
// reference is below every set; NEON stands apart from the x86 sets, so a
// ceiling of NEON on x86-64 gives the reference). Overrides the environment.
void RestrictCpu(CpuSet ceiling);

// A set asked for that cannot run here ("AVX-512 kernels cannot run here:
// this processor lacks AVX-512F"), or a WAVE_CPU that names no set.
class CpuSetError : public Error {
 public:
  using Error::Error;
  const char* ClassName() const noexcept override { return "ECpuSetError"; }
};

}  // namespace wave
