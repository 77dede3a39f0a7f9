// The quantiser's run kernel: every set gives the reference's
// codes on random runs and on the inputs that decide its fallbacks
// (products near a half and near 2^20, codes beyond the width, the zero
// rule's boundary), at every run length up to two vectors and beyond.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/numeric.hpp"
#include "kernels/encode_kernels.hpp"
#include "rate/quantize_run.hpp"
#include "simd/kernel_sets.hpp"

namespace rate = wave::rate;

namespace {

struct Case {
  std::vector<double> x;
  rate::RunQuantiser q;
};

// Coefficients whose products with the scale lie within a few ulps of a
// half, of 2^20, of the codes' limits, or are zero of either sign.
std::vector<double> AdversarialRun(std::mt19937_64& rng, double scale, std::int32_t largest,
                                   std::size_t count) {
  std::uniform_int_distribution<int> pick(0, 5), nudge(-3, 3);
  std::uniform_int_distribution<std::int32_t> code(-300, 300);
  std::vector<double> x(count);
  for (double& v : x) {
    double target = 0;
    switch (pick(rng)) {
      case 0: target = code(rng) + 0.5; break;
      case 1: target = (nudge(rng) < 0 ? -1 : 1) * 0x1p20; break;
      case 2: target = (nudge(rng) < 0 ? -1 : 1) * (largest + 0.5); break;
      case 3: target = code(rng) + 0.5 + std::ldexp(1.0, -30 - pick(rng)); break;
      case 4: v = nudge(rng) < 0 ? -0.0 : 0.0; continue;
      default: target = code(rng) * 0.37; break;
    }
    v = target / scale;
    for (int n = nudge(rng); n != 0; n += n < 0 ? 1 : -1)
      v = std::nextafter(v, n < 0 ? -INFINITY : INFINITY);
  }
  return x;
}

std::vector<Case> Cases() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<Case> cases;
  const std::int32_t widths[] = {1, 3, 15, 255};
  for (int round = 0; round < 400; ++round) {
    Case c;
    c.q.largest = widths[round % 4];
    c.q.scale = std::ldexp(1.0 + std::fabs(unit(rng)), static_cast<int>(rng() % 21) - 10);
    if (round % 7 == 0) c.q.scale = 1.0 / 3.0;
    c.q.factor = static_cast<double>(wave::numeric::Ext(1) / c.q.scale);
    c.q.zeroCost = round % 3 == 0 ? 0.0 : std::ldexp(std::fabs(unit(rng)), static_cast<int>(rng() % 11) - 5);
    const std::size_t count = round < 40 ? static_cast<std::size_t>(round) : 8 + rng() % 300;
    if (round % 2 == 0) {
      c.x = AdversarialRun(rng, c.q.scale, c.q.largest, count);
    } else {
      c.x.resize(count);
      for (double& v : c.x) v = unit(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 10);
    }
    cases.push_back(std::move(c));
  }
  // The zero rule's boundary: a zero cost equal to what a code saves, and
  // its neighbours.
  for (int k = 1; k < 40; ++k) {
    Case c;
    c.q = {0.7, static_cast<double>(wave::numeric::Ext(1) / 0.7), 255, 0};
    const double x = (k + 0.3) / 0.7;
    const double code = std::round(0.7 * x);
    const double e = x - code * c.q.factor;
    const double saved = x * x - e * e;
    for (double cost : {std::nextafter(saved, 0.0), saved, std::nextafter(saved, INFINITY)}) {
      c.q.zeroCost = cost;
      c.x.assign(9, x);
      cases.push_back(c);
    }
  }
  return cases;
}

class QuantizeRunTest : public ::testing::TestWithParam<wave::CpuSet> {};

TEST_P(QuantizeRunTest, FastGivesTheReferencesCodes) {
  WAVE_SKIP_UNLESS_RUNS(GetParam());
  const auto& fast = wave::kernels::EncodeKernelsOf(GetParam());
  std::size_t disagreeing = 0;  // lanes where the double road alone would be wrong
  for (const Case& c : Cases()) {
    const std::size_t n = c.x.size();
    std::vector<std::int32_t> want(n + 1, 0x5A5A5A5A), got(n + 1, 0x5A5A5A5A);
    rate::QuantizeRunReference(c.x.data(), n, c.q, want.data());
    fast.quantizeRun(c.x.data(), n, c.q, got.data());
    ASSERT_EQ(want, got) << "scale " << c.q.scale << ", largest " << c.q.largest
                         << ", zero cost " << c.q.zeroCost << ", count " << n;
    for (const double x : c.x) {
      const double p = c.q.scale * x;
      if (std::fabs(p) < 0x1p20 &&
          (p + 0x1.8p52) - 0x1.8p52 != static_cast<double>(wave::numeric::RoundHalfEvenClamped(
                                              wave::numeric::Ext(c.q.scale) * x, INT64_MIN, INT64_MAX)))
        ++disagreeing;
    }
  }
  // The cases reach the lanes that only the fallback codes right.
  EXPECT_GT(disagreeing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fast, QuantizeRunTest, wave::testing::kFastSets,
                         wave::testing::SetParamName());

TEST(QuantizeRun, CodesStayWithinTheWidth) {
  const rate::RunQuantiser q{2.0, 0.5, 15, 0};
  const std::vector<double> x = {1e300, -1e300, 7.74, -7.76, 0x1p19, -0x1p21, 3.24, -0.0};
  std::vector<std::int32_t> codes(x.size());
  rate::QuantizeRun(x.data(), x.size(), q, codes.data());
  EXPECT_EQ(codes, (std::vector<std::int32_t>{15, -15, 15, -15, 15, -15, 6, 0}));
}

}  // namespace
