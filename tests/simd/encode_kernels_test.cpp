// The encoding half's fast kernels against the scalar references, bit for
// bit (see decode_kernels_test.cpp). The analysis and the forward colour
// conversion run their x87 kernels in every set; whole encodes in
// whole_image_test.cpp cover them with the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "simd/kernel_inputs.hpp"
#include "transform/encode_kernels.hpp"

namespace wave::testing {
namespace {

using kernels::EncodeKernels;
using kernels::KernelSet;

constexpr double kSentinel = -98765.4321;

class EncodeKernelsTest : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    if (!kernels::KernelSetAvailable(GetParam())) GTEST_SKIP() << "this CPU lacks the kernel set";
  }
  const EncodeKernels& fast() const { return kernels::GetEncodeKernels(GetParam()); }
  const EncodeKernels& reference() const { return kernels::GetEncodeKernels(KernelSet::Reference); }
  numeric::ScopedExtendedPrecision precision_;
};

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return false;
  return true;
}

TEST_P(EncodeKernelsTest, QuantiserRowsMatchReference) {
  KernelInputs in(13);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 1200;
    double scale = round % 8 == 7 ? in.AnyDouble() : 255.0 / (1.0 + in.Below(5000) / 3.0);
    if (scale != scale) scale = 1.0;  // a NaN scale is never chosen
    std::vector<double> c(count);
    for (double& v : c) {
      const int r = in.Below(12);
      if (r < 3) {
        v = 0.0;
      } else if (r < 6) {  // products next to a half-integer
        const double target = (in.Below(511) - 255) + 0.5;
        v = static_cast<double>(static_cast<numeric::Ext>(target) / scale);
        for (int s = in.Below(5) - 2; s != 0; s += s > 0 ? -1 : 1)
          v = std::nextafter(v, s > 0 ? 1e300 : -1e300);
      } else if (r < 11) {
        v = in.Typical();
      } else {
        v = in.AnyDouble();
      }
    }
    std::vector<std::int32_t> want(count, -7), got(count, -7);
    reference().quantizeRow(c.data(), want.data(), count, scale);
    fast().quantizeRow(c.data(), got.data(), count, scale);
    ASSERT_EQ(want, got) << "scale " << scale << " round " << round;

    // Extremes start from the sentinels or from values met earlier.
    for (double start : {1e8, 0.0, -0.0}) {
      for (double& v : c)
        if (v != v) v = 1.0;  // a NaN coefficient stops the encoder with a trap
      if (round % 5 == 0)
        for (double& v : c) v = in.Below(2) ? 0.0 : -0.0;
      double wlo = start, whi = -start, glo = start, ghi = -start;
      reference().scanExtremesRow(c.data(), count, wlo, whi);
      fast().scanExtremesRow(c.data(), count, glo, ghi);
      ASSERT_TRUE(SameBits(wlo, glo) && SameBits(whi, ghi)) << "extremes, round " << round;
    }
  }
}

TEST_P(EncodeKernelsTest, ThresholdRowMatchesReference) {
  KernelInputs in(14);
  for (int round = 0; round < 3000; ++round) {
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 1100;
    std::vector<double> c(count);
    for (double& v : c) v = in.Below(15) == 0 ? in.AnyDouble() : in.Below(3) == 0 ? in.Repeating() : in.Typical() / 20;
    for (double& v : c)
      if (v != v) v = 0.5;  // a NaN coefficient stops the encoder with a trap
    const double threshold = round % 9 == 0 ? in.AnyDouble() : in.Below(3) == 0 ? 0.5 : in.Below(100) / 7.0;
    if (threshold != threshold) continue;
    std::vector<double> want = c, got = c;
    const std::uint64_t wantCount = reference().thresholdRow(want.data(), count, threshold);
    const std::uint64_t gotCount = fast().thresholdRow(got.data(), count, threshold);
    ASSERT_EQ(wantCount, gotCount) << "round " << round;
    ASSERT_TRUE(Same(want, got)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, EncodeKernelsTest, ::testing::Values(KernelSet::Avx2, KernelSet::Avx512),
                         [](const auto& info) {
                           return std::string(info.param == KernelSet::Avx2 ? "Avx2" : "Avx512");
                         });

}  // namespace
}  // namespace wave::testing
