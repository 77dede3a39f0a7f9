#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/numeric.hpp"

namespace wave::numeric {
namespace {

TEST(NumericModel, HaarFactorHasTheExactBitPattern) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(kHaarK), 0x3FE6A09E667F3BCDull);
  // The obvious double formula lands one unit lower: that is not k.
  volatile double two = 2.0;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(1.0 / std::sqrt(two)), 0x3FE6A09E667F3BCCull);
#if LDBL_MANT_DIG == 64
  // Extended 1/sqrt(2) rounded once to double is k.
  volatile long double twoL = 2.0L;
  EXPECT_EQ(static_cast<double>(1.0L / std::sqrt(twoL)), kHaarK);
#endif
}

TEST(NumericModel, ConstantsAreExtendedNotDouble) {
  // 0.2 as a double differs from the extended constant.
  EXPECT_NE(kWeight02, static_cast<Ext>(0.2));
  EXPECT_NE(kYFromG, static_cast<Ext>(0.59));
}

TEST(NumericModel, RoundingIsHalfToEvenAndTotal) {
  struct Case { double in; std::int32_t out; };
  const Case cases[] = {{2.5, 2}, {3.5, 4}, {-3.5, -4}, {-2.5, -2}, {0.5, 0},
                        {1.5, 2}, {-0.5, 0}, {254.5, 254}, {2.4999999, 2},
                        {1e300, std::numeric_limits<std::int32_t>::max()},
                        {-1e300, std::numeric_limits<std::int32_t>::min()},
                        {std::numeric_limits<double>::infinity(),
                         std::numeric_limits<std::int32_t>::max()},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(RoundToInt32(Ext(c.in)), c.out) << c.in;
  // Halves at the 64th bit of the significand, beyond a double's.
  const Ext half = Ext(0x1p-1);
  EXPECT_EQ(RoundHalfEvenClamped(Ext(0x1p62) + Ext(1) + half, INT64_MIN, INT64_MAX),
            (std::int64_t{1} << 62) + 2);
  EXPECT_EQ(RoundHalfEvenClamped(Ext(0x1p62) + Ext(2) + half, INT64_MIN, INT64_MAX),
            (std::int64_t{1} << 62) + 2);
  EXPECT_EQ(RoundHalfEvenClamped(-(Ext(0x1p62) + Ext(3) + half), INT64_MIN, INT64_MAX),
            -(std::int64_t{1} << 62) - 4);
}

TEST(NumericModel, ExtendedPrecisionIsRestoredAfterAGuard) {
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
  auto read = [] {
    std::uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
  };
  auto write = [](std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); };
  const std::uint16_t original = read();
  // 53-bit precision, as a Windows process may start.
  write(static_cast<std::uint16_t>((original & ~0x0300) | 0x0200));
  {
    ScopedExtendedPrecision guard;
    EXPECT_EQ(read() & 0x0F00, 0x0300);
    // 1 + 2^-60 survives only with a 64-bit significand.
    volatile long double one = 1.0L, tiny = std::ldexp(1.0L, -60);
    EXPECT_NE(one + tiny, one);
  }
  EXPECT_EQ(read() & 0x0300, 0x0200);
  write(original);

  // The SSE unit: round-down with flush-to-zero and denormals-are-zero.
  std::uint32_t csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  const std::uint32_t originalCsr = csr;
  std::uint32_t changed = csr | 0x2000 | 0x8000 | 0x0040;
  __asm__ volatile("ldmxcsr %0" : : "m"(changed));
  {
    ScopedExtendedPrecision guard;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    EXPECT_EQ(csr & 0xE040, 0u);
    volatile double one = 1.0, three = 3.0, tinyD = 4.9e-324;
    const double third = one / three;
    EXPECT_EQ(third, 0.33333333333333331);  // nearest, not rounded down
    const double kept = tinyD * one;
    EXPECT_NE(kept, 0.0);                   // subnormals kept
  }
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  EXPECT_EQ(csr & 0xE040, 0xA040u);
  __asm__ volatile("ldmxcsr %0" : : "m"(originalCsr));
#else
  GTEST_SKIP() << "no x87 unit";
#endif
}

}  // namespace
}  // namespace wave::numeric
