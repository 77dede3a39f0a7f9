// The choice of kernel sets through the public calls: names, what runs
// here, and how a program chooses.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace wave::testing
