// The kernel sets the exactness tests walk, as checkasm walks its CPU
// flags: every fast set against the reference, each one run where this
// build and processor have it and named as not run where they do not.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wave/cpu.hpp"

namespace wave {
// gtest prints a set by its name.
inline void PrintTo(CpuSet set, std::ostream* out) { *out << CpuSetName(set); }
}  // namespace wave

namespace wave::testing {

// Every set above the reference, on every machine (a set this one lacks is
// reported as skipped, not left out).
inline const auto kFastSets = ::testing::Values(CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon);

// "Avx2", "Avx512", "Neon": the sets' part of the test names.
inline std::string SetTestName(CpuSet set) {
  switch (set) {
    case CpuSet::Reference: return "Reference";
    case CpuSet::Avx2: return "Avx2";
    case CpuSet::Avx512: return "Avx512";
    case CpuSet::Neon: return "Neon";
  }
  return "Unknown";
}
struct SetParamName {
  std::string operator()(const ::testing::TestParamInfo<CpuSet>& info) const {
    return SetTestName(info.param);
  }
};

// "AVX-512 kernels: not run here, this processor lacks AVX-512F".
inline std::string NotRunHere(CpuSet set) {
  return std::string(CpuSetTitle(set)) + " kernels: not run here, " + CpuSetMissing(set);
}

// Skips the calling test, with the message above, where `set` cannot run.
#define WAVE_SKIP_UNLESS_RUNS(set) \
  if (!::wave::CpuSetAvailable(set)) GTEST_SKIP() << ::wave::testing::NotRunHere(set)

// Runs the public operations with `set` for the life of the object, then
// with the set that ran before.
class ScopedCpuSet {
 public:
  explicit ScopedCpuSet(CpuSet set) : before_(ActiveCpuSet()) { SetCpuSet(set); }
  ~ScopedCpuSet() { SetCpuSet(before_); }
  ScopedCpuSet(const ScopedCpuSet&) = delete;
  ScopedCpuSet& operator=(const ScopedCpuSet&) = delete;

 private:
  CpuSet before_;
};

}  // namespace wave::testing
