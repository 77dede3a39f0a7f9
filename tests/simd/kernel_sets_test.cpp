// The choice of kernel sets through the public calls: names, what runs
// here, and how a program chooses.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>

#if defined(WAVE_SIMD_AVX2)
#include <immintrin.h>
#endif

#include "kernels/decode_kernels.hpp"
#include "kernels/kernel_set.hpp"
#include "simd/kernel_sets.hpp"

namespace wave::testing {
namespace {

constexpr CpuSet kEverySet[] = {CpuSet::Reference, CpuSet::Avx2, CpuSet::Avx512, CpuSet::Neon};

TEST(CpuSets, NamesRoundTripAndOthersAreNoSet) {
  for (const CpuSet set : kEverySet) EXPECT_EQ(ParseCpuSet(CpuSetName(set)), set);
  for (const char* other : {"", "AVX2", "sse2", "avx512f", "reference "})
    EXPECT_FALSE(ParseCpuSet(other).has_value()) << other;
}

TEST(CpuSets, TheReferenceAlwaysRunsAndEveryOtherSetSaysWhyNot) {
  EXPECT_TRUE(CpuSetAvailable(CpuSet::Reference));
  EXPECT_TRUE(CpuSetAvailable(BestCpuSet()));
  for (const CpuSet set : kEverySet)
    EXPECT_EQ(CpuSetAvailable(set), CpuSetMissing(set).empty()) << CpuSetName(set);
  // A level runs only where the one it builds on runs.
  if (CpuSetAvailable(CpuSet::Avx512)) {
    EXPECT_TRUE(CpuSetAvailable(CpuSet::Avx2));
  }
}

TEST(CpuSets, SetAndRestrictChooseWhatRunsAndRefuseWhatCannot) {
  const CpuSet before = ActiveCpuSet();
  for (const CpuSet set : kEverySet) {
    SCOPED_TRACE(CpuSetName(set));
    SetCpuSet(CpuSet::Reference);
    if (CpuSetAvailable(set)) {
      SetCpuSet(set);
      EXPECT_EQ(ActiveCpuSet(), set);
      EXPECT_EQ(kernels::ActiveKernelSet(), set);
      EXPECT_EQ(&kernels::ActiveDecodeKernels(), &kernels::DecodeKernelsOf(set));
    } else {
      try {
        SetCpuSet(set);
        ADD_FAILURE() << "no error";
      } catch (const CpuSetError& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string(CpuSetTitle(set)) + " kernels cannot run here: " +
                      CpuSetMissing(set));
      }
      EXPECT_EQ(ActiveCpuSet(), CpuSet::Reference) << "a refused set changes nothing";
      EXPECT_EQ(&kernels::DecodeKernelsOf(set), &kernels::DecodeKernelsOf(CpuSet::Reference));
    }
  }
  RestrictCpu(CpuSet::Reference);
  EXPECT_EQ(ActiveCpuSet(), CpuSet::Reference);
  RestrictCpu(CpuSet::Avx2);
  EXPECT_EQ(ActiveCpuSet(),
            CpuSetAvailable(CpuSet::Avx2) ? CpuSet::Avx2 : CpuSet::Reference);
  RestrictCpu(CpuSet::Avx512);
  EXPECT_EQ(ActiveCpuSet(), CpuSetAvailable(CpuSet::Avx512)  ? CpuSet::Avx512
                            : CpuSetAvailable(CpuSet::Avx2) ? CpuSet::Avx2
                                                             : CpuSet::Reference);
  RestrictCpu(CpuSet::Neon);
  EXPECT_EQ(ActiveCpuSet(), CpuSetAvailable(CpuSet::Neon) ? CpuSet::Neon : CpuSet::Reference);
  SetCpuSet(before);
}

// The vector unit's control register, and states of it that the fast
// kernels' error bounds do not hold in: other roundings, subnormals
// flushed, and on ARM64 NaNs replaced by the default NaN.
#if defined(WAVE_SIMD_AVX2)
using Control = unsigned;
Control ReadControl() { return _mm_getcsr(); }
void WriteControl(Control c) { _mm_setcsr(c); }
constexpr Control kNotDefault[] = {0x2000 /* down */, 0x4000 /* up */, 0x6000 /* to zero */,
                                   0x8000 /* flush to zero */, 0x0040 /* denormals are zero */};
#elif defined(WAVE_SIMD_NEON)
using Control = std::uint64_t;
Control ReadControl() {
  Control c;
  __asm__ volatile("mrs %0, fpcr" : "=r"(c));
  return c;
}
void WriteControl(Control c) { __asm__ volatile("msr fpcr, %0" : : "r"(c)); }
constexpr Control kNotDefault[] = {Control{1} << 22 /* up */, Control{2} << 22 /* down */,
                                   Control{3} << 22 /* to zero */, Control{1} << 24 /* flush */,
                                   Control{1} << 25 /* default NaN */};
#endif

TEST(CpuSets, AVectorUnitOutOfItsDefaultStateRunsTheReference) {
#if defined(WAVE_SIMD_AVX2) || defined(WAVE_SIMD_NEON)
  const CpuSet best = BestCpuSet();
  if (best == CpuSet::Reference) GTEST_SKIP() << "no fast set runs here";
  const CpuSet before = ActiveCpuSet();
  SetCpuSet(best);
  const Control saved = ReadControl();
  for (const Control bits : kNotDefault) {
    WriteControl(saved | bits);
    const CpuSet running = kernels::ActiveKernelSet();
    WriteControl(saved);
    EXPECT_EQ(running, CpuSet::Reference) << std::hex << bits;
  }
  EXPECT_EQ(kernels::ActiveKernelSet(), best);
  SetCpuSet(before);
#else
  GTEST_SKIP() << "this build has no fast set";
#endif
}

}  // namespace
}  // namespace wave::testing
